/*
 * Holds one serial-number edit whose OK and Cancel buttons stay hidden. Each user edit is kept
 * only while the device list holds a device with a port index below 255 and a firmware version;
 * the kept text is upper-cased and stored both in the dialog and in the settings' serial_number.
 * An event filter on the edit sends Enter to vOnEnter, which accepts only a serial whose length
 * bAcceptsLength allows and otherwise clears the edit.
 */
#include "app/dialogs/SNDlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings/Ini.h"
#include "device/DebugLog.h"
#include "device/DevList.h"
#include "device/KrvnUSBDev.h"
#include "device/TextUtil.h"
#include "platform/LastError.h"

CSNDlg::CSNDlg(DevList& devList, QWidget* parent) : krv::ui::Dialog(parent), m_DevList(devList)
{
    setObjectName("CSNDlg");
    setWindowTitle("Serial Number Entering");
    auto* label = new QLabel("Serial Number : ", this);
    auto* edit = new QLineEdit(this);
    addControl(IDC_EDIT_DEVICE_ARRIVAL_PCB_SN, edit);
    // OK and Cancel exist but are not shown: Enter and Escape end the entry.
    auto* ok = new QPushButton("OK", this);
    auto* cancel = new QPushButton("Cancel", this);
    ok->hide();
    cancel->hide();
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(edit, 1);
    connect(edit, &QLineEdit::textEdited, this, [this] { OnEnChangeEditDeviceArrivalDialogPcbSn(); });
    edit->installEventFilter(this);
    resize(420, 60);
}

bool CSNDlg::OnInitDialog()
{
    auto* edit = control<QLineEdit>(IDC_EDIT_DEVICE_ARRIVAL_PCB_SN);
    edit->clear();
    m_strSNandPStringDlgPCBSN.clear();
    // A configured serial length of 0 falls back to a 20-character limit.
    edit->setMaxLength(g_UsbDev.m_ucConfig_SN_Len > 0 ? g_UsbDev.m_ucConfig_SN_Len : 20);
    edit->setFocus();
    raise();
    activateWindow();
    return true;
}

void CSNDlg::OnEnChangeEditDeviceArrivalDialogPcbSn()
{
    auto* edit = control<QLineEdit>(IDC_EDIT_DEVICE_ARRIVAL_PCB_SN);
    try {
        bool bDevice = false;
        for (const DevInfo& dev : m_DevList.Devs)
            if (dev.m_ucPortIndex < 255 && !dev.m_strFWVersion.empty())
                bDevice = true;
        // Typing before any device with a firmware version is listed leaves the edit empty.
        if (!bDevice) {
            edit->clear();
            m_strSNandPStringDlgPCBSN.clear();
            pIni.m_pINI.serial_number.clear();
            return;
        }
        const int nCaret = edit->cursorPosition();
        const std::string strTyped = edit->text().left(127).toStdString();
        std::string strKept;
        for (char c : strTyped)
            if (pIni.m_pINI.Check_SerialNumber == 0 || nHexDigit(c) >= 0)
                strKept.push_back(c);
        // Serials are written to the drive in upper case, whatever case the
        // scanner or the keyboard sends.
        strKept = strUpper(strKept);
        m_strSNandPStringDlgPCBSN = strKept;
        // The edit is rewritten only when filtering or upper-casing changed the text, so the caret
        // moves only then, clamped to the new end.
        if (strKept != strTyped) {
            edit->setText(QString::fromStdString(strKept));
            edit->setCursorPosition(std::min(nCaret, static_cast<int>(strKept.size())));
        }
        pIni.m_pINI.serial_number.set(m_strSNandPStringDlgPCBSN);
    } catch (...) {
        vDEBUG_MSG_printf("%s:%d: OnEnChangeEditSNandPStringDlgPCBSN: m_strSNandPStringDlgPCBSN : %s , dwErrorCode %d",
                          "CSNDlg::OnEnChangeEditDeviceArrivalDialogPcbSn", __LINE__,
                          m_strSNandPStringDlgPCBSN.c_str(), static_cast<int>(krv::lastError()));
    }
}

bool CSNDlg::bAcceptsLength(size_t nLength, int32_t iSNNumbers)
{
    // A non-zero SN_Numbers demands that exact length, and a negative one accepts nothing. With
    // 10, length 10 passes and 11 fails; with 0, 11 fails and 12 passes.
    if (iSNNumbers != 0)
        return iSNNumbers > 0 && nLength == static_cast<size_t>(iSNNumbers);
    return nLength >= SN_ENTRY_MIN_LENGTH;
}

void CSNDlg::vOnEnter()
{
    auto* edit = control<QLineEdit>(IDC_EDIT_DEVICE_ARRIVAL_PCB_SN);
    // The whole edit is re-read and upper-cased here instead of using the stored text.
    const std::string strEntered = strUpper(edit->text().toStdString());
    if (bAcceptsLength(strEntered.size(), pIni.m_pINI.SN_Numbers)) {
        m_strSNandPStringDlgPCBSN = strEntered;
        accept();
        return;
    }
    // A rejected entry is cleared so that the next scan starts from an empty edit.
    m_strSNandPStringDlgPCBSN.clear();
    edit->clear();
}

bool CSNDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int nKey = static_cast<QKeyEvent*>(event)->key();
        if (nKey == Qt::Key_Return || nKey == Qt::Key_Enter) {
            vOnEnter();
            // Returning true consumes both Return and keypad Enter, so neither reaches the edit or
            // the dialog's default handling.
            return true;
        }
    }
    return krv::ui::Dialog::eventFilter(watched, event);
}
