/*
 * Gathers the utility object's helpers: operator messages, process lookup and termination through
 * the platform layer, text conversions (hex, GUID text, UTF-16 to UTF-8) and serial-number
 * arithmetic. A message goes to a message box, or, in command-line mode or when the message file
 * is the target, is appended to the program message file and followed by a fixed pause.
 * vInitialize reads the clock frequency, clears the members and finds the program's paths;
 * vShutdown and the destructor clear the same members through vResetMembers. Several methods catch
 * every exception, log the last error number and return 0, an empty string or an overflow flag
 * instead of throwing.
 */
#include "device/USBUtility.h"
#include "device/TextUtil.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "device/DebugLog.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/linux/ProgramDataFolder.h"

CUSBUtility pUtility;
// Filled by vInitialize from the platform clock; it stays 0 until then.
uint64_t g_llPerformanceFrequency = 0;

namespace {

// Window-system error numbers this file reports that the platform table
// has no name for.
constexpr uint32_t kNoUnicodeTranslation = 1113;
// WideStrToMultiStr sets the first as the last error, vCStringToGUID the second.
constexpr uint32_t kInvalidStringUuid = 1705;

// The platform's last error, as int for the %d log formats below.
int nLastError() { return static_cast<int>(krv::lastError()); }

void vLogCatch(const char* pszMethod, int nLine)
{
    vDEBUG_ERR_printf("%s:%d: catch(...): dwErrorCode %d", pszMethod, nLine, nLastError());
}

// An unknown type gives an empty caption.
const char* pszCaptionOf(uint8_t ucType)
{
    switch (ucType) {
    case MSG_TYPE_ERROR: return "Error";
    case MSG_TYPE_TIMEOUT: return "TimeOut";
    case MSG_TYPE_WARNING: return "Warning";
    case MSG_TYPE_INFORMATION: return "Information";
    case MSG_TYPE_QUESTION: return "Question";
    default: return "";
    }
}

// An unknown type adds no icon, so the caller's flags pass unchanged.
uint32_t uIconOf(uint8_t ucType)
{
    switch (ucType) {
    case MSG_TYPE_ERROR:
    case MSG_TYPE_TIMEOUT: return krv::mb::kIconHand;
    case MSG_TYPE_WARNING: return krv::mb::kIconExclamation;
    case MSG_TYPE_INFORMATION: return krv::mb::kIconAsterisk;
    case MSG_TYPE_QUESTION: return krv::mb::kIconQuestion;
    default: return 0;
    }
}

// Takes 0..15 and gives upper-case digits, e.g. 11 gives 'B', matching the upper-cased serial
// vAddLimitSN works on.
char cDigitChar(unsigned nValue) { return static_cast<char>(nValue < 10 ? '0' + nValue : 'A' + nValue - 10); }

// Hex digits are judged by nHexDigit; decimal ones only as '0' to '9'.
bool bIsDigitOfBase(char c, bool bHex)
{
    return bHex ? nHexDigit(c) >= 0 : (c >= '0' && c <= '9');
}

// Reads exactly nDigits hex digits of strText at nPos into nValue.
bool bParseHex(const std::string& strText, size_t nPos, size_t nDigits, uint64_t& nValue)
{
    // The caller keeps nPos + nDigits within the text; vCStringToGUID checks the length first.
    // Each digit shifts in 4 bits, so "00ff" gives 255, and 12 digits fit in 64 bits.
    nValue = 0;
    for (size_t i = 0; i < nDigits; ++i) {
        int nDigit = nHexDigit(strText[nPos + i]);
        if (nDigit < 0)
            return false;
        nValue = (nValue << 4) | static_cast<uint64_t>(nDigit);
    }
    return true;
}

// Writes 1 to 4 bytes by range; e.g. U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) =
// 0xA9.
void vAppendUtf8(std::string& strOut, uint32_t nCodePoint)
{
    if (nCodePoint < 0x80) {
        strOut += static_cast<char>(nCodePoint);
    } else if (nCodePoint < 0x800) {
        strOut += static_cast<char>(0xC0 | (nCodePoint >> 6));
        strOut += static_cast<char>(0x80 | (nCodePoint & 0x3F));
    } else if (nCodePoint < 0x10000) {
        strOut += static_cast<char>(0xE0 | (nCodePoint >> 12));
        strOut += static_cast<char>(0x80 | ((nCodePoint >> 6) & 0x3F));
        strOut += static_cast<char>(0x80 | (nCodePoint & 0x3F));
    } else {
        strOut += static_cast<char>(0xF0 | (nCodePoint >> 18));
        strOut += static_cast<char>(0x80 | ((nCodePoint >> 12) & 0x3F));
        strOut += static_cast<char>(0x80 | ((nCodePoint >> 6) & 0x3F));
        strOut += static_cast<char>(0x80 | (nCodePoint & 0x3F));
    }
}

}  // namespace

// ---- object and state -----------------------------------------------------

CUSBUtility::~CUSBUtility() { vResetMembers(); }

// If the executable path is unknown, the program folder is left empty and the method returns after
// logging.
void CUSBUtility::vInitialize()
{
    g_llPerformanceFrequency = krv::Platform::current().clock().tickFrequency();
    vDEBUG_Initial_printf();
    vResetMembers();
    // The five locks are std::mutex members, usable from construction on;
    // there is nothing left to create for them here.
    m_szModulePath = krv::executablePath();
    if (m_szModulePath.empty()) {
        vDEBUG_ERR_printf("%s:%d: executable path unknown , dwErrorCode %d", "CUSBUtility::vInitialize", __LINE__,
                          nLastError());
        return;
    }
    // Beside the program file, or an installed program's data folder.
    m_szProgramFolder = krv::programDataFolder(m_szModulePath);
}

void CUSBUtility::vShutdown() { vResetMembers(); }

// Shared by vInitialize, vShutdown and the destructor; it also zeroes the highest CD-ROM number
// and the safely-removing flag.
void CUSBUtility::vResetMembers()
{
    m_szProgramFolder.clear();
    m_szModulePath.clear();
    g_strFWFileName.clear();
    m_strChipVersion.clear();
    g_nHighestCDROMNumber.store(0);
    m_bSafelyRemoving.store(0);
}

// Progress is the found-device count, read and written atomically.
uint8_t CUSBUtility::ucGetProgress() const { return g_ucFoundCount.load(); }

void CUSBUtility::vSetProgress(uint8_t ucValue) { g_ucFoundCount.store(ucValue); }

// Always reports an unknown OS version.
uint8_t CUSBUtility::ucGetOSVersionCode() const { return OS_VERSION_UNKNOWN; }

// ---- operator messages ----------------------------------------------------

void CUSBUtility::vWriteProgramMessage(const std::string& strText)
{
    vDEBUG_MSG_printf("%s:%d: %s", "CUSBUtility::nShowProgramMessage", __LINE__, strText.c_str());
    // Every message gets a line end of its own, also a text that already
    // ends its last line (a refusal listing its reasons line by line): a
    // blank line closes such a message.
    if (!krv::appendToFile(PROGRAM_MESSAGE_FILE, strText + "\r\n"))
        vDEBUG_ERR_printf("%s:%d: nShowProgramMessage: %s not written , dwErrorCode %d",
                          "CUSBUtility::nShowProgramMessage", __LINE__, PROGRAM_MESSAGE_FILE, nLastError());
    // The pause is kept even when the file could not be written: the jobs
    // that follow a message are timed on it.
    krv::Platform::current().clock().sleepMs(PROGRAM_MESSAGE_PAUSE_MS);
}

// The type's icon joins the caller's flags. In command-line mode no box is shown: the text goes to
// the message file and the answer comes from krv::unattendedAnswer for those flags. An exception
// gives 0.
int CUSBUtility::nShowMessage(const std::string& strText, uint32_t uFlags, uint8_t ucType)
{
    try {
        const uint32_t uBoxFlags = uFlags | uIconOf(ucType);
        if (m_bCommandLineMode.load()) {
            vWriteProgramMessage(strText);
            return krv::unattendedAnswer(uBoxFlags);
        }
        return krv::Platform::current().messageBoxes().show(strText, pszCaptionOf(ucType), uBoxFlags);
    } catch (...) {
        vLogCatch("CUSBUtility::nShowMessage", __LINE__);
        return 0;
    }
}

// Unlike nShowMessage, a message-file target or command-line mode always returns 0 rather than an
// unattended answer.
int CUSBUtility::nShowProgramMessage(const std::string& strText, uint8_t ucType, uint32_t uFlags,
                                     EMessageTarget eTarget)
{
    try {
        if (eTarget == EMessageTarget::eMessageFile || m_bCommandLineMode.load()) {
            vWriteProgramMessage(strText);
            return 0;
        }
        return krv::Platform::current().messageBoxes().show(strText, pszCaptionOf(ucType), uFlags | uIconOf(ucType));
    } catch (...) {
        vLogCatch("CUSBUtility::nShowProgramMessage", __LINE__);
        return 0;
    }
}

// ---- processes ------------------------------------------------------------

int CUSBUtility::DetectProcess(const std::string& strBaseName)
{
    try {
        // Counts processes whose base name equals the text exactly; 0 when none match or the
        // listing throws.
        auto processes = krv::Platform::current().processes().list();
        return static_cast<int>(std::count_if(processes.begin(), processes.end(),
                                              [&](const krv::ProcessInfo& p) { return p.baseName == strBaseName; }));
    } catch (...) {
        vLogCatch("CUSBUtility::DetectProcess", __LINE__);
        return 0;
    }
}

// The first match's id; 0 when none matches or the listing throws.
uint32_t CUSBUtility::GetProcessID(const std::string& strBaseName)
{
    try {
        for (const auto& p : krv::Platform::current().processes().list())
            if (p.baseName == strBaseName)
                return p.pid;
        return 0;
    } catch (...) {
        vLogCatch("CUSBUtility::GetProcessID", __LINE__);
        return 0;
    }
}

// No catch here: an exception from the platform reaches the caller.
bool CUSBUtility::KillProcess(uint32_t dwProcessId, uint32_t dwExitCode)
{
    if (krv::Platform::current().processes().terminate(dwProcessId, dwExitCode))
        return true;
    vDEBUG_ERR_printf("%s:%d: KillProcess: hProcess = NULL , pId:%x , exitCode:%x , dwErrorCode:%d",
                      "CUSBUtility::KillProcess", __LINE__, dwProcessId, dwExitCode, nLastError());
    return false;
}

// ---- conversions ----------------------------------------------------------

uint32_t CUSBUtility::vCharToHex(const std::string& strText)
{
    // Reads leading hex digits and stops at the first other character, so "1A:" gives 26 and an
    // empty text 0; digits past the eighth shift the high ones out of 32 bits.
    uint32_t nValue = 0;
    for (char c : strText) {
        int nDigit = nHexDigit(c);
        if (nDigit < 0)
            break;
        nValue = (nValue << 4) | static_cast<uint32_t>(nDigit);
    }
    return nValue;
}

std::string CUSBUtility::vGUIDToCString(const krv::Guid& guid)
{
    // 38 characters plus the terminator fit in 40; digits come out lower case.
    char szText[40];
    std::snprintf(szText, sizeof szText, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid.Data1,
                  guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                  guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return szText;
}

bool CUSBUtility::vCStringToGUID(const std::string& strText, krv::Guid& guid)
{
    // The text is in braces; the inner form is 8-4-4-4-12 hex digits.
    static constexpr size_t kInnerLength = 36;
    // The whole text must be 38 characters; the dashes are checked before any digit is parsed, and
    // any failure sets the last error and leaves guid untouched.
    bool bOk = strText.size() == kInnerLength + 2;
    const std::string strInner = bOk ? strText.substr(1, kInnerLength) : std::string();
    uint64_t n1 = 0, n2 = 0, n3 = 0, n4 = 0, n5 = 0;
    bOk = bOk && strInner[8] == '-' && strInner[13] == '-' && strInner[18] == '-' && strInner[23] == '-' &&
          bParseHex(strInner, 0, 8, n1) && bParseHex(strInner, 9, 4, n2) && bParseHex(strInner, 14, 4, n3) &&
          bParseHex(strInner, 19, 4, n4) && bParseHex(strInner, 24, 12, n5);
    if (!bOk) {
        krv::setLastError(kInvalidStringUuid);
        vDEBUG_ERR_printf("%s:%d: vCStringToGUID: UuidFromString Fail , dwErrorCode %d", "CUSBUtility::vCStringToGUID",
                          __LINE__, nLastError());
        return false;
    }
    guid.Data1 = static_cast<uint32_t>(n1);
    guid.Data2 = static_cast<uint16_t>(n2);
    guid.Data3 = static_cast<uint16_t>(n3);
    // The fourth group fills Data4[0] and [1], e.g. "8899" gives 0x88 then 0x99; the last 12
    // digits fill Data4[2] to [7], most significant byte first.
    guid.Data4[0] = static_cast<uint8_t>(n4 >> 8);
    guid.Data4[1] = static_cast<uint8_t>(n4);
    for (int i = 0; i < 6; ++i)
        guid.Data4[2 + i] = static_cast<uint8_t>(n5 >> (8 * (5 - i)));
    return true;
}

std::string CUSBUtility::WideStrToMultiStr(std::u16string_view strWide)
{
    try {
        std::string strOut;
        strOut.reserve(strWide.size());
        bool bInvalid = false;
        for (size_t i = 0; i < strWide.size(); ++i) {
            uint32_t c = strWide[i];
            // A high surrogate followed by a low one is combined: D83D DE00 gives 0x10000 + (0x3D
            // << 10) + 0x200 = 0x1F600.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < strWide.size() && strWide[i + 1] >= 0xDC00 &&
                strWide[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(strWide[++i]) - 0xDC00);
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                // A lone surrogate has no 8-bit form; it becomes the
                // replacement character so the rest of the text survives.
                bInvalid = true;
                c = 0xFFFD;
            }
            vAppendUtf8(strOut, c);
        }
        // The converted text is still returned; a lone surrogate only sets the last error and is
        // logged.
        if (bInvalid) {
            krv::setLastError(kNoUnicodeTranslation);
            vDEBUG_ERR_printf("%s:%d: WideStrToMultiStr , dwErrorCode %d", "CUSBUtility::WideStrToMultiStr", __LINE__,
                              nLastError());
        }
        return strOut;
    } catch (...) {
        vLogCatch("CUSBUtility::WideStrToMultiStr", __LINE__);
        return {};
    }
}

// A null window is ignored.
void CUSBUtility::vSetControlText(krv::ControlTextWindow* pWindow, int nID, const std::string& strText)
{
    if (pWindow)
        pWindow->setControlText(nID, strText);
}

// Adds ucCount to the trailing run of digits of the upper-cased serial, in base 16 or 10, keeping
// the run's width. Decimal "0998" plus 3 gives "1001"; hex "SN-0998" plus 3 gives "SN-099B". A
// carry out of the run wraps the digits and sets *pbOverflow, so "99" plus 1 gives "00".
std::string CUSBUtility::vAddLimitSN(const std::string& strSerialNumber, uint8_t ucCount, uint8_t ucHexFlag,
                                     bool* pbOverflow)
{
    if (pbOverflow)
        *pbOverflow = false;
    try {
        std::string strUpper = strSerialNumber;
        std::transform(strUpper.begin(), strUpper.end(), strUpper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const bool bHex = ucHexFlag != 0;
        const unsigned nBase = bHex ? 16 : 10;
        const bool bAllDigits =
            std::all_of(strUpper.begin(), strUpper.end(), [&](char c) { return bIsDigitOfBase(c, bHex); });

        // Decimal mode takes only an all-digit serial; any other is returned upper-cased but
        // unchanged, flagged as overflow when a non-zero count was asked for.
        if (!bHex && (strUpper.empty() || !bAllDigits)) {
            vDEBUG_ERR_printf("%s:%d: vAddLimitSN: ucSerialNumberLen[%d] <= 0,  bHexCheck_Result = %d",
                              "CUSBUtility::vAddLimitSN", __LINE__, static_cast<int>(strUpper.size()), bAllDigits);
            if (pbOverflow)
                *pbOverflow = ucCount != 0;
            return strUpper;
        }

        // Only the trailing run of digits counts: for a serial of digits that
        // is all of it; a prefix such as "SN-" is kept as it is.
        size_t nRunStart = strUpper.size();
        while (nRunStart > 0 && bIsDigitOfBase(strUpper[nRunStart - 1], bHex))
            --nRunStart;

        std::string strResult = strUpper;
        unsigned nCarry = ucCount;
        for (size_t i = strResult.size(); i-- > nRunStart;) {
            // nHexDigit also serves decimal mode, since the run there holds only '0' to '9'.
            unsigned nValue = static_cast<unsigned>(nHexDigit(strResult[i])) + nCarry;
            strResult[i] = cDigitChar(nValue % nBase);
            nCarry = nValue / nBase;
        }

        if (!bAllDigits)
            vDEBUG_ERR_printf("%s:%d: vAddLimitSN: Not Invalid strRetSerialNumber[%s] , strSerialNumber[%s] , ucCount[%d] , ",
                              "CUSBUtility::vAddLimitSN", __LINE__, strResult.c_str(), strUpper.c_str(), ucCount);
        // A hex serial with no trailing digits has nowhere to add a count, so a non-zero count
        // counts as overflow.
        const bool bNoDigits = nRunStart == strUpper.size() && ucCount != 0;
        if (nCarry != 0 || bNoDigits) {
            vDEBUG_ERR_printf("%s:%d: vAddLimitSN: strSerialNumber[%s] , ucCount[%d] , ", "CUSBUtility::vAddLimitSN",
                              __LINE__, strUpper.c_str(), ucCount);
            if (pbOverflow)
                *pbOverflow = true;
        }
        return strResult;
    } catch (...) {
        // On an exception the result is empty and flagged as overflow.
        vLogCatch("CUSBUtility::vAddLimitSN", __LINE__);
        if (pbOverflow)
            *pbOverflow = true;
        return {};
    }
}
