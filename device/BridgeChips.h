#pragma once
// The bridge chips the tool is made for, as a drive's INQUIRY data names
// them ("%02X%02X" of bytes 37 and 36): the one list the identification,
// the disk matching and the re-link read, and the one the programs hand the
// host backend, which tells a bridge drive (opened for vendor commands and
// written) from any other USB disk by it.
#include <iterator>
#include <string>
#include <vector>

// The 857x on a link of its own, and the same 857x on a USB 3 tunnel of a
// USB4 link.
inline constexpr const char* CHIP_857X_LEGACY = "8574";
inline constexpr const char* CHIP_857X_TUNNEL = "8576";
inline constexpr const char* CHIP_752X = "7520";
inline constexpr const char* CHIP_6390 = "6390";

inline constexpr const char* BRIDGE_CHIPS[] = {CHIP_857X_LEGACY, CHIP_857X_TUNNEL, CHIP_752X, CHIP_6390};

// Every chip text of the list.
inline std::vector<std::string> vecBridgeChipTexts()
{
    return std::vector<std::string>(std::begin(BRIDGE_CHIPS), std::end(BRIDGE_CHIPS));
}
