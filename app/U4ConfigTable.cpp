/*
 * Builds the USB4 configuration image for a bridge. strUSB4FieldLengthFailure first checks each
 * hex field's length and characters. vFillU4ConfigTable then fills the image with 0xFF and writes
 * the names, the component ID, the mode byte and the IDs, and last the mark, the relink bytes and
 * the checksum. vBuildU4ConfigForPort keeps the component ID already in the port's image unless it
 * is a placeholder, in which case it makes one from the date and random digits. vBuildU4TestConfig
 * uses the typed ID instead, passed through vAddLimitSN with the port when SN_EditType is 1 or 2.
 */
#include "app/U4ConfigTable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/settings/SettingsValidation.h"
#include "device/DebugLog.h"
#include "device/USBUtility.h"
#include "platform/Platform.h"

namespace {

// An index past the end of the text gives 0.
uint8_t ucDigit(std::string_view strText, size_t nAt)
{
    uint8_t ucValue = 0;
    if (nAt < strText.size())
        bHexCharToValue(strText[nAt], ucValue);
    return ucValue;
}

// Two hex digits of either case as one byte (a missing or foreign
// character counts 0; the field check refuses such texts before a build).
uint8_t ucHexPair(std::string_view strText, size_t nAt = 0)
{
    // Example: "A5" gives 10 * 16 + 5 = 0xA5.
    return static_cast<uint8_t>(ucDigit(strText, nAt) * 16 + ucDigit(strText, nAt + 1));
}

void vCopyName(ConfigImage& ucImage, size_t nOffset, std::string_view strName)
{
    // At most U4CONFIG_NAME_LENGTH bytes are copied, with no terminator. A shorter name leaves the
    // remaining bytes at the 0xFF of the fill.
    std::memcpy(ucImage + nOffset, strName.data(), std::min(strName.size(), U4CONFIG_NAME_LENGTH));
}

}  // namespace

std::string strUSB4FieldLengthFailure(const U4ConfigTexts& texts)
{
    struct Field {
        const std::string& strText;
        size_t nLength;
        const char* pszMessage;
    };
    // Fields are checked in this order, and only the first failing field's message is returned.
    const Field fields[] = {
        {texts.m_strU4ComponentID, U4_COMPONENT_ID_LENGTH, "USB4 Component ID lenth check fail"},
        {texts.m_strU4VendorID, 4, "USB4 vendor ID lenth check fail"},
        {texts.m_strU4ProductID, 4, "USB4 product ID lenth check fail"},
        {texts.m_strU4TestID, 8, "USB4 test ID lenth check fail"},
        {texts.m_strU4BcdProductFWRevision, 4, "USB4 device release number lenth check fail"},
        {texts.m_strU4ProductHWRevision, 2, "USB4 major fw version lenth check fail"},
        {texts.m_strU4MinorFWVersion, 2, "USB4 minor fw version lenth check fail"},
        {texts.m_strU4TBT3VendorID, 4, "USB4 TBT3 vendor ID lenth check fail"},
        {texts.m_strU4TBT3ModelID, 4, "USB4 TBT3 model ID lenth check fail"},
        {texts.m_strU4TBT3ModelRevision, 2, "USB4 TBT3 model revision lenth check fail"},
        // The PCIe IDs go into the USB4 image as well, and so into the bridge.
        {texts.m_strU4PcieVendorID, 4, "PCIe vendor ID check fail: PCIE_VendorID is not 4 hex digits"},
        {texts.m_strU4PcieDeviceID, 4, "PCIe device ID check fail: PCIE_DeviceID is not 4 hex digits"},
    };
    for (const Field& field : fields) {
        // A foreign character would be read as a shorter number than the
        // text's length promises, so it fails the field as well.
        if (field.strText.size() != field.nLength || !bIsHexText(field.strText)) {
            vDEBUG_ERR_printf("%s:%d: %s [%s]", "bCheckUSB4FieldLength", __LINE__, field.pszMessage,
                              field.strText.c_str());
            return field.pszMessage;
        }
    }
    return {};
}

bool bCheckUSB4FieldLength(const U4ConfigTexts& texts)
{
    const std::string strMessage = strUSB4FieldLengthFailure(texts);
    if (strMessage.empty())
        return true;
    // The warning goes to a message box, and the caller gets false.
    pUtility.nShowProgramMessage(strMessage, MSG_TYPE_WARNING, 0, CUSBUtility::EMessageTarget::eMessageBox);
    return false;
}

std::string strComponentIDOfU4Config(const ConfigImage& ucImage)
{
    // Twelve hex digits plus the terminator.
    char szText[2 * 6 + 1];
    // Bytes 89 down to 84 are printed highest first. Dropping the first digit leaves eleven: byte
    // 89's low nibble, then bytes 88 to 84. Example: byte 89 = 0x35 and byte 88 = 0x12 give an ID
    // starting "512".
    std::snprintf(szText, sizeof szText, "%02X%02X%02X%02X%02X%02X", ucImage[89], ucImage[88], ucImage[87],
                  ucImage[86], ucImage[85], ucImage[84]);
    return std::string(szText + 1);
}

bool bIsPlaceholderComponentID(std::string_view strID, std::span<const std::string_view> placeholders)
{
    // An exact, case-sensitive match against any placeholder.
    return std::find(placeholders.begin(), placeholders.end(), strID) != placeholders.end();
}

std::string strNewComponentID(const krv::LocalTime& date, krv::Clock& clock)
{
    char szID[32];
    // One hex digit for the year's last digit, one for the month (10 gives "A") and two for the
    // day (15 gives "0F").
    int n = std::snprintf(szID, sizeof szID, "%X%X%02X", static_cast<unsigned>(date.year % 10),
                          static_cast<unsigned>(date.month), static_cast<unsigned>(date.day));
    // The random source is the process's own, seeded once: ports built in
    // the same second still get different IDs.
    for (int i = 0; i < 7 && n > 0 && static_cast<size_t>(n) < sizeof szID - 1; ++i)
        n += std::snprintf(szID + n, sizeof szID - static_cast<size_t>(n), "%X", clock.random() % 16);
    return szID;
}

void vSetRelinkSignatureAndChkSum(ConfigImage& ucImage, uint8_t ucDeviceCount, uint8_t ucTargetNumber)
{
    ucImage[U4CONFIG_RELINK_COUNT_OFFSET] = ucDeviceCount;
    ucImage[U4CONFIG_RELINK_PORT_OFFSET] = ucTargetNumber;
    // The checksum is computed after the two relink bytes are set. Any later change to the image
    // needs this call again.
    ucImage[CONFIG_CHECKSUM_OFFSET] = ucConfigChecksum(ucImage);
}

void vFillU4ConfigTable(const IniRecord& ini, const U4ConfigTexts& texts, std::string_view strComponentID,
                        uint8_t ucDeviceCount, uint8_t ucTargetNumber, ConfigImage& ucImage)
{
    // 0xFF is the value of every byte that no field writes.
    std::memset(ucImage, 0xFF, sizeof(ConfigImage));
    vCopyName(ucImage, U4CONFIG_VENDOR_NAME_OFFSET, texts.m_strU4VendorName);
    vCopyName(ucImage, U4CONFIG_MODEL_NAME_OFFSET, texts.m_strU4ModelName);

    // Digit d0 is the ID's first character; the pairs run backwards from 88.
    for (size_t nPair = 0; nPair < 5; ++nPair)
        ucImage[88 - nPair] = ucHexPair(strComponentID, 1 + 2 * nPair);
    // Any mode above 2, or a negative one turned into a large unsigned value, becomes 3.
    const uint32_t dwMode = static_cast<uint32_t>(ini.USB4_U4Mode) > 2 ? 3u : static_cast<uint32_t>(ini.USB4_U4Mode);
    const uint32_t dwOptions = 2u * static_cast<uint32_t>(ini.USB4_X2) + static_cast<uint32_t>(ini.USB4_20G);
    // The low nibble holds digit d0, bits 4-5 the mode and bits 6-7 the options. Example: digit A,
    // mode 1 and X2 = 1 give 10 + 16 + 128 = 154 (0x9A).
    ucImage[U4CONFIG_MODE_OFFSET] = static_cast<uint8_t>(ucDigit(strComponentID, 0) + dwMode * 16 + dwOptions * 64);
    // The CLx setting minus 4, so 5 is stored as 1. A value below 4 wraps in the uint8_t cast, for
    // example 3 becomes 0xFF.
    ucImage[U4CONFIG_LINK_POWER_OFFSET] = static_cast<uint8_t>(ini.USB4_CLx - 4);

    // Stored in this order, each 32 bits wide: a later field overwrites what
    // the one before spilled.
    vStoreHex32(ucImage, U4CONFIG_VID_OFFSET, texts.m_strU4VendorID);
    vStoreHex32(ucImage, U4CONFIG_PID_OFFSET, texts.m_strU4ProductID);
    vStoreHex32(ucImage, U4CONFIG_TEST_ID_OFFSET, texts.m_strU4TestID);
    vStoreHex32(ucImage, U4CONFIG_BCD_REVISION_OFFSET, texts.m_strU4BcdProductFWRevision);
    ucImage[U4CONFIG_HW_REVISION_OFFSET] = ucHexPair(texts.m_strU4ProductHWRevision);
    ucImage[U4CONFIG_MINOR_FW_OFFSET] = ucHexPair(texts.m_strU4MinorFWVersion);
    vStoreHex32(ucImage, U4CONFIG_TBT3_VID_OFFSET, texts.m_strU4TBT3VendorID);
    vStoreHex32(ucImage, U4CONFIG_TBT3_MODEL_OFFSET, texts.m_strU4TBT3ModelID);
    // Bytes 113 to 115 are set back to 0xFF after the TBT3 model ID's 32-bit store, and the
    // revision byte is written next.
    std::memset(ucImage + 113, 0xFF, 3);
    ucImage[U4CONFIG_TBT3_REVISION_OFFSET] = ucHexPair(texts.m_strU4TBT3ModelRevision);
    vStoreHex32(ucImage, U4CONFIG_PCIE_VID_OFFSET, texts.m_strU4PcieVendorID);
    vStoreHex32(ucImage, U4CONFIG_PCIE_DID_OFFSET, texts.m_strU4PcieDeviceID);

    // The mark goes in before the relink bytes and the checksum, so the checksum is computed after
    // every other byte is set.
    ucImage[CONFIG_MARK_OFFSET] = CONFIG_U4_MARK;
    vSetRelinkSignatureAndChkSum(ucImage, ucDeviceCount, ucTargetNumber);
}

void vBuildU4ConfigForPort(IniRecord& ini, U4ConfigTexts& texts, DevInfo& port, uint8_t ucDeviceCount,
                           uint8_t ucTargetNumber, ConfigImage& ucImage, const U4ComponentIDRule& rule)
{
    // The ID is read from the image already held for the port, not from the settings text.
    std::string strID = strComponentIDOfU4Config(port.m_ucU4Config);
    if (bIsPlaceholderComponentID(strID, rule.placeholders)) {
        krv::Clock& clock = krv::Platform::current().clock();
        // The settings' ComponentID edit type becomes 5 whenever a new ID is made here.
        ini.USB4_ComponentID_EditType = 5;
        strID = strNewComponentID(clock.localTime(), clock);
    } else {
        vDEBUG_MSG_printf("%s:%d: %s[%s]", "bSetUSB4DeviceConfigurationByGUI", __LINE__, rule.pszKeptWord,
                          strID.c_str());
    }
    // The ID typed in the window never reaches a drive; it shows the one that does.
    texts.m_strU4ComponentID = strID;
    vFillU4ConfigTable(ini, texts, strID, ucDeviceCount, ucTargetNumber, ucImage);
    // The finished image is copied back into the port, so reading the port's ID again gives the
    // kept or the new one.
    std::memcpy(port.m_ucU4Config, ucImage, sizeof(ConfigImage));
}

void vBuildU4TestConfig(const IniRecord& ini, const U4ConfigTexts& texts, uint8_t ucPort, ConfigImage& ucImage)
{
    std::string strID = texts.m_strU4ComponentID;
    // Only edit types 1 and 2 change the ID; vAddLimitSN gets 1 for type 1 and 0 for type 2.
    if (ini.SN_EditType == 1 || ini.SN_EditType == 2)
        strID = pUtility.vAddLimitSN(strID, ucPort, ini.SN_EditType == 1 ? 1 : 0);
    // Both relink bytes are 0xFF in the test image.
    vFillU4ConfigTable(ini, texts, strID, 0xFF, 0xFF, ucImage);
}
