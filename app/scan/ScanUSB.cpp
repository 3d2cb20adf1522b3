// The USB walk: the bridges of the target chip into the device table, each
// drive's disk details, the PD versions, and the enable set a walk that
// found nothing leaves. The caller holds the scan lock.
#include "app/run/ProductionRun.h"
#include "app/scan/DeviceScan.h"
#include "app/scan/UsbWalk.h"
#include "device/USBUtility.h"

int CDeviceScan::vScanUSBPort(const CScanSettings& settings)
{
    if (pUtility.m_bSafelyRemoving == 1)
        return 1;
    m_DevList.m_bScanFoundCDROMOnly = 0;
    const int iDevNums = nWalkUsbIntoDevList(m_DevList, settings);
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
