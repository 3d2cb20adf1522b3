/*
 * Implements the settings window's text rules as plain functions. ruleForSettingsEdit picks a
 * character class and a length for each edit, filterEditText applies that rule one character at a
 * time through bInClass, and the label, descriptor and identity checks return a refusal text that
 * is empty when the value is good. bHexCharToValue underlies the hex class, bIsHexText and the
 * identity checks. strHexIdentityFailures serves both the USB and the PCIe identity checks, which
 * differ only in whether a wrong length names the key. snIncreaseBoxClicked uses bIsSNInCharset to
 * undo a box click that the serial cannot follow.
 */
#include "app/settings/SettingsValidation.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "app/GUIText.h"
#include "format/Fat32Format.h"

namespace {

bool bIsDecimal(char c) { return c >= '0' && c <= '9'; }

// The printable characters a volume label of the file system refuses: FAT32
// takes the characters of a short file name, exFAT those of a file name,
// NTFS every one.
const char* pszLabelRefusedChars(uint8_t ucFormatDriveType)
{
    // NTFS gets an empty refused list, so any printable ASCII byte fits it.
    if (ucFormatDriveType == FORMAT_TYPE_NTFS)
        return "";
    if (ucFormatDriveType == FORMAT_TYPE_EXFAT)
        return "*?:/\\|<>\"";
    // Any type value other than NTFS and exFAT falls to the FAT32 list.
    return "*?.,;:/\\|+=<>[]\"";
}

bool bLabelByteFits(unsigned char uc, uint8_t ucFormatDriveType)
{
    // Control bytes and DEL are refused first, so a zero byte never reaches strchr, where the
    // list's terminator would match it.
    if (uc < 0x20 || uc == 0x7F)
        return false;
    // A FAT32 label's bytes are read in whatever code page the reader
    // has (and 0xE5 first marks a deleted entry); the others are Unicode.
    if (uc >= 0x80)
        return ucFormatDriveType == FORMAT_TYPE_NTFS || ucFormatDriveType == FORMAT_TYPE_EXFAT;
    // A printable ASCII byte fits unless the file system lists it; '.', for example, fails FAT32
    // but passes exFAT and NTFS.
    return std::strchr(pszLabelRefusedChars(ucFormatDriveType), uc) == nullptr;
}

// filterEditText asks this once per typed character. The unsigned cast keeps bytes above 0x7F from
// comparing as negative in the printable range.
bool bInClass(char c, EEditCharClass eClass)
{
    const auto uc = static_cast<unsigned char>(c);
    switch (eClass) {
    case EEditCharClass::eHex: {
        uint8_t ucIgnored = 0;
        // Only whether c is a hex digit of either case matters; the value is dropped.
        return bHexCharToValue(c, ucIgnored);
    }
    case EEditCharClass::eAlphanumeric:
        return bIsDecimal(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    case EEditCharClass::ePrintable:
        // DEL (0x7F) is no printable character, whatever older filters let by.
        return uc >= 0x20 && uc <= 0x7E;
    case EEditCharClass::eDigits:
        return bIsDecimal(c);
    case EEditCharClass::eSpeed:
        return bIsDecimal(c) || c == '.';
    case EEditCharClass::eAny:
        return true;
    }
    // Reached only for a class value outside the enumerators, which keeps no character.
    return false;
}

}  // namespace

EditFilterRule ruleForSettingsEdit(ESettingsEdit eEdit, uint8_t ucCheckSerialNumber, uint8_t ucFormatDriveType)
{
    using C = EEditCharClass;
    switch (eEdit) {
    case ESettingsEdit::eVendorID:
    case ESettingsEdit::eProductID:
        return {C::eHex, 4};
    case ESettingsEdit::eDeviceRevision:
        return {C::eAlphanumeric, 4};
    case ESettingsEdit::eSerialNumber:
        // The serial is limited to hex only when the switch is exactly 1; a value of 2 lets any
        // character through.
        if (ucCheckSerialNumber == 1)
            return {C::eHex, 20};
        return {C::eAny, 20};
    case ESettingsEdit::eManufacturerString:
        return {C::ePrintable, 36};
    case ESettingsEdit::eProductString:
        return {C::ePrintable, 32};
    case ESettingsEdit::eT10ManufacturerString:
        return {C::ePrintable, 8};
    case ESettingsEdit::eT10ProductString:
        return {C::ePrintable, 16};
    case ESettingsEdit::eUSB4VendorName:
    case ESettingsEdit::eUSB4ModelName:
        return {C::ePrintable, 32};
    case ESettingsEdit::eSeconds:
        return {C::eDigits, 4};
    case ESettingsEdit::eReadSpeed:
    case ESettingsEdit::eWriteSpeed:
        return {C::eSpeed, 4};
    case ESettingsEdit::eDriveLabel: {
        // Every printable character; what the chosen file system cannot hold
        // in a label is Start's to refuse.
        return {C::ePrintable, ucFormatDriveType != 0 ? DRIVE_LABEL_MAX_FAT : DRIVE_LABEL_MAX_NTFS, true};
    }
    case ESettingsEdit::eUSB4ComponentID:
        return {C::eHex, 11};
    case ESettingsEdit::eUSB4VendorID:
    case ESettingsEdit::eUSB4ProductID:
    case ESettingsEdit::eUSB4BcdProductFWRevision:
    case ESettingsEdit::eUSB4TBT3VendorID:
    case ESettingsEdit::eUSB4TBT3ModelID:
    case ESettingsEdit::ePcieVendorID:
    case ESettingsEdit::ePcieDeviceID:
        return {C::eHex, 4};
    case ESettingsEdit::eUSB4TestID:
        return {C::eHex, 8};
    case ESettingsEdit::eUSB4ProductHWRevision:
    case ESettingsEdit::eUSB4MinorFWVersion:
    case ESettingsEdit::eUSB4TBT3ModelRevision:
        return {C::eHex, 2};
    }
    // An edit value outside the enumerators gets maximum 0, under which nothing is kept.
    return {C::eAny, 0};
}

EditFilterResult filterEditText(const std::string& strTyped, size_t nCaret, const EditFilterRule& rule)
{
    const size_t nRead = std::min(strTyped.size(), SETTINGS_EDIT_READ_MAX);
    // The caret is clamped to the read length so it can never point past what the loop looks at.
    nCaret = std::min(nCaret, nRead);

    EditFilterResult result;
    size_t nKeptBeforeCaret = 0;
    // Characters outside the class are dropped and do not count toward the maximum. The first kept
    // character beyond the maximum either refuses the whole text or ends the loop. Example:
    // "12G34" with the caret at 3 under a hex rule of 4 keeps "1234"; only '1' and '2' were kept
    // before index 3, so the caret lands at 2.
    for (size_t i = 0; i < nRead; ++i) {
        const char c = strTyped[i];
        if (!bInClass(c, rule.eClass))
            continue;
        if (result.strText.size() >= rule.nMaxLength) {
            // Only an extra character of the class triggers refusal; characters outside the class
            // after the maximum are simply skipped.
            if (rule.bRefuseOverflow) {
                result = EditFilterResult{};
                result.bRefused = true;
                return result;
            }
            break;
        }
        result.strText.push_back(c);
        if (i < nCaret)
            ++nKeptBeforeCaret;
    }
    result.nCaret = std::min(nKeptBeforeCaret, result.strText.size());
    return result;
}

std::string strDriveLabelRefusal(std::string_view strLabel, uint8_t ucFormatDriveType)
{
    // Stops at the first byte that does not fit, so only one reason is ever named. An empty label
    // passes.
    for (const char c : strLabel) {
        const auto uc = static_cast<unsigned char>(c);
        if (bLabelByteFits(uc, ucFormatDriveType))
            continue;
        // Maps the type to a name the same way pszLabelRefusedChars does: 0 is NTFS, 2 is exFAT,
        // and any other value is FAT32.
        const char* pszFileSystem = ucFormatDriveType == FORMAT_TYPE_NTFS    ? "NTFS"
                                    : ucFormatDriveType == FORMAT_TYPE_EXFAT ? "exFAT"
                                                                             : "FAT32";
        char szWhat[16];
        // Visible characters are quoted, while control bytes, DEL and bytes above 0x7E are shown
        // in hex, e.g. "FAT32 refuses the byte 0xE9 in a volume label".
        if (uc > 0x20 && uc < 0x7F)
            std::snprintf(szWhat, sizeof szWhat, "'%c'", c);
        else
            std::snprintf(szWhat, sizeof szWhat, "the byte 0x%02X", uc);
        return std::string(pszFileSystem) + " refuses " + szWhat + " in a volume label";
    }
    return {};
}

std::string strDescriptorStringRefusal(std::string_view strText)
{
    // The first byte outside 0x20..0x7E is named in hex; an empty text passes.
    for (const char c : strText) {
        const auto uc = static_cast<unsigned char>(c);
        if (uc >= 0x20 && uc <= 0x7E)
            continue;
        char szWhat[80];
        std::snprintf(szWhat, sizeof szWhat, "a bridge's strings carry printable ASCII only, not the byte 0x%02X", uc);
        return szWhat;
    }
    return {};
}

bool bHexCharToValue(char cChar, uint8_t& ucValue)
{
    if (cChar >= '0' && cChar <= '9')
        ucValue = static_cast<uint8_t>(cChar - '0');
    else if (cChar >= 'A' && cChar <= 'F')
        ucValue = static_cast<uint8_t>(cChar - 'A' + 10);
    else if (cChar >= 'a' && cChar <= 'f')
        ucValue = static_cast<uint8_t>(cChar - 'a' + 10);
    else {
        // Failure zeroes the output, so a caller never reads a value left over from an earlier
        // call.
        ucValue = 0;
        return false;
    }
    return true;
}

bool bIsHexText(std::string_view strText)
{
    uint8_t ucIgnored = 0;
    // all_of over an empty range is true, so an empty text counts as hex.
    return std::all_of(strText.begin(), strText.end(), [&](char c) { return bHexCharToValue(c, ucIgnored); });
}

bool bIsSNInCharset(const std::string& strSerialNumber, uint8_t ucSNEditType)
{
    const char* pszCharset = nullptr;
    // Type 1 allows upper-case hex only, so "1a" fails under it. find_first_not_of returns npos
    // for an empty serial, so an empty serial fits.
    if (ucSNEditType == 1)
        pszCharset = "0123456789ABCDEF";
    else if (ucSNEditType == 2)
        pszCharset = "0123456789";
    else
        return true;
    return strSerialNumber.find_first_not_of(pszCharset) == std::string::npos;
}

bool bValidateUSBIdentifiers(const std::string& strVendorID, const std::string& strProductID,
                             const std::string& strDeviceRevision, std::string& strMessage)
{
    // The message is cleared first, so it reflects only this call. Only the length is checked
    // here, not the digits.
    strMessage.clear();
    const std::pair<const std::string*, const std::string*> checks[] = {
        {&strVendorID, &g_GUIText.m_strErrVIDFormat},
        {&strProductID, &g_GUIText.m_strErrPIDFormat},
        {&strDeviceRevision, &g_GUIText.m_strErrRevisionFormat},
    };
    for (const auto& [pValue, pText] : checks)
        if (pValue->size() != 4)
            strMessage += *pText + " \r\n";
    return strMessage.empty();
}

namespace {

// Holds references to the caller's value and text rather than copies; each list lives only for the
// call that builds it.
struct HexIdentity {
    const std::string& strValue;
    const std::string& strText;  // the line for a wrong length
    const char* pszKey;
};

// One line per identity that is not four hex digits; a wrong length gives
// only the window's text when bNameKeyOnLength is false.
std::string strHexIdentityFailures(std::initializer_list<HexIdentity> checks, bool bNameKeyOnLength)
{
    std::string strFailures;
    for (const auto& check : checks) {
        const bool bLength = check.strValue.size() == 4;
        // Example with bNameKeyOnLength true: a vendor ID of "12G4" gives "PCIe vendor ID check
        // fail: PCIE_VendorID [12G4] is not 4 hex digits \r\n".
        if (!bLength && !bNameKeyOnLength)
            strFailures += check.strText + " \r\n";
        else if (!bLength || !bIsHexText(check.strValue))
            strFailures += check.strText + ": " + check.pszKey + " [" + check.strValue + "] is not 4 hex digits \r\n";
    }
    return strFailures;
}

}  // namespace

std::string strUSBIdentityFailures(const std::string& strVendorID, const std::string& strProductID,
                                   const std::string& strDeviceRevision)
{
    return strHexIdentityFailures({{strVendorID, g_GUIText.m_strStartErrVIDFormat, "vendor_id"},
                                   {strProductID, g_GUIText.m_strStartErrPIDFormat, "product_id"},
                                   {strDeviceRevision, g_GUIText.m_strStartErrRevisionFormat, "device_revision"}},
                                  false);
}

std::string strPcieIdentityFailures(const std::string& strVendorID, const std::string& strDeviceID)
{
    // The statics are built once and outlive every list that refers to them.
    static const std::string kVendor = "PCIe vendor ID check fail";
    static const std::string kDevice = "PCIe device ID check fail";
    return strHexIdentityFailures({{strVendorID, kVendor, "PCIE_VendorID"}, {strDeviceID, kDevice, "PCIE_DeviceID"}},
                                  true);
}

SNIncreaseBoxes snIncreaseBoxClicked(bool bHexBox, bool bChecked, const std::string& strSerialNumber,
                                     int32_t iRemainEnable, int32_t iRemainLength, uint8_t ucSNEditType)
{
    // The boxes are two views of one choice: the clicked one decides.
    const bool bHexOn = bHexBox == bChecked;
    SNIncreaseBoxes boxes;
    boxes.ucIncreaseHex = bHexOn ? 1 : 0;
    boxes.ucIncreaseDec = bHexOn ? 0 : 1;

    std::string strCounted = strSerialNumber;
    if (iRemainEnable != 0) {
        // A negative length counts as no prefix. A prefix at least as long as the serial leaves an
        // empty counted part, which always fits.
        const size_t nPrefix = iRemainLength > 0 ? static_cast<size_t>(iRemainLength) : 0;
        strCounted = nPrefix < strCounted.size() ? strCounted.substr(nPrefix) : std::string();
    }
    // Only a check is validated, never an uncheck. The swap restores the boxes to their state
    // before the click. Example: checking Hex with type 2 and serial "12AB" ends with Dec on, the
    // serial emptied and the "heximal" warning.
    if (bChecked && !bIsSNInCharset(strCounted, ucSNEditType)) {
        std::swap(boxes.ucIncreaseHex, boxes.ucIncreaseDec);
        boxes.bClearSerialNumber = true;
        boxes.strWarning = bHexBox ? "SN digits should be all heximal" : "SN digits should be all decimal";
    }
    return boxes;
}
