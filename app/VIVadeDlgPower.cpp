// The power scheme: start-up keeps the active scheme and switches to high
// performance for the PCIe work; the exit path switches back. Both only when
// the settings ask for the PCIe scan. powercfg's output is read directly (no
// capture file that a crashed run could leave stale), and only a text of a
// scheme identifier's form is ever handed back to powercfg.
#include "app/PowerSchemeText.h"
#include "app/VIVadeDlg.h"
#include "app/settings/Ini.h"
#include "device/DebugLog.h"
#include "platform/LastError.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"

namespace {

// powercfg answers at once; this bounds a machine where it hangs.
constexpr uint64_t kPowercfgTimeoutMs = 10'000;

}  // namespace

void CVIVadeDlg::vGetWinPwrMode(std::string& strScheme)
{
    if (pIni.m_pINI.PCIE_Scan == 0)
        return;
    const krv::ConsoleResult result =
        krv::Platform::current().consolePrograms().run({"powercfg", {"/getactivescheme"}, "", kPowercfgTimeoutMs});
    if (!result.started || !result.finished) {
        // A system without powercfg (Linux has no power schemes) has nothing
        // to keep or switch: that is no failure, and an error line would
        // stand in every run's trace.
        if (!result.started && krv::lastError() == krv::winerr::kFileNotFound)
            vDEBUG_MSG_printf("%s:%d: no powercfg on this system: the power scheme is left as it is",
                              "CVIVadeDlg::vGetWinPwrMode", __LINE__);
        else
            vDEBUG_ERR_printf("%s:%d: powercfg /getactivescheme did not run , dwErrorCode %d",
                              "CVIVadeDlg::vGetWinPwrMode", __LINE__, static_cast<int>(krv::lastError()));
        strScheme.clear();
        return;
    }
    strScheme = strPowerSchemeFromOutput(result.output);
    vDEBUG_MSG_printf("%s:%d: active power scheme [%s]", "CVIVadeDlg::vGetWinPwrMode", __LINE__, strScheme.c_str());
}

void CVIVadeDlg::vSetWinPwrMode(const std::string& strScheme)
{
    if (pIni.m_pINI.PCIE_Scan == 0)
        return;
    if (!krv::isPowerSchemeGuid(strScheme)) {
        // What powercfg gave at start-up was no scheme; nothing to switch
        // to. None at all: start-up found no powercfg and said so.
        if (!strScheme.empty())
            vDEBUG_ERR_printf("%s:%d: not a power scheme [%s]; left as it is", "CVIVadeDlg::vSetWinPwrMode", __LINE__,
                              strScheme.c_str());
        return;
    }
    const krv::ConsoleResult result =
        krv::Platform::current().consolePrograms().run({"powercfg", {"/setactive", strScheme}, "", kPowercfgTimeoutMs});
    if (!result.started && krv::lastError() == krv::winerr::kFileNotFound)
        vDEBUG_MSG_printf("%s:%d: no powercfg on this system: the power scheme is left as it is",
                          "CVIVadeDlg::vSetWinPwrMode", __LINE__);
    else if (!result.started || !result.finished || result.exitCode != 0)
        vDEBUG_ERR_printf("%s:%d: powercfg /setactive %s failed: %u %s , dwErrorCode %d", "CVIVadeDlg::vSetWinPwrMode",
                          __LINE__, strScheme.c_str(), result.exitCode, result.output.c_str(),
                          static_cast<int>(krv::lastError()));
}
