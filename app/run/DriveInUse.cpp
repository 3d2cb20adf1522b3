// Drives the run must leave alone: one another program uses (a volume of it
// mounted, swap, a device-mapper device on it, its block-device lock taken,
// an exclusive open) or one the system runs from. Start leaves such a drive
// out of the run; a worker asks again right before the first command that
// changes its bridge and then holds the drive exclusively until its reset
// (a desktop may mount a drive at any moment, and an image must never be
// cut in two by a refusal), and asks again at its first disk step. The
// platform judges the use, as the system sees it, and names the disk and
// the reason.
#include <string>

#include "app/run/PortWork.h"
#include "app/run/ProductionRun.h"
#include "device/DebugLog.h"
#include "device/USBUtility.h"
#include "platform/LastError.h"
#include "platform/Platform.h"

std::string CProductionRun::strDriveInUse(const DevInfo& dev)
{
    // A PCIe target's record has no disk number to ask about.
    if (dev.m_bPCIE || dev.m_ucPhysicalAddress == DEV_ADDRESS_NONE)
        return {};
    return krv::Platform::current().blockDevices().diskInUse(dev.m_ucPhysicalAddress);
}

void CProductionRun::vReportDriveInUse(uint8_t ucPort, const std::string& strReason, const char* pszWhen)
{
    const std::string strText = "Port " + std::to_string(ucPort) + ": " + strReason + ": " + pszWhen;
    vDEBUG_ERR_printf("%s:%d: %s", "CVIVadeDlg::ChildThreadFun", __LINE__, strText.c_str());
    m_View.vShowRunWarning(strText);
}

bool CProductionRun::bPortDriveFree(CPortWork& work, const char* pszBefore)
{
    const std::string strReason = strDriveInUse(work.m_Run.m_Device);
    if (strReason.empty())
        return true;
    vReportDriveInUse(work.ucRow(), strReason, (std::string("the port fails before its ") + pszBefore +
                                                ", nothing more is written to the drive")
                                                   .c_str());
    // That report is the port's line: port, reason and step.
    work.m_bFailTraced = true;
    return false;
}

bool CProductionRun::bPortHoldsBridge(CPortWork& work, const char* pszBefore)
{
    const DevInfo& dev = work.m_Run.m_Device;
    // A PCIe target has no disk of its own to hold.
    if (dev.m_bPCIE || dev.m_ucPhysicalAddress == DEV_ADDRESS_NONE)
        return true;
    if (!bPortDriveFree(work, pszBefore))
        return false;
    if (work.m_pClaim)
        return true;
    work.m_pClaim =
        krv::Platform::current().blockDevices().claimDisk(dev.m_ucPhysicalAddress, krv::DiskClaimHold::Exclusive);
    work.m_bClaimExclusive = work.m_pClaim != nullptr;
    if (work.m_pClaim)
        return true;
    // Taken up since the test, or held by another program: another run of
    // the tool holds its bridges this way, from any mount namespace.
    const uint32_t dwError = krv::lastError();
    std::string strReason = strDriveInUse(dev);
    if (strReason.empty())
        strReason = "PhysicalDrive" + std::to_string(dev.m_ucPhysicalAddress) + " could not be held (" +
                    (dwError == krv::winerr::kSharingViolation ? std::string("another program holds it")
                                                                : krv::errorInWords(dwError)) +
                    ")";
    vReportDriveInUse(work.ucRow(), strReason, (std::string("the port fails before its ") + pszBefore +
                                                ", nothing more is written to the drive")
                                                   .c_str());
    work.m_bFailTraced = true;
    return false;
}
