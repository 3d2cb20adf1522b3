// The firmware and preload pickers of the window, each combo keeping the
// five most recent choices.
#include <vector>

#include <QComboBox>

#include "app/FWFileRules.h"
#include "app/VIVadeDlg.h"
#include "app/settings/Ini.h"
#include "device/DebugLog.h"
#include "device/KrvnUSBDev.h"
#include "device/USBUtility.h"
#include "platform/LastError.h"
#include "ui/FilePickers.h"
#include "ui/RecentPaths.h"

namespace {

constexpr const char* FW_FILE_FILTER = "Firmware .bin File (*.bin)|*.bin||";
constexpr const char* FOLDER_DIALOG_TITLE = "Select A Directory:";

int nLastError() { return static_cast<int>(krv::lastError()); }

// A folder path without one trailing separator, as the picker starts there.
std::string strWithoutTrailingSeparator(std::string strPath)
{
    if (!strPath.empty() && (strPath.back() == '\\' || strPath.back() == '/') && strPath.size() > 1)
        strPath.pop_back();
    return strPath;
}

}  // namespace

void CVIVadeDlg::OnBnClickedButtonDevicwfirmwareFwbrowse()
{
    try {
        if (!m_pPickers)
            return;
        const std::string strPath = m_pPickers->openFile("", pUtility.m_szProgramFolder, FW_FILE_FILTER);
        if (strPath.empty() || !pUtility.vCheckFilePathExists(strPath, 0))
            return;
        const std::vector<std::string> entries = krv::ui::addRecentPath(control<QComboBox>(IDC_COMBO_FW_PATH), strPath);
        std::string strList;
        for (const std::string& strEntry : entries)
            strList += strEntry + "\r\n";
        pUtility.vSaveBINBrowseList(strList);
        pIni.m_pINI.fw_binary_name.set(strPath);
        m_strComboBoxDeviceFirmwareFWBrowse = strPath;
        if (pIni.m_pINI.USB4_BcdSync == 1) {
            const std::string strRevision = strMakeFWFileName(pIni.m_pINI);
            if (!strRevision.empty()) {
                m_strEditU4BcdProductFWRevision = strRevision;
                setControlText(IDC_EDIT_U4_BCD_PRODUCT_FW, strRevision);
            }
        }
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: OnBnClickedButtonDevicwfirmwareFwbrowse: dwErrorCode %d", "CVIVadeDlg", __LINE__,
                          nLastError());
    }
}

void CVIVadeDlg::OnBnClickedButtonDevicwfirmwarePreloadPath()
{
    try {
        if (!m_pPickers)
            return;
        const std::string strStart = strWithoutTrailingSeparator(pIni.m_pINI.preload_folder_path.str());
        const std::string strFolder = m_pPickers->chooseFolder(FOLDER_DIALOG_TITLE, strStart);
        if (strFolder.empty())
            return;
        krv::ui::addRecentPath(control<QComboBox>(IDC_COMBO_PRELOAD_PATH), strFolder);
        pIni.m_pINI.preload_folder_path.set(strFolder);
        m_strComboBoxDeviceFunctionPreloadPath = strFolder;
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: OnBnClickedButtonDevicwfirmwarePreloadPath: dwErrorCode %d", "CVIVadeDlg", __LINE__,
                          nLastError());
    }
}
