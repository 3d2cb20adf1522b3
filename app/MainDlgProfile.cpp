/*
 * Holds the production tool's command-line option table, the one profile built from it, and the
 * two lookups every profile answers. Fields the production initializer leaves out keep the
 * header's defaults, such as timer ids 3, 4 and 5 with no idle timer, and a null PD-type rule.
 */
#include "app/MainDlgProfile.h"

#include "app/CmdLineJobs.h"
#include "app/ProgramTitle.h"
#include "app/dialogs/PCIEUSBConfigDlg.h"

namespace {

// In the order they are tested; each option's index is its job.
constexpr CmdLineOptionEntry kProductionOptions[] = {
    {"/?", 2, CMD_JOB_USAGE, CMD_JOB_USAGE},
    {"/C:", 15, CMD_JOB_CHECK_FW, CMD_JOB_CHECK_FW},
    {"/S", 2, CMD_JOB_START, CMD_JOB_START},
    {"/PC", 3, CMD_JOB_POWER_CONFIG, CMD_JOB_POWER_CONFIG},
    {"/O4", 3, CMD_JOB_U4_DATA, CMD_JOB_U4_DATA},
    {"/SPD", 4, CMD_JOB_SPEED, CMD_JOB_SPEED},
    {"/V", 2, CMD_JOB_VERSION, CMD_JOB_VERSION},
    {"/O", 2, CMD_JOB_DEVICE_INFO, CMD_JOB_DEVICE_INFO},
    {"/PCIE", 5, CMD_JOB_PCIE_INFO, CMD_JOB_PCIE_INFO},
    {"/RST", 4, CMD_JOB_CPU_RESET, CMD_JOB_CPU_RESET},
    {"/CC", 3, CMD_JOB_CC, CMD_JOB_CC},
};

}  // namespace

// Returns the first entry with that command index in table order, or null when none has it.
const CmdLineOptionEntry* MainDlgProfile::pFindCmdIndex(int32_t iCmdIndex) const
{
    for (const CmdLineOptionEntry& entry : options)
        if (entry.iCmdIndex == iCmdIndex)
            return &entry;
    return nullptr;
}

uint8_t MainDlgProfile::ucResultColumn(uint8_t ucColumn) const
{
    // With the production tool's empty map, every column maps to itself; a column past the end of
    // a shorter map also stays as given.
    return ucColumn < resultColumnMap.size() ? resultColumnMap[ucColumn] : ucColumn;
}

const MainDlgProfile& MainDlgProfileProduction()
{
    // Built once on the first call; every caller gets the same object.
    static const MainDlgProfile kProduction{
        VIVADE_TITLE_TEXT,
        kProductionOptions,
        /*bUnknownOptionExits=*/true,
        /*bNoDeviceExitsAtOnce=*/false,
        /*bAutoStart=*/true,
        /*bPowerScheme=*/true,
        /*bLimitationTable=*/true,
        /*bReloadAvailabilityCheck=*/false,
        /*bSerialAtLeast12=*/true,
        /*bAskDefaultVendorID=*/true,
        /*bFWFileFromDevice=*/true,
        /*bWaitingResetReload=*/false,
        /*nFWNameTail=*/0,
        ProductionMainResultPlaces(),
        /*nTitledResultColumns=*/15,
        /*resultColumnMap=*/{},
        /*bOptionDialogs=*/false,
        /*bU4MoreConfigLinkOnly=*/false,
        PCIEUSBConfigLPIfIdleItems(),
        /*bOptionBlockImages=*/true,
        /*toolDlgs=*/{},
    };
    return kProduction;
}
