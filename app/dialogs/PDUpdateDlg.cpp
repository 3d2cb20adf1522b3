/*
 * Runs PD (and optional MCU) firmware update or verify on up to four drives at once, one worker
 * thread per drive row. OnInitDialog fills the rows from the device list, opens each drive's PD
 * I2C bus, reads the controller's version and records facts. Start or Verify parses the chosen
 * files into a shared image set, checks that the files fit each row's controller, and starts one
 * worker per suitable row. Workers report through CRowView, which posts every widget change to the
 * GUI thread. m_nRunning counts live workers: while it is above zero Close is disabled, reject
 * refuses to close, and no new run starts. The destructor stops the workers and closes the I2C
 * buses.
 */
#include "app/dialogs/PDUpdateDlg.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/WorkerThreads.h"
#include "controls/ButtonST.h"
#include "controls/ButtonSTLooks.h"
#include "controls/ColorStaticST.h"
#include "controls/TextProgressCtrl.h"
#include "device/DebugLog.h"
#include "device/KrvnUSBDev.h"
#include "device/USBUtility.h"
#include "platform/Platform.h"
#include "ui/FilePickers.h"
#include "ui/RecentPaths.h"

namespace {

using krv::ui::ColorRef;
using krv::ui::rgb;

// Control ids per row, indexed by row number 0 to 3.
constexpr int kRowBitmaps[PD_DIALOG_ROWS] = {1124, 1129, 1130, 1131};
constexpr int kRowVersions[PD_DIALOG_ROWS] = {1122, 1132, 1133, 1134};
constexpr int kRowBars[PD_DIALOG_ROWS] = {1123, 1135, 1136, 1137};
constexpr int kRowStatuses[PD_DIALOG_ROWS] = {1126, 1138, 1139, 1140};
constexpr int kRowDrives[PD_DIALOG_ROWS] = {1142, 1143, 1144, 1145};
// Green while a row runs or passes; red once a row fails or is not run.
constexpr ColorRef kBarGreen = rgb(20, 232, 20);
constexpr ColorRef kBarRed = rgb(232, 20, 20);
// The PD picker offers ".cyacd" twice, as the tool always has; a Richtek
// ".bin" is chosen under "All Files".
constexpr const char* PD_FILE_FILTER = "PD Files (*.cyacd)|*.cyacd| PD Files (*.cyacd)|*.cyacd| All Files (*.*)|*.*||";

struct StatusLook {
    const char* text;
    ColorRef color;
};

// Maps a status code to its text and background colour. Any code not listed gets empty text on
// white.
StatusLook lookOf(int nCode)
{
    switch (nCode) {
    case PD_STATUS_FAIL: return {"FAIL", rgb(255, 0, 0)};
    case PD_STATUS_PASS: return {"PASS", rgb(0, 255, 0)};
    case PD_STATUS_TIME_OUT: return {"Time Out", rgb(255, 0, 0)};
    case PD_STATUS_MISMATCH: return {"Mis-Match", rgb(255, 165, 0)};
    case PD_STATUS_READY: return {"Ready", rgb(20, 250, 20)};
    case PD_STATUS_UPDATING: return {"Updating", rgb(0, 0, 225)};
    case PD_STATUS_READING: return {"Reading", rgb(20, 20, 255)};
    case PD_STATUS_COMPARING: return {"Comparing", rgb(20, 20, 255)};
    default: return {"", rgb(255, 255, 255)};
    }
}

// The row bitmaps: a drive with a PD controller found, and one without.
QPixmap rowBitmap(bool bFound)
{
    // A plain 21×10 block: green for a drive with a PD controller found, grey otherwise.
    QPixmap pixmap(21, 10);
    pixmap.fill(bFound ? QColor(20, 160, 20) : QColor(160, 160, 160));
    return pixmap;
}

// Which drive a row is, for the operator who is asked to power-cycle
// "device [n]": the row's number, where its bridge sits and its serial.
std::string strRowDriveText(int nRow, const DevInfo& dev)
{
    // For example, row 0 at port 3 with no serial gives "[0] Port 3  SN -".
    return "[" + std::to_string(nRow) + "] Port " + std::to_string(dev.m_iPortLocation) + "  SN " +
           (dev.m_strSerialNumber.empty() ? std::string("-") : dev.m_strSerialNumber);
}

}  // namespace

// One row as its worker sees it: every change is posted to the GUI thread.
class CPDUpdateDlg::CRowView : public IPDUpdateView {
public:
    // Called on the worker thread. The view is a local of the worker lambda and dies when the
    // worker returns, which is why the posted lambdas copy the dialog pointer and row instead of
    // capturing the view.
    CRowView(CPDUpdateDlg& dlg, int nRow) : m_dlg(dlg), m_nRow(nRow) {}
    // The row's place is set before its worker starts and kept while it runs.
    void vShowStatus(int nCode) override
    {
        // The posts outlive this view: they carry the dialog and the row.
        m_dlg.postToGui([dlg = &m_dlg, row = m_nRow, nCode] { dlg->Show_Message(row, nCode); });
    }
    void vSetProgress(int nPercent) override
    {
        m_dlg.postToGui([dlg = &m_dlg, row = m_nRow, nPercent] { dlg->m_pProgress[row]->SetPos(nPercent); });
    }
    void vShowMessage(const std::string& strText, uint8_t ucType) override
    {
        // Goes to pUtility directly on the worker thread; nothing is posted.
        pUtility.nShowMessage(strText, 0, ucType);
    }
    // Looks the drive up again at the row's hub port, so a drive renumbered by a power cycle
    // during the run is still found.
    int nCurrentDrive() override { return m_dlg.nDriveOfRow(m_nRow); }
    void vShowVersion(const std::string& strVersion) override
    {
        m_dlg.postToGui([dlg = &m_dlg, row = m_nRow, strVersion] {
            dlg->m_pVersion[row]->setText(QString::fromStdString(strVersion));
        });
    }
    void vKeepFacts(const PDDeviceFacts& facts) override
    {
        // The facts are stored on the GUI thread, so the next run's suitability check and the
        // destructor see what the worker last learned.
        m_dlg.postToGui([dlg = &m_dlg, row = m_nRow, facts] { dlg->m_facts[row] = facts; });
    }

private:
    CPDUpdateDlg& m_dlg;
    int m_nRow;
};

CPDUpdateDlg::CPDUpdateDlg(DevList& devList, krv::ui::FilePickers* pPickers, QWidget* parent, CThreadSet* pThreads)
    : krv::ui::Dialog(parent), m_DevList(devList), m_pPickers(pPickers),
      m_pOwnThreads(pThreads ? nullptr : std::make_unique<CThreadSet>()),
      m_pThreads(pThreads ? pThreads : m_pOwnThreads.get())
{
    setWindowTitle("Dialog");
    vBuildLayout();
}

CPDUpdateDlg::~CPDUpdateDlg()
{
    static const char* const kWho = "CPDUpdateDlg::~CPDUpdateDlg";
    // The workers use the rows and post to this dialog: all are asked to
    // stop at once, then joined.
    for (const auto& worker : m_workers)
        worker->vRequestStop();
    // Waits at most THREAD_STOP_JOIN_MS per worker. A worker that misses the deadline is only
    // logged, and destruction carries on.
    for (const auto& worker : m_workers)
        if (!worker->bJoin(THREAD_STOP_JOIN_MS))
            vDEBUG_ERR_printf("%s:%d: [%s] did not stop", kWho, __LINE__, worker->strName().c_str());
    m_workers.clear();
    // Only where the row's drive still is: a number from before a power
    // cycle may belong to another drive by now.
    CPDDeviceOps ops(m_pd, nullptr);
    // The ops get a null view, so nothing is shown from here. Rows never filled give -1 from
    // nDriveOfRow and are skipped.
    for (int i = 0; i < m_nRows; ++i)
        if (const int nDrive = nDriveOfRow(i); nDrive >= 0 && ops.nClosePDI2CBus(nDrive) != 0)
            vDEBUG_ERR_printf("%s:%d: PD[%d] Close I2C Bus Failed", kWho, __LINE__, i);
}

int CPDUpdateDlg::nDriveOfRow(int nRow) const
{
    // An empty hub name means OnInitDialog never filled this row.
    if (m_strHubName[nRow].empty())
        return -1;
    // May be negative when no drive sits at the hub port now. vStartRun and the destructor both
    // test for that.
    return CKrvnUSBDev::nDriveOnHubPort(m_strHubName[nRow], m_ulHubPort[nRow], krv::DriveKind::PhysicalDrive);
}

void CPDUpdateDlg::vBuildLayout()
{
    auto* layout = new QVBoxLayout(this);
    // Builds one group of Enable check, editable path combo and browse button, registers their
    // ids, and returns the grid so the caller can add more to it.
    auto group = [&](const char* title, int checkId, int browseId, int comboId, QComboBox*& combo) {
        auto* box = new QGroupBox(title, this);
        auto* grid = new QGridLayout(box);
        auto* check = new QCheckBox("Enable", box);
        auto* browse = new CButtonST("...", box);
        combo = new QComboBox(box);
        combo->setEditable(true);
        combo->setMinimumWidth(360);
        grid->addWidget(check, 0, 0);
        grid->addWidget(combo, 0, 1);
        grid->addWidget(browse, 0, 2);
        addControl(checkId, check);
        addControl(browseId, browse);
        addControl(comboId, combo);
        // Routed through onCommand, so the click updates the enable flag and the group's enabled
        // state together.
        connect(check, &QCheckBox::clicked, this, [this, checkId] { onCommand(checkId); });
        layout->addWidget(box);
        return grid;
    };
    group("MCU FW Update", IDC_CHECK_MCU_FWUPG_ENABLE, IDC_BUTTON_MCU_FIRMWARE_FWBROWSE, IDC_COMBO_MCU_FILE,
          m_pMCUCombo);
    QGridLayout* pd = group("PD FW Update", IDC_CHECK_PD_FWUPG_ENABLE, IDC_BUTTON_FIRMWARE_FWBROWSE,
                            IDC_COMBO_PD_FILE, m_pPDCombo);
    auto* fileVersion = new QLabel("FFFF", this);
    pd->addWidget(fileVersion, 1, 1);
    addControl(IDC_STATIC_PD_FILE_VERSION, fileVersion);

    auto* status = new QGroupBox("PD Status", this);
    auto* grid = new QGridLayout(status);
    QFont font("Arial");
    font.setPixelSize(20);
    font.setBold(true);
    // All four rows are built here. OnInitDialog hides them and shows only rows with a device.
    for (int i = 0; i < PD_DIALOG_ROWS; ++i) {
        m_pBitmap[i] = new QLabel(status);
        m_pDrive[i] = new QLabel(status);
        m_pVersion[i] = new QLabel("FFFF", status);
        m_pProgress[i] = new CTextProgressCtrl(status);
        m_pProgress[i]->setMinimumWidth(220);
        m_pStatus[i] = new CColorStaticST(status);
        m_pStatus[i]->setFont(font);
        m_pStatus[i]->setMinimumWidth(130);
        m_pStatus[i]->setAlignment(Qt::AlignCenter);
        grid->addWidget(m_pBitmap[i], i, 0);
        grid->addWidget(m_pDrive[i], i, 1);
        grid->addWidget(m_pVersion[i], i, 2);
        grid->addWidget(m_pProgress[i], i, 3);
        grid->addWidget(m_pStatus[i], i, 4);
        addControl(kRowBitmaps[i], m_pBitmap[i]);
        addControl(kRowDrives[i], m_pDrive[i]);
        addControl(kRowVersions[i], m_pVersion[i]);
        addControl(kRowBars[i], m_pProgress[i]);
        addControl(kRowStatuses[i], m_pStatus[i]);
    }
    layout->addWidget(status);
    auto* buttons = new QHBoxLayout();
    auto* start = new CButtonST("PD FW Update", this);
    auto* verify = new QPushButton("PD FW Verify", this);
    auto* close = new QPushButton("Close", this);
    // The template gives Start no visible style: only its enabled state counts.
    start->hide();
    buttons->addStretch();
    buttons->addWidget(start);
    buttons->addWidget(verify);
    buttons->addWidget(close);
    addControl(IDC_BUTTON_PD_START, start);
    addControl(IDC_BUTTON_PD_FW_VERIFY, verify);
    addControl(IDC_PD_CLOSE, close);
    layout->addLayout(buttons);
}

void CPDUpdateDlg::onCommand(int id)
{
    switch (id) {
    case IDC_BUTTON_PD_START: OnBnClickedButtonPdStart(); return;
    case IDC_BUTTON_PD_FW_VERIFY: OnBnClickedButtonPdFwVerify(); return;
    case IDC_BUTTON_FIRMWARE_FWBROWSE: OnBnClickedButtonFirmwareFwbrowse(); return;
    case IDC_BUTTON_MCU_FIRMWARE_FWBROWSE: OnBnClickedButtonMcuFirmwareFwbrowse(); return;
    case IDC_PD_CLOSE: OnBnClickedClose(); return;
    case IDC_CHECK_MCU_FWUPG_ENABLE:
        // A checked box gives 1. Any other state, including partly checked, gives 0.
        m_ucMCUEnable = checkState(IDC_CHECK_MCU_FWUPG_ENABLE) == 1 ? 1 : 0;
        vSetGroupsByFlags();
        return;
    case IDC_CHECK_PD_FWUPG_ENABLE:
        m_ucPDEnable = checkState(IDC_CHECK_PD_FWUPG_ENABLE) == 1 ? 1 : 0;
        vSetGroupsByFlags();
        return;
    default: krv::ui::Dialog::onCommand(id);
    }
}

void CPDUpdateDlg::vAddPathToCombo(QComboBox* pCombo, const std::string& strPath)
{
    // An empty path is never added, so an unset path leaves the combo as it was.
    if (!strPath.empty())
        krv::ui::addRecentPath(pCombo, strPath);
}

void CPDUpdateDlg::vSetGroupsByFlags()
{
    // Only the value 1 enables a group's combo and browse button.
    setCheck(IDC_CHECK_MCU_FWUPG_ENABLE, m_ucMCUEnable);
    setCheck(IDC_CHECK_PD_FWUPG_ENABLE, m_ucPDEnable);
    for (int id : {IDC_COMBO_MCU_FILE, IDC_BUTTON_MCU_FIRMWARE_FWBROWSE})
        enableControl(id, m_ucMCUEnable == 1);
    for (int id : {IDC_COMBO_PD_FILE, IDC_BUTTON_FIRMWARE_FWBROWSE})
        enableControl(id, m_ucPDEnable == 1);
}

void CPDUpdateDlg::Show_Message(int nDevice, int nCode)
{
    // A row outside 0 to 3 is ignored. Text is always black on the look's colour.
    if (nDevice < 0 || nDevice >= PD_DIALOG_ROWS)
        return;
    const StatusLook look = lookOf(nCode);
    m_pStatus[nDevice]->SetBkColor(look.color);
    m_pStatus[nDevice]->SetTextColor(rgb(0, 0, 0));
    m_pStatus[nDevice]->setText(look.text);
}

void CPDUpdateDlg::OnInitDialog()
{
    static const char* const kWho = "CPDUpdateDlg::OnInitDialog";
    vDEBUG_MSG_printf("%s:%d: OnInitDialog....", kWho, __LINE__);
    // Clears facts left by an earlier showing before any row is probed again.
    m_facts = {};
    vSetButtonLooks(*this,
                    {{IDC_BUTTON_FIRMWARE_FWBROWSE, 167, CButtonST::SecondIconDarker, "PD Browse FW"},
                     {IDC_BUTTON_MCU_FIRMWARE_FWBROWSE, 167, CButtonST::SecondIconDarker, "MCU Browse FW"},
                     {IDC_BUTTON_PD_START, 169, CButtonST::SecondIconDarker, "PD FW Update"}},
                    kLookTransparent);
    // Enabled again only once at least one row reads a PD version.
    enableControl(IDC_BUTTON_PD_START, false);
    for (int i = 0; i < PD_DIALOG_ROWS; ++i) {
        m_pBitmap[i]->setPixmap(rowBitmap(false));
        m_pProgress[i]->SetRange(0, 100);
        m_pProgress[i]->SetStep(1);
        m_pProgress[i]->SetPos(0);
        m_pProgress[i]->SetBarColor(kBarGreen);
        m_pStatus[i]->StartTextBlink(false, 0);
        // Every row starts as "Mis-Match" and hidden, until a device is found for it.
        Show_Message(i, PD_STATUS_MISMATCH);
        for (int id : {kRowBitmaps[i], kRowDrives[i], kRowVersions[i], kRowBars[i], kRowStatuses[i]})
            showControl(id, false);
    }
    vAddPathToCombo(m_pPDCombo, m_strPDFilePath);
    vAddPathToCombo(m_pMCUCombo, m_strMCUFilePath);
    vSetGroupsByFlags();
    const int nDevices = m_DevList.DevNums.load();
    // With no device, every row stays hidden and m_nRows keeps its earlier value.
    if (nDevices == 0) {
        vDEBUG_MSG_printf("%s:%d: Do not detect KRV419x", kWho, __LINE__);
        pUtility.nShowMessage("Can not Found KRV419x Device", 0, MSG_TYPE_ERROR);
        return;
    }
    if (m_ucPDEnable) {
        // The file version is shown only when it could be read. Otherwise the label keeps its
        // previous text.
        m_strPDFileVersion = strGetPDFWVersionFromFile(m_strPDFilePath);
        if (m_strPDFileVersion != PD_VERSION_NONE)
            setControlText(IDC_STATIC_PD_FILE_VERSION, m_strPDFileVersion);
    }
    // Four rows: further drives are left to a later showing of the dialog.
    m_nRows = std::min(nDevices, PD_DIALOG_ROWS);
    if (nDevices > PD_DIALOG_ROWS)
        vDEBUG_MSG_printf("%s:%d: %d devices, the first %d shown", kWho, __LINE__, nDevices, PD_DIALOG_ROWS);
    CPDDeviceOps ops(m_pd);
    for (int i = 0; i < m_nRows; ++i) {
        for (int id : {kRowBitmaps[i], kRowDrives[i], kRowVersions[i], kRowBars[i], kRowStatuses[i]})
            showControl(id, true);
        const DevInfo& dev = m_DevList.Devs[i];
        // Hub name and port are kept so nDriveOfRow can find the drive again after it is
        // renumbered.
        m_nDrive[i] = dev.m_ucPhysicalAddress;
        m_strHubName[i] = dev.m_strHubName;
        m_ulHubPort[i] = dev.m_ulPortIndex;
        m_pDrive[i]->setText(QString::fromStdString(strRowDriveText(i, dev)));
        // On a failed bus open, the row shows a blank status and keeps a grey bitmap and "FFFF".
        if (ops.nInitializedPDI2CBus(m_nDrive[i], m_facts[i]) != 0) {
            vDEBUG_ERR_printf("%s:%d: PD[%d] I2C Initialized I2C Bus Failed", kWho, __LINE__, i);
            Show_Message(i, PD_STATUS_EMPTY);
            continue;
        }
        std::string strVersion;
        if (ops.nGetPDFWVersion(m_nDrive[i], m_facts[i], strVersion) != 0) {
            m_pBitmap[i]->setPixmap(rowBitmap(false));
            Show_Message(i, PD_STATUS_EMPTY);
            continue;
        }
        strVersion = strRowVersionText(strVersion, m_facts[i], m_ucPDEnable, m_ucMCUEnable);
        // Mode 1 adds "Bank 1" and any other non-zero mode adds "Bank 2". For example, "1.2"
        // becomes "1.2 \nBank 1". Mode 0 adds nothing.
        if (m_facts[i].ucVendor == PD_VENDOR_CCG3 && m_facts[i].ucCCG3Mode)
            strVersion += m_facts[i].ucCCG3Mode == 1 ? " \nBank 1" : " \nBank 2";
        m_pBitmap[i]->setPixmap(rowBitmap(true));
        m_pVersion[i]->setText(QString::fromStdString(strVersion));
        enableControl(IDC_BUTTON_PD_START, true);
        Show_Message(i, PD_STATUS_READY);
    }
}

// With the MCU enabled and an STM MCU: PD enabled gives "1.2/FFFF" from "1.2", and PD disabled
// gives "FFFF". In every other case the PD version is returned unchanged.
std::string CPDUpdateDlg::strRowVersionText(const std::string& strPDVersion, const PDDeviceFacts& facts,
                                            uint8_t ucPDEnable, uint8_t ucMCUEnable)
{
    // An MCU has no version of its own to read: it shows as "FFFF".
    if (!ucMCUEnable || facts.ucMCUVendor != MCU_VENDOR_STM)
        return strPDVersion;
    return ucPDEnable ? strPDVersion + "/FFFF" : "FFFF";
}

std::string CPDUpdateDlg::strGetPDFWVersionFromFile(const std::string& strPath)
{
    static const char* const kWho = "CPDUpdateDlg::strGetPDFWVersionFromFile";
    // A missing or unreadable file gives PD_VERSION_NONE.
    if (!pUtility.vCheckFilePathExists(strPath, 0)) {
        vDEBUG_ERR_printf("%s:%d: The PD FW file is not exist[%s]", kWho, __LINE__, strPath.c_str());
        return PD_VERSION_NONE;
    }
    std::string strContent;
    if (!bReadWholeFile(strPath, strContent))
        return PD_VERSION_NONE;
    bool bRefused = false;
    const std::string strVersion =
        strPDVersionOfContent(ucPDFileKindOfPath(strPath), strContent, PDRulesOfUpdateDialog(), bRefused);
    // A refused size shows the message, but the caller still gets whatever version
    // strPDVersionOfContent returned.
    if (bRefused) {
        pUtility.nShowMessage(PD_BIN_SIZE_MESSAGE, 0, MSG_TYPE_ERROR);
        vDEBUG_ERR_printf("%s:%d: The PD FW file size is uncompatibie!!! [%x]", kWho, __LINE__,
                          static_cast<unsigned>(strContent.size()));
    }
    return strVersion;
}

void CPDUpdateDlg::OnBnClickedButtonFirmwareFwbrowse()
{
    if (!m_pPickers)
        return;
    // An empty result (the picker cancelled) or a path that does not exist changes nothing.
    const std::string strPath = m_pPickers->openFile("", pUtility.m_szProgramFolder, PD_FILE_FILTER);
    if (strPath.empty() || !pUtility.vCheckFilePathExists(strPath, 0))
        return;
    const std::string strVersion = strGetPDFWVersionFromFile(strPath);
    // A file whose version cannot be read is neither shown nor kept.
    if (strVersion == PD_VERSION_NONE)
        return;
    m_strPDFileVersion = strVersion;
    setControlText(IDC_STATIC_PD_FILE_VERSION, strVersion);
    vAddPathToCombo(m_pPDCombo, strPath);
    m_strPDFilePath = strPath;
}

void CPDUpdateDlg::OnBnClickedButtonMcuFirmwareFwbrowse()
{
    if (!m_pPickers)
        return;
    const std::string strPath =
        m_pPickers->openFile("", pUtility.m_szProgramFolder, "MCU Files (*.hex)|*.hex| All Files (*.*)|*.*||");
    if (strPath.empty() || !pUtility.vCheckFilePathExists(strPath, 0))
        return;
    vAddPathToCombo(m_pMCUCombo, strPath);
    m_strMCUFilePath = strPath;
}

bool CPDUpdateDlg::bParseFiles()
{
    static const char* const kWho = "CPDUpdateDlg::nCreatePDSPIROMBuffer";
    // A fresh set: workers of an earlier run may still hold the last one.
    auto pImages = std::make_shared<PDUpdateImages>();
    PDUpdateImages& images = *pImages;
    // Builds the images into a new set and stores it in m_pImages only when every enabled part
    // parses, so any failure leaves the previous set in place.
    images.ucPDEnable = m_ucPDEnable;
    images.ucMCUEnable = m_ucMCUEnable;
    std::string strError;
    if (m_ucPDEnable) {
        std::string strContent;
        if (!pUtility.vCheckFilePathExists(m_strPDFilePath, 0) || !bReadWholeFile(m_strPDFilePath, strContent)) {
            pUtility.nShowMessage("The PD FW file is not exist[" + m_strPDFilePath + "]", 0, MSG_TYPE_ERROR);
            return false;
        }
        images.ucPDFileKind = ucPDFileKindOfPath(m_strPDFilePath);
        bool bRefused = false;
        images.strPDFileVersion = strPDVersionOfContent(images.ucPDFileKind, strContent, PDRulesOfUpdateDialog(),
                                                          bRefused);
        // The version is read before this test, but an unknown kind is refused regardless.
        if (images.ucPDFileKind == PD_FILE_UNKNOWN) {
            pUtility.nShowMessage("The PD FW file is Unknow", 0, MSG_TYPE_ERROR);
            return false;
        }
        if (images.ucPDFileKind == PD_FILE_BIN) {
            if (bRefused) {
                pUtility.nShowMessage(PD_BIN_SIZE_MESSAGE, 0, MSG_TYPE_ERROR);
                return false;
            }
            // A Richtek .bin image is kept byte for byte.
            images.richtek.assign(strContent.begin(), strContent.end());
        } else {
            int nShortLine = 0;
            if (nParseCyacd(strContent, PDRulesOfUpdateDialog(), images.cypress, nShortLine, strError) != 0) {
                pUtility.nShowMessage(strError, 0, MSG_TYPE_ERROR);
                return false;
            }
            // When the parser reports a short row, the workers are told to skip the version
            // compare.
            images.bSkipVersionCompare = images.cypress.bShortRow;
        }
    }
    if (m_ucMCUEnable) {
        std::string strContent;
        // An MCU failure is logged only. No message box is shown for it.
        if (!bIsMCUFilePath(m_strMCUFilePath) || !bReadWholeFile(m_strMCUFilePath, strContent) ||
            nParseIntelHex(strContent, "CPDUpdateDlg", images.mcu, strError) != 0) {
            vDEBUG_ERR_printf("%s:%d: nCreatePDSPIROMBuffer failed...[%s]!!!", kWho, __LINE__, m_strMCUFilePath.c_str());
            return false;
        }
        images.ucMCUFileKind = MCU_FILE_HEX;
    }
    m_pImages = std::move(pImages);
    return true;
}

void CPDUpdateDlg::OnBnClickedButtonPdStart() { vStartRun(false); }
void CPDUpdateDlg::OnBnClickedButtonPdFwVerify() { vStartRun(true); }

void CPDUpdateDlg::vStartRun(bool bVerifyOnly)
{
    static const char* const kWho = "CPDUpdateDlg::OnBnClickedButtonPdStart";
    // A second press while any worker runs, or with no rows, does nothing.
    if (m_nRunning.load() > 0 || m_nRows == 0)
        return;
    if (!bParseFiles()) {
        vDEBUG_ERR_printf("%s:%d: nCreatePDSPIROMBuffer failed...[%s]!!!", kWho, __LINE__, m_strPDFilePath.c_str());
        return;
    }
    // Each worker holds its own reference to this set, so it keeps its images even if a later
    // parse replaces m_pImages.
    const std::shared_ptr<const PDUpdateImages> pImages = m_pImages;
    const PDUpdateImages& images = *pImages;
    // With PD disabled every row fits. Richtek needs a .bin file; Cypress, CCG3 and CCG need a
    // .cyacd file.
    auto fits = [&](const PDDeviceFacts& facts) {
        return !m_ucPDEnable || (facts.ucVendor == PD_VENDOR_RICHTEK && images.ucPDFileKind == PD_FILE_BIN) ||
               ((facts.ucVendor == PD_VENDOR_CYPRESS || facts.ucVendor == PD_VENDOR_CCG3 ||
                 facts.ucVendor == PD_VENDOR_CCG) &&
                images.ucPDFileKind == PD_FILE_CYACD);
    };
    // Only the first m_nRows rows are checked. If none fits, nothing starts.
    if (std::none_of(m_facts.begin(), m_facts.begin() + m_nRows, fits)) {
        pUtility.nShowMessage(bVerifyOnly ? "PD File is not suitable PD Chip!!!Please try to Set correct PD Chip or "
                                            "load correct PD File"
                                          : "PD File is not suitable PD Chip!!!Please try to load correct PD Chip or File",
                              0, MSG_TYPE_ERROR);
        return;
    }
    // A CCG3 image is for the bank the controller does not run.
    if (bVerifyOnly && m_ucPDEnable && images.ucPDFileKind == PD_FILE_CYACD && images.cypress.rows.size() > 1)
        for (int i = 0; i < m_nRows; ++i) {
            const uint16_t wFirst = images.cypress.rows[1].wRowNum;
            // Compares the second parsed row's number with the bank: mode 1 requires 0x200, mode 2
            // requires 0x30, and any other mode compares wFirst with itself, so it always passes.
            // For example, mode 1 with 0x30 stops the whole verify.
            if (m_facts[i].ucVendor == PD_VENDOR_CCG3 &&
                wFirst != (m_facts[i].ucCCG3Mode == 1 ? 0x200 : m_facts[i].ucCCG3Mode == 2 ? 0x30 : wFirst)) {
                vDEBUG_ERR_printf("%s:%d: CCG3 Device Mode[%c] ,ucRowNum[%c]", "CPDUpdateDlg::OnBnClickedButtonPdFwVerify",
                                  __LINE__, m_facts[i].ucCCG3Mode, wFirst);
                pUtility.nShowMessage("PD File is not suitable PD Chip IMAGE!!!\nPlease try to Set correct PD Chip or "
                                      "load correct PD File",
                                      0, MSG_TYPE_ERROR);
                return;
            }
        }
    // Only reached with no worker running, so this just drops handles of threads that have already
    // ended.
    m_workers.clear();
    // Marks the rows started in this run, so a later row cannot be given a drive already in use.
    std::array<bool, PD_DIALOG_ROWS> bRuns{};
    for (int i = 0; i < m_nRows; ++i) {
        const PDDeviceFacts facts = m_facts[i];
        // A file for another controller: this row is not run.
        if (!fits(facts)) {
            Show_Message(i, PD_STATUS_MISMATCH);
            continue;
        }
        // A power cycle of an earlier run may have brought the drive back
        // under another number; it is looked for where its bridge sits. A
        // row whose drive is not there, or is another row's, is not run:
        // its commands would go to whatever drive holds the number now.
        const int nDrive = nDriveOfRow(i);
        bool bTaken = false;
        // For example, if rows 0 and 2 both resolve to drive 3 and row 0 was started, row 2 is not
        // run.
        for (int j = 0; j < i; ++j)
            bTaken = bTaken || (bRuns[j] && m_nDrive[j] == nDrive);
        if (nDrive < 0 || bTaken) {
            vDEBUG_ERR_printf("%s:%d: PD[%d] drive not found on its port", kWho, __LINE__, i);
            vEndRowUnrun(i);
            continue;
        }
        m_nDrive[i] = nDrive;
        m_pProgress[i]->SetRange(0, 100);
        m_pProgress[i]->SetPos(0);
        m_pProgress[i]->SetBarColor(kBarGreen);
        Show_Message(i, bVerifyOnly ? PD_STATUS_READING : PD_STATUS_UPDATING);
        // Counted before the start, so a failed start can be undone just below and reject sees the
        // run at once.
        m_nRunning.fetch_add(1);
        std::shared_ptr<CWorkerThread> worker = m_pThreads->pStart(
            "PD worker " + std::to_string(i), [this, i, facts, nDrive, bVerifyOnly, pImages](const krv::StopSource&) {
                CRowView view(*this, i);
                CPowerDelivery pd;
                const int nResult = nPDFWUpdateWorker(pd, *pImages, facts, i, nDrive, bVerifyOnly, view);
                postToGui([this, i, nResult] { vWorkerEnded(i, nResult); });
            });
        if (!worker) {
            // The window is closing: no thread starts any more.
            m_nRunning.fetch_sub(1);
            vEndRowUnrun(i);
            continue;
        }
        bRuns[i] = true;
        m_workers.push_back(std::move(worker));
    }
    // Close stays enabled when no row was started, for example when every row mismatched.
    enableControl(IDC_PD_CLOSE, m_nRunning.load() == 0);
}

// Marks a row that never ran as failed: "FAIL", red bar, full. m_nRunning is not touched here.
void CPDUpdateDlg::vEndRowUnrun(int nRow)
{
    Show_Message(nRow, PD_STATUS_FAIL);
    m_pProgress[nRow]->SetBarColor(kBarRed);
    m_pProgress[nRow]->SetPos(100);
}

void CPDUpdateDlg::vWorkerEnded(int nRow, int nResult)
{
    // The status text was already set by the worker through its view. Here only the bar is
    // finished.
    if (nResult != PD_RESULT_PASS)
        m_pProgress[nRow]->SetBarColor(kBarRed);
    m_pProgress[nRow]->SetPos(100);
    // fetch_sub returns the value before the decrement, so 1 means this was the last running
    // worker.
    if (m_nRunning.fetch_sub(1) == 1)
        enableControl(IDC_PD_CLOSE, true);
}

// Goes through reject, so Close does nothing while workers run.
void CPDUpdateDlg::OnBnClickedClose()
{
    if (m_DevList.DevNums.load() == 0)
        vDEBUG_MSG_printf("%s:%d: Do not detect KRV419x", "CPDUpdateDlg::OnBnClickedClose", __LINE__);
    reject();
}

void CPDUpdateDlg::reject()
{
    // The rows belong to running workers until they end.
    if (m_nRunning.load() > 0)
        return;
    // Any path that calls reject is refused while m_nRunning is above zero.
    krv::ui::Dialog::reject();
}

// These read back what the row widgets show. The row is not range-checked, so it must be from 0 to
// 3.
std::string CPDUpdateDlg::strStatusText(int nRow) const { return m_pStatus[nRow]->text().toStdString(); }
ColorRef CPDUpdateDlg::statusColor(int nRow) const { return m_pStatus[nRow]->CtlColor().crBk; }
int CPDUpdateDlg::nProgress(int nRow) const { return m_pProgress[nRow]->GetPos(); }
std::string CPDUpdateDlg::strRowDrive(int nRow) const { return m_pDrive[nRow]->text().toStdString(); }
ColorRef CPDUpdateDlg::barColor(int nRow) const { return m_pProgress[nRow]->GetBarColor(); }
std::string CPDUpdateDlg::strRowVersion(int nRow) const { return m_pVersion[nRow]->text().toStdString(); }
