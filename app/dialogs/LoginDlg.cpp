/*
 * Builds a masked password edit, a label, OK and Cancel in a grid, and on OK compares the trimmed
 * entry with one fixed unlock text, ignoring case. A match sets m_bChangeMode to 1. OK closes the
 * dialog as accepted whether or not the text matched, so the opener must read m_bChangeMode rather
 * than the dialog result. Cancel rejects and leaves the member alone.
 */
#include "app/dialogs/LoginDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/dialogs/RegisterToolDlg.h"
#include "device/DebugLog.h"
#include "device/TextUtil.h"
#include "platform/LastError.h"

namespace {

// Must be no longer than LOGIN_PASSWORD_MAX characters, because the edit stops taking input there
// and a longer text could never be typed.
constexpr const char* LOGIN_UNLOCK_PASSWORD = "quorbel";

}  // namespace

CLoginDlg::CLoginDlg(QWidget* parent) : krv::ui::Dialog(parent)
{
    setObjectName("CLoginDlg");
    auto* password = new QLineEdit(this);
    password->setEchoMode(QLineEdit::Password);
    password->setMaxLength(LOGIN_PASSWORD_MAX);
    auto* label = new QLabel(this);
    auto* ok = new QPushButton(this);
    auto* cancel = new QPushButton(this);
    ok->setDefault(true);
    addControl(IDC_EDIT_LOGIN_PASSWORD, password);
    addControl(IDC_STATIC_LOGIN_PASSWORD, label);
    addControl(IDOK_LOGIN, ok);
    addControl(IDCANCEL_LOGIN, cancel);
    auto* grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(password, 0, 1, 1, 2);
    grid->addWidget(ok, 1, 1);
    grid->addWidget(cancel, 1, 2);
    // Runs once here, so the edit is already empty and the texts are already set before the first
    // showing.
    OnInitDialog();
}

bool CLoginDlg::OnInitDialog()
{
    m_LoginDialogPassword.clear();
    setControlText(IDC_EDIT_LOGIN_PASSWORD, m_LoginDialogPassword);
    CRegisterToolDlg::vSetLoginDlgTexts(*this);
    return true;
}

bool CLoginDlg::bIsUnlockPassword(const std::string& strTyped)
{
    const std::string strTrimmed = strTrim(strTyped);
    // Both sides go through strUpper, so case never matters. The empty test keeps a blank or
    // all-space entry from matching.
    return !strTrimmed.empty() && strUpper(strTrimmed) == strUpper(LOGIN_UNLOCK_PASSWORD);
}

void CLoginDlg::OnBnClickedOk()
{
    try {
        m_LoginDialogPassword = strTrim(controlText(IDC_EDIT_LOGIN_PASSWORD));
        if (bIsUnlockPassword(m_LoginDialogPassword)) {
            // Only this branch changes the flag. A miss leaves whatever value an earlier OK left
            // behind.
            m_bChangeMode = 1;
        } else {
            // The typed text stays out of the log: it is often the password
            // with a typing slip.
            vDEBUG_MSG_printf("%s:%d: OnBnClickedOk: Loing Password Fail , m_LoginDialogPassword : %s , m_bChangeMode : "
                              "%d , dwErrorCode : %d ",
                              "CLoginDlg::OnBnClickedOk", __LINE__, "(not logged)", m_bChangeMode,
                              static_cast<int>(krv::lastError()));
            if (QWidget* edit = control(IDC_EDIT_LOGIN_PASSWORD))
                edit->setFocus();
        }
    } catch (...) {
        vDEBUG_MSG_printf("%s:%d: OnBnClickedOk: Loing Password Fail , m_LoginDialogPassword : %s , m_bChangeMode : "
                          "%d , dwErrorCode : %d ",
                          "CLoginDlg::OnBnClickedOk", __LINE__, "(not logged)", m_bChangeMode,
                          static_cast<int>(krv::lastError()));
    }
    // Reached after a match, after a miss and after a caught exception alike.
    accept();
}

void CLoginDlg::onCommand(int id)
{
    // Ids 1 and 2 are this dialog's OK and Cancel. Every other id goes to the base dialog.
    if (id == IDOK_LOGIN)
        OnBnClickedOk();
    else if (id == IDCANCEL_LOGIN)
        reject();
    else
        krv::ui::Dialog::onCommand(id);
}
