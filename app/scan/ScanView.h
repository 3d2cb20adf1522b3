#pragma once
// The window as the device scan sees it: the Start button and the scan's
// bar, the results table's refresh, the lock state's enable sets, the timers
// the scan arms, the serial-number entry and Start, and the command-line job
// a scan's end hands over to. The scan reaches nothing else of the window.
// Calls may come from the scan thread; the window runs them on the GUI
// thread where they touch controls.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/StopSource.h"

struct MainDlgProfile;

class IScanView {
public:
    virtual ~IScanView() = default;

    // What this program does differently.
    virtual const MainDlgProfile& dlgProfile() const = 0;
    // True when the window runs a command-line job (hidden).
    virtual bool bCommandLineMode() const = 0;
    // The exit path has begun; the window's event loop is shutting down.
    virtual bool bExitStarted() const = 0;
    virtual bool bShuttingDown() const = 0;
    // The target chip code of the settings the window shows (GUI thread).
    virtual std::string strTargetChipCode() const = 0;

    // ---- scan requests ----
    // The window's scan request (GUI thread): device changes and the rescan
    // timer ask for their scans through it, as the window's own do.
    virtual void TriggerScanThread() = 0;

    // ---- controls (any thread) ----
    virtual void vEnableStart(bool bOn) = 0;
    virtual void vSetScanProgress(int nPos) = 0;
    // The pass and fail pictures off: the devices have changed.
    virtual void vHideVerdict() = 0;
    virtual void vUpdateMainResultSubItemTable(uint8_t ucClear) = 0;
    virtual void vSetLockedGUI() = 0;
    virtual void vSetUnlockedGUI() = 0;

    // ---- timers and the GUI thread (any thread) ----
    virtual void vSetTimer(int nIDEvent, uint32_t dwMs) = 0;
    virtual void vKillTimer(int nIDEvent) = 0;
    virtual void vPostToGui(std::function<void()> fn) = 0;

    // ---- the serial-number entry and Start ----
    virtual bool bInputDlgOpen() const = 0;
    virtual bool bLoginDlgOpen() const = 0;
    // The serial-number entry dialog, modal on the GUI thread; true on OK.
    virtual bool bRunInputDlg() = 0;
    // Start, as its command (pStop: the scan thread's stop request).
    virtual void vSendStart(const krv::StopSource* pStop) = 0;

    // ---- the command-line job ----
    // The command index the command line set (> 0: a job waits for a device).
    virtual int32_t iCmdIndex() const = 0;
    // Runs the job once; it closes the window.
    virtual void vCmdLineHandler() = 0;
    // Ends the job with the no-device exit code and closes the window.
    virtual void vCmdLineCloseNoDevice(const krv::StopSource* pStop) = 0;
    // Sets the no-device exit code the job will end with, without closing;
    // returns it.
    virtual int32_t iSetNoDeviceExitCode() = 0;
};
