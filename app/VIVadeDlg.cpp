/*
 * Runs the main window's life and its small behaviour. The constructor builds the controls, wires
 * the handlers and sets the default end of the process, and the destructor stops the device scan
 * and the window's threads. DoModal runs start-up and then a local event loop until vEndModal ends
 * it with the exit code. One command table (onCommand) serves the buttons, the check boxes, the
 * key mapping and the context menu. UpdateData moves the window's texts to and from the members
 * through the kExchange table, and the small helpers run their control work on the GUI thread
 * through vOnGui.
 */
#include "app/VIVadeDlg.h"

#include <cstdio>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>

#include "app/GUIText.h"
#include "app/Sprintf127.h"
#include "app/VIVadeDlgAbout.h"
#include "device/DebugLog.h"
#include "device/USBUtility.h"
#include "platform/LastError.h"
#include "ui/FilePickers.h"
#include "ui/MessageBoxPresenter.h"
#include "ui/QueuedCall.h"

// The destructor clears this only while it still names the window being destroyed.
CVIVadeDlg* g_pMainDlg = nullptr;

namespace {

// The platform's last error code as an int, for the trace messages' "%d".
int nLastError() { return static_cast<int>(krv::lastError()); }

// Value members and the longest text their control takes.
struct ExchangeEntry {
    int id;
    // A pointer to member, so one table serves UpdateData in both directions for whichever window
    // it runs on.
    std::string CVIVadeDlg::*pMember;
    int nMax;  // 0: a combo exchanged by its text, no limit
};

// Order matters when saving: UpdateData stops at the first text that is too long. A 21-character
// serial number, for example, leaves the vendor ID, product ID and device revision already stored
// and every later member unchanged.
const ExchangeEntry kExchange[] = {
    {IDC_EDIT_VENDOR_ID, &CVIVadeDlg::m_strEditDeviceConfigurationVendorID, 4},
    {IDC_EDIT_PRODUCT_ID, &CVIVadeDlg::m_strEditDeviceConfigurationProductID, 4},
    {IDC_EDIT_DEVICE_REVISION, &CVIVadeDlg::m_strEditDeviceConfigurationDeviceRevision, 4},
    {IDC_EDIT_SERIAL_NUMBER, &CVIVadeDlg::m_strEditDeviceConfigurationSerialNumber, 20},
    {IDC_EDIT_EP0_MSTRING, &CVIVadeDlg::m_strEditDeviceConfigurationManufacturerString, 36},
    {IDC_EDIT_EP0_PSTRING, &CVIVadeDlg::m_strEditDeviceConfigurationProductString, 32},
    {IDC_EDIT_T10_MSTRING, &CVIVadeDlg::m_strEditDeviceConfigurationT10MString, 8},
    {IDC_EDIT_T10_PSTRING, &CVIVadeDlg::m_strEditDeviceConfigurationP10MString, 16},
    {IDC_EDIT_SECONDS, &CVIVadeDlg::m_strEditDeviceFunctionRemoveSeconds, 20},
    {IDC_EDIT_DRIVE_LABEL, &CVIVadeDlg::m_strEditDeviceFunctionDriveLabelName, 32},
    {IDC_EDIT_U4_VENDOR_NAME, &CVIVadeDlg::m_strEditU4VendorName, 32},
    {IDC_EDIT_U4_MODEL_NAME, &CVIVadeDlg::m_strEditU4ModelName, 32},
    {IDC_EDIT_U4_COMPONENT_ID, &CVIVadeDlg::m_strEditU4ComponentID, 11},
    {IDC_EDIT_U4_VENDOR_ID, &CVIVadeDlg::m_strEditU4VendorID, 4},
    {IDC_EDIT_U4_PRODUCT_ID, &CVIVadeDlg::m_strEditU4ProductID, 4},
    {IDC_EDIT_U4_TEST_ID, &CVIVadeDlg::m_strEditU4TestID, 8},
    {IDC_EDIT_U4_BCD_PRODUCT_FW, &CVIVadeDlg::m_strEditU4BcdProductFWRevision, 4},
    {IDC_EDIT_U4_PRODUCT_HW, &CVIVadeDlg::m_strEditU4ProductHWRevision, 2},
    {IDC_EDIT_U4_MIN_FW, &CVIVadeDlg::m_strEditU4MinFW, 2},
    {IDC_EDIT_TBT3_VENDOR_ID, &CVIVadeDlg::m_strEditTBT3VendorID, 4},
    {IDC_EDIT_TBT3_MODEL_ID, &CVIVadeDlg::m_strEditTBT3ModelID, 4},
    {IDC_EDIT_TBT3_MODEL_REV, &CVIVadeDlg::m_strEditTBT3ModelRevision, 2},
    {IDC_EDIT_PCI_VID, &CVIVadeDlg::m_strEditPCIVID, 4},
    {IDC_EDIT_PCI_DID, &CVIVadeDlg::m_strEditPCIDID, 4},
    {IDC_EDIT_READ_SPEED, &CVIVadeDlg::m_strEditReadSpeed, 0},
    {IDC_EDIT_WRITE_SPEED, &CVIVadeDlg::m_strEditWriteSpeed, 0},
    {IDC_COMBO_FORMAT, &CVIVadeDlg::m_strComboBoxFormat, 0},
    {IDC_COMBO_FORMAT_TYPE, &CVIVadeDlg::m_strComboBoxFormatType, 0},
    {IDC_COMBO_USB_STATUS, &CVIVadeDlg::m_strComboBoxUSBStatus, 0},
    {IDC_COMBO_FW_PATH, &CVIVadeDlg::m_strComboBoxDeviceFirmwareFWBrowse, 0},
    {IDC_COMBO_PRELOAD_PATH, &CVIVadeDlg::m_strComboBoxDeviceFunctionPreloadPath, 0},
};

}  // namespace

// The controls must exist before vConnectSettingsHandlers connects to them. The filter is
// installed on the whole application so that key presses in any child widget reach eventFilter.
CVIVadeDlg::CVIVadeDlg(QWidget* parent) : krv::ui::Dialog(parent)
{
    // A pop-up with a thin border and no caption; moved by dragging its face.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setObjectName("CVIVadeDlg");
    vCreateControls();
    vConnectSettingsHandlers();
    qApp->installEventFilter(this);
    // The default end: if any thread is still running, stdio is flushed and the process exits with
    // only the low 8 bits of the code (256 becomes 0). Otherwise the modal loop ends with the full
    // code.
    m_fnEndProcess = [this](int iExitCode) {
        if (!m_bAllThreadsJoined.load()) {
            // A thread still runs: taking the program down in order would
            // destroy what it uses. The process ends here instead.
            std::fflush(nullptr);
            std::_Exit(iExitCode & 0xFF);
        }
        vEndModal(iExitCode);
    };
}

// The filter is removed first so that no event reaches a half-destroyed window. Device
// notifications stop before the thread set is closed, asked to stop and joined for at most
// THREAD_STOP_JOIN_MS (not m_dwStopJoinMs).
CVIVadeDlg::~CVIVadeDlg()
{
    qApp->removeEventFilter(this);
    markShutdown();
    m_Scan.vUnRegisterDeviceNotification();
    m_Threads.vClose();
    m_Threads.vRequestStopAll();
    m_Threads.bJoinAll(THREAD_STOP_JOIN_MS);
    if (g_pMainDlg == this)
        g_pMainDlg = nullptr;
}

// Neither presenter is owned, and either may be null.
void CVIVadeDlg::vSetPresenters(krv::ui::MessageBoxPresenter* pMessages, krv::ui::FilePickers* pPickers)
{
    m_pMessages = pMessages;
    m_pPickers = pPickers;
}

// An empty function keeps the current end, normally the default set by the constructor.
void CVIVadeDlg::vSetEndProcess(EndProcessFn fn)
{
    if (fn)
        m_fnEndProcess = std::move(fn);
}

// OnInitDialog may already have ended the window through vEndModal (a command-line job, or the
// exit path). In that case no loop runs and its stored code is returned at once.
int CVIVadeDlg::DoModal()
{
    OnInitDialog();
    if (!m_bModalEnded) {
        // Shown only in GUI mode and only when start-up did not end it.
        if (m_iRunMode.load() == 1 && !m_bExitStarted.load())
            show();
        // The loop quits on finished, which done() in vEndModal emits. The check before exec
        // covers an end that came while show() ran.
        QEventLoop loop;
        connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
        if (!m_bModalEnded)
            loop.exec(QEventLoop::DialogExec);
    }
    return m_nModalResult;
}

void CVIVadeDlg::vEndModal(int nResult)
{
    // The code is stored before done() so that DoModal returns it. The dialog's own result is
    // always Accepted and is not used.
    m_nModalResult = nResult;
    m_bModalEnded = true;
    done(QDialog::Accepted);
}

// ---- the run state's reset ---------------------------------------------------

void CVIVadeDlg::vInitialPrivateData()
{
    // Every device entry goes back to its default and every run flag and counter goes to zero. Any
    // exception is only logged; the 0 in the message stands where a list pointer was once printed.
    try {
        for (DevInfo& dev : m_DevList.Devs)
            dev = DevInfo();
        m_DevList.DevNums = 0;
        m_DevList.m_bUpdateFW = 0;
        m_DevList.m_bDoUpdateFW = 0;
        m_DevList.m_bDoReload = 0;
        m_DevList.m_bDoFormat = 0;
        m_DevList.m_bDoUSBStatusCheck = 0;
        m_DevList.m_bDoWrRdTest = 0;
        m_DevList.m_bDoSpeedTest = 0;
        m_DevList.m_bDoPreload = 0;
        m_DevList.m_bDoConfigReadBack = 0;
        m_DevList.m_bAutoSafeRemove = 0;
        m_DevList.m_bDoExtUpdateFW = 0;
        m_DevList.m_bDoConfigCheck = 0;
        m_DevList.m_bDoSHA256Key = 0;
        m_bCDROMMode = 0;
        m_DevList.m_iPassCount = 0;
        m_DevList.m_iFailCount = 0;
        m_DevList.m_iTotalCount = 0;

        // The thread records and handles; the threads themselves stay in
        // m_Threads, which the exit path stops and joins.
        m_Run.vResetRecords();
        m_pAutoThread.reset();
        m_pRemoveThread.reset();

        // Every start and every exit leaves the settings locked.
        m_bChangeMode = 0;
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: vInitialPrivateData: m_pDevList : %x , dwErrorCode %d", "CVIVadeDlg", __LINE__,
                          0u, nLastError());
    }
}

// ---- commands ------------------------------------------------------------------

// The window's one command table: every button, check box and menu entry
// of the main window, by control id, and what it runs.
void CVIVadeDlg::onCommand(int id)
{
    // Each id maps to exactly one handler. Ids not listed fall to the base dialog's handling.
    switch (id) {
    case IDOK: OnBnClickedOk(); return;
    case IDC_BUTTON_START: OnBnClickedButtonStart(); return;
    case IDC_BUTTON_PD: OnBnClickedButtonPd(); return;
    case IDC_BUTTON_MIN: OnBnClickedButtonMin(); return;
    case IDC_BUTTON_CLEARCOUNT: OnBnClickedButtonClearcount(); return;
    case IDC_BUTTON_LOADINI: OnBnClickedButtonLoadini(); return;
    case IDC_BUTTON_SAVEINI: OnBnClickedButtonSaveIni(); return;
    case IDC_BUTTON_UNLOCK_VIVADE: OnBnClickedButtonUnlockVivade(); return;
    case IDC_BUTTON_SAFELY_REMOVE: OnBnClickedButtonSafelyRemove(); return;
    case IDC_BUTTON_FW_BROWSE: OnBnClickedButtonDevicwfirmwareFwbrowse(); return;
    case IDC_BUTTON_PRELOAD_BROWSE: OnBnClickedButtonDevicwfirmwarePreloadPath(); return;
    // The production tool opens no dialog here.
    case IDC_BUTTON_MORE_CONFIG:
        // When the profile has no option dialogs, the click is swallowed rather than passed on.
        if (m_pProfile->bOptionDialogs)
            OnBnClickedMoreConfig();
        return;
    case IDC_BUTTON_U4_MORE_CONFIG:
        if (m_pProfile->bOptionDialogs)
            OnBnClickedButtonUsb4MoreConfig();
        return;
    // The engineering buttons.
    case IDC_BUTTON_BTN1: OnBnClickedButton1(); return;
    case IDC_BUTTON_BTN2: OnBnClickedButton2(); return;
    case IDC_BUTTON_BTN3: OnBnClickedButton3(); return;
    case IDC_BUTTON_BTN4: OnBnClickedButton4(); return;
    case IDC_BUTTON_RST: OnBnClickedButtonRst(); return;
    case IDC_BUTTON_PC: OnBnClickedButtonPcTest(); return;
    case IDC_BUTTON_TEST: OnBnClickedButtonTest(); return;
    case IDC_BUTTON_PD_TEST: OnBnClickedButtonPdTest(); return;
    case IDC_BUTTON_SHA256: OnBnClickedButtonSha256(); return;
    case IDC_BUTTON_DEBUG: OnBnClickedDEBUG(); return;
    // "U4 Data": the USB4 data report of the "/O4" job, written at once.
    case IDC_BUTTON_U4_DATA: vCmdWriteU4DataCsv(); return;
    // The settings' check boxes.
    case IDC_CHECK_MP_AUTO:
    case IDC_CHECK_UPDATE_FW:
    case IDC_CHECK_UPDATE_CONFIG:
    case IDC_CHECK_RELOAD_FW:
    case IDC_CHECK_CONFIG_CHECK:
    case IDC_CHECK_PARTITION_FORMAT:
    case IDC_CHECK_PRELOAD:
    case IDC_CHECK_AUTO_SAFE_REMOVE:
    case IDC_CHECK_WR_TEST:
    case IDC_CHECK_SPEED_TEST:
    case IDC_CHECK_USB_STATUS:
    case IDC_CHECK_EXT_UPDATE_FW:
    case IDC_CHECK_SN_HEX:
    case IDC_CHECK_SN_INCREASE:
    case IDC_CHECK_HDDSN:
    case IDC_CHECK_BARCODE:
    case IDC_CHECK_HEX:
    case IDC_CHECK_DEC:
        vOnSettingsCheckClicked(id);
        return;
    case IDM_ABOUTBOX: OnAboutBox(); return;
    default: krv::ui::Dialog::onCommand(id); return;
    }
}

void CVIVadeDlg::OnBnClickedButtonMin() { showMinimized(); }

void CVIVadeDlg::OnBnClickedButtonClearcount()
{
    // The counters are zeroed before the three edits are made to show "0".
    try {
        m_DevList.m_iPassCount = 0;
        m_DevList.m_iFailCount = 0;
        m_DevList.m_iTotalCount = 0;
        setControlText(IDC_EDIT_PASS_COUNT, "0");
        setControlText(IDC_EDIT_FAIL_COUNT, "0");
        setControlText(IDC_EDIT_TOTAL_COUNT, "0");
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: OnBnClickedButtonClearcount: dwErrorCode %d", "CVIVadeDlg", __LINE__, nLastError());
    }
}

void CVIVadeDlg::OnAboutBox()
{
    CAboutDlg about(this);
    guiCalls().execModal(about);
}

// ---- keys, dragging, the window's own behaviour ---------------------------------

int CVIVadeDlg::nKeyCommand(int qtKey, bool bStartEnabled)
{
    // With Start disabled every key maps to 0, so it passes on to the focused control. For
    // example, Enter during a run does nothing here.
    if (!bStartEnabled)
        return 0;
    if (qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter)
        return IDC_BUTTON_START;
    if (qtKey == Qt::Key_Escape)
        return IDC_BUTTON_SAFELY_REMOVE;
    return 0;
}

bool CVIVadeDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Each application event is handed to takeQueuedCall first, before any key handling.
    krv::ui::takeQueuedCall(event);
    if (event->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Only keys from widgets of this window are mapped, so a modal dialog's own Enter and
        // Escape keep their usual meaning there.
        if (widget && widget->window() == this) {
            const int nCommand =
                nKeyCommand(static_cast<QKeyEvent*>(event)->key(), isControlEnabled(IDC_BUTTON_START));
            if (nCommand != 0) {
                onCommand(nCommand);
                // A mapped key is consumed and never reaches the widget.
                return true;
            }
        }
    }
    return krv::ui::Dialog::eventFilter(watched, event);
}

void CVIVadeDlg::closeEvent(QCloseEvent* event)
{
    // The window closes only through the exit path, which ends the loop.
    event->ignore();
    // The exit path is started instead of closing the window.
    OnClose();
}

// Escape never closes the window; the key mapping gives it its meaning.
void CVIVadeDlg::reject() {}

void CVIVadeDlg::setVisible(bool visible)
{
    // A command-line run never shows its window.
    if (visible && m_iRunMode.load() == 0)
        return;
    krv::ui::Dialog::setVisible(visible);
}

void CVIVadeDlg::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Global positions keep the movement right while the window itself moves under the
        // pointer.
        m_ptDragStart = event->globalPosition().toPoint();
        m_bDragging = true;
        // Grabbing the mouse keeps the moves coming when the pointer leaves the window during a
        // drag.
        grabMouse();
    }
    krv::ui::Dialog::mousePressEvent(event);
}

void CVIVadeDlg::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bDragging) {
        const QPoint ptNow = event->globalPosition().toPoint();
        // The window moves by the step since the last event, then the start point moves along with
        // it. Pressing at (100,100) and moving to (110,95) moves the window by (+10,-5).
        move(pos() + (ptNow - m_ptDragStart));
        m_ptDragStart = ptNow;
    }
    krv::ui::Dialog::mouseMoveEvent(event);
}

void CVIVadeDlg::mouseReleaseEvent(QMouseEvent* event)
{
    // Only the left button's release ends a drag, matching mousePressEvent.
    if (m_bDragging && event->button() == Qt::LeftButton) {
        m_bDragging = false;
        releaseMouse();
    }
    krv::ui::Dialog::mouseReleaseEvent(event);
}

void CVIVadeDlg::contextMenuEvent(QContextMenuEvent* event)
{
    // The window has no caption and so no system menu; its one entry, the
    // About box, is offered here.
    QMenu menu(this);
    QAction* about = menu.addAction("&About VIVade...");
    // exec returns null when the menu is dismissed, so nothing runs.
    if (menu.exec(event->globalPos()) == about)
        onCommand(IDM_ABOUTBOX);
}

// ---- the window's values ----------------------------------------------------------

bool CVIVadeDlg::UpdateData(bool bSaveAndValidate)
{
    // Loading (false) sets each edit's limit before its text and never fails. Saving checks each
    // text against nMax before storing it.
    for (const ExchangeEntry& entry : kExchange) {
        std::string& strValue = this->*entry.pMember;
        if (!bSaveAndValidate) {
            if (entry.nMax > 0)
                vSetEditLimit(entry.id, entry.nMax);
            setControlText(entry.id, strValue);
            continue;
        }
        std::string strText = controlText(entry.id);
        // size() counts the bytes of the returned string. An nMax of 0, used by the combos and the
        // speed edits, skips the check.
        if (entry.nMax > 0 && static_cast<int>(strText.size()) > entry.nMax) {
            pUtility.nShowMessage(vSprintf127("Enter no more than %d characters.", entry.nMax), 0,
                                  MSG_TYPE_WARNING);
            return false;
        }
        strValue = std::move(strText);
    }
    return true;
}

// ---- small helpers on the GUI thread ------------------------------------------------

void CVIVadeDlg::vOnGui(const std::function<void()>& fn) { runOnGui(fn); }

void CVIVadeDlg::vEnable(std::initializer_list<int> ids, bool bOn)
{
    // Each id is enabled or disabled in turn. An id with no control is left to enableControl.
    for (int id : ids)
        enableControl(id, bOn);
}

void CVIVadeDlg::vSetReadOnly(int id, bool bOn)
{
    // The lambda captures by reference, which holds only because vOnGui waits for it to run.
    vOnGui([&] {
        if (auto* edit = control<QLineEdit>(id))
            edit->setReadOnly(bOn);
    });
}

void CVIVadeDlg::vSelectComboIndex(int id, int nIndex)
{
    vOnGui([&] {
        // An out-of-range index clears the selection; for example, 5 on a three-item combo sets
        // -1.
        if (auto* combo = control<QComboBox>(id))
            combo->setCurrentIndex(nIndex >= 0 && nIndex < combo->count() ? nIndex : -1);
    });
}

int CVIVadeDlg::nComboIndex(int id)
{
    // Stays -1 when there is no such combo or nothing is selected.
    int nIndex = -1;
    vOnGui([&] {
        if (auto* combo = control<QComboBox>(id))
            nIndex = combo->currentIndex();
    });
    return nIndex;
}

void CVIVadeDlg::vSetComboItems(int id, std::initializer_list<const std::string*> items)
{
    vOnGui([&] {
        auto* combo = control<QComboBox>(id);
        if (!combo)
            return;
        // The items replace the old ones, in the order given.
        combo->clear();
        for (const std::string* item : items)
            combo->addItem(QString::fromStdString(*item));
    });
}

void CVIVadeDlg::vSetEditLimit(int id, int nMax)
{
    vOnGui([&] {
        // Only a line edit takes a limit; any other control with this id is left unchanged.
        if (auto* edit = control<QLineEdit>(id))
            edit->setMaxLength(nMax);
    });
}

// Only the fully checked state counts; every other state reads as false.
bool CVIVadeDlg::bChecked(int id) { return checkState(id) == krv::ui::check::kChecked; }
