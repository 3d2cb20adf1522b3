// Finding bridges again after their reset: the rescan, the search for a
// re-link signature and the match of the re-linked devices to the ports
// that reset them.
//
// The signature (devices of the run, port slot) is the same for every drive
// a line programs in a slot, so a drive of an earlier batch put into the
// port while it waits carries it too. A port therefore takes back only the
// drive it reset: at its hub place, with its signature, and with the
// identity it knew before the reset (the USB serial number the bridge runs
// after it, the serial of the NVMe drive behind it). Any other drive is
// never taken; the port goes on waiting for its own and, when the wait ends
// without it, fails naming what it found in its place.
#include <algorithm>
#include <string>

#include "app/ConfigTable.h"
#include "app/run/PortWork.h"
#include "app/run/ProductionRun.h"
#include "device/DebugLog.h"
#include "device/Krv857xPcieCtrl.h"
#include "device/KrvnUSBDev.h"
#include "device/TextUtil.h"
#include "device/USBUtility.h"
#include "platform/LastError.h"
#include "platform/StopAwareLock.h"

namespace {

const char* const kWho = "CVIVadeDlg::vRescanForRelink";

// A signature a bridge can carry without this run having written it: an
// erased or never-written image (all ones), or a bridge without one.
bool bIsBlankSignature(uint8_t ucSig0, uint8_t ucSig1)
{
    return ucSig0 == 0 || (ucSig0 == RELINK_SIG_NONE && ucSig1 == RELINK_SIG_NONE);
}

// What a record of the table is to a port waiting for its drive.
enum class ERelinked {
    eOther,     // another signature, or not at the port's place
    eOwn,       // the drive the port reset
    eStranger,  // at the port's place with its signature, yet another drive
};

ERelinked eRelinkedAs(const PortRelinkInfo& entry, const DevInfo& dev)
{
    const uint8_t* pSig = dev.m_ucU4Config + RELINK_SIG_OFFSET;
    if (bIsBlankSignature(entry.m_ucRelinkSig[0], entry.m_ucRelinkSig[1]) || pSig[0] != entry.m_ucRelinkSig[0] ||
        pSig[1] != entry.m_ucRelinkSig[1])
        return ERelinked::eOther;
    // A PCIe target has no hub place, and the table no identity of the drive
    // behind it: it is known by its signature on the bus.
    if (entry.m_strHubName.empty())
        return ERelinked::eOwn;
    // A port's device comes back where it was plugged in; a signature left
    // from an earlier run on another port's bridge is not it.
    if (dev.m_strHubName != entry.m_strHubName || dev.m_ulPortIndex != entry.m_ulHubPort)
        return ERelinked::eOther;
    const bool bOwn = bEqualNoCase(strTrim(dev.m_strSerialNumber), entry.m_Own.strSerial) &&
                      strTrim(dev.m_strHDDSN) == entry.m_Own.strDiskSerial;
    return bOwn ? ERelinked::eOwn : ERelinked::eStranger;
}

// What was found in a port's place against what the port reset there.
std::string strStrangerText(const PortRelinkInfo& entry, const DevInfo& dev)
{
    return strRelinkStrangerText(entry.m_strHubName, entry.m_ulHubPort, strTrim(dev.m_strSerialNumber),
                                 strTrim(dev.m_strHDDSN), entry.m_Own);
}

// What the results table shows of a device back from its reset.
void vCopyRelinkedIdentity(const DevInfo& dev, PortRelinkInfo& entry)
{
    entry.m_ucLinkSpeed = dev.m_ucLinkSpeed;
    entry.m_strUSBSpeed = dev.m_strUSBSpeed;
    entry.m_strVID = dev.m_strVID;
    entry.m_strPID = dev.m_strPID;
    entry.m_strSerialNumber = dev.m_strSerialNumber;
    entry.m_strFWVersion = dev.m_strFWVersion;
    entry.m_ucU4Mode = dev.m_ucU4Mode;
}

}  // namespace

void CProductionRun::vRescanForRelink(const CScanSettings& settings)
{
    g_UsbDev.m_ucCDROMMode = settings.ucCDROMMode;
    m_Scanner.vScanUSBPort(settings);
    if (settings.iPcieScan != 0)
        m_Scanner.vScanPcie(settings);
    vDEBUG_MSG_printf("%s:%d: usb:%d, pcie:%d", kWho, __LINE__, m_DevList.DevNums.load(), g_PcieCtrl.ucTargetCount());
}

void CProductionRun::vNoteResetDrive(const CPortWork& work, PortRelinkInfo& entry) const
{
    const DevInfo& dev = work.m_Run.m_Device;
    entry.m_strHubName = dev.m_bPCIE ? std::string() : dev.m_strHubName;
    entry.m_ulHubPort = dev.m_ulPortIndex;
    // The serial number its image gave it; the one it reported at Start when
    // the update wrote none (or an image without one).
    const std::string strImage = work.m_bImageWritten ? strImageSerial(dev.m_ucU3Config) : std::string();
    entry.m_Own.strSerial = strUpper(strTrim(strImage.empty() ? dev.m_strSerialNumber : strImage));
    // The NVMe drive behind the bridge as the scan read it before the run:
    // a bridge reset leaves it as it was.
    entry.m_Own.strDiskSerial = strTrim(dev.m_strHDDSN);
    vDEBUG_MSG_printf("%s:%d: [%d] resets the drive at hub %s port %u: serial %s, NVMe drive %s",
                      "CVIVadeDlg::vNoteResetDrive", __LINE__, work.m_Param.m_ucPort, entry.m_strHubName.c_str(),
                      entry.m_ulHubPort, entry.m_Own.strSerial.c_str(), entry.m_Own.strDiskSerial.c_str());
}

bool CProductionRun::bFoundRelinkSignature(const PortRelinkInfo& entry, int& nSlot, std::string& strStranger) const
{
    static const char* const kFind = "CVIVadeDlg::bFoundRelinkSignature";
    const int nCount = nAllDevCount(m_DevList, g_PcieCtrl.ucTargetCount());
    if (nCount < 1 || bIsBlankSignature(entry.m_ucRelinkSig[0], entry.m_ucRelinkSig[1]))
        return false;
    for (int slot = 0; slot < nCount; ++slot) {
        const DevInfo& dev = m_DevList.Devs[slot];
        if (dev.m_ucU4Config[RELINK_SIG_OFFSET] == 0) {
            // A device without a signature (another chip, a failed read)
            // hides none of the devices after it.
            vDEBUG_MSG_printf("%s:%d: sig 0", kFind, __LINE__);
            continue;
        }
        const ERelinked eFound = eRelinkedAs(entry, dev);
        if (eFound == ERelinked::eStranger) {
            strStranger = strStrangerText(entry, dev);
            vDEBUG_WRN_printf("%s:%d: slot %d: %s; not taken", kFind, __LINE__, slot, strStranger.c_str());
            continue;
        }
        if (eFound != ERelinked::eOwn)
            continue;
        vDEBUG_MSG_printf("%s:%d: found relink sig", kFind, __LINE__);
        nSlot = slot;
        return true;
    }
    return false;
}

void CProductionRun::vMatchRelinkedDevices()
{
    const int nEntries = std::min<int>(m_iRelinkCount, MAX_DEV_SLOTS);
    if (nEntries < 1)
        return;
    const int nCount = nAllDevCount(m_DevList, g_PcieCtrl.ucTargetCount());
    for (int j = 0; j < nEntries; ++j) {
        PortRelinkInfo& entry = m_PortRelinkInfo[j];
        // Only a port that reset its bridge in this run is waiting for it.
        if (entry.m_bRelinkPending != 1 || entry.m_bRelinkFound == 1)
            continue;
        for (int i = 0; i < nCount; ++i) {
            // The same rule as the port's own search: a drive of an earlier
            // batch with the signature, or one at another port's place, gets
            // no port's results.
            DevInfo& dev = m_DevList.Devs[i];
            if (eRelinkedAs(entry, dev) != ERelinked::eOwn)
                continue;
            vCopyRelinkedIdentity(dev, entry);
            dev.m_bUpdateFWResult = 1;
            dev.m_bReloadFWResult = 1;
        }
    }
}

int CProductionRun::nRelinkCycle(CPortWork& work, PortRelinkInfo& entry)
{
    CScanSettings settings;
    m_View.vOnGui([this, &settings] { settings = m_Scanner.stScanSettings(); });
    int nSlot = -1;
    pUtility.g_bScanWaiting = 1;
    try {
        // The rescan, the search and the match under one hold of the scan
        // lock: no other port's rescan rewrites the table in between.
        krv::StopAwareLock scanLock(pUtility.m_ScanCriticalSection, &work.m_Stop);
        if (scanLock) {
            vRescanForRelink(settings);
            if (entry.m_bRelinkFound == 0) {
                if (bFoundRelinkSignature(entry, nSlot, work.m_strStranger)) {
                    vMatchRelinkedDevices();
                    // The port's own copy, taken while no rescan can change
                    // the record; a found entry is not rewritten any more.
                    vCopyRelinkedIdentity(m_DevList.Devs[nSlot], work.m_Relinked);
                    entry.m_bRelinkFound = 1;
                }
            }
        }
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d:  catch(...) error , dwErrorCode= %d", kWho, __LINE__,
                          static_cast<int>(krv::lastError()));
        nSlot = -1;
    }
    pUtility.g_bScanWaiting = 0;
    return nSlot;
}

bool CProductionRun::bFindRelinkedSlotAgain(CPortWork& work, const PortRelinkInfo& entry)
{
    static const char* const kFind = "CVIVadeDlg::bFindRelinkedSlotAgain";
    // Ports that found their device early saw it in a table that later
    // rescans (for ports still waiting) filled anew, maybe in another order
    // and with a device of no port of the run in between: the slot found
    // then may hold another drive now.
    int nSlot = -1;
    std::string strStranger;
    krv::StopAwareLock scanLock(pUtility.m_ScanCriticalSection, &work.m_Stop);
    if (!scanLock || !bFoundRelinkSignature(entry, nSlot, strStranger)) {
        // The port's step line says it.
        if (!scanLock)
            work.vWhy("stopped before it found its re-linked drive again");
        else if (strStranger.empty())
            work.vWhy("the re-linked drive is no longer in the device table");
        else
            work.vWhy("the re-linked drive is no longer in its place: " + strStranger);
        return false;
    }
    if (nSlot != work.m_ucSlot)
        vDEBUG_MSG_printf("%s:%d: [%d] the re-linked device moved from slot %d to %d", kFind, __LINE__,
                          work.m_Param.m_ucPort, work.m_ucSlot, nSlot);
    work.m_ucSlot = static_cast<uint8_t>(nSlot);
    work.m_bHoldsSlot = true;
    // The drive's new numbers and texts, for the later steps and the log;
    // the record, emptied by the rescans, shows the port's results so far.
    DevInfo& dev = m_DevList.Devs[nSlot];
    work.m_Run.vTakeIdentity(dev);
    dev.m_bUpdateFWResult = work.m_Param.m_Results.m_bUpdateFWResult.load();
    dev.m_bReloadFWResult = work.m_Param.m_Results.m_bReloadFWResult.load();
    return true;
}
