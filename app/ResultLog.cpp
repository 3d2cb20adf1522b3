/*
 * Builds the daily result log's rows and writes them. strMPResultRow uses RowWriter to turn
 * settings and a device into one row of TAB-ended cells in the order of kHeaderNames.
 * stWriteMPResultRows then appends each row, through bAppendRowText, to the log of the row's own
 * day. When that fails, the row goes to the "-unlogged" file beside it, and rows that neither file
 * takes are handed back. bAppendRowText adds the header only to an empty file and cuts the file
 * back to its earlier size when the append fails.
 */
#include "app/ResultLog.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "app/GUIText.h"
#include "app/LinkNames.h"
#include "device/DebugLog.h"
#include "device/KrvnUSBDev.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/Paths.h"
#include "platform/Platform.h"

namespace {

// Column names in row order; the cells strMPResultRow writes must follow this same order.
constexpr const char* kHeaderNames[] = {
    "Date",
    "Time",
    "Target",
    "Port#",
    "HDD_SN",
    "VID",
    "PID",
    "iVersion",
    "iManugacturer",
    "iProduct",
    "SerialNumber",
    "FWVersion",
    "USB Speed",
    "PhysicalAddress",
    "LogicalAddress",
    "ConfigTableFormat",
    "UpdateVID",
    "UpdatePID",
    "UpdateRevision",
    "UpdateManufacturerString",
    "UpdateProductString",
    "UpdateSerialNumber",
    "UpdateSerialIncrease",
    "UpdateFWFile",
    "FormatDriveType",
    "FormatLabelName",
    "WrRdTestBinary",
    "WrRdTestCount",
    "UpdateFWResult",
    "ReloadFWResult",
    "DoPartitionFormatResult",
    "DoWrRdTestResult",
    "DoPreloadResult",
};

// A space and then the TAB that ends the cell. It is appended raw, because vText would turn that
// TAB into a space.
constexpr std::string_view kBlankCell = " \t";

// Builds a row cell by cell.
class RowWriter {
public:
    void vText(std::string_view strText)
    {
        // TAB, CR and LF inside a value become spaces, so a value cannot split a cell or a line.
        // Each cell then gets its own closing TAB.
        for (char c : strText)
            m_strRow.push_back((c == '\t' || c == '\r' || c == '\n') ? ' ' : c);
        m_strRow.push_back('\t');
    }
    void vNumber(int nValue)
    {
        char szCell[16];
        std::snprintf(szCell, sizeof szCell, "%d", nValue);
        vText(szCell);
    }
    void vTwoDigits(int nValue)
    {
        char szCell[16];
        // "%02d" pads to at least two digits: 7 gives "07", while 123 stays "123".
        std::snprintf(szCell, sizeof szCell, "%02d", nValue);
        vText(szCell);
    }
    void vBlank() { m_strRow += kBlankCell; }
    void vResult(bool bPass) { vText(bPass ? g_GUIText.m_strPass : g_GUIText.m_strFail); }
    // Appends text unchanged; the row uses it only for its leading CR LF.
    void vRaw(std::string_view strText) { m_strRow += strText; }
    // Returns a reference so that strMPResultRow can move the finished row out rather than copy
    // it.
    std::string& str() { return m_strRow; }

private:
    std::string m_strRow;
};

// A setting or a result counts only when its byte is exactly 1.
bool bOn(uint8_t ucValue) { return ucValue == 1; }

// A drive linked over USB4 has no USB connection text; its link speed is the
// one the results table shows for it.
std::string strRowLinkSpeed(const DevInfo& device)
{
    // An empty USB speed text with a U4 mode other than legacy or read-failed gives the PCIe link
    // name for m_ucLinkSpeed. Any other case returns the USB text, even when it is empty.
    if (device.m_strUSBSpeed.empty() && device.m_ucU4Mode != U4_MODE_LEGACY && device.m_ucU4Mode != STATUS_READ_FAILED)
        return strGetPcieLinkName(device.m_ucLinkSpeed);
    return device.m_strUSBSpeed;
}

}  // namespace

std::string strMPResultLogPath(const std::string& strFolder, const krv::LocalTime& now)
{
    char szName[32];
    // 32 bytes hold "YYYYMMDD." plus the extension.
    std::snprintf(szName, sizeof szName, "%04d%02d%02d.%s", now.year, now.month, now.day, MP_RESULT_LOG_EXTENSION);
    return krv::joinPath(strFolder, szName);
}

std::string strMPResultHeader()
{
    std::string strHeader;
    // Every name gets a TAB, the last one included, matching the rows' cells.
    for (const char* pszName : kHeaderNames) {
        strHeader += pszName;
        strHeader += '\t';
    }
    return strHeader;
}

std::string strMPResultRow(const IniRecord& ini, const DevInfo& device, uint8_t ucIndex, const krv::LocalTime& now,
                           const std::string& strWrittenSerial)
{
    RowWriter row;
    // The CR LF goes before the row's cells. The header is thus followed by the first row's line
    // break, and the file's last line has none.
    row.vRaw("\r\n");
    char szCell[32];
    std::snprintf(szCell, sizeof szCell, "%04d%02d%02d", now.year, now.month, now.day);
    row.vText(szCell);
    std::snprintf(szCell, sizeof szCell, "%02d:%02d:%02d", now.hour, now.minute, now.second);
    row.vText(szCell);
    row.vTwoDigits(ucIndex);
    row.vTwoDigits(device.m_iPortLocation);
    for (const std::string* pText : {&device.m_strHDDSN, &device.m_strVID, &device.m_strPID, &device.m_strVersion,
                                     &device.m_strManufacturer, &device.m_strProduct, &device.m_strSerialNumber,
                                     &device.m_strFWVersion})
        row.vText(*pText);
    row.vText(strRowLinkSpeed(device));
    row.vTwoDigits(device.m_ucPhysicalAddress);
    // The letter is written as a one-character view of the field itself.
    if (device.m_cDriveLetter == DEV_DRIVE_LETTER_NONE)
        row.vBlank();
    else
        row.vText(std::string_view(&device.m_cDriveLetter, 1));

    // Only a fw_enable of exactly 1 fills the update columns. Otherwise six blanks keep the
    // columns in place: the config format and the five ID texts.
    const bool bUpdate = bOn(ini.fw_enable);
    if (bUpdate) {
        row.vNumber(ini.config_format);
        for (const IniText* pText : {&ini.vendor_id, &ini.product_id, &ini.device_revision, &ini.manufacturer_string,
                                     &ini.product_string})
            row.vText(pText->view());
    } else {
        for (int i = 0; i < 6; ++i)
            row.vBlank();
    }
    // The written-serial cell depends only on strWrittenSerial, not on fw_enable.
    if (strWrittenSerial.empty())
        row.vBlank();
    else
        row.vText(strWrittenSerial);
    // The serial increase and the firmware file name are two columns, both blank when the update
    // is off.
    if (bUpdate) {
        row.vNumber(ini.serial_number_increase);
        row.vText(ini.fw_binary_name.view());
    } else {
        row.vBlank();
        row.vBlank();
    }

    const bool bFormat = bOn(ini.format_enable);
    if (bFormat) {
        row.vNumber(ini.format_drive_type);
        row.vText(ini.drive_label_name.view());
    } else {
        row.vBlank();
        row.vBlank();
    }
    const bool bWrRd = bOn(ini.wr_test_enable);
    if (bWrRd) {
        row.vText(ini.wr_test_binary_name.view());
        row.vNumber(ini.wr_test_count);
    } else {
        row.vBlank();
        row.vBlank();
    }

    // Each result column shows PASS or FAIL only when its step was enabled, and a blank otherwise.
    const struct {
        bool bEnabled;
        bool bPass;
    } results[] = {
        {bUpdate, bOn(device.m_bUpdateFWResult)},
        {bOn(ini.fw_reload), bOn(device.m_bReloadFWResult)},
        {bFormat, bOn(device.m_bPartitionResult) && bOn(device.m_bFormatResult)},
        {bWrRd, bOn(device.m_bWrRdTestResult)},
        {bOn(ini.preload_enable), bOn(device.m_bPreloadResult)},
    };
    for (const auto& result : results) {
        if (result.bEnabled)
            row.vResult(result.bPass);
        else
            row.vBlank();
    }
    // One more blank cell follows the five result cells.
    row.vBlank();
    return std::move(row.str());
}

namespace {

// Appends a row's text to the file, with the header first when the file is
// new (or empty), flushed to the medium. The row goes in whole or not at
// all: a write the medium cut short (a full disk) is taken back to the size
// the file had, so no torn row is left for the readers of the columns, and a
// file this call made and could write nothing into is removed again.
bool bAppendRowText(const std::string& strPath, const std::string& strRow)
{
    // Whether the file was there before this call decides below whether a failed first write
    // removes it.
    const bool bExisted = krv::pathAccessible(strPath, false, false);
    krv::File file;
    uint64_t llSize = 0;
    // A failing open or size query returns at once, with nothing to undo.
    if (!file.openShared(strPath, krv::File::Mode::Append))
        return false;
    if (!file.size(llSize))
        return false;
    // The header is written only when the opened file is empty, so an emptied file gets a header
    // again. Header and row then go out in one write.
    std::string strText = llSize == 0 ? strMPResultHeader() : std::string();
    strText += strRow;
    size_t nDone = 0;
    // Success needs write, sync and close in that order, and the first failure stops the chain.
    if (file.write(strText.data(), strText.size(), nDone) && file.sync() && file.close())
        return true;
    // The failing call's error is the one to report.
    const uint32_t dwError = krv::lastError();
    std::error_code ec;
    // While the handle is still open (the write or the sync failed), it truncates to the old size.
    // Otherwise the file is cut back by path.
    if (file.isOpen()) {
        file.truncate(llSize);
        file.sync();
        file.close();
    } else {
        // The error_code overloads throw nothing, and a failing cleanup's error is dropped.
        std::filesystem::resize_file(strPath, llSize, ec);
    }
    // Only a file this call created and left at size 0 before writing is removed.
    if (!bExisted && llSize == 0)
        std::filesystem::remove(strPath, ec);
    // The caller's lastError then reports the original failure, not a cleanup step's.
    krv::setLastError(dwError);
    return false;
}

}  // namespace

std::string strMPResultBesidePath(const std::string& strFolder, const krv::LocalTime& now)
{
    // 40 bytes hold "YYYYMMDD-unlogged." plus the extension.
    char szName[40];
    std::snprintf(szName, sizeof szName, "%04d%02d%02d-unlogged.%s", now.year, now.month, now.day,
                  MP_RESULT_LOG_EXTENSION);
    return krv::joinPath(strFolder, szName);
}

MPResultWrite stWriteMPResultRows(const std::string& strFolder, const std::vector<MPResultRow>& rows)
{
    static const char* const kWho = "stWriteMPResultRows";
    MPResultWrite result;
    for (const MPResultRow& row : rows) {
        // Each row's own time picks the file, so a row made before midnight goes into that day's
        // log even when it is written later.
        const std::string strPath = strMPResultLogPath(strFolder, row.when);
        if (bAppendRowText(strPath, row.strText))
            continue;
        vDEBUG_ERR_printf("%s:%d: [%s] not written , dwErrorCode %d: %s", kWho, __LINE__, strPath.c_str(),
                          static_cast<int>(krv::lastError()), krv::errorInWords(krv::lastError()).c_str());
        const std::string strBeside = strMPResultBesidePath(strFolder, row.when);
        // nBeside counts the rows written here, and strBesidePath keeps the last such file.
        if (bAppendRowText(strBeside, row.strText)) {
            ++result.nBeside;
            result.strBesidePath = strBeside;
            continue;
        }
        vDEBUG_ERR_printf("%s:%d: [%s] not written either , dwErrorCode %d: %s", kWho, __LINE__,
                          strBeside.c_str(), static_cast<int>(krv::lastError()),
                          krv::errorInWords(krv::lastError()).c_str());
        // The row is copied as it is, bSaid included, in input order.
        result.kept.push_back(row);
    }
    return result;
}
