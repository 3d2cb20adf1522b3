// The PCIe half of the scan: the bridges that the USB4 or Thunderbolt link
// tunnels as PCIe are found by the PCIe side object and copied into the
// device table after the USB devices; PnPUtil's count of their functions
// tells the rescan timer when they changed.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "app/scan/DeviceScan.h"

#include "app/CmdLineReport.h"
#include "app/LinkNames.h"
#include "app/MainDlgProfile.h"
#include "device/BridgeChips.h"
#include "device/DebugLog.h"
#include "device/Krv857xPcieCtrl.h"
#include "platform/DeviceSetup.h"
#include "platform/LastError.h"
#include "platform/Platform.h"

namespace {

// Each line of PnPUtil's output that holds this text counts as one bridge function in
// nGet8574PcieCntByPnpUtil.
constexpr char PCIE_SUBSYSTEM_TEXT[] = "SUBSYS_85732C4B";

}  // namespace

// Reads the text as hexadecimal and keeps the low 16 bits. For example, "1A2B" gives 0x1A2B,
// "12345" gives 0x2345, and "zz" gives 0 because sscanf converts nothing.
uint16_t CDeviceScan::wPcieIdSetting(const std::string& strText)
{
    unsigned int value = 0;
    if (std::sscanf(strText.c_str(), "%X", &value) != 1)
        return 0;
    return static_cast<uint16_t>(value);
}

void CDeviceScan::vScanPcie(const CScanSettings& settings)
{
    static const char* const kWho = "CVIVadeDlg::ScanThreadFun";
    const uint16_t wVendorID = wPcieIdSetting(settings.strPcieVendorID);
    const uint16_t wDeviceID = wPcieIdSetting(settings.strPcieDeviceID);
    // The device tree is re-enumerated before the PCIe targets are scanned. Its result is ignored,
    // so a failed re-enumeration still goes on to the scan.
    ScanForHardwareChanges();
    vDEBUG_MSG_printf("%s:%d: scan pcie pid:%s, vid:%s\n", kWho, __LINE__, settings.strPcieDeviceID.c_str(),
                      settings.strPcieVendorID.c_str());
    g_PcieCtrl.nScanPcieTargets(wVendorID, wDeviceID);
    vDEBUG_MSG_printf("%s:%d: scan pcie end", kWho, __LINE__);
    // The scan's results go into the table only after nScanPcieTargets has refreshed the PCIe side
    // object.
    vUpdatePcieInfoToDevList();
}

void CDeviceScan::vUpdatePcieInfoToDevList()
{
    static const char* const kWho = "CVIVadeDlg::vUpdatePcieInfoToDevList";
    const int nTargets = g_PcieCtrl.ucTargetCount();
    // Records of targets an earlier scan copied and that have gone since.
    for (int slot = m_DevList.DevNums.load(); slot < MAX_DEV_SLOTS; ++slot)
        if (m_DevList.Devs[slot].m_bPCIE == 1)
            m_DevList.Devs[slot].vResetForScan();
    const bool bCopyLanesAndPDType = m_View.dlgProfile().bPcieFillCopiesLanesAndPDType;
    if (m_View.dlgProfile().bShowStatusTrace)
        vDEBUG_MSG_printf("%s:%d: find pcie 8574 host:%d", kWho, __LINE__, nTargets);
    else if (nTargets > 0)
        vDEBUG_MSG_printf("%s:%d: find pcie 8574:%d", kWho, __LINE__, nTargets);
    for (int t = 0; t < nTargets; ++t) {
        // The target's slot in the table follows the USB devices. A negative slot means the table
        // has no room left, so this target and every later one are not copied.
        const int nSlot = nPcieDevSlot(m_DevList, t);
        if (nSlot < 0)
            break;
        const PcieTargetInfo& info = g_PcieCtrl.targetInfo(static_cast<uint8_t>(t));
        DevInfo& dev = m_DevList.Devs[nSlot];
        dev.m_bPCIE = 1;
        dev.m_strChipText = CHIP_857X_LEGACY;
        // The port index of a PCIe record is its own slot in the table.
        dev.m_ucPortIndex = static_cast<uint8_t>(nSlot);
        dev.m_strSerialNumber = strCmdPrintableSerial(info.m_ucSerialNumber, sizeof info.m_ucSerialNumber);
        char szText[16];
        // Four uppercase hexadecimal digits with leading zeros, so 0x1A2 becomes "01A2".
        std::snprintf(szText, sizeof szText, "%04X", info.m_wPID);
        dev.m_strPID = szText;
        std::snprintf(szText, sizeof szText, "%04X", info.m_wVID);
        dev.m_strVID = szText;
        dev.m_ucCCOrientation = info.m_ucCCOrientation;
        dev.m_ucChipMajorRev = info.m_ucChipRevision;
        dev.m_ucU4Mode = info.m_ucU4Mode;
        dev.m_ucLinkSpeed = info.m_ucLinkSpeed;
        // The lane values and the PD type are copied only when the profile asks for them.
        // Otherwise these fields keep whatever the record already held.
        for (int lane = 0; lane < 4 && bCopyLanesAndPDType; ++lane) {
            dev.m_ucLaneCS[lane] = info.m_ucLaneStatus[lane];
            dev.m_dwLaneDS[lane] = info.m_dwLaneValue[lane];
        }
        dev.m_strUSBSpeed = strGetPcieLinkName(info.m_ucLinkSpeed);
        char szVersion[16];
        // The six version bytes become twelve lowercase hex digits, so {1, 2, 3, 0x0A, 0, 0} gives
        // "0102030a0000". This fits the 16-byte buffer together with its terminator.
        std::snprintf(szVersion, sizeof szVersion, "%02x%02x%02x%02x%02x%02x", info.m_ucFWVersion[0],
                      info.m_ucFWVersion[1], info.m_ucFWVersion[2], info.m_ucFWVersion[3], info.m_ucFWVersion[4],
                      info.m_ucFWVersion[5]);
        dev.m_strFWVersion = szVersion;
        // The whole U4 configuration array is copied, whatever the lanes flag says.
        std::copy(std::begin(info.m_ucU4Config), std::end(info.m_ucU4Config), dev.m_ucU4Config);
        if (bCopyLanesAndPDType)
            dev.m_ucPDType = info.m_ucPDType;
    }
}

// Returns -1 when PnPUtil did not start or did not finish. Otherwise it returns half the number of
// matching output lines, so 5 matching lines give 2.
int CDeviceScan::nGet8574PcieCntByPnpUtil()
{
    const krv::ConsoleResult result =
        krv::Platform::current().consolePrograms().run({"PnPUtil", {"/enum-devices", "/connected"}});
    krv::Platform::current().clock().sleepMs(10);
    if (!result.started || !result.finished) {
        vDEBUG_ERR_printf("%s:%d: PnPUtil did not run , dwErrorCode %d", "CVIVadeDlg::nGet8574PcieCntByPnpUtil",
                          __LINE__, static_cast<int>(krv::lastError()));
        return -1;
    }
    int nLines = 0;
    size_t begin = 0;
    // The output is split at each '\n', and a last line with no newline is still checked. Setting
    // begin to end + 1 moves past the end of the output and ends the loop.
    while (begin < result.output.size()) {
        size_t end = result.output.find('\n', begin);
        if (end == std::string::npos)
            end = result.output.size();
        if (result.output.substr(begin, end - begin).find(PCIE_SUBSYSTEM_TEXT) != std::string::npos)
            ++nLines;
        begin = end + 1;
    }
    // Each bridge shows two functions, its upstream and its downstream port.
    return nLines / 2;
}

bool CDeviceScan::ScanForHardwareChanges()
{
    krv::DeviceSetup& setup = krv::Platform::current().deviceSetup();
    // The re-enumeration starts from the root node, which must be found first.
    const std::vector<krv::DeviceNode> nodes = setup.devices();
    // The first node listed must be the root, which has no parent. An empty list, or a first node
    // with a parent, returns false without re-enumerating.
    if (nodes.empty() || !nodes.front().parentInstanceId.empty()) {
        vDEBUG_MSG_printf("%s:%d: CM_Locate_DevNode failed: %x", "CVIVadeDlg::ScanForHardwareChanges", __LINE__,
                          static_cast<unsigned>(krv::lastError()));
        return false;
    }
    // A failed re-enumeration returns false and logs the platform's last error code.
    if (!setup.reenumerate()) {
        vDEBUG_MSG_printf("%s:%d: CM_Reenumerate_DevNode failed: %x", "CVIVadeDlg::ScanForHardwareChanges", __LINE__,
                          static_cast<unsigned>(krv::lastError()));
        return false;
    }
    return true;
}
