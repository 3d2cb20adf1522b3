#pragma once
// The code the device walk matches a bridge against for the settings'
// target chip ("0": any chip).
#include <string>

std::string strTargetChipCode(const std::string& strTargetChip);
