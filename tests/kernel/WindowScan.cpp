// The production window's first scan, offscreen, on whatever platform the
// process gets (the host backend in a kernel-rig guest, a bench with
// KRV_BENCH): waits until the results table shows the given number of
// drives, or 90 s, then prints every filled row (each cell's text and
// background colour) and exits 0 when the count was reached, 1 when not.
// A kernel scenario runs it at both ends of a twin comparison.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>
#include <QElapsedTimer>

#include "app/MainDlgProfile.h"
#include "app/ProgramMain.h"
#include "app/ResultColumns.h"
#include "app/VIVadeDlg.h"
#include "app/settings/IniProfile.h"
#include "controls/ListCtrlEx.h"
#include "platform/Platform.h"
#include "ui/FilePickers.h"
#include "ui/MessageBoxPresenter.h"

namespace {

int g_nExpected = 0;

int nFilledRows(CListCtrlEx& list)
{
    int n = 0;
    for (int row = 0; row < list.GetItemCount(); ++row)
        n += !list.GetItemText(row, RESULT_COL_VID).empty();
    return n;
}

int nScanWindow(const ProgramInfo& info, int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int nQtArgc = 1;
    QApplication application(nQtArgc, argv);
    (void)argc;
    // Nobody answers a box here: each gets its unattended answer.
    krv::ui::MessageBoxPresenter messages(krv::ui::Presentation::Scripted);
    messages.install(krv::Platform::current());
    krv::ui::FilePickers pickers(krv::ui::Presentation::Scripted);
    int nExit = 1;
    {
        CVIVadeDlg dlg;
        g_pMainDlg = &dlg;
        dlg.vSetProgramName(info.pszName);
        dlg.vSetDlgProfile(MainDlgProfileProduction());
        dlg.vSetPresenters(&messages, &pickers);
        dlg.vSetEndProcess([](int) {});
        dlg.OnInitDialog();
        CListCtrlEx& list = *dlg.m_ListMainResult;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 90000 && (dlg.m_Scan.bScanActive() || nFilledRows(list) < g_nExpected))
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        nExit = nFilledRows(list) == g_nExpected ? 0 : 1;
        for (int row = 0; row < list.GetItemCount(); ++row) {
            if (list.GetItemText(row, RESULT_COL_VID).empty())
                continue;
            std::string strLine;
            for (int col = 0; col < list.GetColumnCount(); ++col) {
                char szBack[16];
                std::snprintf(szBack, sizeof szBack, "%06X", static_cast<unsigned>(list.OnCustomDraw(row, col).clrTextBk));
                strLine += (col ? " | " : "") + list.GetItemText(row, col) + " #" + szBack;
            }
            std::printf("table: %s\n", strLine.c_str());
        }
        std::fflush(stdout);
        g_pMainDlg = nullptr;
    }
    messages.uninstall();
    return nExit;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DRIVES\n", argv[0]);
        return 2;
    }
    g_nExpected = std::atoi(argv[1]);
    char* programArgv[] = {argv[0], nullptr};
    return nRunProgram({"KRV857xVIVade", "1.0.5.4", &IniProfileProduction(), &nScanWindow}, 1, programArgv);
}
