#pragma once
// The window as the production run sees it: the run's view, each call
// handed to the window's own method of that name (the run's scanner is the
// window's scan, m_Scan). An object of its
// own rather than a base of the window, so that what the run calls stays in
// place while the window is torn down: the window's destructor stops and
// joins the run's threads before this member goes.
#include <cstdint>
#include <functional>
#include <string>

#include "app/run/RunView.h"

class CVIVadeDlg;

class CRunWindow final : public IRunView {
public:
    explicit CRunWindow(CVIVadeDlg& dlg) : m_dlg(dlg) {}

    // ---- IRunView ----
    const MainDlgProfile& dlgProfile() const override;
    bool bCommandLineMode() const override;
    void vUpdateMainResultItemTable(uint8_t ucRow, uint8_t ucColumn, const std::string& strText,
                                    uint8_t ucMode) override;
    void vUpdateMainResultSubItemTable(uint8_t ucClear) override;
    void vClearMainResultSubItemStatusTable() override;
    void vUpdateUsbModeColumns(uint8_t ucSlot, const PortRelinkInfo& entry) override;
    void vShowDriveGone(uint8_t ucRow, const std::string& strWrittenSerial) override;
    void vShowRunCounts(int32_t iPass, int32_t iFail, int32_t iTotal) override;
    void vShowRunWarning(const std::string& strText) override;
    void vShowRunProgress(const std::string& strPercent) override;
    void vSetRunBar(int nPos) override;
    void vStepRunBar() override;
    void vSetRunBarFailed(bool bFailed) override;
    void vShowRunVerdict(bool bFailed) override;
    void vSetLockedGUI() override;
    void vSetUnlockedGUI() override;
    void vRegisterDeviceNotification() override;
    void vUnRegisterDeviceNotification() override;
    bool bNextSerialNumbers(uint8_t ucCount, std::string& strSerial, std::string& strComponentID, bool* pbWrapped,
                            bool* pbIDWrapped) override;
    void vShowSerialNumbers(const std::string& strSerial, const std::string& strComponentID) override;
    void vSafelyRemoveAndWait(const krv::StopSource& stop) override;
    void vCmdLineRunEnded(bool bFailed, const krv::StopSource& stop) override;
    void vSayOnStderr(const std::string& strText) const override;
    void vOnGui(const std::function<void()>& fn) override;

private:
    CVIVadeDlg& m_dlg;
};
