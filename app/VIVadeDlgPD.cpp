// The main window's use of the PD controllers behind the drives: Start
// checks the PD and MCU files against what the scan detected (the scan's PD
// object, app/scan/ScanPD.cpp) and builds their images before the run.
#include <mutex>

#include "app/VIVadeDlg.h"
#include "app/dialogs/PDUpdateDlg.h"
#include "app/settings/Ini.h"
#include "device/DebugLog.h"
#include "device/USBUtility.h"
#include "platform/LastError.h"

// The PD update window is created first. Then, under the scan's PD mutex, the enable flags are
// copied, and for each enabled file the steps are: check the path, read the version, check the
// vendor the scan detected, then build the SPI ROM buffer. The first failure returns false.
bool CVIVadeDlg::bPrepareExternalFirmware()
{
    // The logs name the Start handler, because this runs as part of Start.
    static const char* const kWho = "CVIVadeDlg::OnBnClickedButtonStart";
    if (!bCreatePDUpdateWindow()) {
        vDEBUG_ERR_printf("%s:%d: vCheck PD FW path failed[%s].", kWho, __LINE__, pIni.m_pINI.pd_binary_name.c_str());
        return false;
    }
    const IniRecord& ini = pIni.m_pINI;
    // The lock is held until the function returns, message boxes included, so the scan cannot
    // touch the PD object in between.
    std::lock_guard<std::mutex> lock(m_Scan.m_PowerDeliveryMutex);
    CPowerDelivery& pd = *m_Scan.m_pPowerDelivery;
    // Both flags are copied before any check, even when both are 0, and they stay set if a later
    // step fails.
    pd.m_ucPDUpdateEnable = static_cast<uint8_t>(ini.pd_fw_enable);
    pd.m_ucMCUUpdateEnable = static_cast<uint8_t>(ini.mcu_fw_enable);
    if (ini.pd_fw_enable == 1) {
        const std::string strPath = ini.pd_binary_name.str();
        if (!pUtility.vCheckFilePathExists(strPath, 1)) {
            vDEBUG_ERR_printf("%s:%d: vCheck PD FW path failed[%s].", kWho, __LINE__, strPath.c_str());
            return false;
        }
        pd.m_strPDFWFileVersion = pd.strGetPDFWVersionFromFile(strPath);
        // The vendor comes from the scan's detection, not from the file. PD_VENDOR_NONE means the
        // scan found no known PD.
        if (pd.m_nPDChipVendor == PD_VENDOR_NONE) {
            pUtility.nShowMessage("The PD device is Unknow or Failed detection!!!", 0, MSG_TYPE_ERROR);
            return false;
        }
        if (pd.nCreatePDSPIROMBuffer(strPath) != 0) {
            vDEBUG_ERR_printf("%s:%d: nCreatePDSPIROMBuffer failed...[%s]!!!", kWho, __LINE__, strPath.c_str());
            return false;
        }
    }
    if (ini.mcu_fw_enable == 1) {
        const std::string strPath = ini.mcu_binary_name.str();
        if (!pUtility.vCheckFilePathExists(strPath, 1)) {
            vDEBUG_ERR_printf("%s:%d: vCheck MCU FW path failed[%s].", kWho, __LINE__, strPath.c_str());
            return false;
        }
        (void)pd.strGetPDFWVersionFromFile(strPath);
        // The MCU file is accepted only when the detected MCU vendor is exactly MCU_VENDOR_STM.
        if (pd.m_nMCUChipVendor != MCU_VENDOR_STM) {
            pUtility.nShowMessage("The MCU device is Unknow or Failed detection!!!", 0, MSG_TYPE_ERROR);
            return false;
        }
        // With both files enabled, the buffer is built twice: first for the PD file, then for the
        // MCU file.
        if (pd.nCreatePDSPIROMBuffer(strPath) != 0) {
            vDEBUG_ERR_printf("%s:%d: nCreatePDSPIROMBuffer failed...[%s]!!!", kWho, __LINE__, strPath.c_str());
            return false;
        }
    }
    return true;
}

// This returns true only when a window exists and at least one of its workers still runs. In GUI
// mode it also brings that window forward.
bool CVIVadeDlg::bPDUpdateWindowBusy(const char* pszWho)
{
    // Its workers are flashing controllers: the window stays until they end.
    if (!m_pPDUpdateDlg || m_pPDUpdateDlg->nRunningWorkers() == 0)
        return false;
    vDEBUG_ERR_printf("%s:%d: the PD update window still runs %d workers", pszWho, __LINE__,
                      m_pPDUpdateDlg->nRunningWorkers());
    if (m_iRunMode.load() != 0) {
        m_pPDUpdateDlg->show();
        m_pPDUpdateDlg->raise();
    }
    return true;
}

bool CVIVadeDlg::bCreatePDUpdateWindow()
{
    const IniRecord& ini = pIni.m_pINI;
    if (bPDUpdateWindowBusy("CVIVadeDlg::bCreatePDUpdateWindow"))
        return false;
    try {
        // A window left from an earlier Start or the pd button goes first.
        m_pPDUpdateDlg.reset();
        // Unlike the PD button's dialog, this window is made with a null parent.
        m_pPDUpdateDlg = std::make_shared<CPDUpdateDlg>(m_DevList, m_pPickers, nullptr, &m_Threads);
        CPDUpdateDlg& dlg = *m_pPDUpdateDlg;
        dlg.m_strMCUFilePath = ini.mcu_binary_name.str();
        dlg.m_strPDFilePath = ini.pd_binary_name.str();
        dlg.m_ucPDEnable = static_cast<uint8_t>(ini.pd_fw_enable);
        dlg.m_ucMCUEnable = static_cast<uint8_t>(ini.mcu_fw_enable);
        dlg.OnInitDialog();
        // Modeless: the run goes on beside it. A command-line run has no
        // window to show it next to.
        if (m_iRunMode.load() != 0)
            dlg.show();
        return true;
    } catch (...) {
        // After a throw, no half-built window stays referenced.
        m_pPDUpdateDlg.reset();
        return false;
    }
}

// The window is modal here. Its file paths and enable flags are copied back into the settings on
// any close, not only on OK.
void CVIVadeDlg::OnBnClickedButtonPd()
{
    static const char* const kWho = "CVIVadeDlg::OnBnClickedButtonPd";
    // Nothing modal ever opens in command-line mode.
    if (m_iRunMode.load() == 0)
        return;
    IniRecord& ini = pIni.m_pINI;
    if (bPDUpdateWindowBusy(kWho))
        return;
    try {
        m_pPDUpdateDlg.reset();
        m_pPDUpdateDlg = std::make_shared<CPDUpdateDlg>(m_DevList, m_pPickers, this, &m_Threads);
        CPDUpdateDlg& dlg = *m_pPDUpdateDlg;
        dlg.m_ucPDEnable = static_cast<uint8_t>(ini.pd_fw_enable);
        dlg.m_ucMCUEnable = static_cast<uint8_t>(ini.mcu_fw_enable);
        dlg.m_strPDFilePath = ini.pd_binary_name.str();
        dlg.m_strMCUFilePath = ini.mcu_binary_name.str();
        dlg.OnInitDialog();
        guiCalls().execModal(dlg);
        // Whatever the dialog ended with.
        ini.pd_binary_name.set(dlg.m_strPDFilePath);
        ini.mcu_binary_name.set(dlg.m_strMCUFilePath);
        ini.pd_fw_enable = dlg.m_ucPDEnable;
        ini.mcu_fw_enable = dlg.m_ucMCUEnable;
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: catch(...):  dwErrorCode %d", kWho, __LINE__, static_cast<int>(krv::lastError()));
    }
}
