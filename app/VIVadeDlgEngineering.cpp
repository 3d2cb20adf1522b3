// The engineering buttons for bench work on the drive in slot 0:
// - "Btn 1" to "Btn 4" and RST: re-enumerate the device tree, probe the
//   firmware file, dump the firmware, reset the bridge's CPU; where the
//   profile says so, Btn 1-4 read and write PCIe target 0's images instead
//   (VIVadeDlgImageButtons.cpp);
// - the power-configuration write;
// - Test and PD test: how many PCIe functions of the bridges the system
//   lists, and an ITE PD controller update; both answer in a message box,
//   and do nothing where the profile makes them idle.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/VIVadeDlg.h"
#include "app/settings/Ini.h"
#include "device/DebugLog.h"
#include "device/KrvnUSBDev.h"
#include "device/USBUtility.h"
#include "platform/Platform.h"

namespace {

constexpr const char* FW_READ_DUMP_FILE = "./uReadFW.bin";
constexpr const char* POWER_CONFIG_FILE = "PowerConfiguration.bin";

// The engineering buttons' lines go straight to the debugger output.
void vDebuggerLine(const char* pszLine)
{
    if (krv::Platform* platform = krv::Platform::currentOrNull())
        platform->debugOutput().write(pszLine);
}

}  // namespace

void CVIVadeDlg::OnBnClickedButton1()
{
    if (m_pProfile->bPcieImageButtons) {
        vPcieImageRead(false);
        return;
    }
    vDebuggerLine("btn 1\n");
    if (m_Scan.ScanForHardwareChanges())
        vDEBUG_MSG_printf("%s:%d: ScanForHardwareChanges success", "CVIVadeDlg::OnBnClickedButton1", __LINE__);
}

void CVIVadeDlg::OnBnClickedButton2()
{
    if (m_pProfile->bPcieImageButtons) {
        vPcieImageRead(true);
        return;
    }
    vDebuggerLine("btn 2\n");
    std::vector<uint8_t> probe(1);
    // Opens the firmware file and closes it again: a reachability probe.
    pUtility.vReadFile(m_strComboBoxDeviceFirmwareFWBrowse, probe.data(), 0);
}

void CVIVadeDlg::OnBnClickedButton3()
{
    if (m_pProfile->bPcieImageButtons) {
        vPcieImageWrite(false);
        return;
    }
    vDebuggerLine("btn 3\n");
}

void CVIVadeDlg::OnBnClickedButton4()
{
    if (m_pProfile->bPcieImageButtons) {
        vPcieImageWrite(true);
        return;
    }
    vDebuggerLine("btn 4\n");
    std::vector<uint8_t> image(FW_PART0_SIZE + FW_PART1_SIZE, 0);
    // Whatever the read gives (zeros when it failed) is written whole.
    g_UsbDev.v8574ReadFirmware(0, 0, image.data(), image.data() + FW_PART0_SIZE);
    pUtility.vWriteFile(FW_READ_DUMP_FILE, image.data(), static_cast<uint32_t>(image.size()));
}

void CVIVadeDlg::OnBnClickedButtonRst()
{
    vDebuggerLine("btn RST\n");
    const auto ucProbeLimit = static_cast<uint8_t>(std::clamp(m_Run.iRelinkCount(), 0, 0xFF));
    g_UsbDev.v8574CPURST(0, 1, ucProbeLimit, CPURST_CPU_RESET, BRIDGE_TYPE_857X);
}

void CVIVadeDlg::OnBnClickedButtonPcTest()
{
    const int nResult = g_UsbDev.vFactoryConfigure_PowerConfigWrite(0, POWER_CONFIG_FILE);
    vDEBUG_MSG_printf("%s:%d: ret:%d PC", "CVIVadeDlg", __LINE__, nResult);
}


void CVIVadeDlg::OnBnClickedButtonTest()
{
    if (m_pProfile->bPDAndTestButtonsIdle)
        return;
    char szText[64];
    std::snprintf(szText, sizeof szText, "pcie dev cnt:%d", m_Scan.nGet8574PcieCntByPnpUtil());
    pUtility.nShowMessage(szText, 0, 0);
}

void CVIVadeDlg::OnBnClickedButtonPdTest()
{
    static const char* const kWho = "CVIVadeDlg::OnBnClickedButtonPdTest";
    if (m_pProfile->bPDAndTestButtonsIdle)
        return;
    UpdateData(true);
    vDEBUG_MSG_printf("%s:%d: PD fw:%s", kWho, __LINE__, pIni.m_pINI.pd_binary_name.c_str());
    // The controller is flashed from the file the firmware box names.
    uint16_t wVersion = 0;
    const int32_t iResult = g_UsbDev.iITE_PD_FWUpdate(0, m_strComboBoxDeviceFirmwareFWBrowse, wVersion);
    char szText[64];
    if (iResult == 0)
        // The two bytes the controller reports after the update, in the
        // order it reports them.
        std::snprintf(szText, sizeof szText, "ITE PD FW pass:%02x%02x.%02x.%02x", 0, wVersion & 0xFF, wVersion >> 8, 0);
    else
        std::snprintf(szText, sizeof szText, "ITE PD FW Update fail:%d", iResult);
    pUtility.nShowMessage(szText, 0, 0);
}
