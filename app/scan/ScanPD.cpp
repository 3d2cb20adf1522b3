// The PD versions the USB walk reads: when the external PD/MCU update is
// on, each drive's PD controller is reached over its bridge's I2C bus and its
// version kept in the drive's record, and in the scan's PD object for Start.
#include <mutex>

#include "app/scan/DeviceScan.h"
#include "device/DebugLog.h"

void CDeviceScan::vScanPDVersions(const CScanSettings& settings, int iDevNums)
{
    static const char* const kWho = "CVIVadeDlg::vScanUSBPort";
    if (settings.ucExtUpdateFW != 1)
        return;
    std::lock_guard<std::mutex> lock(m_PowerDeliveryMutex);
    CPowerDelivery& pd = *m_pPowerDelivery;
    pd.m_ucPDUpdateEnable = settings.ucPDFwEnable;
    pd.m_ucMCUUpdateEnable = settings.ucMCUFwEnable;
    for (int i = 0; i < iDevNums; ++i) {
        DevInfo& dev = m_DevList.Devs[i];
        int iResult = pd.nInitializedPDI2CBus(dev.m_ucPhysicalAddress);
        if (iResult != 0) {
            vDEBUG_MSG_printf("%s:%d: device[%d], nInitializedPDI2CBus Failed[%d]", kWho, __LINE__, i, iResult);
            continue;
        }
        iResult = pd.nGetPDFWVersion(dev.m_ucPhysicalAddress);
        if (iResult != 0) {
            vDEBUG_MSG_printf("%s:%d: device[%d], nGetPDFWVersion Failed[%d]", kWho, __LINE__, i, iResult);
            continue;
        }
        // The version belongs to the drive it was read from.
        dev.m_strExtFWVersion = pd.m_strVersion;
    }
}
