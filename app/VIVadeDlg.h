#pragma once
// The main window of the production tool and the hub of the whole program,
// in GUI mode and, hidden, in command-line mode: it owns the device table,
// the thread set, the device scan, the production run, the window's controls
// and the run mode; every other thread reaches it through g_pMainDlg, with
// synchronous GUI calls and commands by id (1 Exit, 1022 Start, 1023 Safely
// Remove).
//
// Its methods, one concern per source file. The window (app/):
//   VIVadeDlgModal.cpp         the one call that runs the window (for the
//                              application object)
//   VIVadeDlg.cpp              construction, the run state's reset, keys,
//                              dragging, the small buttons, the data exchange
//                              and the one command table
//   VIVadeDlgStartup.cpp       start-up (OnInitDialog), Load INI, the debug
//                              option, the one-instance rule
//   VIVadeDlgExit.cpp          the exit path (OK and close) and the thread stop
//   VIVadeDlgLayout.cpp        the window's controls and their layout
//   VIVadeDlgTexts.cpp         captions, combo items, button styles
//   VIVadeDlgSettingsView.cpp  the settings shown in the window
//   VIVadeDlgSettingsEdit.cpp  the settings as the operator edits them
//   VIVadeDlgSaveINI.cpp       Save INI
//   VIVadeDlgBrowse.cpp        the firmware and preload pickers
//   VIVadeDlgOptions.cpp       the option dialogs opened from the window,
//                              the configuration check dialog
//   VIVadeDlgLogin.cpp         the lock button's login, the serial entry
//   VIVadeDlgLock.cpp          the settings lock and the control enable sets
//   VIVadeDlgSHA256Key.cpp     the SHA-256 key button
//   VIVadeDlgPower.cpp         the power scheme
//   VIVadeDlgResults.cpp       the results table and the progress
//   VIVadeDlgPD.cpp            PD files at Start, the PD/MCU update window
//   VIVadeDlgCmdLine.cpp       command-line mode and its jobs
//   VIVadeDlgCmdPcieInfo.cpp   the "/PCIE" report
//   VIVadeDlgFWFile.cpp        the firmware file made from the device
//   VIVadeDlgImageButtons.cpp  configuration images from the window's texts,
//                              PCIe target 0's image read and write
//   VIVadeDlgEngineering.cpp   the engineering buttons
//   VIVadeDlgStart.cpp         Start: checks, ports, images, the run's plan,
//                              whether it may reload (the refusal shown)
//   VIVadeDlgSerials.cpp       the serial numbers a run would count to
//   VIVadeDlgRemove.cpp        the safe removal
//   VIVadeDlgRunWindow.cpp     the window as the run sees it (CRunWindow)
//   VIVadeDlgScanWindow.cpp    the window as the scan sees it (CScanWindow),
//                              the window's scan request and timers
// The device scan is an object of its own, CDeviceScan (app/scan/), which
// sees the window through IScanView only. The production run is one too,
// CProductionRun (app/run/), which sees the window through IRunView and the
// scan through IRunScanner only.
// The secondary dialogs are in app/dialogs/, the settings record, file and
// checks in app/settings/.
//
// Threads: the results-table, progress and enable-set operations may be
// called from any thread; they run on the GUI thread, and a caller that is
// one of the window's worker threads gives up its wait when it is asked to
// stop. Everything else runs on the GUI thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <QFont>
#include <QPoint>

#include "app/CmdLineJobs.h"
#include "app/LastRunDrives.h"
#include "app/MainDlgProfile.h"
#include "app/ResultLog.h"
#include "app/VIVadeDlgIds.h"
#include "app/VIVadeDlgRunWindow.h"
#include "app/VIVadeDlgScanWindow.h"
#include "app/WorkerThreads.h"
#include "app/dialogs/DeviceCfgDlg.h"
#include "app/dialogs/PCIEUSBConfigDlg.h"
#include "app/dialogs/USB4MoreConfigDlg.h"
#include "app/run/PortRun.h"
#include "app/run/ProductionRun.h"
#include "app/scan/DeviceScan.h"
#include "app/settings/LimitationTable.h"
#include "device/ControlTextWindow.h"
#include "device/DevList.h"
#include "device/PowerDelivery.h"
#include "ui/Colors.h"
#include "ui/Dialog.h"

class CListCtrlEx;
class CPDUpdateDlg;
class CTextProgressCtrl;
class CColorStaticST;
class QComboBox;
class QLineEdit;

namespace krv::ui {
class FilePickers;
class MessageBoxPresenter;
}  // namespace krv::ui

// The scheme start-up activates while the tool runs.
constexpr const char* POWER_SCHEME_HIGH_PERFORMANCE = "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c";
// The one instance both programs of the tool claim on a machine: each sends
// vendor commands to the same bridges.
constexpr const char* PROGRAM_INSTANCE_NAME = "krv857x";

class CVIVadeDlg : public krv::ui::Dialog {
    Q_OBJECT
    friend class CRunWindow;
    friend class CScanWindow;

public:
    // Called at the end of the exit path in command-line mode with the run's
    // exit code, and in GUI mode with 0 when a thread would not stop. The
    // default leaves the modal loop with the code, so the program shuts down
    // in order and returns it; when a thread would not stop it ends the
    // process at once instead, so nothing is torn down under a running
    // thread.
    using EndProcessFn = std::function<void(int iExitCode)>;
    // Asks the operator for the settings password; true when it was right.
    using LoginPromptFn = std::function<bool()>;

    // Builds the window with all its controls; needs the platform.
    explicit CVIVadeDlg(QWidget* parent = nullptr);
    ~CVIVadeDlg() override;

    // ---- set up by the application before the window starts ----
    void vSetProgramName(const std::string& strName) { m_strProgramName = strName; }
    // What this program's window does differently (the production tool's
    // unless set); before OnInitDialog.
    void vSetDlgProfile(const MainDlgProfile& profile) { m_pProfile = &profile; }
    const MainDlgProfile& dlgProfile() const { return *m_pProfile; }
    bool bCommandLineMode() const { return m_iRunMode.load() == 0; }
    // Not owned; either may be null (tests).
    void vSetPresenters(krv::ui::MessageBoxPresenter* pMessages, krv::ui::FilePickers* pPickers);
    void vSetEndProcess(EndProcessFn fn);
    void vSetLoginPrompt(LoginPromptFn fn) { m_fnLoginPrompt = std::move(fn); }
    // How long the exit path waits for the threads to stop (real ms).
    void vSetStopJoinMs(uint32_t dwRealMs) { m_dwStopJoinMs = dwRealMs; }
    krv::ControlTextWindow* pTextWindow() { return &m_TextWindow; }

    // Start-up, then the window (shown in GUI mode, hidden in command-line
    // mode) until the exit path ends it. The result is the exit code the
    // exit path ended with (0 in GUI mode).
    int DoModal();
    // Start-up of the window (see VIVadeDlgStartup.cpp). Always TRUE.
    bool OnInitDialog();

    // ---- lifetime and exit (Part of the window object) ----
    void vInitialPrivateData();
    // The one shutdown path (Exit button, command 1 from any thread, window
    // close): see VIVadeDlgExit.cpp.
    void OnBnClickedOk();
    void OnClose();
    // Stops the run threads (automatic, port workers, supervisor) and joins
    // them; returns 1.
    bool bDeleteAllThread();
    bool bExitStarted() const { return m_bExitStarted.load(); }
    // A signal that asks the program to end (SIGTERM, SIGINT, SIGHUP), on
    // the GUI thread: taken as Exit; a command-line job ends with
    // CMDLINE_EXIT_STOPPED.
    void vOnStopSignal(int nSignal);
    void OnBnClickedButtonMin();
    void OnBnClickedButtonClearcount();
    void OnAboutBox();
    // The window's values to the members (bSaveAndValidate) or back; false
    // when a text is longer than its field takes.
    bool UpdateData(bool bSaveAndValidate = true);

    // ---- captions, combo items, button styles ----
    void vInitGUITexts();
    void vInitButtonStyles();
    void vSetLockButtonLook(bool bUnlocked);
    void vClearComboList();

    // ---- power scheme ----
    void vGetWinPwrMode(std::string& strScheme);
    void vSetWinPwrMode(const std::string& strScheme);

    // ---- start-up and Load INI ----
    void OnBnClickedButtonLoadini();

    // ---- the settings in the window ----
    void vSetDeviceDescriptorGUIByINIFile();
    void vSetDeviceFunctionGUIByINIFile();
    void vSetDeviceFirmwareGUIByINIFile();
    void vSetPreloadPathGUIByINIFile();
    void vCopyGlobalFlagsToDlg();
    void vSetTargetChipByINIFile();
    void vSetUSB4ConfigGUIByINIFile();
    void vSetEditTextLimits();
    void vResetGUIControls();
    void vClearDeviceDescriptorGUI();

    // ---- the settings edited in the window (VIVadeDlgSettingsEdit.cpp,
    // VIVadeDlgSaveINI.cpp, VIVadeDlgLogin.cpp, VIVadeDlgBrowse.cpp) ----
    // Each edit's change handler: filters what was typed and writes its key.
    void vOnSettingsEditChange(int id);
    // The shared handler of the USB4 identity edits: filters only; their
    // values reach the settings through Save INI.
    void OnUSB4EditChangeForHex(int id);
    // The click handlers of the settings' check boxes and the selection
    // handlers of their combos.
    void vOnSettingsCheckClicked(int id);
    // "W/R Test", "Speed Test" and "USB Status" where the profile lets them
    // switch the run's steps.
    void vOnTestStepBoxClicked(int id, bool bOn);
    void vOnSettingsComboSelChange(int id);
    void OnBnClickedStaticDevicedescriptorSnincHex();
    void OnBnClickedStaticDevicedescriptorSnincDec();
    bool vValidateGUIForSaveINI();
    void OnBnClickedButtonSaveIni();
    // The login dialog, modal; true when it unlocked the settings.
    bool bRunLoginDlg();
    // The serial-number entry dialog, modal on the GUI thread whichever
    // thread asks; true when it ended with OK. Never opens in command-line
    // mode.
    bool bRunInputDlg();
    void OnBnClickedButtonDevicwfirmwareFwbrowse();
    void OnBnClickedButtonDevicwfirmwarePreloadPath();
    // The engineering buttons (VIVadeDlgEngineering.cpp): Btn 1-4 and RST,
    // the power-configuration write, the bridges' PCIe function count, the
    // ITE PD update of slot 0.
    void OnBnClickedButton1();
    void OnBnClickedButton2();
    void OnBnClickedButton3();
    void OnBnClickedButton4();
    void OnBnClickedButtonRst();
    void OnBnClickedButtonPcTest();
    void OnBnClickedButtonTest();
    void OnBnClickedButtonPdTest();
    // The SHA-256 key dialog (button 1116, hidden from start-up on), modal;
    // OK takes its "Send initial key" box into the run's key item.
    void OnBnClickedButtonSha256();
    // The configuration check dialog (Check_Config button), modal
    // (VIVadeDlgOptions.cpp).
    void OnBnClickedDEBUG();
    // "More Config" and "U4 More Config" where the profile opens the option
    // dialogs: the settings in, the dialog modal, back only on OK.
    void OnBnClickedMoreConfig();
    void OnBnClickedButtonUsb4MoreConfig();
    // The window's texts as images (VIVadeDlgImageButtons.cpp): the
    // settings with the window's USB-3 identity, its USB4 texts, the USB-3
    // image of formats 3/4 and the USB4 image without a relink signature
    // for a port (both also left in the device object's current images),
    // and the buttons that read ("Btn 1", "Btn 2") or write ("Btn3",
    // "Btn4") PCIe target 0's images and firmware with them.
    IniRecord stWithWindowIdentity(const IniRecord& ini) const;
    U4ConfigTexts stWindowU4Texts() const;
    bool bSetUSB3DeviceConfigurationByGUI(uint8_t ucPort, ConfigImage& ucOut);
    bool bBuildUSB4TestConfig(uint8_t ucPort, ConfigImage& ucOut);
    void vPcieImageRead(bool bDword);
    void vPcieImageWrite(bool bDword);

    // ---- results table (any thread) ----
    void vInitResultTableColumns();
    void vSetMainResultItemTable();
    // ucColumn is the production tool's column (RESULT_COL_*); the profile
    // says where it lands in this program's table.
    void vUpdateMainResultItemTable(uint8_t ucRow, uint8_t ucColumn, const std::string& strText,
                                    uint8_t ucMode);
    void vClearMainResultSubItemStatusTable();
    // Columns 1-8 and 14 of every row: the drive's link and identity.
    void vClearMainResultIdentityTable();
    void vClearRowIdentity(uint8_t ucRow);
    // The row of a port whose drive left the bus during the run (it never
    // came back from its reset): no link and no identity, only the serial
    // number the run wrote into it, if any.
    void vShowDriveGone(uint8_t ucRow, const std::string& strWrittenSerial);
    void vUpdateMainResultSubItemTable(uint8_t ucClear);
    // The link and identity cells of row ucSlot from what a device showed
    // when it came back from its reset.
    void vUpdateUsbModeColumns(uint8_t ucSlot, const PortRelinkInfo& entry);
    void vResetProgress();
    // The run's progress figure (the ports' mean) in the "Progress" text.
    void vShowRunProgress(const std::string& strPercent);
    void vResetPortStatusTable();
    // The run's bar, counters and verdict (VIVadeDlgResults.cpp).
    void vShowRunCounts(int32_t iPass, int32_t iFail, int32_t iTotal);
    void vSetRunBar(int nPos);
    void vStepRunBar();
    void vSetRunBarFailed(bool bFailed);
    void vShowRunVerdict(bool bFailed);
    // A line for the operator beside the table (in the message file on the
    // command line), added to what the run has shown there.
    void vShowRunWarning(const std::string& strText);

    // ---- settings lock and enable sets (any thread) ----
    void vSetLockedGUI();
    void vSetUnlockedGUI();
    // The set that fits the lock and auto_mp after a load, scan, run or removal.
    void vSetGUIByLockState();
    void vDisableRunControls();
    void vSetDescriptorControlsByFW();
    void vDisableDescriptorControls();
    void vSetFirmwareControlsByFW();
    void vSetFormatControlsByINI();
    void vDisableFormatControls();
    void vEnableUSB4Controls();
    void vDisableUSB4Controls();
    void OnBnClickedButtonUnlockVivade();

    // ---- Start and the safe removal ----
    // VIVadeDlgStart.cpp: Start, its pre-checks and the run's plan (the run
    // itself is m_Run). VIVadeDlgRemove.cpp: the safe removal.
    void OnBnClickedButtonStart();
    // Takes the run token (GUI thread); false while a run, a walking scan or
    // a safe removal is under way.
    bool bTakeRunToken();
    // Whether the run may reload with the drives the last scan found and
    // nPcieTargets PCIe targets; a refusal tells the operator why
    // (ReloadAvailability.cpp).
    bool bIsReloadAvailable(int nPcieTargets);
    void OnBnClickedButtonSafelyRemove();
    int USBRemoveThreadFun(const krv::StopSource& stop);

    // What every port of the run reads of the window and the settings (Start,
    // GUI thread).
    CPortRunInputs stPortRunInputs();

    // Why a run of ucCount ports cannot count its serial numbers (Start, GUI
    // thread): a kept prefix that leaves no digit to count, or a serial
    // number (or component ID) that would wrap around by the run's end.
    // Empty when it can.
    std::string strSerialCountRefusal(uint8_t ucCount);
    // The serial number and USB4 component ID the window's would become after
    // ucCount ports (GUI thread); false when the run does not advance them.
    // *pbWrapped: the counted serial number went past its largest value;
    // *pbIDWrapped: the component ID did.
    bool bNextSerialNumbers(uint8_t ucCount, std::string& strSerial, std::string& strComponentID,
                            bool* pbWrapped = nullptr, bool* pbIDWrapped = nullptr);
    void vShowSerialNumbers(const std::string& strSerial, const std::string& strComponentID);
    // The end of a run: the safe removal waited for, a command-line job's end.
    void vSafelyRemoveAndWait(const krv::StopSource& stop);
    void vCmdLineRunEnded(bool bFailed, const krv::StopSource& stop);

    // ---- the scan (m_Scan) and the command line ----
    // Requests a scan (GUI thread): the window's, and the scan's own for a
    // device change or its rescan timer. Virtual so that a test can watch
    // the requests.
    virtual void TriggerScanThread();
    // Reads the command-line option (start-up, GUI thread).
    virtual void vCmdLinePreHandler(const std::string& strCmdLine);

    // ================= members =================
    // run mode
    std::atomic<int32_t> m_iCmdIndex{-1};
    std::atomic<int32_t> m_iExitCode{0};
    std::atomic<int32_t> m_iRunMode{1};  // 1 GUI, 0 command line
    std::string m_strSavedPowerScheme;
    std::string m_strCmdLine;
    std::string m_strProgramName = "KRV857xVIVade";

    // files
    std::string m_strINIFilePath;
    std::string m_strLimitationTablePath;
    std::atomic<int32_t> m_bLimitationTableLoaded{0};
    CLimitationTable m_LimitationTable;
    // The firmware path of the firmware combo; whether the file was there
    // before the tool made one from a device, and, when the tool made it,
    // exactly which file that is (the only file the exit path may delete).
    std::string m_strComboBoxDeviceFirmwareFWBrowse;
    // Makes the firmware file of the one USB device (its firmware, named by
    // its version, in the current folder) unless it is there; the name goes
    // into strName. Always true, as its caller never asks.
    bool bFindFWFileForDevice(std::string& strName);
    // The same for a PCIe target (target 0).
    bool bFindFWFileForDevice2(std::string& strName);
    uint8_t m_bFWFileExisted = 1;
    std::string m_strFWFileMadeByTool;
    std::string m_strComboBoxDeviceFunctionPreloadPath;

    // target chip, device table
    std::string m_strTargetChipCode = "0";
    DevList m_DevList;
    // The drives the last run began on: the automatic start waits for
    // another (app/LastRunDrives.h).
    CLastRunDrives m_LastRunDrives;
    // The option dialogs (VIVadeDlgOptions.cpp), kept with their values
    // between opens. The PCIe/USB dialog's option block is the working copy
    // of its settings.
    PCIEUSBConfigDlg m_PCIEUSBConfigDlg{m_DevList, this};
    USB4_MoreConfig m_USB4MoreConfigDlg{this};
    CDeviceCfgDlg m_DeviceCfgDlg{deviceCfgWindow(), this};
    // The window as the device configuration dialog sees it (VIVadeDlgOptions.cpp).
    CDeviceCfgWindow deviceCfgWindow();
    uint8_t m_bCDROMMode = 0;

    // the window's values (UpdateData)
    std::string m_strEditDeviceConfigurationVendorID;
    std::string m_strEditDeviceConfigurationProductID;
    std::string m_strEditDeviceConfigurationDeviceRevision;
    std::string m_strEditDeviceConfigurationSerialNumber;
    std::string m_strEditDeviceConfigurationManufacturerString;
    std::string m_strEditDeviceConfigurationProductString;
    std::string m_strEditDeviceConfigurationT10MString;
    std::string m_strEditDeviceConfigurationP10MString;
    std::string m_strEditDeviceFunctionRemoveSeconds;
    std::string m_strEditDeviceFunctionDriveLabelName;
    std::string m_strEditU4VendorName;
    std::string m_strEditU4ModelName;
    std::string m_strEditU4ComponentID;
    std::string m_strEditU4VendorID;
    std::string m_strEditU4ProductID;
    std::string m_strEditU4TestID;
    std::string m_strEditU4BcdProductFWRevision;
    std::string m_strEditU4ProductHWRevision;
    std::string m_strEditU4MinFW;
    std::string m_strEditTBT3VendorID;
    std::string m_strEditTBT3ModelID;
    std::string m_strEditTBT3ModelRevision;
    std::string m_strEditPCIVID;
    std::string m_strEditPCIDID;
    std::string m_strComboBoxFormat;
    std::string m_strComboBoxFormatType;
    std::string m_strComboBoxUSBStatus;
    std::string m_strEditReadSpeed;
    std::string m_strEditWriteSpeed;
    std::string m_strSpeedTestFileSize;
    // The serial number last taken from the serial-number entry dialog
    // (empty until it has run); Start pads it and a layout-A image carries
    // it in place of the window's serial.
    std::string m_strEnteredSerialNumber;

    // threads: every thread the window starts lives in m_Threads
    CThreadSet m_Threads;
    // The production run: its supervisor, workers and records, its token
    // (app/run/ProductionRun.h). It sees the window through m_RunWindow only.
    CRunWindow m_RunWindow{*this};
    // The device scan, its thread and its state (app/scan/DeviceScan.h). It
    // sees the window through m_ScanWindow only, and serves the run's
    // rescans.
    CScanWindow m_ScanWindow{*this};
    CDeviceScan m_Scan{m_ScanWindow, m_DevList, m_Threads, m_Run, m_LastRunDrives};
    CProductionRun m_Run{m_RunWindow, m_Scan, m_DevList, m_Threads};
    std::shared_ptr<CWorkerThread> m_pAutoThread;
    std::shared_ptr<CWorkerThread> m_pRemoveThread;

    // the serial-number entry is open: device changes and scans leave it be
    std::atomic<uint8_t> m_bInputDlgOpen{0};

    // the settings lock: 1 = unlocked; and the login in progress, during
    // which no automatic run may start
    std::atomic<uint8_t> m_bChangeMode{0};
    std::atomic<uint8_t> m_bLoginDlgOpen{0};

    // controls with behaviour of their own (owned by the window)
    CListCtrlEx* m_ListMainResult = nullptr;
    CTextProgressCtrl* m_ProgressRun = nullptr;
    CTextProgressCtrl* m_ProgressScan = nullptr;
    CColorStaticST* m_StaticTitle = nullptr;
    QFont m_fontTitle;
    QFont m_font15;

protected:
    void onCommand(int id) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void setVisible(bool visible) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

public:
    // Enter starts a run and Escape removes the drives, both only while Start
    // is enabled (a bar-code scanner ends its input with Enter); otherwise
    // neither does anything. Returns the command a key sends, or 0.
    static int nKeyCommand(int qtKey, bool bStartEnabled);

private:
    class CTextWindow : public krv::ControlTextWindow {
    public:
        explicit CTextWindow(CVIVadeDlg& dlg) : m_dlg(dlg) {}
        void setControlText(int id, const std::string& text) override { m_dlg.setControlText(id, text); }

    private:
        CVIVadeDlg& m_dlg;
    };

    void vCreateControls();
    // Connects the settings' edits and combos to their handlers (the check
    // boxes are commands, in onCommand's table).
    void vConnectSettingsHandlers();
    void vEnterCommandLineMode();
    // A job run on the factory settings says so on stderr and in the journal.
    void vReportFactorySettings(const std::string& strProblem);
    // A command-line job that writes to drives ends with
    // CMDLINE_EXIT_BAD_OPTION when the settings file did not load (true);
    // the others run on the factory settings and say so (false).
    bool bRefuseJobOnFactorySettings(const std::string& strProblem);
    bool bClaimSingleInstance();
    void vFinishExit();
    // Says on stderr, once, that the exit waits for an EEPROM write.
    void vSayFinishingWrite();
    void vEndModal(int nResult);
    void vDeleteFWFileMadeByTool();
    void vDrainDeviceEvents();
    // fn on the GUI thread, synchronously (see the class comment).
    void vOnGui(const std::function<void()>& fn);
    void vEnable(std::initializer_list<int> ids, bool bOn);
    void vSetReadOnly(int id, bool bOn);
    void vSelectComboIndex(int id, int nIndex);
    int nComboIndex(int id);
    void vSetComboItems(int id, std::initializer_list<const std::string*> items);
    void vSetEditLimit(int id, int nMax);
    bool bChecked(int id);

    krv::ui::MessageBoxPresenter* m_pMessages = nullptr;
    krv::ui::FilePickers* m_pPickers = nullptr;
    const MainDlgProfile* m_pProfile = &MainDlgProfileProduction();
    EndProcessFn m_fnEndProcess;
    LoginPromptFn m_fnLoginPrompt;
    CTextWindow m_TextWindow{*this};
    std::atomic<bool> m_bExitStarted{false};
    std::atomic<bool> m_bAllThreadsJoined{true};
    uint32_t m_dwStopJoinMs = THREAD_STOP_JOIN_MS;
    // When the exit gives up on a thread that will not stop; moved on while
    // an EEPROM write is under way (GUI thread only).
    std::chrono::steady_clock::time_point m_tExitGiveUp{};
    bool m_bExitWaitStarted = false;
    bool m_bExitWaitShown = false;
    // The exit came from a signal (GUI thread only).
    bool m_bStoppedBySignal = false;
    bool m_bFinishingWriteSaid = false;
    bool m_bModalEnded = false;
    int m_nModalResult = 0;
    QPoint m_ptDragStart;
    bool m_bDragging = false;

public:
    // "<program>: <text>" on stderr, on a line of its own.
    void vSayOnStderr(const std::string& strText) const;

    // ---- command line ----
    // VIVadeDlgCmdLine.cpp: the option, the jobs, their exit codes and
    // report files (app/CmdLineReport.h). The scan (m_Scan) hands over to
    // the job when it finds a device.

    // The job of the command index m_iCmdIndex holds (CMD_JOB_NONE: none;
    // app/CmdLineJobs.h).
    int32_t iCmdJob() const;

    // Runs the job of m_iCmdIndex, once, and closes the window with its code.
    void vCmdLineHandler();
    void vShowUsage();
    // The reports, into the current folder; false when one was not written.
    bool vCmdWriteU4DataCsv();
    bool vCmdWriteDeviceInfo();
    bool vCmdWriteVersion();
    bool vCmdWritePcieInfo();

    // Start's PD/MCU file checks (VIVadeDlgPD.cpp; false: Start ends).
    bool bPrepareExternalFirmware();
    // The "pd" button: the PD/MCU update dialog, modal.
    void OnBnClickedButtonPd();
    // Start's PD/MCU update window: made anew, modeless and without a
    // parent, from the settings' files and switches; shown beside the run
    // in the window only. False when it could not be made, or when the
    // window there still runs workers.
    bool bCreatePDUpdateWindow();
    // True (logged, and the window brought up) while the PD/MCU update
    // window runs workers: it is then never replaced.
    bool bPDUpdateWindowBusy(const char* pszWho);
    // The PD/MCU update dialog while it has a window (shared: its type is
    // complete only where it is made).
    std::shared_ptr<CPDUpdateDlg> m_pPDUpdateDlg;
    // The window's timers are the scan's (m_Scan.OnTimer).
    void onTimer(int id) override;

    std::string m_strCmdFWVersion;

private:
    // The firmware file of the one device's image, read (bRead) or not.
    bool bFWFileOfImage(const char* pszWho, bool bRead, const std::vector<uint8_t>& image, std::string& strName);
    void vCmdLineClose(int32_t iExitCode, const krv::StopSource* pStop);

};

// The one main window, from before it starts until the program leaves it;
// set and cleared on the GUI thread while no other thread of the window runs.
extern CVIVadeDlg* g_pMainDlg;
