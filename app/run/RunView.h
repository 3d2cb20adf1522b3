#pragma once
// The window as a production run sees it: the results table, the progress,
// the controls' enable sets, the device notices, the serial-number texts, the
// safe removal and the command line's close. The run reaches nothing else of
// the window. The table, progress and enable-set calls may come from any
// thread; they run on the GUI thread, and a caller that was asked to stop
// gives up its wait.
#include <cstdint>
#include <functional>
#include <string>

#include "device/DevList.h"
#include "platform/StopSource.h"

struct MainDlgProfile;

// Colour modes of a results cell.
enum : uint8_t {
    CELL_MODE_GREEN = 1,
    CELL_MODE_RED = 2,
    CELL_MODE_BLUE = 3,
    CELL_MODE_ORANGE = 4,
    CELL_MODE_PURPLE = 5,
    CELL_MODE_PLAIN = 6,
};

// The results table's columns.
enum : uint8_t {
    RESULT_COL_PORT = 0,
    RESULT_COL_STATUS = 1,
    RESULT_COL_VID = 2,
    RESULT_COL_PID = 3,
    RESULT_COL_SN = 4,
    RESULT_COL_FW = 5,
    RESULT_COL_CC = 6,
    RESULT_COL_U4_MODE = 7,
    RESULT_COL_CAPACITY = 8,
    RESULT_COL_UPDATE = 9,
    RESULT_COL_RELINK = 10,
    RESULT_COL_PARTITION = 11,
    RESULT_COL_RW_TEST = 12,
    RESULT_COL_PRELOAD = 13,
    RESULT_COL_PD = 14,
};

class IRunView {
public:
    virtual ~IRunView() = default;

    // What this program does differently.
    virtual const MainDlgProfile& dlgProfile() const = 0;
    // True when the window runs a command-line job (hidden).
    virtual bool bCommandLineMode() const = 0;

    // ---- results table ----
    // ucColumn is the production tool's column (RESULT_COL_*).
    virtual void vUpdateMainResultItemTable(uint8_t ucRow, uint8_t ucColumn, const std::string& strText,
                                            uint8_t ucMode) = 0;
    virtual void vUpdateMainResultSubItemTable(uint8_t ucClear) = 0;
    virtual void vClearMainResultSubItemStatusTable() = 0;
    // The link and identity cells of row ucSlot from what a device showed
    // when it came back from its reset.
    virtual void vUpdateUsbModeColumns(uint8_t ucSlot, const PortRelinkInfo& entry) = 0;
    // The row of a port whose drive left the bus during the run.
    virtual void vShowDriveGone(uint8_t ucRow, const std::string& strWrittenSerial) = 0;
    // The pass, fail and total counters.
    virtual void vShowRunCounts(int32_t iPass, int32_t iFail, int32_t iTotal) = 0;
    // A line for the operator beside the table (in the message file on the
    // command line), added to what the run has shown there.
    virtual void vShowRunWarning(const std::string& strText) = 0;

    // ---- progress ----
    // The run's progress figure (the ports' mean) in the "Progress" text.
    virtual void vShowRunProgress(const std::string& strPercent) = 0;
    virtual void vSetRunBar(int nPos) = 0;
    // One step of the bar run as an activity indicator.
    virtual void vStepRunBar() = 0;
    virtual void vSetRunBarFailed(bool bFailed) = 0;
    // The pass or fail picture, and the bar's colour with it.
    virtual void vShowRunVerdict(bool bFailed) = 0;

    // ---- controls and notices ----
    virtual void vSetLockedGUI() = 0;
    virtual void vSetUnlockedGUI() = 0;
    virtual void vRegisterDeviceNotification() = 0;
    virtual void vUnRegisterDeviceNotification() = 0;

    // ---- serial numbers (GUI thread) ----
    // The serial number and USB4 component ID the window's would become after
    // ucCount ports; false when the run does not advance them.
    virtual bool bNextSerialNumbers(uint8_t ucCount, std::string& strSerial, std::string& strComponentID,
                                    bool* pbWrapped, bool* pbIDWrapped) = 0;
    // The advanced numbers into the window's texts (strComponentID empty:
    // the component ID stays).
    virtual void vShowSerialNumbers(const std::string& strSerial, const std::string& strComponentID) = 0;

    // ---- the end of a run ----
    // The safe removal of the run's drives, waited for until it is done or
    // the stop request comes.
    virtual void vSafelyRemoveAndWait(const krv::StopSource& stop) = 0;
    // Ends a command-line job with the run's exit code: failed, or passed.
    virtual void vCmdLineRunEnded(bool bFailed, const krv::StopSource& stop) = 0;
    // "<program>: <text>" on stderr, on a line of its own.
    virtual void vSayOnStderr(const std::string& strText) const = 0;
    // fn on the GUI thread, synchronously.
    virtual void vOnGui(const std::function<void()>& fn) = 0;
};
