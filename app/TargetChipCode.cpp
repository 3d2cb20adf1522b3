/*
 * Maps a target chip name to its code by exact, case-sensitive lookup in a fixed table; an unknown
 * name gives "0".
 */
#include "app/TargetChipCode.h"

#include <utility>

std::string strTargetChipCode(const std::string& strTargetChip)
{
    static const std::pair<const char*, const char*> kCodes[] = {
        {"4191", "00"}, {"4193", "001"}, {"4283", "010"}, {"4381", "011_1"}, {"4382", "011_2"}, {"597QN", "101"},
    };
    for (const auto& [pszChip, pszCode] : kCodes)
        if (strTargetChip == pszChip)
            return pszCode;
    return "0";
}
