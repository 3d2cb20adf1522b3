/*
 * Checks a settings record against limits taken from its own fields: the volume-label limit comes
 * from format_drive_type, and the field lengths come from config_format. A refused format clears
 * the whole record and ends the check at once. Otherwise each text that is too long is cleared,
 * and the serial must also be hexadecimal when Check_SerialNumber is set. Every failure is added
 * to the result in check order.
 */
#include "app/settings/IniCheck.h"

namespace {

bool bIsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Each failure overwrites the code, so the result carries the code of the last failure: a too-long
// serial followed by a too-long label ends as INI_CHECK_DISK_LABEL.
void vFail(IniCheckResult& result, EIniCheckFailure eFailure, uint8_t ucCode, const char* pszKey, size_t nLength,
           uint8_t ucLimit)
{
    result.ucCode = ucCode;
    result.findings.push_back({eFailure, ucCode, pszKey, nLength, ucLimit});
}

// Clears the text when it is longer than the limit.
bool bTooLong(IniText& text, uint8_t ucLimit, IniCheckResult& result, EIniCheckFailure eFailure,
              uint8_t ucCode, const char* pszKey)
{
    const size_t nLength = text.length();
    if (nLength <= ucLimit)
        return false;
    text.clear();
    vFail(result, eFailure, ucCode, pszKey, nLength, ucLimit);
    return true;
}

}  // namespace

IniCheckResult IniCheckRecord(IniRecord& r, CConfigFieldLength& lengths)
{
    IniCheckResult result;
    // The label limit is set before the format test, so it stays set even when the format is
    // refused and the record cleared.
    lengths.m_ucDevice_DiskLabel_Len = ucDiskLabelLength(r.format_drive_type);
    if (!lengths.vSetDefaultConfigFieldLength(r.config_format)) {
        r = IniRecordCleared();
        vFail(result, EIniCheckFailure::eConfigType, INI_CHECK_CONFIG_TYPE, "config_format", 0, 0);
        return result;
    }

    // A serial that was too long has already been cleared and skips the hex test. An empty serial
    // passes that test with no finding.
    if (!bTooLong(r.serial_number, lengths.m_ucConfig_SN_Len, result, EIniCheckFailure::eSNSize, INI_CHECK_SIZE,
                  "serial_number") &&
        r.Check_SerialNumber != 0) {
        for (char c : r.serial_number.view()) {
            // The first non-hex character clears the whole serial and ends the scan. The finding
            // keeps the length the serial had before.
            if (!bIsHexDigit(c)) {
                vFail(result, EIniCheckFailure::eSNString, INI_CHECK_SN_STRING, "serial_number",
                      r.serial_number.length(), 0);
                r.serial_number.clear();
                break;
            }
        }
    }
    bTooLong(r.manufacturer_string, lengths.m_ucConfig_Manufacturer_Len, result,
             EIniCheckFailure::eManufacturerSize, INI_CHECK_SIZE, "manufacturer_string");
    bTooLong(r.product_string, lengths.m_ucConfig_Product_Len, result, EIniCheckFailure::eProductSize,
             INI_CHECK_SIZE, "product_string");
    bTooLong(r.drive_label_name, lengths.m_ucDevice_DiskLabel_Len, result, EIniCheckFailure::eDiskLabelSize,
             INI_CHECK_DISK_LABEL, "drive_label_name");
    return result;
}
