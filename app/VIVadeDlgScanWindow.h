#pragma once
// The window as the device scan sees it: each call handed to the window's
// controls, timers, serial-number entry and command-line job. An object of
// its own rather than a base of the window, as the run's view is
// (app/VIVadeDlgRunWindow.h).
#include <cstdint>
#include <functional>
#include <string>

#include "app/scan/ScanView.h"

class CVIVadeDlg;

class CScanWindow final : public IScanView {
public:
    explicit CScanWindow(CVIVadeDlg& dlg) : m_dlg(dlg) {}

    const MainDlgProfile& dlgProfile() const override;
    bool bCommandLineMode() const override;
    bool bExitStarted() const override;
    bool bShuttingDown() const override;
    std::string strTargetChipCode() const override;
    void TriggerScanThread() override;
    void vEnableStart(bool bOn) override;
    void vSetScanProgress(int nPos) override;
    void vHideVerdict() override;
    void vUpdateMainResultSubItemTable(uint8_t ucClear) override;
    void vSetLockedGUI() override;
    void vSetUnlockedGUI() override;
    void vSetTimer(int nIDEvent, uint32_t dwMs) override;
    void vKillTimer(int nIDEvent) override;
    void vPostToGui(std::function<void()> fn) override;
    bool bInputDlgOpen() const override;
    bool bLoginDlgOpen() const override;
    bool bRunInputDlg() override;
    void vSendStart(const krv::StopSource* pStop) override;
    int32_t iCmdIndex() const override;
    void vCmdLineHandler() override;
    void vCmdLineCloseNoDevice(const krv::StopSource* pStop) override;
    int32_t iSetNoDeviceExitCode() override;

private:
    CVIVadeDlg& m_dlg;
};
