// The USB walk: the bridges of the target chip into the device table, each
// drive's disk details, the PD versions, and the enable set a walk that
// found nothing leaves. The caller holds the scan lock.
#include <algorithm>

#include "app/run/ProductionRun.h"
#include "app/scan/DeviceScan.h"
#include "device/DebugLog.h"
#include "device/KrvnUSBDev.h"
#include "device/USBUtility.h"

int CDeviceScan::vScanUSBPort(const CScanSettings& settings)
{
    static const char* const kWho = "CVIVadeDlg::vScanUSBPort";
    if (pUtility.m_bSafelyRemoving == 1)
        return 1;
    m_DevList.m_bScanFoundCDROMOnly = 0;
    g_UsbDev.vSetRunUsbIdentity(settings.strVendorID, settings.strProductID);
    g_UsbDev.Open(&m_DevList, settings.strTargetChipCode, BRIDGE_TYPE_857X);
    const int iDevNums = std::min<int>(m_DevList.DevNums, MAX_DEV_SLOTS);
    for (int i = 0; i < iDevNums; ++i) {
        DevInfo& dev = m_DevList.Devs[i];
        const int iResult =
            g_UsbDev.nObtainDiSKInfo(strDrivePath(krv::DriveKind::PhysicalDrive, dev.m_ucPhysicalAddress), dev);
        if (iResult != 0)
            vDEBUG_MSG_printf("%s:%d: obtain disk info fail:%d", kWho, __LINE__, iResult);
    }
    vScanPDVersions(settings, iDevNums);
    // A command-line run behaves as with automatic start on (the locked
    // window), without writing that into the operator's settings. A re-link
    // rescan of a run that finds no drive while they restart leaves the
    // run's controls alone: Start must not come back under a running run.
    if (iDevNums == 0 && !m_Run.bRunning()) {
        if (settings.ucAutoMp == 1 || m_View.bCommandLineMode())
            m_View.vSetLockedGUI();
        else
            m_View.vSetUnlockedGUI();
    }
    return 1;
}
