#pragma once
// The one call through which the application object runs the main window:
// the window is made, shown until it ends and gone when this returns, so the
// application needs nothing of the window's own declarations.
#include <string>

struct MainDlgProfile;

namespace krv::ui {
class FilePickers;
class MessageBoxPresenter;
}  // namespace krv::ui

// Runs the main window modally with the program's name, its profile, the
// presenters of its messages and file pickers and the command line as the
// window reads it; the exit code the window ended with. The process's stop
// signals are heard as the window's Exit while it runs.
int nDoModalVIVadeDlg(const std::string& strProgramName, const MainDlgProfile& profile,
                      krv::ui::MessageBoxPresenter& messages, krv::ui::FilePickers& pickers,
                      const std::string& strCmdLine);
