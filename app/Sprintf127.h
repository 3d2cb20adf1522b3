#pragma once
// printf into a text of at most 127 characters, as the tool's messages and
// table cells have always been cut.
#include <string>

std::string vSprintf127(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
