// The results table: one row per port slot, the link and identity of the
// drive found there, and one cell per production step that turns green for
// PASS and red for FAIL. Every cell goes through vUpdateMainResultItemTable,
// which picks its colours; the scan and the port workers call it from their
// threads, and the cell's colours and text change together on the GUI thread.
#include <cctype>

#include "app/GUIText.h"
#include "app/LinkNames.h"
#include "app/ResultCells.h"
#include "app/ResultColumns.h"
#include "app/Sprintf127.h"
#include "app/VIVadeDlg.h"
#include "controls/ListCtrlEx.h"
#include "controls/TextProgressCtrl.h"
#include "device/DebugLog.h"
#include "device/USBUtility.h"

namespace {

// Columns the clear empties, in the order it empties them.
constexpr uint8_t kIdentityColumns[] = {RESULT_COL_STATUS, RESULT_COL_VID, RESULT_COL_PID, RESULT_COL_SN,
                                        RESULT_COL_FW,     RESULT_COL_CAPACITY, RESULT_COL_CC, RESULT_COL_U4_MODE,
                                        RESULT_COL_PD};
constexpr uint8_t kStepColumns[] = {RESULT_COL_UPDATE, RESULT_COL_RELINK, RESULT_COL_PARTITION, RESULT_COL_RW_TEST,
                                    RESULT_COL_PRELOAD};

}  // namespace

void CVIVadeDlg::vInitResultTableColumns()
{
    vOnGui([this] {
        m_ListMainResult->SetExtendedStyle(m_ListMainResult->GetExtendedStyle() | CListCtrlEx::kExGridLines |
                                           CListCtrlEx::kExFullRowSelect | CListCtrlEx::kExFlatScrollBars);
        if (m_ListMainResult->GetColumnCount() > 0)
            return;  // the columns are made once
        // A column asked for beyond the last one lands at the end.
        for (int i = 0; i < MainResultColumnCount; ++i) {
            const ListColumnHeader& column = MainResultColumns[i];
            m_ListMainResult->InsertColumn(column.ucIndex, column.strTitle, CListCtrlEx::kFormatCenter, column.ucWidth);
        }
        // Drives of one batch often share a serial's head and differ at its
        // end; a serial too long for the column loses its middle instead.
        const uint8_t ucSerialColumn = m_pProfile->ucResultColumn(RESULT_COL_SN);
        if (ucSerialColumn != RESULT_COLUMN_NONE)
            m_ListMainResult->SetColumnElideMode(ucSerialColumn, Qt::ElideMiddle);
    });
}

void CVIVadeDlg::vSetMainResultItemTable()
{
    vOnGui([this] {
        m_ListMainResult->DeleteAllItems();
        for (int row = 0; row < MAX_DEV_SLOTS; ++row)
            m_ListMainResult->InsertItem(row, vSprintf127("%d", row));
    });
}

void CVIVadeDlg::vUpdateMainResultItemTable(uint8_t ucRow, uint8_t ucLogicalColumn, const std::string& strText,
                                            uint8_t ucMode)
{
    const uint8_t ucColumn = m_pProfile->ucResultColumn(ucLogicalColumn);
    if (ucColumn == RESULT_COLUMN_NONE)
        return;
    const CellColors colors = stCellColors(ucMode, strText);
    const std::string strCell = strText.substr(0, 127);
    vOnGui([&] {
        m_ListMainResult->SetCellColor(ucRow, ucColumn, colors.crBack, colors.crText);
        m_ListMainResult->SetItemText(ucRow, ucColumn, strCell);
    });
}

void CVIVadeDlg::vClearMainResultIdentityTable()
{
    for (uint8_t row = 0; row < MAX_DEV_SLOTS; ++row)
        vClearRowIdentity(row);
}

void CVIVadeDlg::vClearRowIdentity(uint8_t ucRow)
{
    for (uint8_t column : kIdentityColumns)
        vUpdateMainResultItemTable(ucRow, column, "", CELL_MODE_PLAIN);
}

void CVIVadeDlg::vShowDriveGone(uint8_t ucRow, const std::string& strWrittenSerial)
{
    if (ucRow >= MAX_DEV_SLOTS)
        return;
    // No link any more, and no identity the drive no longer shows; the
    // serial number the run gave it names it on its label and in the log.
    vClearRowIdentity(ucRow);
    if (!strWrittenSerial.empty())
        vUpdateMainResultItemTable(ucRow, RESULT_COL_SN, strWrittenSerial, CELL_MODE_PLAIN);
}

void CVIVadeDlg::vClearMainResultSubItemStatusTable()
{
    for (uint8_t row = 0; row < MAX_DEV_SLOTS; ++row)
        for (uint8_t column : kStepColumns)
            vUpdateMainResultItemTable(row, column, "", CELL_MODE_PLAIN);
}

void CVIVadeDlg::vUpdateMainResultSubItemTable(uint8_t ucClear)
{
    static const char* const kWho = "CVIVadeDlg::vUpdateMainResultSubItemTable";
    // The clear empties the identity cells only: the step cells keep the
    // last run's results until the next run starts (its supervisor clears
    // them), so the rescans that follow a run (drives pulled, plugged or
    // parked) never wipe a result the operator has not read yet.
    if (ucClear == 1) {
        vClearMainResultIdentityTable();
        vResetProgress();
    }
    for (uint8_t slot = 0; slot < MAX_DEV_SLOTS; ++slot) {
        DevInfo& dev = m_DevList.Devs[slot];
        if (dev.m_ucPortIndex == DEV_PORT_INDEX_EMPTY)
            continue;
        const uint8_t ucMode = ucRowColorMode(dev.m_strUSBSpeed, dev.m_ucU4Mode);
        vUpdateMainResultItemTable(slot, RESULT_COL_STATUS, dev.m_strUSBSpeed, ucMode);
        vUpdateMainResultItemTable(slot, RESULT_COL_VID, dev.m_strVID, ucMode);
        vUpdateMainResultItemTable(slot, RESULT_COL_PID, dev.m_strPID, ucMode);
        vUpdateMainResultItemTable(slot, RESULT_COL_SN, dev.m_strSerialNumber, ucMode);
        vUpdateMainResultItemTable(slot, RESULT_COL_FW, dev.m_strFWVersion, ucMode);
        vUpdateMainResultItemTable(slot, RESULT_COL_CAPACITY, strCapacityText(dev.m_ullCapacity), CELL_MODE_PLAIN);
        vUpdateMainResultItemTable(slot, RESULT_COL_CC,
                                   dev.m_ucCCOrientation == DEV_CC_ORIENTATION_NONE
                                       ? std::string("X")
                                       : vSprintf127("%x", dev.m_ucCCOrientation),
                                   ucMode);
        if (dev.m_strExtFWVersion != DEV_EXT_FW_VERSION_NONE)
            vUpdateMainResultItemTable(slot, RESULT_COL_PD, dev.m_strExtFWVersion, CELL_MODE_PLAIN);
        const std::string strLinkType = strGetLinkTypeName(dev.m_ucU4Mode);
        if (dev.m_ucU4Mode != 0xFF) {
            vUpdateMainResultItemTable(slot, RESULT_COL_U4_MODE, strLinkType, ucMode);
            vDEBUG_MSG_printf("%s:%d: u4 mode:%d, str:%s", kWho, __LINE__, dev.m_ucU4Mode, strLinkType.c_str());
            if (dev.m_ucU4Mode != 0) {
                const std::string strSpeed = strGetPcieLinkName(dev.m_ucLinkSpeed);
                if (m_pProfile->bLinkNameIntoSpeedText)
                    dev.m_strUSBSpeed = strSpeed;
                vUpdateMainResultItemTable(slot, RESULT_COL_STATUS, strSpeed, ucMode);
                vDEBUG_MSG_printf("%s:%d: u4 spd : %d, s:%s", kWho, __LINE__, dev.m_ucLinkSpeed, strSpeed.c_str());
            }
        }
        vDEBUG_MSG_printf(
            "%s:%d: #port[%d], Status[%s], VID[%s], PID[%s], SN[%s], FW[%s], Capacity[%u], U4 Mode[%s], EXT FW[%s] ",
            kWho, __LINE__, slot, dev.m_strUSBSpeed.c_str(), dev.m_strVID.c_str(), dev.m_strPID.c_str(),
            dev.m_strSerialNumber.c_str(), dev.m_strFWVersion.c_str(), static_cast<uint32_t>(dev.m_ullCapacity >> 20),
            strLinkType.c_str(), dev.m_strExtFWVersion.c_str());
    }
}

void CVIVadeDlg::vUpdateUsbModeColumns(uint8_t ucSlot, const PortRelinkInfo& entry)
{
    if (ucSlot >= MAX_DEV_SLOTS)
        return;
    const uint8_t ucMode = ucRowColorMode(entry.m_strUSBSpeed, entry.m_ucU4Mode);
    vUpdateMainResultItemTable(ucSlot, RESULT_COL_STATUS, entry.m_strUSBSpeed, ucMode);
    vUpdateMainResultItemTable(ucSlot, RESULT_COL_VID, entry.m_strVID, ucMode);
    vUpdateMainResultItemTable(ucSlot, RESULT_COL_PID, entry.m_strPID, ucMode);
    vUpdateMainResultItemTable(ucSlot, RESULT_COL_SN, entry.m_strSerialNumber, ucMode);
    vUpdateMainResultItemTable(ucSlot, RESULT_COL_FW, entry.m_strFWVersion, ucMode);
    if (entry.m_ucU4Mode != 0xFF) {
        vUpdateMainResultItemTable(ucSlot, RESULT_COL_U4_MODE, strGetLinkTypeName(entry.m_ucU4Mode), ucMode);
        if (entry.m_ucU4Mode != 0)
            vUpdateMainResultItemTable(ucSlot, RESULT_COL_STATUS, strGetPcieLinkName(entry.m_ucLinkSpeed), ucMode);
    }
}

void CVIVadeDlg::vResetProgress()
{
    vOnGui([this] {
        vShowRunProgress("0%");
        m_ProgressRun->SetRange(0, 100);
        m_ProgressRun->SetStep(1);
        m_ProgressRun->SetPos(0);
    });
}

void CVIVadeDlg::vShowRunProgress(const std::string& strPercent)
{
    // The ports' mean goes to the "Progress" text; the bar beside it paints
    // its own position, which counts the supervisor's polls while a run is
    // alive.
    vOnGui([&] { setControlText(IDC_EDIT_PROGRESS, strPercent); });
}

void CVIVadeDlg::vResetPortStatusTable()
{
    m_Run.vResetRelinkTable();
}

namespace {

constexpr krv::ui::ColorRef kBarRed = 0x0000FF;
constexpr krv::ui::ColorRef kBarGreen = 0x00FF00;

}  // namespace

void CVIVadeDlg::vShowRunCounts(int32_t iPass, int32_t iFail, int32_t iTotal)
{
    setControlText(IDC_EDIT_PASS_COUNT, std::to_string(iPass));
    setControlText(IDC_EDIT_FAIL_COUNT, std::to_string(iFail));
    setControlText(IDC_EDIT_TOTAL_COUNT, std::to_string(iTotal));
}

void CVIVadeDlg::vSetRunBar(int nPos)
{
    vOnGui([this, nPos] { m_ProgressRun->SetPos(nPos); });
}

void CVIVadeDlg::vStepRunBar()
{
    vOnGui([this] {
        const int nPos = m_ProgressRun->GetPos();
        if (!m_pProfile->bShowStatusTrace)
            vDEBUG_MSG_printf("%s:%d: progress show progress get pos:%d", "CVIVadeDlg::MainThreadFun", __LINE__,
                              nPos);
        m_ProgressRun->SetPos(nPos >= 100 ? 0 : nPos + 1);
    });
}

void CVIVadeDlg::vSetRunBarFailed(bool bFailed)
{
    vOnGui([this, bFailed] { m_ProgressRun->SetBarColor(bFailed ? kBarRed : kBarGreen); });
}

void CVIVadeDlg::vShowRunVerdict(bool bFailed)
{
    vOnGui([this, bFailed] {
        showControl(bFailed ? IDC_PICTURE_FAIL : IDC_PICTURE_PASS, true);
        m_ProgressRun->SetBarColor(bFailed ? kBarRed : kBarGreen);
    });
}

void CVIVadeDlg::vShowRunWarning(const std::string& strText)
{
    // The window shows it beside the table, without a box that would hold
    // the run; a command-line run writes it into the message file.
    vOnGui([this, strText] {
        const std::string strShown = isControlShown(IDC_STATIC_WARNING) ? controlText(IDC_STATIC_WARNING) : "";
        setControlText(IDC_STATIC_WARNING, strShown.empty() ? strText : strShown + "\n" + strText);
        showControl(IDC_STATIC_WARNING, true);
    });
    if (m_iRunMode.load() == 0)
        pUtility.nShowProgramMessage(strText, MSG_TYPE_WARNING, 0, CUSBUtility::EMessageTarget::eMessageFile);
}
