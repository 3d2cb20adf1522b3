/*
 * Reads, checks and writes the settings file into one shared record, m_pINI, with the layout and
 * limits the current profile sets. A load reads the file whole within a size cap, parses it and
 * reports what the parse noted. It refuses a wrong version, no settings, a cut-short file, too
 * many lines or a failed check, and only when all pass replaces the record and remembers the
 * file's serial number. A store checks a copy and writes it as the path's file type allows. Each
 * problem of the last load or store is one "path: text" line in m_strLastProblem.
 */
#include "app/settings/Ini.h"
#include "app/settings/IniCodec.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "app/GUIText.h"
#include "device/DebugLog.h"
#include "device/KrvnUSBDev.h"
#include "device/USBUtility.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/MessageBoxes.h"
#include "platform/Paths.h"

// The scan timers and the USB walk read this instance's record, for PCIE_Scan and the command-line
// retry limits among others.
Ini pIni;

namespace {

// The preload folder of the factory defaults. The tool was first made for a
// system whose scratch drive was D:; here the scratch space is /tmp.
constexpr const char* DEFAULT_PRELOAD_FOLDER = "/tmp/preload";

// The platform's last error as an int, for the %d of the debug lines.
int nLastError()
{
    return static_cast<int>(krv::lastError());
}

// The attribute lets the compiler check each call's arguments against its format string.
std::string strFormat(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

std::string strFormat(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    va_list copy;
    va_copy(copy, args);
    // A first pass with no buffer only measures: it returns the length without the terminator, and
    // needs its own copy of the list because it uses the list up.
    const int n = std::vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    // For "%d" and 42, n is 2: a two-character string, written with size 3 so the terminator lands
    // in the string's own trailing slot. A negative n yields an empty string.
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, pszFormat, args);
    va_end(args);
    return out;
}

void vShowError(const std::string& strText)
{
    // An error box with OK only, through the utility's message path.
    pUtility.nShowMessage(strText, krv::mb::kOk, MSG_TYPE_ERROR);
}

// Maps a check failure to its window text; a value outside the switch gets the unknown-error text.
const std::string& strCheckMessage(EIniCheckFailure eFailure)
{
    switch (eFailure) {
    case EIniCheckFailure::eConfigType:
        return g_GUIText.m_strErrInvalidConfigType;
    case EIniCheckFailure::eSNSize:
        return g_GUIText.m_strErrInvalidSNSize;
    case EIniCheckFailure::eSNString:
        return g_GUIText.m_strErrInvalidSNString;
    case EIniCheckFailure::eManufacturerSize:
        return g_GUIText.m_strErrInvalidManufacturerSize;
    case EIniCheckFailure::eProductSize:
        return g_GUIText.m_strErrInvalidProductSize;
    case EIniCheckFailure::eDiskLabelSize:
        return g_GUIText.m_strErrInvalidDiskLabelSize;
    }
    return g_GUIText.m_strErrUnknown;
}

// Numeric notes quote the value through IniPrintable; the too-long note gives the value's full
// length against the capacity that was kept. An unknown kind gives an empty text.
std::string strDescribeNote(const IniLineNote& note)
{
    const std::string strValue = IniPrintable(note.strValue);
    switch (note.eKind) {
    case EIniNote::eValueTooLong:
        return strFormat("line %d: the value of %s is %zu characters long; only the first %zu were kept",
                         note.nLine, note.strKey.c_str(), note.strValue.size(), IniText::kCapacity);
    case EIniNote::eValueHasZero:
        return strFormat("line %d: the value of %s holds a zero byte; only the text before it was kept",
                         note.nLine, note.strKey.c_str());
    case EIniNote::eNotANumber:
        return strFormat("line %d: the value of %s, \"%s\", is not a number; read as %" PRId64, note.nLine,
                         note.strKey.c_str(), strValue.c_str(), note.llStored);
    case EIniNote::eNumberTooLarge:
        return strFormat("line %d: the value of %s, \"%s\", does not fit the setting; read as %" PRId64,
                         note.nLine, note.strKey.c_str(), strValue.c_str(), note.llStored);
    }
    return {};
}

}  // namespace

// Starts with a cleared record and the production profile.
Ini::Ini() : m_pINI(IniRecordCleared()), m_pProfile(&IniProfileProduction()) {}

Ini::~Ini()
{
    m_pINI = IniRecordCleared();
}

// The field-length limits come from m_pFieldLength when one is set, otherwise from g_UsbDev.
CConfigFieldLength& Ini::fieldLength()
{
    return m_pFieldLength ? *m_pFieldLength : g_UsbDev;
}

void Ini::vProblem(const std::string& strPath, const std::string& strText)
{
    // Two problems on one file read "a.ini: X\na.ini: Y", so a load can hand back all it found at
    // once.
    if (!m_strLastProblem.empty())
        m_strLastProblem += '\n';
    m_strLastProblem += strPath + ": " + strText;
}

// ---- load -----------------------------------------------------------------

bool Ini::vLoadINIFile(std::string strINIFilePath)
{
    static const char* const kMethod = "Ini::vLoadINIFile";
    // Cleared first so the problem text, the version warning and the missing flag describe only
    // this call.
    m_strLastProblem.clear();
    m_strVersionWarning.clear();
    m_bLastFileMissing = false;
    try {
        // No file yet is a station's first start, nothing that failed: it
        // is told at info, and only a file that is there and cannot be
        // read is an error.
        m_bLastFileMissing = !krv::pathAccessible(krv::toNativeSeparators(strINIFilePath), false, false) &&
                             krv::lastError() == krv::winerr::kFileNotFound;
        if (m_bLastFileMissing) {
            vDEBUG_MSG_printf("%s:%d: vLoadINIFile: strINIFilePath : %s , no settings file yet", kMethod, __LINE__,
                              strINIFilePath.c_str());
            vProblem(strINIFilePath, "the settings file does not exist or cannot be read");
            return false;
        }
        // A file that is there but fails the utility's check is an error, logged with the last
        // error code.
        if (!pUtility.vCheckFilePathExists(strINIFilePath, 0)) {
            vDEBUG_ERR_printf("%s:%d: vLoadINIFile: strINIFilePath : %s , dwErrorCode %d", kMethod, __LINE__,
                              strINIFilePath.c_str(), nLastError());
            vProblem(strINIFilePath, "the settings file does not exist or cannot be read");
            return false;
        }
        std::string strText;
        // bReadFile has already added its own problem line.
        if (!bReadFile(strINIFilePath, strText))
            return false;

        IniParseResult parsed = IniParseText(strText, profile());
        // A wrong version is refused before anything else is reported, and the record is left as
        // it was.
        if (parsed.bWrongVersion) {
            vShowError(strFormat("Loaded INI file Versoin[%d] is not suit for current version of VIVade",
                                 parsed.nVersionRead));
            vDEBUG_ERR_printf("%s:%d: vLoadINIFile: strINIFilePath : %s , version %d , expected %d", kMethod,
                              __LINE__, strINIFilePath.c_str(), parsed.nVersionRead, profile().nVersion);
            vProblem(strINIFilePath, strFormat("line %d: version %d; %s reads version %d only", parsed.nVersionLine,
                                               parsed.nVersionRead, profile().pszProgram, profile().nVersion));
            return false;
        }
        // The notes are reported before the refusals below, so they reach the log and the problem
        // text even when the file is then refused.
        vReportParse(parsed, strINIFilePath);
        // An empty file, or one with no setting in it, is not a settings
        // file: taking it would run the tool on an all-zero record.
        if (parsed.nKeyLines == 0) {
            vDEBUG_ERR_printf("%s:%d: vLoadINIFile: strINIFilePath : %s , no settings in the file", kMethod,
                              __LINE__, strINIFilePath.c_str());
            vProblem(strINIFilePath, strFormat("holds no settings of %s", profile().pszProgram));
            return false;
        }
        if (parsed.bCutShort()) {
            vDEBUG_ERR_printf("%s:%d: vLoadINIFile: strINIFilePath : %s , cut short , %zu settings missing", kMethod,
                              __LINE__, strINIFilePath.c_str(), parsed.missingKeys.size());
            vProblem(strINIFilePath,
                     strFormat("ends in the middle of a line and lacks %zu settings (the first is %s): the file "
                               "was cut short",
                               parsed.missingKeys.size(), parsed.missingKeys.front()->pszName));
            return false;
        }

        // The check runs before the line-count test, so its boxes and problem lines appear even
        // for a file the line count then refuses.
        const uint8_t ucCode = ucCheck(parsed.record, strINIFilePath);
        if (parsed.bTooManyLines(profile())) {
            vDEBUG_ERR_printf("%s:%d: vLoadINIFile: strINIFilePath : %s ucTotalINICountLine : %d , dwErrorCode %d",
                              kMethod, __LINE__, strINIFilePath.c_str(), parsed.nCountedLines, nLastError());
            vProblem(strINIFilePath, strFormat("%d counted lines; a settings file of %s has at most %d",
                                               parsed.nCountedLines, profile().pszProgram,
                                               profile().nMaxCountedLines));
            return false;
        }
        if (ucCode != INI_CHECK_OK)
            return false;
        // A file without its version line loads as it stands (its version
        // stays 0, and the next store writes the current one); what was
        // taken is said, since nothing tells the file's layout.
        if (parsed.record.version == 0) {
            m_strVersionWarning = strFormat("%s has no version line: its settings were read as those of version %d, "
                                            "the version the next store writes",
                                            strINIFilePath.c_str(), profile().nVersion);
            vDEBUG_WRN_printf("%s:%d: vLoadINIFile: strINIFilePath : %s", kMethod, __LINE__,
                              m_strVersionWarning.c_str());
        }
        // The live record changes only here; every earlier return leaves the previous settings in
        // place.
        m_pINI = parsed.record;
        m_strKnownSerialPath = strINIFilePath;
        // Kept with its path so bKnownSerialNumber can answer without reading the file again.
        m_strKnownSerial = m_pINI.serial_number.str();
        m_cutAtZeroByte.clear();
        // Each key whose value held a zero byte is remembered with the text that was kept, for
        // valuesCutAtZeroByte.
        for (const IniKey* pKey : parsed.zeroByteKeys)
            m_cutAtZeroByte.emplace_back(pKey, IniValueText(m_pINI, *pKey));
        return true;
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: vLoadINIFile: strINIFilePath : %s , dwErrorCode %d", kMethod, __LINE__,
                          strINIFilePath.c_str(), nLastError());
        vProblem(strINIFilePath, "the settings file could not be read");
        return false;
    }
}

// Answers only for the exact path last loaded or stored: after loading "a.ini", asking for "b.ini"
// returns false and leaves strSerial untouched.
bool Ini::bKnownSerialNumber(const std::string& strINIFilePath, std::string& strSerial) const
{
    if (m_strKnownSerialPath.empty() || m_strKnownSerialPath != strINIFilePath)
        return false;
    strSerial = m_strKnownSerial;
    return true;
}

// Reads the serial straight from the file without touching m_pINI and without the check, the line
// count or the cut-short test; a read failure still adds to m_strLastProblem.
bool Ini::bReadSerialNumber(const std::string& strINIFilePath, std::string& strSerial)
{
    std::string strText;
    if (!bReadFile(strINIFilePath, strText))
        return false;
    const IniParseResult parsed = IniParseText(strText, profile());
    if (parsed.bWrongVersion || parsed.nKeyLines == 0)
        return false;
    strSerial = parsed.record.serial_number.str();
    return true;
}

bool Ini::bReadFile(const std::string& strPath, std::string& strText)
{
    static const char* const kMethod = "Ini::bReadFile";
    krv::File file;
    // One byte over the limit: a file exactly at INI_MAX_FILE_SIZE reads that many bytes and
    // passes, while a larger one fills the extra byte and is refused below.
    strText.assign(INI_MAX_FILE_SIZE + 1, '\0');
    size_t nRead = 0;
    // One read of one byte more than a settings file may have tells a file
    // that is too large, whatever it is (a device never ends).
    if (!file.openShared(krv::toNativeSeparators(strPath), krv::File::Mode::Read) ||
        !file.read(strText.data(), strText.size(), nRead)) {
        const int nError = nLastError();
        vDEBUG_ERR_printf("%s:%d: vLoadINIFile: strINIFilePath : %s , dwErrorCode %d", kMethod, __LINE__,
                          strPath.c_str(), nError);
        vProblem(strPath, "the settings file could not be read (" + krv::errorInWords(nError) + ")");
        return false;
    }
    if (nRead > INI_MAX_FILE_SIZE) {
        vDEBUG_ERR_printf("%s:%d: vLoadINIFile: strINIFilePath : %s , more than %" PRIu64 " bytes", kMethod,
                          __LINE__, strPath.c_str(), INI_MAX_FILE_SIZE);
        vProblem(strPath, strFormat("more than %" PRIu64 " bytes; that is not a settings file", INI_MAX_FILE_SIZE));
        return false;
    }
    // Drops the unused zero bytes, so the parser sees only what was read.
    strText.resize(nRead);
    return true;
}

// The unrecognised lines and the cut texts in one box; everything else the
// reading found goes to the debug log and the problem text.
void Ini::vReportParse(const IniParseResult& parsed, const std::string& strPath)
{
    // Named after the load, the only caller shown.
    static const char* const kMethod = "Ini::vLoadINIFile";
    std::string strBox;
    for (const IniLineNote& line : parsed.unrecognised) {
        // The box line counts by nCountedBefore, not by the file line that the problem text uses.
        strBox += strFormat("%d %s\r\n", line.nCountedBefore, g_GUIText.m_strErrINIConfigLineInvalid.c_str());
        vDEBUG_ERR_printf("%s:%d: INI file Setting, strItemName=%s, strItemValue=%s", kMethod, __LINE__,
                          line.strKey.c_str(), line.strValue.c_str());
        vProblem(strPath, strFormat("line %d: \"%s\" is not a setting of %s", line.nLine,
                                    IniPrintable(line.strKey).c_str(), profile().pszProgram));
    }
    // Lines the parse did not list one by one are summed up in a single line.
    if (parsed.nUnrecognisedLeftOut > 0) {
        strBox += strFormat("... %d more\r\n", parsed.nUnrecognisedLeftOut);
        vProblem(strPath, strFormat("%d more lines that are no settings", parsed.nUnrecognisedLeftOut));
    }
    for (const IniLineNote& note : parsed.notes) {
        const std::string strText = strDescribeNote(note);
        // The box's lines name no file, as the invalid-line ones do: in
        // command-line mode the box is the message file the line reads.
        if (note.eKind == EIniNote::eValueTooLong || note.eKind == EIniNote::eValueHasZero)
            strBox += strText + "\r\n";
        vDEBUG_WRN_printf("%s:%d: %s: %s", kMethod, __LINE__, strPath.c_str(), strText.c_str());
        vProblem(strPath, strText);
    }
    if (parsed.nNotesLeftOut > 0)
        vProblem(strPath, strFormat("%d more values that are not what their settings take", parsed.nNotesLeftOut));
    // A missing key is a warning only: the load goes on with its empty value unless the file was
    // cut short.
    for (const IniKey* pKey : parsed.missingKeys) {
        vDEBUG_WRN_printf("%s:%d: %s: %s is missing; left at its empty value", kMethod, __LINE__, strPath.c_str(),
                          pKey->pszName);
        vProblem(strPath, strFormat("%s is missing; left at its empty value", pKey->pszName));
    }
    // All box lines are shown together in one error box, and none when nothing was found.
    if (!strBox.empty())
        vShowError(strBox);
}

// A key drops out once its value no longer matches the cut text: if the operator retyped it, it is
// no longer reported.
std::vector<std::pair<std::string, std::string>> Ini::valuesCutAtZeroByte() const
{
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& [pKey, strCut] : m_cutAtZeroByte)
        if (IniValueText(m_pINI, *pKey) == strCut)
            values.emplace_back(pKey->pszName, strCut);
    return values;
}

// ---- check ----------------------------------------------------------------

uint8_t Ini::vCheckINIType()
{
    // The empty path shows the boxes and logs the findings of the live record but adds no problem
    // lines.
    return ucCheck(m_pINI, std::string());
}

uint8_t Ini::ucCheck(IniRecord& record, const std::string& strPath)
{
    static const char* const kMethod = "Ini::vCheckINIType";
    try {
        // Every finding shows its own box; the result's code alone decides success.
        const IniCheckResult result = IniCheckRecord(record, fieldLength());
        for (const IniCheckFinding& finding : result.findings) {
            const std::string& strMessage = strCheckMessage(finding.eFailure);
            vShowError(strMessage);
            vDEBUG_ERR_printf("%s:%d: vCheckINIType: %s , %s length %zu , limit %u , dwErrorCode %d", kMethod,
                              __LINE__, strMessage.c_str(), finding.pszKey ? finding.pszKey : "-", finding.nLength,
                              finding.ucLimit, nLastError());
            if (!strPath.empty())
                vProblem(strPath, strFormat("%s: %s", finding.pszKey ? finding.pszKey : "settings",
                                            strMessage.c_str()));
        }
        return result.ucCode;
    } catch (...) {
        vShowError(g_GUIText.m_strErrUnknown);
        vDEBUG_ERR_printf("%s:%d: vCheckINIType: this->m_pINI.ucConfig_format : %x , dwErrorCode %d", kMethod,
                          __LINE__, record.config_format, nLastError());
        return INI_CHECK_EXCEPTION;
    }
}

// ---- store ----------------------------------------------------------------

bool Ini::vStoreINIFile(std::string strINIFilePath)
{
    static const char* const kMethod = "Ini::vStoreINIFile";
    // Only the problem text is cleared; the version warning of the last load stays.
    m_strLastProblem.clear();
    try {
        // The check runs on a copy: a record that fails it is not written,
        // and the window keeps showing what the operator typed.
        IniRecord checked = m_pINI;
        if (ucCheck(checked, strINIFilePath) != INI_CHECK_OK) {
            vDEBUG_ERR_printf("%s:%d: vStoreINIFile: Check INI Type Not Valid , strINIFilePath : %s , dwErrorCode %d",
                              kMethod, __LINE__, strINIFilePath.c_str(), nLastError());
            vProblem(strINIFilePath, "not written: the settings do not pass the check");
            return false;
        }
        // The text written is the checked copy formatted by the current profile.
        if (!bWriteFile(strINIFilePath, IniFormatText(checked, profile()))) {
            const int nError = nLastError();
            vDEBUG_ERR_printf("%s:%d: vStoreINIFile: strINIFilePath : %s , dwErrorCode %d", kMethod, __LINE__,
                              strINIFilePath.c_str(), nError);
            vProblem(strINIFilePath, "the settings file could not be written (" + krv::errorInWords(nError) + ")");
            vShowError(strINIFilePath + " " + g_GUIText.m_strErrFilePathNotReadWrite);
            return false;
        }
        // After a write, bKnownSerialNumber answers for this path with the serial just written.
        m_strKnownSerialPath = strINIFilePath;
        m_strKnownSerial = checked.serial_number.str();
        return true;
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: vStoreINIFile: strINIFilePath : %s , dwErrorCode %d", kMethod, __LINE__,
                          strINIFilePath.c_str(), nLastError());
        vProblem(strINIFilePath, "the settings file could not be written");
        return false;
    }
}

// A regular file (or a new one) is replaced whole through a temporary file,
// so a crash or a full disk leaves the old file or the new one, never a part.
// A character device cannot be renamed over and is written in place. A link
// is not followed: the folder is the group's, and a link a member put there
// would steer root's write to a file of root's; it and anything else (a
// folder, a pipe, a block device) are no place for settings and are refused.
bool Ini::bWriteFile(const std::string& strPath, const std::string& strText)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target = krv::toNativeSeparators(strPath);
    // symlink_status does not follow a link, so a link is seen as one; an error goes into ec and
    // gives the none case.
    const fs::file_status status = fs::symlink_status(target, ec);
    switch (status.type()) {
    case fs::file_type::not_found:
    case fs::file_type::regular:
        // A missing file is created and a regular one replaced, both through the temporary file.
        return krv::writeFileAtomic(target.string(), strText);
    case fs::file_type::character: {
        krv::File file;
        size_t nDone = 0;
        // Open, write and close must each succeed for a true result.
        return file.open(target.string(), krv::File::Mode::CreateTruncate) &&
               file.write(strText.data(), strText.size(), nDone) && file.close();
    }
    case fs::file_type::none:
        // The status itself failed (a part of the path is a file, say): the
        // write reports the error in its own terms.
        return krv::writeFileAtomic(target.string(), strText);
    case fs::file_type::symlink:
        // The error set here is what the store turns into words for its problem line.
        krv::setLastError(krv::winerr::kCantResolveFilename);
        return false;
    default:
        // Folders, pipes, block devices and other types are refused as access denied.
        krv::setLastError(krv::winerr::kAccessDenied);
        return false;
    }
}

// ---- factory defaults -----------------------------------------------------

void Ini::vSetDefaultSettings()
{
    // Overwrites the live record field by field; fields not named here keep their values, apart
    // from what IniResetDeviceOptions sets.
    IniRecord& r = m_pINI;
    r.version = 1006;
    r.format_enable = 0;
    r.partition_drive_type = 0;
    r.wr_test_enable = 0;
    r.Speed_test_enable = 0;
    r.format_drive_type = 1;
    r.drive_label_name.clear();
    r.wr_test_binary_name.set("rwtest.bin");
    r.wr_test_count = 1;
    r.auto_mp = 0;
    r.auto_mp_DevNum = 0;
    r.preload_folder_path.set(DEFAULT_PRELOAD_FOLDER);
    r.Check_USBStatus_enable = 0;
    r.Check_USBStatus = 0;
    r.Check_SerialNumber = 0;
    r.Auto_Safe_Remove = 0;
    r.Scan_BarCode = 0;
    r.Scan_HDDSN = 0;
    r.check_config = 0;
    r.uiRemove_after_finish = 0;
    r.SN_EditType = 1;
    r.USB4_ComponentID_EditType = 3;
    r.CmdLineTimeOut = 35;
    r.USB4_BcdSync = 1;
    r.Reload_Waiting = 5;
    // With 0, the command-line retry still scans while the rescan count is 0, since its test is <=
    // this maximum.
    r.CmdLineNoDevRetryMax = 0;
    r.CmdLineNoDevDelayms = 0;
    r.read_speed.clear();
    r.write_speed.clear();
    r.speed_test_file_size.clear();
    r.fw_enable = 0;
    r.fw_binary_name.clear();
    r.pd_binary_name.clear();
    r.mcu_binary_name.clear();
    r.fw_reload = 1;
    r.rescan_after_relink = 0;
    r.ext_fw_enable = 0;
    r.pd_fw_enable = 0;
    r.mcu_fw_enable = 0;
    r.vendor_id.set("3E9A");
    r.product_id.set("8573");
    r.device_revision.set("0100");
    r.manufacturer_string.set("Korvane");
    r.product_string.set("KRV857X series");
    r.manufacturer_string_T10.set("KRVN");
    r.product_string_T10.set("KRV857X");
    r.SN_Numbers = 12;
    r.serial_number.set("AAAABBBB0001");
    r.serial_number_increase = 1;
    r.serial_number_increase_HEX = 1;
    r.serial_number_increase_DEC = 0;
    r.SN_fix_length = 0;
    r.SN_remain_value_enable = 0;
    r.SN_remain_value_length = 8;
    r.standby_timer = 0;
    r.hdd_standby = 0;
    r.image0 = 1;
    r.image1 = 0;
    r.crc32 = 0;
    r.cd_rom_mode = 0;
    IniResetDeviceOptions(r);
    r.USB4_VendorName.set("Korvane");
    r.USB4_ModelName.set("857x");
    r.USB4_ComponentID.set("CCDDEEFF321");
    r.USB4_VendorID.set("3E9A");
    // The USB4 product id is the profile's, the only default that varies by program.
    r.USB4_ProductID.set(profile().pszDefaultUSB4ProductID);
    r.USB4_TestID.set("00000666");
    r.USB4_BcdProductFWRevision.set("1234");
    r.USB4_ProductHWRevision.set("5A");
    r.USB4_MinorFWVersion.set("FF");
    r.USB4_TBT3VendorID.set("00E7");
    r.USB4_TBT3ModelID.set("8573");
    r.USB4_TBT3ModelRevision.set("E3");
    r.USB4_U4Mode = 3;
    r.USB4_20G = 1;
    r.USB4_X2 = 1;
    r.USB4_CLx = 3;
    // Non-zero makes the rescan decision also compare the PCIe controller count with its target.
    r.PCIE_Scan = 1;
    r.PCIE_VendorID.set("2C4B");
    r.PCIE_DeviceID.set("8573");
    r.PCIE_SSDRelinkTime = 10;
    r.target_chip.clear();
    // The defaults go through the same check as a load, so any finding shows its box.
    vCheckINIType();
}
