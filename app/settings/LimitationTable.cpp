/*
 * Loads a limitation table, a small key=value text file, into CLimitationTable and checks devices
 * against it. vLoadFeatureINI reads the file up to LIMITATION_TABLE_SIZE_MAX bytes and
 * vParseFeatureText splits it into lines. vTakeLine matches each line's key against kKeys and
 * writes the value into the member that entry points to. iCheckLimitation then runs iCheckDevice
 * on each device in order: the firmware-version list, then four text checks, then a slice of the
 * firmware version, each only when its switch is 1. A load clears only the failure text, so
 * members whose key a file lacks keep their earlier values.
 */
#include "app/settings/LimitationTable.h"
#include "device/TextUtil.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "device/DebugLog.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/Paths.h"

namespace {

// Sets how a value becomes a member: eNumber goes through iReadNumber, eText is stored as written,
// eUpper goes through strUpper, and eFWList fills m_arrFWVersion.
enum class EValue { eNumber, eText, eUpper, eFWList };

// Number rules set piNumber and text rules set pstrText, leaving the other pointer null. The
// eFWList rule sets neither, because vTakeLine fills m_arrFWVersion directly.
struct KeyRule {
    const char* pszKey;
    EValue eValue;
    int32_t CLimitationTable::*piNumber;
    std::string CLimitationTable::*pstrText;
};

using T = CLimitationTable;
// This table is searched front to back for every line, and the first matching entry is used. A key
// that is not in the table is logged and ignored.
const KeyRule kKeys[] = {
    {"display_result_FW_length", EValue::eNumber, &T::m_iDisplayResultFWLength, nullptr},
    {"update_componentID", EValue::eNumber, &T::m_iUpdateComponentID, nullptr},
    {"write_componentID_to_SN", EValue::eNumber, &T::m_iWriteComponentIDToSN, nullptr},
    {"check_fw_version", EValue::eNumber, &T::m_iCheckFWVersion, nullptr},
    {"check_manufacture_string", EValue::eNumber, &T::m_iCheckManufactureString, nullptr},
    {"check_product_string", EValue::eNumber, &T::m_iCheckProductString, nullptr},
    {"check_vid", EValue::eNumber, &T::m_iCheckVID, nullptr},
    {"check_pid", EValue::eNumber, &T::m_iCheckPID, nullptr},
    {"check_part_of_fw_version", EValue::eNumber, &T::m_iCheckPartOfFWVersion, nullptr},
    {"fw_version", EValue::eFWList, nullptr, nullptr},
    {"manufacture_string", EValue::eText, nullptr, &T::m_strLimitManufactureString},
    {"product_string", EValue::eText, nullptr, &T::m_strLimitProductString},
    {"vid", EValue::eUpper, nullptr, &T::m_strLimitVID},
    {"pid", EValue::eUpper, nullptr, &T::m_strLimitPID},
    {"part_of_fw_version", EValue::eText, nullptr, &T::m_strPartOfFWVersion},
    {"start_address_of_part_of_fw_version", EValue::eNumber, &T::m_iStartOfPartOfFWVersion, nullptr},
    {"part_of_fw_version_length", EValue::eNumber, &T::m_iPartOfFWVersionLength, nullptr},
};

// The entries of the firmware-version list that differ from a device's
// version and are logged one by one.
constexpr size_t LIMITATION_FW_ENTRIES_LOGGED = 16;

// Only space and tab count as blanks; the line splitter strips a carriage return separately.
bool bIsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view strTrimBlanks(std::string_view s)
{
    while (!s.empty() && bIsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && bIsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values, which
// would be undefined behaviour.
std::string strLower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The number the way the table has always read it (leading blanks, a sign,
// the digits up to the first other character; nothing gives 0), but held
// inside int32.
int32_t iReadNumber(std::string_view s)
{
    // For example, "  -12abc" reads -12, while "abc" or a lone "+" reads 0.
    s = strTrimBlanks(s);
    size_t i = 0;
    bool bNegative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        bNegative = s[i++] == '-';
    int64_t llValue = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        llValue = std::min<int64_t>(llValue * 10 + (s[i] - '0'), int64_t{INT32_MAX} + 1);
    if (bNegative)
        llValue = -llValue;
    return static_cast<int32_t>(std::min<int64_t>(llValue, INT32_MAX));
}

}  // namespace

uint8_t CLimitationTable::vLoadFeatureINI(const std::string& strPath)
{
    static const char* const kWho = "CLimitationTable::vLoadFeatureINI";
    // The path is kept even when the load then fails.
    m_strLimitationTablePath = strPath;
    m_strLoadFailure.clear();
    const std::string strNative = krv::toNativeSeparators(strPath);
    std::error_code ec;
    // Only a path that does not exist is ABSENT. symlink_status looks at a link itself, so a link
    // whose target is gone still counts as present here.
    if (!std::filesystem::exists(std::filesystem::symlink_status(strNative, ec))) {
        vDEBUG_MSG_printf("%s:%d: no limitation table [%s]", kWho, __LINE__, strPath.c_str());
        return LIMITATION_TABLE_ABSENT;
    }
    krv::File file;
    uint64_t llSize = 0;
    std::string strText;
    // A failed open or size query leaves bRead false and skips the read.
    bool bRead = file.openShared(strNative, krv::File::Mode::Read) && file.size(llSize);
    if (bRead) {
        // A table is a few lines; a huge file is read no further than this.
        if (llSize > LIMITATION_TABLE_SIZE_MAX)
            vDEBUG_WRN_printf("%s:%d: [%s] is %llu bytes: only the first %llu are read", kWho, __LINE__,
                              strPath.c_str(), static_cast<unsigned long long>(llSize),
                              static_cast<unsigned long long>(LIMITATION_TABLE_SIZE_MAX));
        // The buffer is sized to the smaller of the file size and the cap, then trimmed to the
        // bytes actually read. A file that shrank in the meantime therefore yields only what was
        // read.
        strText.resize(static_cast<size_t>(std::min(llSize, LIMITATION_TABLE_SIZE_MAX)));
        size_t nDone = 0;
        bRead = file.read(strText.data(), strText.size(), nDone);
        strText.resize(nDone);
    }
    if (!bRead) {
        // The error code is taken right after the failed call, before the logging and the
        // is_directory check below run other system calls.
        const uint32_t dwError = krv::lastError();
        vDEBUG_ERR_printf("%s:%d: [%s] not read , dwErrorCode %d", kWho, __LINE__, strPath.c_str(),
                          static_cast<int>(dwError));
        // A folder path passes the existence check but cannot be read, so it gets its own message
        // instead of the system's error text.
        m_strLoadFailure = std::filesystem::is_directory(strNative, ec)
                               ? std::string("it is a folder, not a file")
                               : "it cannot be read (" + krv::errorInWords(dwError) + ")";
    } else if (!vParseFeatureText(strText)) {
        vDEBUG_ERR_printf("%s:%d: [%s] %s", kWho, __LINE__, strPath.c_str(), m_strLoadFailure.c_str());
    }
    // The result is READ only when neither the read nor the parse set a failure text. An empty
    // file reaches the parse and fails there because it holds no key.
    return m_strLoadFailure.empty() ? LIMITATION_TABLE_READ : LIMITATION_TABLE_DAMAGED;
}

bool CLimitationTable::vParseFeatureText(std::string_view strText)
{
    m_strLoadFailure.clear();
    // A byte-order mark an editor put first belongs to no key.
    if (strText.substr(0, 3) == "\xEF\xBB\xBF")
        strText.remove_prefix(3);
    size_t nLine = 0;
    size_t nKeys = 0;
    while (!strText.empty()) {
        ++nLine;
        // Lines are split at each newline and numbered from 1. A final newline adds no empty line,
        // because the loop ends once the text is used up.
        const size_t nEnd = strText.find('\n');
        std::string_view strLine = strText.substr(0, nEnd);
        strText.remove_prefix(nEnd == std::string_view::npos ? strText.size() : nEnd + 1);
        // Removing the carriage return lets files with Windows line endings parse the same as
        // files with plain newlines.
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.remove_suffix(1);
        // A value cut at a zero byte would be another value than the
        // file's author wrote.
        if (strLine.find('=') != std::string_view::npos && strLine.find('\0') != std::string_view::npos) {
            // One such line fails the whole table, but earlier lines have already been written
            // into the members. A zero byte in a line without "=" passes through and simply
            // matches no key.
            m_strLoadFailure = "line " + std::to_string(nLine) + " holds a zero byte";
            return false;
        }
        nKeys += vTakeLine(nLine, strLine) ? 1 : 0;
    }
    // Lines need not be keys, but at least one must be, so a file of only comments or sections is
    // DAMAGED.
    if (nKeys == 0) {
        m_strLoadFailure = "it holds no key of a limitation table";
        return false;
    }
    return true;
}

bool CLimitationTable::vTakeLine(size_t nLine, std::string_view strLine)
{
    if (strLine.empty())
        return false;
    // key=value; a line without "=" is all key. The value ends at "//"
    // unless nothing would be left of it.
    const size_t nEqual = strLine.find('=');
    // With no "=", nEqual is npos, so the whole line becomes the key and the value is empty. For
    // example, a line "vid" sets m_strLimitVID to an empty string.
    const std::string_view strKey = strTrimBlanks(strLine.substr(0, nEqual));
    const std::string_view strRest =
        nEqual == std::string_view::npos ? std::string_view() : strLine.substr(nEqual + 1);
    // "vid=12ab // note" gives "12ab". In "vid=//x" nothing would be left, so the whole "//x" is
    // kept. In "vid=  //x" the blanks before "//" are kept and then trim to an empty value.
    std::string_view strValue = strRest.substr(0, strRest.find("//"));
    if (strValue.empty())
        strValue = strRest;
    strValue = strTrimBlanks(strValue);

    // The key has its surrounding blanks trimmed and is compared through bEqualNoCase.
    const auto it = std::find_if(std::begin(kKeys), std::end(kKeys),
                                 [&](const KeyRule& rule) { return bEqualNoCase(rule.pszKey, strKey); });
    if (it == std::end(kKeys)) {
        // Sections, comments and keys of other table versions.
        vDEBUG_MSG_printf("%s:%d: line %zu ignored: %.*s", "CLimitationTable::vLoadFeatureINI", __LINE__, nLine,
                          static_cast<int>(std::min<size_t>(strLine.size(), 200)), strLine.data());
        return false;
    }
    switch (it->eValue) {
    case EValue::eNumber: {
        int32_t iValue = iReadNumber(strValue);
        // Only display_result_FW_length is capped, at LIMITATION_FW_LENGTH_MAX. Every other number
        // keeps what iReadNumber gives, negatives included.
        if (it->piNumber == &CLimitationTable::m_iDisplayResultFWLength)
            iValue = std::min(iValue, LIMITATION_FW_LENGTH_MAX);
        this->*(it->piNumber) = iValue;
        break;
    }
    case EValue::eText:
        this->*(it->pstrText) = std::string(strValue);
        break;
    case EValue::eUpper:
        // vid and pid are stored uppercased, so "12ab" becomes "12AB". iCheckDevice compares them
        // with the device's text as it is.
        this->*(it->pstrText) = strUpper(strValue);
        break;
    case EValue::eFWList: {
        // Each line replaces the list; empty pieces are kept.
        m_arrFWVersion.clear();
        // The list is lowercased first and then split at every comma, without trimming the pieces.
        // For example, "A1, b2,,c" gives "a1", " b2", "" and "c".
        const std::string strList = strLower(strValue);
        size_t nFrom = 0;
        for (;;) {
            const size_t nComma = strList.find(',', nFrom);
            // When no comma is left, nComma is npos and substr takes the rest of the string. At
            // least one entry is always added, so an empty value gives a list of one empty string.
            m_arrFWVersion.push_back(strList.substr(nFrom, nComma - nFrom));
            if (nComma == std::string::npos)
                break;
            nFrom = nComma + 1;
        }
        break;
    }
    }
    return true;
}

int32_t CLimitationTable::iCheckLimitation(const std::vector<LimitationDevice>& devices)
{
    // The failure text is cleared first, so it is empty after a pass and names the failing device
    // after a failure.
    m_strCheckFailure.clear();
    if (devices.empty())
        return LIMITATION_PASS;
    // Devices are checked in order and the first code other than PASS is returned; later devices
    // are not checked.
    for (size_t i = 0; i < devices.size(); ++i)
        if (const int32_t iResult = iCheckDevice(static_cast<int>(i), devices[i]); iResult != LIMITATION_PASS)
            return iResult;
    return LIMITATION_PASS;
}

int32_t CLimitationTable::iCheckLimitation(const DevList& devList, int nDeviceCount)
{
    std::vector<LimitationDevice> devices;
    // nDeviceCount is clamped to 0..MAX_DEV_SLOTS. A negative count therefore checks nothing and
    // passes, and a count past the slots reads only the slots that exist.
    for (int i = 0; i < std::clamp(nDeviceCount, 0, MAX_DEV_SLOTS); ++i) {
        const DevInfo& device = devList.Devs[i];
        devices.push_back(
            {device.m_strFWVersion, device.m_strManufacturer, device.m_strProduct, device.m_strVID, device.m_strPID});
    }
    return iCheckLimitation(devices);
}

int32_t CLimitationTable::iCheckDevice(int nIndex, const LimitationDevice& device)
{
    static const char* const kWho = "CLimitationTable::iCheckLimitation";
    const std::string strIndex = "Device " + std::to_string(nIndex) + ": ";

    // Each check below runs only when its switch is exactly 1; any other value, such as 2 or -1,
    // turns it off.
    if (m_iCheckFWVersion == 1) {
        bool bListed = false;
        size_t nDiffering = 0;
        // With this check on and an empty list, bListed stays false, so every device fails with
        // LIMITATION_FW_NOT_LISTED.
        for (const std::string& strEntry : m_arrFWVersion) {
            // A device without a version read is never one of the list's.
            if (!device.strFWVersion.empty() && device.strFWVersion == strEntry) {
                bListed = true;
                break;
            }
            // A list of a million entries (a line of commas) would log a
            // million lines per device: the first few tell the story.
            if (++nDiffering <= LIMITATION_FW_ENTRIES_LOGGED)
                vDEBUG_MSG_printf("%s:%d: [%d]fw:%s,%s", kWho, __LINE__, nIndex, device.strFWVersion.c_str(),
                                  strEntry.c_str());
        }
        // Entries past the first LIMITATION_FW_ENTRIES_LOGGED are summed into one line. For
        // example, 20 differing entries log 16 lines plus one line saying 4 more differ.
        if (nDiffering > LIMITATION_FW_ENTRIES_LOGGED)
            vDEBUG_MSG_printf("%s:%d: [%d]fw:%s, %zu more entries differ", kWho, __LINE__, nIndex,
                              device.strFWVersion.c_str(), nDiffering - LIMITATION_FW_ENTRIES_LOGGED);
        if (!bListed) {
            m_strCheckFailure = strIndex + "firmware version \"" + device.strFWVersion + "\" is not in the list";
            return LIMITATION_FW_NOT_LISTED;
        }
    }

    // Each entry refers to the device and to members, which both outlive this array; the array
    // lives only for this call.
    struct TextCheck {
        int32_t iSwitch;
        const char* pszTag;
        const char* pszWhat;
        const std::string& strDevice;
        const std::string& strExpected;
    };
    // The checks run in this order, and the first mismatch is the one reported.
    const TextCheck checks[] = {
        {m_iCheckManufactureString, "m str", "manufacturer string", device.strManufacturer,
         m_strLimitManufactureString},
        {m_iCheckProductString, "p str", "product string", device.strProduct,
         m_strLimitProductString},
        {m_iCheckVID, "vid", "VID", device.strVID, m_strLimitVID},
        {m_iCheckPID, "pid", "PID", device.strPID, m_strLimitPID},
    };
    for (const TextCheck& check : checks) {
        // The comparison is exact and case-sensitive.
        if (check.iSwitch != 1 || check.strDevice == check.strExpected)
            continue;
        vDEBUG_ERR_printf("%s:%d: [%d]%s:%s,%s", kWho, __LINE__, nIndex, check.pszTag, check.strDevice.c_str(),
                          check.strExpected.c_str());
        m_strCheckFailure = strIndex + check.pszWhat + " \"" + check.strDevice + "\" is not \"" + check.strExpected +
                            "\"";
        return LIMITATION_MISMATCH;
    }

    if (m_iCheckPartOfFWVersion == 1) {
        // A negative start or length counts as 0. A start at or past the version's end yields an
        // empty part, and substr shortens a length that runs past the end. For "1.23.45" with
        // start 2 and length 2 the part is "23". With start 9 it is empty, so only an empty
        // expected value passes.
        const size_t nStart = static_cast<size_t>(std::max(m_iStartOfPartOfFWVersion, 0));
        const size_t nLength = static_cast<size_t>(std::max(m_iPartOfFWVersionLength, 0));
        const std::string strPart =
            nStart < device.strFWVersion.size() ? strUpper(device.strFWVersion.substr(nStart, nLength)) : std::string();
        // Both sides are uppercased, so unlike the four text checks above, this check ignores
        // case.
        const std::string strExpected = strUpper(m_strPartOfFWVersion);
        if (strPart != strExpected) {
            vDEBUG_ERR_printf("%s:%d: [%d]part fw:%s,%s, start:%d, len:%d", kWho, __LINE__, nIndex,
                              device.strFWVersion.c_str(), m_strPartOfFWVersion.c_str(), m_iStartOfPartOfFWVersion,
                              m_iPartOfFWVersionLength);
            // The message reports the start as configured, not the value after a negative is
            // treated as 0.
            m_strCheckFailure = strIndex + "firmware version \"" + device.strFWVersion + "\" does not hold \"" +
                                m_strPartOfFWVersion + "\" at " + std::to_string(m_iStartOfPartOfFWVersion);
            return LIMITATION_MISMATCH;
        }
    }
    return LIMITATION_PASS;
}
