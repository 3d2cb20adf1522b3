// The "/PCIE" report: each PCIe target's address and serial number, written
// into the current folder.
#include <algorithm>
#include <iterator>
#include <vector>

#include "app/CmdLineReport.h"
#include "app/VIVadeDlg.h"
#include "device/Krv857xPcieCtrl.h"

// Builds one report entry per PCIe target, in the controller's target order, and returns whatever
// bCmdWriteReportFile gives for writing them with the device list.
bool CVIVadeDlg::vCmdWritePcieInfo()
{
    std::vector<CmdReportPcieTarget> targets;
    // With no targets the loop does not run, and the report is written from the device list alone.
    for (uint8_t t = 0; t < g_PcieCtrl.ucTargetCount(); ++t) {
        CmdReportPcieTarget target;
        const PcieTargetAddress& at = g_PcieCtrl.targetAddress(t);
        target.ucBus = at.ucBus;
        target.ucDevice = at.ucDevice;
        target.ucFunction = at.ucFunction;
        // Copies the whole serial array, so target.ucSerial must hold at least as many bytes as
        // m_ucSerialNumber.
        std::copy(std::begin(g_PcieCtrl.targetInfo(t).m_ucSerialNumber),
                  std::end(g_PcieCtrl.targetInfo(t).m_ucSerialNumber), target.ucSerial);
        targets.push_back(target);
    }
    return bCmdWriteReportFile("", CMD_REPORT_PCIE_INFO_FILE, strCmdPcieInfoText(m_DevList, targets));
}
