/*
 * Maps the device's USB4 mode and PCIe link-speed codes to display names; any code outside the
 * listed cases becomes "UNKNOW".
 */
#include "app/LinkNames.h"

std::string strGetLinkTypeName(uint8_t ucU4Mode)
{
    switch (ucU4Mode) {
    case 0: return "Legacy";
    case 1: return "TBT3";
    case 2: return "PCIE TNL";
    case 3: return "U3 TNL";
    default: return "UNKNOW";
    }
}

std::string strGetPcieLinkName(uint8_t ucLinkSpeed)
{
    switch (ucLinkSpeed) {
    case 4: return "Gen2x1";
    case 5: return "Gen2x2";
    case 6: return "Gen3x1";
    case 7: return "Gen3x2";
    default: return "UNKNOW";
    }
}
