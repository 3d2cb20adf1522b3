#include "app/VIVadeDlgModal.h"

#include "app/VIVadeDlg.h"
#include "platform/linux/StopSignals.h"

int nDoModalVIVadeDlg(const std::string& strProgramName, const MainDlgProfile& profile,
                      krv::ui::MessageBoxPresenter& messages, krv::ui::FilePickers& pickers,
                      const std::string& strCmdLine)
{
    int nExitCode = 0;
    {
        CVIVadeDlg dlg;
        g_pMainDlg = &dlg;
        dlg.vSetProgramName(strProgramName);
        dlg.vSetDlgProfile(profile);
        dlg.vSetPresenters(&messages, &pickers);
        dlg.m_strCmdLine = strCmdLine;
        // SIGTERM, SIGINT and SIGHUP are heard as the window's Exit, on the
        // GUI thread; the signals' thread ends before the window goes.
        // (Through the window's own queue of calls, whose hand-over the
        // thread sanitizer sees, as every worker's call to the window.)
        krv::StopSignals stopSignals(
            [&dlg](int nSignal) { dlg.postToGui([&dlg, nSignal] { dlg.vOnStopSignal(nSignal); }); });
        nExitCode = dlg.DoModal();
    }
    g_pMainDlg = nullptr;
    return nExitCode;
}
