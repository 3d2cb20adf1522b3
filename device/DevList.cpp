/*
 * Resets the device table's records and the relink table, and works out slot numbers for PCIe
 * targets placed after the USB devices. vResetForScan empties a record before a scan refills it,
 * while vClearRunResults clears only the run's result bytes before the workers start. The relink
 * helpers clear the entries and phrase the error for a drive that carries a port's signature but
 * shows another identity.
 */
#include "device/DevList.h"

#include <algorithm>
#include <cstring>

#include "device/UsbPortText.h"

void DevInfo::vResetForScan()
{
    m_ucPortIndex = DEV_PORT_INDEX_EMPTY;
    m_bIsCDROM = 0;
    m_cDriveLetter = DEV_DRIVE_LETTER_NONE;
    m_ucPhysicalAddress = DEV_ADDRESS_NONE;
    m_ucCDROMAddress = DEV_ADDRESS_NONE;
    // The scan reset marks the revision with its own sentinel, distinct from the one used for an
    // emptied PCIe record or a failed read.
    m_ucChipMajorRev = DEV_CHIP_REV_SCAN_RESET;
    std::memset(m_ucDiskInfoBuf, 0, sizeof(m_ucDiskInfoBuf));
    std::memset(m_dwDiskInfo, 0, sizeof(m_dwDiskInfo));
    m_ullCapacity = DEV_CAPACITY_UNKNOWN;

    m_strPID.clear();
    m_strVID.clear();
    m_strSerialNumber.clear();
    m_strManufacturer.clear();
    m_strProduct.clear();
    m_strVersion.clear();
    m_strFWVersion.clear();
    m_strUSBSpeed.clear();
    m_strHubName.clear();
    m_strChipText.clear();
    m_strChipText2.clear();
    m_strHDDSN.clear();
    m_strHDDFW.clear();
    m_strExtFWVersion = DEV_EXT_FW_VERSION_NONE;
    m_iPortLocation = DEV_PORT_LOCATION_NONE;
    m_ulPortIndex = DEV_HUB_PORT_NONE;
    m_ulPortCount = DEV_HUB_PORT_NONE;

    std::fill(std::begin(m_ucLaneCS), std::end(m_ucLaneCS), DEV_LANE_CS_NONE);
    std::fill(std::begin(m_dwLaneDS), std::end(m_dwLaneDS), DEV_LANE_DS_NONE);
    std::memset(m_ucU3Config, 0, sizeof(m_ucU3Config));
    std::memset(m_ucU4Config, 0, sizeof(m_ucU4Config));

    m_bPCIE = 0;
    m_bConfigWriteResult = 0;
    m_bUpdateFWResult = 0;
    m_bReloadFWResult = 0;
    m_bPartitionResult = 0;
    m_bFormatResult = 0;
    m_bWrRdTestResult = 0;
    m_bPartitionDone = 0;
    m_bFormatDone = 0;
    m_bExtUpdateFWResult = 0;
    // m_bPreloadResult, m_bConfigReadBackOK, m_bUSBStatusResult and
    // m_bConfigCheckResult keep their values; the run start clears what it
    // needs. The write/read buffers are the worker's.
}

void DevInfo::vClearRunResults()
{
    // Clears the same nine result bytes as the tail of vResetForScan and leaves the slot's
    // descriptor texts and link state as they are.
    m_bConfigWriteResult = 0;
    m_bUpdateFWResult = 0;
    m_bReloadFWResult = 0;
    m_bPartitionResult = 0;
    m_bFormatResult = 0;
    m_bWrRdTestResult = 0;
    m_bPartitionDone = 0;
    m_bFormatDone = 0;
    m_bExtUpdateFWResult = 0;
}

int nAllDevCount(const DevList& devList, int nPcieTargets)
{
    // A negative PCIe count adds nothing, and the sum is clamped to 0..16: 14 USB devices and 5
    // PCIe targets give 16.
    int nCount = devList.DevNums.load() + std::max(nPcieTargets, 0);
    return std::clamp(nCount, 0, MAX_DEV_SLOTS);
}

int nPcieDevSlot(const DevList& devList, int nPcieIndex)
{
    if (nPcieIndex < 0)
        return -1;
    // With 3 USB devices, PCIe target 2 lands in slot 5, while target 13 would be slot 16, past
    // the table, so it gets -1.
    int nSlot = devList.DevNums.load() + nPcieIndex;
    return nSlot < MAX_DEV_SLOTS ? nSlot : -1;
}

void PortRelinkInfo::vReset()
{
    m_bRelinkPending = 0;
    m_bRelinkFound = 0;
    m_ucRelinkSig[0] = RELINK_SIG_NONE;
    m_ucRelinkSig[1] = RELINK_SIG_NONE;
    m_strHubName.clear();
    m_ulHubPort = 0;
    // The expected identity becomes empty, so both expected serials read "(none)" in a stranger
    // text until the worker writes them again.
    m_Own = CRelinkOwnDrive();
}

std::string strRelinkStrangerText(const std::string& strHubName, uint32_t ulHubPort, const std::string& strSerial,
                                  const std::string& strDiskSerial, const CRelinkOwnDrive& own)
{
    // Empty serials print as "(none)", so a missing value still shows in the message.
    const auto text = [](const std::string& strText) { return strText.empty() ? std::string("(none)") : strText; };
    return "the drive at " + strUsbPortText(strHubName, ulHubPort) +
           " carries the port's re-link signature but is not the drive this run programmed: serial " +
           text(strSerial) + ", NVMe drive " + text(strDiskSerial) + "; expected serial " + text(own.strSerial) +
           ", NVMe drive " + text(own.strDiskSerial);
}

void vResetPortRelinkTable(PortRelinkInfo (&entries)[MAX_DEV_SLOTS], int32_t& iRelinkCount,
                           uint8_t (&ucSavedItems)[8])
{
    std::memset(ucSavedItems, 0, sizeof(ucSavedItems));
    // The count to match resets to its own sentinel rather than zero, while the saved items and
    // every entry are cleared.
    iRelinkCount = RELINK_COUNT_RESET;
    for (PortRelinkInfo& entry : entries)
        entry.vReset();
}
