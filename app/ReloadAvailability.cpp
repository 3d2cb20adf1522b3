/*
 * Decides whether a firmware reload may run, from the settings and the counts of USB devices and
 * PCIe targets. The checks run in order, and the first refusal is returned.
 */
#include "app/ReloadAvailability.h"

#include "device/DebugLog.h"

std::string strReloadRefusal(const IniRecord& ini, int nUsbDevices, int nPcieTargets)
{
    static const char* const kWho = "CVIVadeDlg::bIsReloadAvailable";
    // With the reload off, nothing is refused, not even a missing FW update.
    if (ini.fw_reload == 0)
        return {};
    if (ini.fw_enable == 0)
        return "Cannot reload without FW update";
    vDEBUG_MSG_printf("%s:%d: usb:%d, pcie:%d", kWho, __LINE__, nUsbDevices, nPcieTargets);
    const int32_t iMode = ini.USB4_U4Mode;
    // Mixed paths are refused before the USB4 mode is looked at. With no devices on either path,
    // no rule refuses.
    if (nUsbDevices > 0 && nPcieTargets > 0)
        return "Cannot reload with USB & PCIE device in the same time";
    if (nUsbDevices > 0 && nPcieTargets == 0 && (iMode == 0 || iMode == 3))
        return "Cannot reload with USB4 setting:\r\n0:PD+PCIe or\r\n3:auto";
    if (nUsbDevices == 0 && nPcieTargets > 0 && (iMode == 1 || iMode == 2))
        return "Cannot reload with USB4 setting:\r\n1:PD+PCIe+Legacy or\r\n2:PD+U3+Legacy";
    return {};
}
