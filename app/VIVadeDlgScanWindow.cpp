/*
 * Forwards calls between the window and its scan in both directions. CVIVadeDlg's scan entry
 * points pass straight to its m_Scan member. CScanWindow holds a reference to the window and turns
 * each IScanView call into a window call: it reads the window's atomics and members, shows, hides
 * or enables controls, sets timers, and posts work to the GUI. It keeps no state of its own beyond
 * that reference, so the window must outlive it.
 */
#include "app/VIVadeDlgScanWindow.h"

#include "app/VIVadeDlg.h"
#include "controls/TextProgressCtrl.h"

void CVIVadeDlg::TriggerScanThread() { m_Scan.TriggerScanThread(); }

void CVIVadeDlg::onTimer(int id) { m_Scan.OnTimer(id); }

const MainDlgProfile& CScanWindow::dlgProfile() const { return m_dlg.dlgProfile(); }

bool CScanWindow::bCommandLineMode() const { return m_dlg.bCommandLineMode(); }

bool CScanWindow::bExitStarted() const { return m_dlg.bExitStarted(); }

bool CScanWindow::bShuttingDown() const { return m_dlg.isShuttingDown(); }

std::string CScanWindow::strTargetChipCode() const { return m_dlg.m_strTargetChipCode; }

void CScanWindow::TriggerScanThread() { m_dlg.TriggerScanThread(); }

void CScanWindow::vEnableStart(bool bOn) { m_dlg.enableControl(IDC_BUTTON_START, bOn); }

void CScanWindow::vSetScanProgress(int nPos)
{
    // The bar is set inside a lambda handed to vOnGui rather than set here. nPos is copied into
    // the lambda, and this is captured, so the window must still exist when the lambda runs.
    m_dlg.vOnGui([this, nPos] { m_dlg.m_ProgressScan->SetPos(nPos); });
}

void CScanWindow::vHideVerdict()
{
    // Both pictures are hidden, so neither a pass nor a fail verdict stays on screen.
    m_dlg.showControl(IDC_PICTURE_FAIL, false);
    m_dlg.showControl(IDC_PICTURE_PASS, false);
}

void CScanWindow::vUpdateMainResultSubItemTable(uint8_t ucClear) { m_dlg.vUpdateMainResultSubItemTable(ucClear); }

void CScanWindow::vSetLockedGUI() { m_dlg.vSetLockedGUI(); }

void CScanWindow::vSetUnlockedGUI() { m_dlg.vSetUnlockedGUI(); }

void CScanWindow::vSetTimer(int nIDEvent, uint32_t dwMs) { m_dlg.setTimer(nIDEvent, dwMs); }

void CScanWindow::vKillTimer(int nIDEvent) { m_dlg.killTimer(nIDEvent); }

void CScanWindow::vPostToGui(std::function<void()> fn) { m_dlg.postToGui(std::move(fn)); }

// The flags are atomic integers, and any nonzero value counts as open.
bool CScanWindow::bInputDlgOpen() const { return m_dlg.m_bInputDlgOpen.load() != 0; }

bool CScanWindow::bLoginDlgOpen() const { return m_dlg.m_bLoginDlgOpen.load() != 0; }

bool CScanWindow::bRunInputDlg() { return m_dlg.bRunInputDlg(); }

void CScanWindow::vSendStart(const krv::StopSource* pStop) { m_dlg.sendCommand(IDC_BUTTON_START, pStop); }

int32_t CScanWindow::iCmdIndex() const { return m_dlg.m_iCmdIndex.load(); }

void CScanWindow::vCmdLineHandler() { m_dlg.vCmdLineHandler(); }

void CScanWindow::vCmdLineCloseNoDevice(const krv::StopSource* pStop)
{
    m_dlg.vCmdLineClose(CMDLINE_EXIT_NO_DEVICE, pStop);
}

int32_t CScanWindow::iSetNoDeviceExitCode()
{
    // Stores the code, then reads the atomic back, so the caller gets the value the window now
    // holds.
    m_dlg.m_iExitCode = CMDLINE_EXIT_NO_DEVICE;
    return m_dlg.m_iExitCode.load();
}
