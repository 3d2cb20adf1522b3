/*
 * Passes each call of the production run's view (IRunView) on to the main window's method of the
 * same name, through the window reference m_dlg, which this object holds but does not own. The two
 * device-notification calls go to the window's scan object m_Scan instead. It keeps no state of
 * its own, so order and threading follow the window's methods.
 */
#include "app/VIVadeDlgRunWindow.h"

#include "app/VIVadeDlg.h"

const MainDlgProfile& CRunWindow::dlgProfile() const { return m_dlg.dlgProfile(); }

bool CRunWindow::bCommandLineMode() const { return m_dlg.bCommandLineMode(); }

// ucColumn is a logical column: the window maps it through its profile and drops the update when
// the profile shows no such column.
void CRunWindow::vUpdateMainResultItemTable(uint8_t ucRow, uint8_t ucColumn, const std::string& strText,
                                            uint8_t ucMode)
{
    m_dlg.vUpdateMainResultItemTable(ucRow, ucColumn, strText, ucMode);
}

// A ucClear of 1 first empties every row's identity cells and resets the progress; the step cells
// keep their results either way.
void CRunWindow::vUpdateMainResultSubItemTable(uint8_t ucClear) { m_dlg.vUpdateMainResultSubItemTable(ucClear); }

void CRunWindow::vClearMainResultSubItemStatusTable() { m_dlg.vClearMainResultSubItemStatusTable(); }

void CRunWindow::vUpdateUsbModeColumns(uint8_t ucSlot, const PortRelinkInfo& entry)
{
    m_dlg.vUpdateUsbModeColumns(ucSlot, entry);
}

void CRunWindow::vShowDriveGone(uint8_t ucRow, const std::string& strWrittenSerial)
{
    m_dlg.vShowDriveGone(ucRow, strWrittenSerial);
}

void CRunWindow::vShowRunCounts(int32_t iPass, int32_t iFail, int32_t iTotal)
{
    m_dlg.vShowRunCounts(iPass, iFail, iTotal);
}

// The window appends the text to any warning already shown, one per line; in command-line mode it
// also goes to the message file.
void CRunWindow::vShowRunWarning(const std::string& strText) { m_dlg.vShowRunWarning(strText); }

void CRunWindow::vShowRunProgress(const std::string& strPercent) { m_dlg.vShowRunProgress(strPercent); }

void CRunWindow::vSetRunBar(int nPos) { m_dlg.vSetRunBar(nPos); }

void CRunWindow::vStepRunBar() { m_dlg.vStepRunBar(); }

void CRunWindow::vSetRunBarFailed(bool bFailed) { m_dlg.vSetRunBarFailed(bFailed); }

void CRunWindow::vShowRunVerdict(bool bFailed) { m_dlg.vShowRunVerdict(bFailed); }

void CRunWindow::vSetLockedGUI() { m_dlg.vSetLockedGUI(); }

void CRunWindow::vSetUnlockedGUI() { m_dlg.vSetUnlockedGUI(); }

void CRunWindow::vRegisterDeviceNotification() { m_dlg.m_Scan.vRegisterDeviceNotification(); }

void CRunWindow::vUnRegisterDeviceNotification() { m_dlg.m_Scan.vUnRegisterDeviceNotification(); }

bool CRunWindow::bNextSerialNumbers(uint8_t ucCount, std::string& strSerial, std::string& strComponentID,
                                    bool* pbWrapped, bool* pbIDWrapped)
{
    return m_dlg.bNextSerialNumbers(ucCount, strSerial, strComponentID, pbWrapped, pbIDWrapped);
}

void CRunWindow::vShowSerialNumbers(const std::string& strSerial, const std::string& strComponentID)
{
    m_dlg.vShowSerialNumbers(strSerial, strComponentID);
}

// Presses Safely Remove, then joins the removal thread in 500 ms polls until it ends or stop is
// requested; returns at once if no thread started.
void CRunWindow::vSafelyRemoveAndWait(const krv::StopSource& stop) { m_dlg.vSafelyRemoveAndWait(stop); }

void CRunWindow::vCmdLineRunEnded(bool bFailed, const krv::StopSource& stop) { m_dlg.vCmdLineRunEnded(bFailed, stop); }

void CRunWindow::vSayOnStderr(const std::string& strText) const { m_dlg.vSayOnStderr(strText); }

void CRunWindow::vOnGui(const std::function<void()>& fn) { m_dlg.vOnGui(fn); }
