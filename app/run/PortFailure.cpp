// The line a port's failed step leaves in the trace. It goes out at the
// error level, which reaches the system journal at every debug level: the
// operator of a window started from the desktop finds there which port
// failed, in which step, and why.
#include <string>

#include "app/run/PortWork.h"
#include "device/DebugLog.h"

void CPortWork::vTraceFail(const std::string& strStep, const std::string& strWhy)
{
    if (m_bFailTraced)
        return;
    m_bFailTraced = true;
    std::string strText = strWhy;
    if (!m_strWhy.empty())
        strText += strText.empty() ? m_strWhy : ": " + m_strWhy;
    // A helper that found no words for it has its own error line above.
    if (strText.empty())
        strText = "the error lines before this one say why";
    vDEBUG_ERR_printf("%s:%d: Port %d: %s FAIL: %s", "CVIVadeDlg::ChildThreadFun", __LINE__, ucRow(), strStep.c_str(),
                      strText.c_str());
}
