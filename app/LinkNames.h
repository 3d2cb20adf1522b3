#pragma once
// The names the results table gives a drive's link: the USB4 mode
// ("Legacy", "TBT3", "PCIE TNL", "U3 TNL") and, for a drive linked over
// USB4, the link's speed ("Gen2x1" ... "Gen3x2"). The day's log and the
// command-line reports use the same words.
#include <cstdint>
#include <string>

std::string strGetLinkTypeName(uint8_t ucU4Mode);
std::string strGetPcieLinkName(uint8_t ucLinkSpeed);
