/*
 * Sets the run's USB identity, has the device layer open the target chip's bridges into the table,
 * then fetches each listed drive's disk details, logging a failed fetch and going on.
 */
#include "app/scan/UsbWalk.h"

#include <algorithm>

#include "device/DebugLog.h"
#include "device/KrvnUSBDev.h"
#include "device/KrvnUSBDevHandle.h"

int nWalkUsbIntoDevList(DevList& devList, const CScanSettings& settings)
{
    static const char* const kWho = "CVIVadeDlg::vScanUSBPort";
    g_UsbDev.vSetRunUsbIdentity(settings.strVendorID, settings.strProductID);
    g_UsbDev.Open(&devList, settings.strTargetChipCode, BRIDGE_TYPE_857X);
    // Capped at the table's slots, so a DevNums above MAX_DEV_SLOTS never indexes Devs past its
    // end.
    const int iDevNums = std::min<int>(devList.DevNums, MAX_DEV_SLOTS);
    for (int i = 0; i < iDevNums; ++i) {
        DevInfo& dev = devList.Devs[i];
        const int iResult =
            g_UsbDev.nObtainDiSKInfo(strDrivePath(krv::DriveKind::PhysicalDrive, dev.m_ucPhysicalAddress), dev);
        if (iResult != 0)
            vDEBUG_MSG_printf("%s:%d: obtain disk info fail:%d", kWho, __LINE__, iResult);
    }
    return iDevNums;
}
