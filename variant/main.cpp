// Entry point of the variant build.
#include "app/ProgramMain.h"
#include "app/VIVadeApp.h"
#include "variant/ShowStatusIniProfile.h"
#include "variant/ShowStatusProfile.h"

int main(int argc, char** argv)
{
    // The program name matches the settings profile's; nRunProgram's result becomes the process
    // exit status.
    return nRunProgram(
        {"KRV857xShowStatus", "1.0.2.1", &IniProfileVariant(), &nRunVIVadeMainWindow, &MainDlgProfileShowStatus()},
        argc, argv);
}
