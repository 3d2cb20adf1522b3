#pragma once
// The power scheme named in powercfg's output.
#include <string>

// The text after "GUID:" on the output's first line, up to the next blank.
std::string strPowerSchemeFromOutput(const std::string& strOutput);
