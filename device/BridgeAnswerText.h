#pragma once
// Why a vendor command failed, in words for the operator's line: a failure
// without an error number is the bridge's own answer (the command reached
// it and it answered with a failing status), anything else is the
// system's error.
#include <cstdint>
#include <string>

// "the bridge refused it" for 0, the error in words otherwise.
std::string strBridgeAnswerText(uint32_t dwError);
