/*
 * Builds the key table shared by both settings layouts: each IniKey constant binds a file key name
 * to one IniRecord field through a member pointer, along with the load and store rules the codec
 * applies to it. The makers U8, I32 and Text each set the member pointer that matches the value
 * kind and leave the other two null, so a reader picks the field by eKind alone. Layouts are
 * arrays of IniLayoutLine built with Section, Key, Blank and Comment. Key keeps the key's address,
 * so layouts point at these constants rather than copying them. nCountedLines lets a layout's
 * counted length be checked at compile time.
 */
#pragma once
// The pieces both programs' settings-file layouts are made of: every key
// either file knows, with its field and its load and store rules, and the
// line makers the layouts are written with. Each program's layout lives
// with its profile; a key is one object whichever layout holds it.
#include <span>

#include "app/settings/IniProfile.h"

namespace IniKeys {

using R = IniRecord;
using L = EIniLoadRule;

// Only the byte member pointer is set and the store rule is fixed at ePlain, so a byte key can
// differ from another only in how it loads.
constexpr IniKey U8(const char* pszName, uint8_t R::*pucField, L eLoad = L::ePlain)
{
    return {pszName, EIniValueKind::eU8, pucField, nullptr, nullptr, eLoad, EIniStoreRule::ePlain};
}
// This is the only maker that accepts a store rule, which is why both keys with a special store,
// the version and SN_Numbers, are I32 keys.
constexpr IniKey I32(const char* pszName, int32_t R::*pnField, L eLoad = L::ePlain,
                     EIniStoreRule eStore = EIniStoreRule::ePlain)
{
    return {pszName, EIniValueKind::eI32, nullptr, pnField, nullptr, eLoad, eStore};
}
// A text key writes into a 255-byte IniText slot, and its load rule is the only thing that can
// vary; kUSB4MinorFWVersion is the one text key that uses it.
constexpr IniKey Text(const char* pszName, IniText R::*pText, L eLoad = L::ePlain)
{
    return {pszName, EIniValueKind::eText, nullptr, nullptr, pText, eLoad, EIniStoreRule::ePlain};
}

// ---- every key either file knows ------------------------------------------

inline constexpr IniKey kVersion = I32("version", &R::version, L::eVersion, EIniStoreRule::eProfileVersion);

// Most keys take the defaults: a plain number or copy on load and the field's own value on store.
// The keys that pass a rule are the ones the loader treats specially.
inline constexpr IniKey kFormatEnable = U8("format_enable", &R::format_enable);
inline constexpr IniKey kFormatDriveType = U8("format_drive_type", &R::format_drive_type);
inline constexpr IniKey kPartitionDriveType = U8("partition_drive_type", &R::partition_drive_type);
inline constexpr IniKey kDriveLabelName = Text("drive_label_name", &R::drive_label_name);
inline constexpr IniKey kWrTestEnable = U8("wr_test_enable", &R::wr_test_enable);
inline constexpr IniKey kWrTestBinaryName = Text("wr_test_binary_name", &R::wr_test_binary_name);
inline constexpr IniKey kWrTestCount = U8("wr_test_count", &R::wr_test_count);
inline constexpr IniKey kAutoMp = U8("auto_mp", &R::auto_mp);
inline constexpr IniKey kAutoMpDevNum = U8("auto_mp_DevNum", &R::auto_mp_DevNum);
inline constexpr IniKey kPreloadEnable = U8("preload_enable", &R::preload_enable);
inline constexpr IniKey kPreloadFolderPath = Text("preload_folder_path", &R::preload_folder_path);
inline constexpr IniKey kCheckUSBStatusEnable = U8("Check_USBStatus_enable", &R::Check_USBStatus_enable);
inline constexpr IniKey kCheckUSBStatus = U8("Check_USBStatus", &R::Check_USBStatus);
inline constexpr IniKey kCheckSerialNumber = U8("Check_SerialNumber", &R::Check_SerialNumber);
inline constexpr IniKey kAutoSafeRemove = U8("Auto_Safe_Remove", &R::Auto_Safe_Remove);
inline constexpr IniKey kScanBarCode = U8("Scan_BarCode", &R::Scan_BarCode);
// The field sits among the [usb_fw] fields of IniRecord, but the production layout places this key
// under [usb_func]. A key's section comes from the layout, not from where its field sits in the
// record.
inline constexpr IniKey kRemoveAfterFinish = I32("uiRemove_after_finish", &R::uiRemove_after_finish);
inline constexpr IniKey kSpeedTestEnable = U8("Speed_test_enable", &R::Speed_test_enable);
inline constexpr IniKey kScanHDDSN = U8("Scan_HDDSN", &R::Scan_HDDSN);
inline constexpr IniKey kCheckConfig = U8("check_config", &R::check_config);
inline constexpr IniKey kSNEditType = U8("SN_EditType", &R::SN_EditType);
// The load sets the field to 5 whatever number the file holds, so editing this line in the file
// never changes the record.
inline constexpr IniKey kComponentIDEditType = I32("USB4_ComponentID_EditType", &R::USB4_ComponentID_EditType, L::eAlways5);
inline constexpr IniKey kCmdLineTimeOut = I32("CmdLineTimeOut", &R::CmdLineTimeOut);
inline constexpr IniKey kBcdSync = U8("USB4_BcdSync", &R::USB4_BcdSync);
inline constexpr IniKey kReloadWaiting = I32("Reload_Waiting", &R::Reload_Waiting);
inline constexpr IniKey kCmdLineNoDevRetryMax = I32("CmdLineNoDevRetryMax", &R::CmdLineNoDevRetryMax);
inline constexpr IniKey kCmdLineNoDevDelayms = I32("CmdLineNoDevDelayms", &R::CmdLineNoDevDelayms);

inline constexpr IniKey kReadSpeed = Text("read_speed", &R::read_speed);
inline constexpr IniKey kWriteSpeed = Text("write_speed", &R::write_speed);
inline constexpr IniKey kSpeedTestFileSize = Text("speed_test_file_size", &R::speed_test_file_size);

inline constexpr IniKey kFwEnable = U8("fw_enable", &R::fw_enable);
inline constexpr IniKey kFwBinaryName = Text("fw_binary_name", &R::fw_binary_name);
// The eFwReload rule looks at fw_enable as set earlier in the same file, so a layout must put
// kFwEnable before this key. The production layout lists them in that order under [usb_fw].
inline constexpr IniKey kFwReload = U8("fw_reload", &R::fw_reload, L::eFwReload);
inline constexpr IniKey kRescanAfterRelink = I32("rescan_after_relink", &R::rescan_after_relink);
inline constexpr IniKey kExtFwEnable = I32("ext_fw_enable", &R::ext_fw_enable);
inline constexpr IniKey kPdFwEnable = I32("pd_fw_enable", &R::pd_fw_enable);
inline constexpr IniKey kMcuFwEnable = I32("mcu_fw_enable", &R::mcu_fw_enable);
inline constexpr IniKey kPdBinaryName = Text("pd_binary_name", &R::pd_binary_name);
inline constexpr IniKey kMcuBinaryName = Text("mcu_binary_name", &R::mcu_binary_name);

inline constexpr IniKey kConfigFormat = U8("config_format", &R::config_format);
inline constexpr IniKey kVendorId = Text("vendor_id", &R::vendor_id);
inline constexpr IniKey kProductId = Text("product_id", &R::product_id);
inline constexpr IniKey kDeviceRevision = Text("device_revision", &R::device_revision);
inline constexpr IniKey kManufacturerString = Text("manufacturer_string", &R::manufacturer_string);
inline constexpr IniKey kProductString = Text("product_string", &R::product_string);
inline constexpr IniKey kManufacturerStringT10 = Text("manufacturer_string_T10", &R::manufacturer_string_T10);
inline constexpr IniKey kProductStringT10 = Text("product_string_T10", &R::product_string_T10);
// The file's number is loaded, but 12 is always stored: a record holding 8 is written as
// SN_Numbers=12 and reads back as 12.
inline constexpr IniKey kSNNumbers = I32("SN_Numbers", &R::SN_Numbers, L::ePlain, EIniStoreRule::eAlways12);
inline constexpr IniKey kSerialNumber = Text("serial_number", &R::serial_number);
inline constexpr IniKey kSerialNumberIncrease = U8("serial_number_increase", &R::serial_number_increase);
inline constexpr IniKey kSerialNumberIncreaseHex = I32("serial_number_increase_HEX", &R::serial_number_increase_HEX);
inline constexpr IniKey kSerialNumberIncreaseDec = I32("serial_number_increase_DEC", &R::serial_number_increase_DEC);
// eFixLength keeps 0 and 12 through 20 and turns anything else into 0. For example, 11 or 21
// becomes 0, while 16 stays 16.
inline constexpr IniKey kSNFixLength = I32("SN_fix_length", &R::SN_fix_length, L::eFixLength);
inline constexpr IniKey kSNRemainValueEnable = I32("SN_remain_value_enable", &R::SN_remain_value_enable);
// A value above 20, compared unsigned, becomes 20. So 25 gives 20, and -1, seen as a huge unsigned
// number, also gives 20.
inline constexpr IniKey kSNRemainValueLength = I32("SN_remain_value_length", &R::SN_remain_value_length, L::eAtMost20);
inline constexpr IniKey kStandbyTimer = U8("standby_timer", &R::standby_timer);
// hdd_standby, image1 and crc32 load as 0 and image0 loads as 1 whatever the value, so for these
// four only the line's presence matters.
inline constexpr IniKey kHddStandby = U8("hdd_standby", &R::hdd_standby, L::eAlways0);
inline constexpr IniKey kImage0 = U8("image0", &R::image0, L::eAlways1);
inline constexpr IniKey kImage1 = U8("image1", &R::image1, L::eAlways0);
inline constexpr IniKey kCrc32 = U8("crc32", &R::crc32, L::eAlways0);

// The thirteen byte keys from here through kPCIELane are not listed in the production layout, and
// neither are kUSB4ComponentID, kUSB4MinorFWVersion, kUSB4_20G, kUSB4_X2 and kUSB4_CLx. A
// production load therefore never fills those fields from the file.
inline constexpr IniKey kUSBRemovableEnable = U8("USBRemovable_enable", &R::USBRemovable_enable);
inline constexpr IniKey kEupEnable = U8("eup_enable", &R::eup_enable);
inline constexpr IniKey kTwoLedsEnable = U8("two_leds_enable", &R::two_leds_enable);
inline constexpr IniKey kWTGEnable = U8("WTG_enable", &R::WTG_enable);
inline constexpr IniKey kU1U2Enable = U8("U1U2_enable", &R::U1U2_enable);
inline constexpr IniKey kLowPowerModeEnable = U8("low_power_mode_enable", &R::low_power_mode_enable);
// The file name starts with a digit, which a C++ member name cannot, so the field is named
// _2TB_enable.
inline constexpr IniKey k2TBEnable = U8("2TB_enable", &R::_2TB_enable);
inline constexpr IniKey kSlowEnumerationEnable = U8("slow_enumeration_enable", &R::slow_enumeration_enable);
inline constexpr IniKey kLPIfIdle = U8("LPIfIdle", &R::LPIfIdle);
inline constexpr IniKey kLPIfU3 = U8("LPIfU3", &R::LPIfU3);
inline constexpr IniKey kPCIEASPM = U8("PCIEASPM", &R::PCIEASPM);
inline constexpr IniKey kPCIESpeed = U8("PCIESpeed", &R::PCIESpeed);
inline constexpr IniKey kPCIELane = U8("PCIELane", &R::PCIELane);

inline constexpr IniKey kUSB4VendorName = Text("USB4_VendorName", &R::USB4_VendorName);
inline constexpr IniKey kUSB4ModelName = Text("USB4_ModelName", &R::USB4_ModelName);
inline constexpr IniKey kUSB4ComponentID = Text("USB4_ComponentID", &R::USB4_ComponentID);
inline constexpr IniKey kUSB4VendorID = Text("USB4_VendorID", &R::USB4_VendorID);
inline constexpr IniKey kUSB4ProductID = Text("USB4_ProductID", &R::USB4_ProductID);
inline constexpr IniKey kUSB4TestID = Text("USB4_TestID", &R::USB4_TestID);
inline constexpr IniKey kUSB4BcdProductFWRevision = Text("USB4_BcdProductFWRevision", &R::USB4_BcdProductFWRevision);
inline constexpr IniKey kUSB4ProductHWRevision = Text("USB4_ProductHWRevision", &R::USB4_ProductHWRevision);
inline constexpr IniKey kUSB4MinorFWVersion = Text("USB4_MinorFWVersion", &R::USB4_MinorFWVersion, L::eMinorFWVersion);
inline constexpr IniKey kUSB4TBT3VendorID = Text("USB4_TBT3VendorID", &R::USB4_TBT3VendorID);
inline constexpr IniKey kUSB4TBT3ModelID = Text("USB4_TBT3ModelID", &R::USB4_TBT3ModelID);
inline constexpr IniKey kUSB4TBT3ModelRevision = Text("USB4_TBT3ModelRevision", &R::USB4_TBT3ModelRevision);
// U4Mode and CLx are clamped above 3 as unsigned, so 7 and -2 both load as 3. The 20G and X2 keys
// below turn anything but 0 or 1 into 1, so 2 loads as 1.
inline constexpr IniKey kUSB4U4Mode = I32("USB4_U4Mode", &R::USB4_U4Mode, L::eAtMost3);
inline constexpr IniKey kUSB4_20G = I32("USB4_20G", &R::USB4_20G, L::eZeroOrOne);
inline constexpr IniKey kUSB4_X2 = I32("USB4_X2", &R::USB4_X2, L::eZeroOrOne);
inline constexpr IniKey kUSB4_CLx = I32("USB4_CLx", &R::USB4_CLx, L::eAtMost3);

// ePcieScan keeps 0, 1 and 2 and turns any other value, such as 3 or -1, into 1.
inline constexpr IniKey kPCIEScan = I32("PCIE_Scan", &R::PCIE_Scan, L::ePcieScan);
inline constexpr IniKey kPCIEVendorID = Text("PCIE_VendorID", &R::PCIE_VendorID);
inline constexpr IniKey kPCIEDeviceID = Text("PCIE_DeviceID", &R::PCIE_DeviceID);
inline constexpr IniKey kPCIESSDRelinkTime = I32("PCIE_SSDRelinkTime", &R::PCIE_SSDRelinkTime);

inline constexpr IniKey kCdRomMode = U8("cd_rom_mode", &R::cd_rom_mode);
inline constexpr IniKey kTargetChip = Text("target_chip", &R::target_chip);

// ---- layout helpers -------------------------------------------------------

constexpr IniLayoutLine Section(const char* pszName, bool bCounted = true)
{
    // Sections are counted by default. Pass false only for section lines that must not count
    // against the profile's nMaxCountedLines.
    return {EIniLineKind::eSection, pszName, nullptr, bCounted};
}
constexpr IniLayoutLine Key(const IniKey& key)
{
    // A key line stores the address of the given IniKey, so the argument must outlive the layout,
    // as the namespace-scope constants above do. A key line is always counted.
    return {EIniLineKind::eKey, nullptr, &key, true};
}
constexpr IniLayoutLine Blank()
{
    // Blank lines carry no text, so the line index skips them, and they are never counted.
    return {EIniLineKind::eBlank, nullptr, nullptr, false};
}
constexpr IniLayoutLine Comment(const char* pszText)
{
    // The text is written verbatim and is counted. Like a section name, it is indexed, so the
    // loader recognises the same line when it reads the file back.
    return {EIniLineKind::eComment, pszText, nullptr, true};
}

// This is written as a fixed comment line above target_chip. Its text is also the lookup key for
// that line, so changing it changes which line the loader accepts.
inline constexpr const char* kTargetChipComment = "//4191, 4193, 4283, 4381, 4382, 597QN, 0 for all";

// How many lines of a layout the loader counts.
constexpr int nCountedLines(std::span<const IniLayoutLine> layout)
{
    // Only lines with bCounted set are summed. For the production layout, 78 keys, 7 counted
    // sections and 1 comment give 86, while its 2 uncounted sections and 7 blanks add nothing.
    int n = 0;
    for (const auto& line : layout)
        n += line.bCounted ? 1 : 0;
    return n;
}

}  // namespace IniKeys
