/*
 * Checks firmware image files against the chip and the attached devices. It reads the signature
 * byte near the file's end and the version bytes near its start, either from disk or from an image
 * already read whole. bCheckFWFile compares the version in the file's name with the one inside the
 * file. The PD-type check compares the type pair in the name with each device's firmware version
 * and PD type, and shows a message box when they differ. The BCD revision is derived from the date
 * digits in the name and stored into the settings.
 */
#include "app/FWFileRules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "app/settings/SettingsValidation.h"
#include "device/DebugLog.h"
#include "device/TextUtil.h"
#include "device/USBUtility.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/Paths.h"

// One signature per chip major revision, 0 to 7. A file matches when its signature byte equals the
// entry of either table at the chip's revision.
const uint8_t g_ucFWChecksumSignature[8] = {0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F, 0x69, 0x78};
const uint8_t g_ucFWCRC32Signature[8] = {0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0, 0x96, 0x87};

namespace {

// The error code is cast to int for the "%d" in the log lines.
int nLastError() { return static_cast<int>(krv::lastError()); }

// Where a piece of a file is: counted from its start or back from its end.
enum class EFrom { eStart, eEnd };

std::string strTooShortText(uint64_t llSize)
{
    return "is " + std::to_string(llSize) + " bytes long, too short for a firmware image";
}

// Reads `nLength` bytes of the file at `nOffset` (from its start, or that far
// before its end). False, with the reason logged (and in words in
// *pstrProblem when asked), when the file cannot be read or is too short to
// hold the piece.
bool bReadFilePiece(const char* pszWho, const std::string& strPath, EFrom eFrom, size_t nOffset, uint8_t* pucOut,
                    size_t nLength, std::string* pstrProblem = nullptr)
{
    const auto problem = [&](const std::string& strText) {
        if (pstrProblem)
            *pstrProblem = strText;
        return false;
    };
    krv::File file;
    uint64_t llSize = 0;
    if (!file.open(krv::toNativeSeparators(strPath), krv::File::Mode::Read) || !file.size(llSize)) {
        vDEBUG_ERR_printf("%s:%d: strFWFileName : %s , dwErrorCode %d", pszWho, __LINE__, strPath.c_str(),
                          nLastError());
        return problem("cannot be opened as a file (" + krv::errorInWords(krv::lastError()) + ")");
    }
    // From the start, the file must hold offset plus length bytes. From the end, the piece begins
    // nOffset bytes before the end, so the file must be at least that long and the piece may not
    // be longer than nOffset.
    const uint64_t llNeeded = (eFrom == EFrom::eStart) ? uint64_t{nOffset} + nLength : uint64_t{nOffset};
    if (llSize < llNeeded || (eFrom == EFrom::eEnd && nLength > nOffset)) {
        // The end-of-file code is set so that the log and the worded reason carry a cause, since
        // no call failed.
        krv::setLastError(krv::winerr::kHandleEof);
        vDEBUG_ERR_printf("%s:%d: strFWFileName : %s , file size %llu too short (needs %llu) , dwErrorCode %d",
                          pszWho, __LINE__, strPath.c_str(), static_cast<unsigned long long>(llSize),
                          static_cast<unsigned long long>(llNeeded), nLastError());
        return problem(strTooShortText(llSize));
    }
    const uint64_t llAt = (eFrom == EFrom::eStart) ? nOffset : llSize - nOffset;
    size_t nDone = 0;
    if (!file.seek(llAt) || !file.read(pucOut, nLength, nDone) || nDone != nLength) {
        // A short read that set no error still gets the end-of-file code, so the message never
        // shows error 0.
        if (nDone != nLength && krv::lastError() == 0)
            krv::setLastError(krv::winerr::kHandleEof);
        vDEBUG_ERR_printf("%s:%d: strFWFileName : %s , read at %llu failed , dwErrorCode %d", pszWho, __LINE__,
                          strPath.c_str(), static_cast<unsigned long long>(llAt), nLastError());
        return problem("cannot be read (" + krv::errorInWords(krv::lastError()) + ")");
    }
    return true;
}

std::string strVersionText(const uint8_t* pucVersion)
{
    char szText[2 * FWFILE_VERSION_LENGTH + 1];
    // Six bytes become twelve lowercase hex digits.
    std::snprintf(szText, sizeof szText, "%02x%02x%02x%02x%02x%02x", pucVersion[0], pucVersion[1], pucVersion[2],
                  pucVersion[3], pucVersion[4], pucVersion[5]);
    return szText;
}

// The byte written as the two characters at `nAt` of the text; false when
// the text is too short or either is no hex digit. The characters are
// returned for the message (0 for a missing one).
bool bHexPairAt(std::string_view strText, size_t nAt, uint8_t& ucByte, char& c1, char& c2)
{
    // A missing character is returned as 0, and it then shows as "0" in the message.
    c1 = nAt < strText.size() ? strText[nAt] : '\0';
    c2 = nAt + 1 < strText.size() ? strText[nAt + 1] : '\0';
    uint8_t ucHigh = 0, ucLow = 0;
    const bool bOk = bHexCharToValue(c1, ucHigh) && bHexCharToValue(c2, ucLow);
    // The byte is computed even on failure; callers only use it when true is returned.
    ucByte = static_cast<uint8_t>(ucHigh * 16 + ucLow);
    return bOk;
}

// "check FW path [..]" / "check FW dev [..]": the two characters that are
// no hex pair, in the case the message has always used for each.
std::string strBadPairMessage(bool bPath, char c1, char c2)
{
    char szText[64];
    // The characters are widened through unsigned char, so a byte above 0x7F prints as two hex
    // digits rather than a sign-extended value.
    const auto u1 = static_cast<unsigned char>(c1), u2 = static_cast<unsigned char>(c2);
    if (bPath)
        std::snprintf(szText, sizeof szText, "check FW path [%x,%x]", u1, u2);
    else
        std::snprintf(szText, sizeof szText, "check FW dev [%X,%X]", u1, u2);
    return szText;
}

// What a "check FW path" message means, in words: a firmware file that is
// not there (or not readable) is named as such, for its name then carries
// nothing to check either; empty for the other messages.
std::string strFWPathInWords(const std::string& strFWFileName, const std::string& strMessage)
{
    // rfind with a start of 0 only matches at the beginning, which makes this a prefix test.
    if (strMessage.rfind("check FW path", 0) != 0)
        return {};
    if (!krv::pathAccessible(strFWFileName, true, false))
        return ": the firmware file " + strFWFileName + " is missing or cannot be read, " +
               krv::errorInWords(krv::lastError());
    return ": the name of the firmware file " + strFWFileName +
           " has no two hex digits after its date (KV_USB4_YYMMDD_SS) to tell the PD type it is for";
}

}  // namespace

uint8_t ucFWSignatureOfImage(const uint8_t* pucImage, size_t nSize)
{
    // Null, or an image shorter than the signature's distance from the end, gives
    // FWFILE_NO_SIGNATURE. This is the same byte uGet8574FWSignatureFromeBin reads from disk.
    if (!pucImage || nSize < FWFILE_SIGNATURE_FROM_END)
        return FWFILE_NO_SIGNATURE;
    return pucImage[nSize - FWFILE_SIGNATURE_FROM_END];
}

bool bFWVersionOfImage(const uint8_t* pucImage, size_t nSize, std::string& strVersion)
{
    strVersion.clear();
    // The image must hold the whole version field; otherwise the version is left empty.
    if (!pucImage || nSize < FWFILE_VERSION_OFFSET + FWFILE_VERSION_LENGTH)
        return false;
    strVersion = strVersionText(pucImage + FWFILE_VERSION_OFFSET);
    return true;
}

std::string strFWFileNameOfVersion(const uint8_t (&ucVersion)[FWFILE_VERSION_LENGTH])
{
    char szName[64];
    // Hex digits here are uppercase with underscores: bytes 0A 1B 2C 3D 4E 5F give
    // "KV_USB4_0A1B2C_3D_4E_5F.bin". bCheckFWFile compares names like this with the file's
    // lowercase version case-insensitively.
    std::snprintf(szName, sizeof szName, "KV_USB4_%02X%02X%02X_%02X_%02X_%02X.bin", ucVersion[0], ucVersion[1],
                  ucVersion[2], ucVersion[3], ucVersion[4], ucVersion[5]);
    return szName;
}

uint8_t uGet8574FWSignatureFromeBin(const std::string& strFWFileName, std::string* pstrProblem)
{
    try {
        uint8_t ucSignature = FWFILE_NO_SIGNATURE;
        // A file that cannot be read, or is too short, gives FWFILE_NO_SIGNATURE, with the reason
        // in *pstrProblem when asked.
        if (!bReadFilePiece("uGet8574FWSignatureFromeBin", strFWFileName, EFrom::eEnd, FWFILE_SIGNATURE_FROM_END,
                            &ucSignature, 1, pstrProblem))
            return FWFILE_NO_SIGNATURE;
        return ucSignature;
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: catch(...): dwErrorCode %d", "uGet8574FWSignatureFromeBin", __LINE__, nLastError());
        return FWFILE_NO_SIGNATURE;
    }
}

bool bCmp8574ChipAndFWVersion(uint8_t ucChipMajorRev, uint8_t ucFWSignature)
{
    // Revisions above 7 are rejected because each table has only eight entries.
    if (ucChipMajorRev > 7) {
        vDEBUG_ERR_printf("%s:%d: unmatch chip maj rev:%d", "bCmp8574ChipAndFWVersion", __LINE__, ucChipMajorRev);
        return false;
    }
    const uint8_t ucChecksum = g_ucFWChecksumSignature[ucChipMajorRev];
    const uint8_t ucCRC32 = g_ucFWCRC32Signature[ucChipMajorRev];
    if (ucFWSignature == ucChecksum || ucFWSignature == ucCRC32)
        return true;
    vDEBUG_ERR_printf("%s:%d: match:%d, chip maj rev:%d, FW sig from bin:%X, FW sig(chk sum):%X, FW sig(CRC32):%X",
                      "bCmp8574ChipAndFWVersion", __LINE__, 0, ucChipMajorRev, ucFWSignature, ucChecksum, ucCRC32);
    return false;
}

std::string strGetFWVersionFromBin(const std::string& strFWFileName)
{
    try {
        uint8_t ucVersion[FWFILE_VERSION_LENGTH] = {};
        if (!bReadFilePiece("strGetFWVersionFromBin", strFWFileName, EFrom::eStart, FWFILE_VERSION_OFFSET, ucVersion,
                            sizeof ucVersion))
            return {};
        return strVersionText(ucVersion);
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: catch(...): dwErrorCode %d", "strGetFWVersionFromBin", __LINE__, nLastError());
        return {};
    }
}

uint8_t ucReadFWImageFile(const std::string& strFWFileName, size_t nMaxSize, std::vector<uint8_t>& image,
                          uint64_t& nLength, std::string* pstrProblem)
{
    image.clear();
    nLength = 0;
    try {
        krv::File file;
        // nLength holds the file size from here on, even when the image is later left empty.
        if (!file.open(krv::toNativeSeparators(strFWFileName), krv::File::Mode::Read) || !file.size(nLength)) {
            vDEBUG_ERR_printf("%s:%d: strFWFileName : %s , dwErrorCode %d", "ucReadFWImageFile", __LINE__,
                              strFWFileName.c_str(), nLastError());
            if (pstrProblem)
                *pstrProblem = "cannot be opened as a file (" + krv::errorInWords(krv::lastError()) + ")";
            return FWFILE_NO_SIGNATURE;
        }
        // Too long for any image: its signature alone, for the chip check
        // that comes before the length is judged.
        if (nLength > nMaxSize)
            return uGet8574FWSignatureFromeBin(strFWFileName, pstrProblem);
        std::vector<uint8_t> bytes(static_cast<size_t>(nLength));
        size_t nDone = 0;
        if (!file.read(bytes.data(), bytes.size(), nDone) || nDone != bytes.size()) {
            if (nDone != bytes.size() && krv::lastError() == 0)
                krv::setLastError(krv::winerr::kHandleEof);
            vDEBUG_ERR_printf("%s:%d: strFWFileName : %s , read failed , dwErrorCode %d", "ucReadFWImageFile",
                              __LINE__, strFWFileName.c_str(), nLastError());
            if (pstrProblem)
                *pstrProblem = "cannot be read (" + krv::errorInWords(krv::lastError()) + ")";
            return FWFILE_NO_SIGNATURE;
        }
        // The image is replaced only after a full read, so a failed read leaves it empty.
        image = std::move(bytes);
        // A file too short to hold a signature keeps its bytes, but returns FWFILE_NO_SIGNATURE
        // with the too-short reason.
        if (image.size() < FWFILE_SIGNATURE_FROM_END && pstrProblem)
            *pstrProblem = strTooShortText(nLength);
        return ucFWSignatureOfImage(image.data(), image.size());
    } catch (...) {
        image.clear();
        vDEBUG_ERR_printf("%s:%d: catch(...): dwErrorCode %d", "ucReadFWImageFile", __LINE__, nLastError());
        return FWFILE_NO_SIGNATURE;
    }
}

bool bCheckFWFile(const std::string& strFWFileName, size_t nNameTail)
{
    return bCheckFWFile(strFWFileName, nullptr, nNameTail);
}

bool bCheckFWFile(const std::string& strFWFileName, const std::vector<uint8_t>* pImage, size_t nNameTail)
{
    static const char* const kWho = "bCheckFWFile";
    try {
        // A nonzero nNameTail limits the prefix search to that many characters at the path's end.
        // A path shorter than the tail fails at once; 0 searches the whole path.
        if (nNameTail > 0 && strFWFileName.size() < nNameTail) {
            vDEBUG_ERR_printf("%s:%d: len check fail : strFWFileName : %s", kWho, __LINE__, strFWFileName.c_str());
            return false;
        }
        const std::string_view strSearched =
            nNameTail > 0 ? std::string_view(strFWFileName).substr(strFWFileName.size() - nNameTail) : strFWFileName;
        if (strSearched.find(FWFILE_NAME_PREFIX) == std::string::npos) {
            vDEBUG_ERR_printf("%s:%d: file name check fail : strFWFileName : %s", kWho, __LINE__,
                              strFWFileName.c_str());
            return false;
        }
        // The version is read from the file's own name, whatever its folders
        // are called; either separator ends a folder.
        const std::string strName = krv::fileNameOf(strFWFileName);
        // The 15 characters after the prefix, such as "0A1B2C_3D_4E_5F", lose their underscores.
        // This gives "0A1B2C3D4E5F", which is compared with the twelve digits read from the file.
        std::string strFromName =
            strName.size() >= FWFILE_NAME_PREFIX.size() ? strName.substr(FWFILE_NAME_PREFIX.size(), 15) : std::string();
        strFromName.erase(std::remove(strFromName.begin(), strFromName.end(), '_'), strFromName.end());

        std::string strFromFile;
        // An image already read is used instead of reopening the file. A too-short image leaves
        // the version empty, so the check fails.
        if (pImage)
            bFWVersionOfImage(pImage->data(), pImage->size(), strFromFile);
        else
            strFromFile = strGetFWVersionFromBin(strFWFileName);
        // A file without a version never matches, not even a name without one.
        if (strFromFile.empty() || !bEqualNoCase(strFromName, strFromFile)) {
            vDEBUG_ERR_printf("%s:%d: bCheckFWFile FAIL: strFWFileName : %s , strFWFileNameFromFile : %s", kWho,
                              __LINE__, strFromName.c_str(), strFromFile.c_str());
            return false;
        }
        return true;
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: catch(...): dwErrorCode %d", kWho, __LINE__, nLastError());
        return false;
    }
}

std::string strFWPDTypeMismatch(const std::string& strFWFileName, const std::vector<FWDevicePDInfo>& devices)
{
    // The SS pair of a name "KV_USB4_YYMMDD_SS_..." stands 15 characters
    // after the start of its last "KV_USB4".
    static constexpr std::string_view kMark = FWFILE_NAME_PREFIX.substr(0, 7);
    const size_t nMark = strFWFileName.rfind(kMark);
    uint8_t ucFile = 0;
    char c1 = 0, c2 = 0;
    // In "KV_USB4_0A1B2C_3D_..." the pair 15 characters after the mark is "3D". A name without the
    // mark, or without a hex pair there, gives the "check FW path" message.
    if (nMark == std::string::npos || !bHexPairAt(strFWFileName, nMark + 15, ucFile, c1, c2))
        return strBadPairMessage(true, c1, c2);
    const bool bFileIsPD = (ucFile & FWFILE_PD_TYPE_PD) != 0;
    const bool bFileIsExternal = (ucFile & FWFILE_PD_TYPE_EXTERNAL) != 0;

    int nPD = 0, nPDX = 0, nExternal = 0, nInternal = 0;
    for (const FWDevicePDInfo& device : devices) {
        uint8_t ucDevice = 0;
        // Characters 6 and 7 of each device's version are its type pair. A device without a hex
        // pair there ends the check with the "check FW dev" message.
        if (!bHexPairAt(device.strFWVersion, 6, ucDevice, c1, c2))
            return strBadPairMessage(false, c1, c2);
        // PD type 1 counts as PD and 0 as PDX; any other value counts as neither.
        if (device.ucPDType == 1)
            ++nPD;
        else if (device.ucPDType == 0)
            ++nPDX;
        if (ucDevice & FWFILE_PD_TYPE_EXTERNAL)
            ++nExternal;
        else
            ++nInternal;
    }
    // The PD/PDX checks come before the external/internal ones, and only the first mismatch found
    // is returned. With no devices, only the name's pair is checked.
    if (bFileIsPD && nPDX > 0)
        return "can not update PD FW to PDX device";
    if (!bFileIsPD && nPD > 0)
        return "can not update PDX FW to PD device";
    if (bFileIsExternal && nInternal > 0)
        return "can not update external PD FW to internal PD device";
    if (!bFileIsExternal && nExternal > 0)
        return "can not update internal PD FW to external PD device";
    return {};
}

bool bIsFWmatchPDtype(const std::string& strFWFileName, const std::vector<FWDevicePDInfo>& devices)
{
    static const char* const kWho = "bIsFWmatchPDtype";
    try {
        vDEBUG_MSG_printf("%s:%d: fw:%s", kWho, __LINE__, strFWFileName.c_str());
        const std::string strMessage = strFWPDTypeMismatch(strFWFileName, devices);
        if (strMessage.empty())
            return true;
        // The message keeps its short text; the trace says it in words.
        vDEBUG_ERR_printf("%s:%d: %s%s", kWho, __LINE__, strMessage.c_str(),
                          strFWPathInWords(strFWFileName, strMessage).c_str());
        // The short text goes to a message box, and false tells the caller not to update.
        pUtility.nShowProgramMessage(strMessage, MSG_TYPE_INFORMATION, 0,
                                     CUSBUtility::EMessageTarget::eMessageBox);
        return false;
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: catch(...): dwErrorCode %d", kWho, __LINE__, nLastError());
        return false;
    }
}

bool bIsFWmatchPDtype(const std::string& strFWFileName, const DevList& devList, int nDeviceCount)
{
    std::vector<FWDevicePDInfo> devices;
    // The count is clamped to 0..MAX_DEV_SLOTS, so a negative count checks only the file name.
    for (int i = 0; i < std::clamp(nDeviceCount, 0, MAX_DEV_SLOTS); ++i)
        devices.push_back({devList.Devs[i].m_strFWVersion, devList.Devs[i].m_ucPDType});
    return bIsFWmatchPDtype(strFWFileName, devices);
}

bool bBcdRevisionFromFWFileName(const std::string& strFWFileName, std::string& strRevision)
{
    const size_t nPrefix = strFWFileName.find(FWFILE_NAME_PREFIX);
    if (nPrefix == std::string::npos)
        return false;
    const std::string_view strDate = std::string_view(strFWFileName).substr(nPrefix + FWFILE_NAME_PREFIX.size(), 6);
    // Six decimal digits with a real month, or the revision would not be
    // the four characters the USB4 image has room for.
    const auto bDecimal = [](char c) { return c >= '0' && c <= '9'; };
    // The six characters after the prefix must all be decimal digits. A name that ends before them
    // gives a shorter view and fails.
    if (strDate.size() != 6 || !std::all_of(strDate.begin(), strDate.end(), bDecimal))
        return false;
    const int nMonth = (strDate[2] - '0') * 10 + (strDate[3] - '0');
    if (nMonth < 1 || nMonth > 12)
        return false;
    char szRevision[8];
    // The revision is the year's second digit, the month as one hex digit (10 to 12 become A to
    // C), and the two day digits. It is always four characters.
    std::snprintf(szRevision, sizeof szRevision, "%c%X%c%c", strDate[1], static_cast<unsigned>(nMonth), strDate[4],
                  strDate[5]);
    strRevision = szRevision;
    return true;
}

bool bBcdRevisionFromFWFile(const std::string& strFWFileName, std::string& strRevision)
{
    try {
        // The file must both have the prefix in its name and exist; the revision itself is taken
        // only from the name.
        if (strFWFileName.find(FWFILE_NAME_PREFIX) == std::string::npos ||
            !pUtility.vCheckFilePathExists(strFWFileName, 0))
            return false;
        return bBcdRevisionFromFWFileName(strFWFileName, strRevision);
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: catch(...): dwErrorCode %d", "strMakeFWFileName", __LINE__, nLastError());
        return false;
    }
}

std::string strMakeFWFileName(IniRecord& ini)
{
    std::string strRevision;
    if (!bBcdRevisionFromFWFile(ini.fw_binary_name.str(), strRevision))
        return {};
    // The revision is written into the settings only on success; otherwise they stay unchanged and
    // an empty string is returned.
    ini.USB4_BcdProductFWRevision.set(strRevision);
    return strRevision;
}
