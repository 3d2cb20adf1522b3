/*
 * Describes the variant's settings file as an ordered table of section, key, blank and comment
 * lines, and hands out one profile built from it. A store writes the lines in this order, and the
 * number of counted lines is checked at compile time against the 101 the profile declares. The
 * profile and a line index over the same table are function-local statics, built on the first
 * call.
 */
#include "variant/ShowStatusIniProfile.h"

#include "app/settings/IniKeys.h"

namespace {

using namespace IniKeys;

// The variant's file: no start-up and relink keys in [usb_func], the device
// options in a section of their own, and the USB4 fields the production file
// leaves keyless.
constexpr IniLayoutLine kVariantLayout[] = {
    Section("[ini_version]", false), Key(kVersion),
    Section("[usb_func]", false), Key(kFormatEnable), Key(kFormatDriveType), Key(kPartitionDriveType),
    Key(kDriveLabelName), Key(kWrTestEnable), Key(kWrTestBinaryName), Key(kWrTestCount), Key(kAutoMp),
    Key(kAutoMpDevNum), Key(kPreloadEnable), Key(kPreloadFolderPath), Key(kCheckUSBStatusEnable),
    Key(kCheckUSBStatus), Key(kCheckSerialNumber), Key(kAutoSafeRemove), Key(kScanBarCode),
    Key(kRemoveAfterFinish), Key(kSpeedTestEnable), Key(kScanHDDSN), Key(kCheckConfig), Key(kSNEditType),
    Key(kComponentIDEditType), Key(kCmdLineTimeOut), Blank(),
    Section("[Speed_Test]"), Key(kReadSpeed), Key(kWriteSpeed), Key(kSpeedTestFileSize), Blank(),
    Section("[usb_fw]"), Key(kFwEnable), Key(kFwBinaryName), Key(kFwReload), Key(kRescanAfterRelink),
    Key(kExtFwEnable), Key(kPdFwEnable), Key(kMcuFwEnable), Key(kPdBinaryName), Key(kMcuBinaryName), Blank(),
    Section("[usb_config]"), Key(kConfigFormat), Key(kVendorId), Key(kProductId), Key(kDeviceRevision),
    Key(kManufacturerString), Key(kProductString), Key(kManufacturerStringT10), Key(kProductStringT10),
    Key(kSNNumbers), Key(kSerialNumber), Key(kSerialNumberIncrease), Key(kSerialNumberIncreaseHex),
    Key(kSerialNumberIncreaseDec), Key(kSNFixLength), Key(kSNRemainValueEnable), Key(kSNRemainValueLength),
    Key(kStandbyTimer), Key(kHddStandby), Key(kImage0), Key(kImage1), Key(kCrc32), Blank(),
    Section("[PCIE_USB_Config]"), Key(kUSBRemovableEnable), Key(kEupEnable), Key(kTwoLedsEnable),
    Key(kWTGEnable), Key(kU1U2Enable), Key(kLowPowerModeEnable), Key(k2TBEnable), Key(kSlowEnumerationEnable),
    Key(kLPIfIdle), Key(kLPIfU3), Key(kPCIEASPM), Key(kPCIESpeed), Key(kPCIELane), Blank(),
    Section("[USB4_Config]"), Key(kUSB4VendorName), Key(kUSB4ModelName), Key(kUSB4ComponentID),
    Key(kUSB4VendorID), Key(kUSB4ProductID), Key(kUSB4TestID), Key(kUSB4BcdProductFWRevision),
    Key(kUSB4ProductHWRevision), Key(kUSB4MinorFWVersion), Key(kUSB4TBT3VendorID), Key(kUSB4TBT3ModelID),
    Key(kUSB4TBT3ModelRevision), Key(kUSB4U4Mode), Key(kUSB4_20G), Key(kUSB4_X2), Key(kUSB4_CLx), Blank(),
    Section("[PCIE]"), Key(kPCIEScan), Key(kPCIEVendorID), Key(kPCIEDeviceID), Key(kPCIESSDRelinkTime), Blank(),
    Section("[usb_mode]"), Key(kCdRomMode), Blank(),
    Section("[Target_Chip]"), Comment(kTargetChipComment), Key(kTargetChip),
};

// A file the store writes is exactly as long as the load allows.
static_assert(nCountedLines(kVariantLayout) == 101);

}  // namespace

const IniProfile& IniProfileVariant()
{
    // Declared first so the index exists before the profile that keeps its address; both live
    // until the program ends, and their first-call initialization is thread-safe under C++11.
    static const IniLineIndex kIndex(kVariantLayout);
    // The 101 here must stay equal to the static_assert's count; adding or removing a counted line
    // in the layout means changing both.
    static const IniProfile kVariant{"KRV857xShowStatus", 1007, 101, false, kVariantLayout, "8574", &kIndex};
    // Every call returns the same object, so callers may keep the reference.
    return kVariant;
}
