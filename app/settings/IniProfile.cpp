/*
 * Defines the production program's settings layout and the lookup that maps a line's text to its
 * layout entry. The layout array lists every line in store order. IniLineIndex hashes each key
 * name, section name and comment text once. IniProfile::pFindLine uses that index when the profile
 * has one and otherwise walks the layout. IniProfileProduction ties the layout, its index, the
 * version and the line-count limit into one profile that is built on first use.
 */
#include "app/settings/IniProfile.h"

#include "app/settings/IniKeys.h"

namespace {

using namespace IniKeys;

// "[ini_version]" and "[usb_func]" are the two sections the loader neither
// counts nor needs; the other section lines and the comment count.
constexpr IniLayoutLine kProductionLayout[] = {
    Section("[ini_version]", false), Key(kVersion),
    Section("[usb_func]", false), Key(kFormatEnable), Key(kFormatDriveType), Key(kPartitionDriveType),
    Key(kDriveLabelName), Key(kWrTestEnable), Key(kWrTestBinaryName), Key(kWrTestCount), Key(kAutoMp),
    Key(kAutoMpDevNum), Key(kPreloadEnable), Key(kPreloadFolderPath), Key(kCheckUSBStatusEnable),
    Key(kCheckUSBStatus), Key(kCheckSerialNumber), Key(kAutoSafeRemove), Key(kScanBarCode),
    Key(kRemoveAfterFinish), Key(kSpeedTestEnable), Key(kScanHDDSN), Key(kCheckConfig), Key(kSNEditType),
    Key(kComponentIDEditType), Key(kCmdLineTimeOut), Key(kBcdSync), Key(kReloadWaiting),
    Key(kCmdLineNoDevRetryMax), Key(kCmdLineNoDevDelayms), Blank(),
    Section("[Speed_Test]"), Key(kReadSpeed), Key(kWriteSpeed), Key(kSpeedTestFileSize), Blank(),
    Section("[usb_fw]"), Key(kFwEnable), Key(kFwBinaryName), Key(kFwReload), Key(kRescanAfterRelink),
    Key(kExtFwEnable), Key(kPdFwEnable), Key(kMcuFwEnable), Key(kPdBinaryName), Key(kMcuBinaryName), Blank(),
    Section("[usb_config]"), Key(kConfigFormat), Key(kVendorId), Key(kProductId), Key(kDeviceRevision),
    Key(kManufacturerString), Key(kProductString), Key(kManufacturerStringT10), Key(kProductStringT10),
    Key(kSNNumbers), Key(kSerialNumber), Key(kSerialNumberIncrease), Key(kSerialNumberIncreaseHex),
    Key(kSerialNumberIncreaseDec), Key(kSNFixLength), Key(kSNRemainValueEnable), Key(kSNRemainValueLength),
    Key(kStandbyTimer), Key(kHddStandby), Key(kImage0), Key(kImage1), Key(kCrc32), Blank(),
    Section("[USB4_Config]"), Key(kUSB4VendorName), Key(kUSB4ModelName), Key(kUSB4VendorID),
    Key(kUSB4ProductID), Key(kUSB4TestID), Key(kUSB4BcdProductFWRevision), Key(kUSB4ProductHWRevision),
    Key(kUSB4TBT3VendorID), Key(kUSB4TBT3ModelID), Key(kUSB4TBT3ModelRevision), Key(kUSB4U4Mode), Blank(),
    Section("[PCIE]"), Key(kPCIEScan), Key(kPCIEVendorID), Key(kPCIEDeviceID), Key(kPCIESSDRelinkTime), Blank(),
    Section("[usb_mode]"), Key(kCdRomMode), Blank(),
    Section("[Target_Chip]"), Comment(kTargetChipComment), Key(kTargetChip),
};

// A file the store writes is exactly as long as the load allows.
static_assert(nCountedLines(kProductionLayout) == 86);

// Keys are named by their key name and sections and comments by their text. Blank lines yield
// null, so they are never indexed or matched.
const char* pszNameOf(const IniLayoutLine& line)
{
    return line.eKind == EIniLineKind::eKey ? line.pKey->pszName : line.pszText;
}

}  // namespace

// emplace leaves an existing entry in place, so if two lines had the same text the first one in
// the layout wins, the same as the linear walk in pFindLine. The map keys view the layout's own
// strings, so those strings must outlive the index.
IniLineIndex::IniLineIndex(std::span<const IniLayoutLine> layout)
{
    for (const auto& line : layout)
        if (const char* pszName = pszNameOf(line))
            m_lines.emplace(pszName, &line);
}

const IniLayoutLine* IniLineIndex::pFind(std::string_view strText) const
{
    const auto it = m_lines.find(strText);
    return it == m_lines.end() ? nullptr : it->second;
}

const IniLayoutLine* IniProfile::pFindLine(std::string_view strText) const
{
    // The indexed lookup and the walk give the same answer; the walk only serves a profile built
    // without an index.
    if (pLineIndex)
        return pLineIndex->pFind(strText);
    for (const auto& line : layout) {
        const char* pszName = pszNameOf(line);
        if (pszName && strText == pszName)
            return &line;
    }
    return nullptr;
}

const IniProfile& IniProfileProduction()
{
    // The index is declared before the profile so it exists when the profile takes its address.
    // Both are function-local statics, built once on the first call.
    static const IniLineIndex kIndex(kProductionLayout);
    // This 86 must match the static_assert on kProductionLayout above, which checks the layout but
    // not this number.
    static const IniProfile kProduction{"KRV857xVIVade", 1009, 86, true, kProductionLayout, "8573", &kIndex};
    return kProduction;
}
