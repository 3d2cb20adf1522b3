/*
 * Turns the device list into the command-line report texts. These cover the U4 data CSV rows, the
 * per-port device info, the firmware versions and the PCIe targets. It also writes them to files.
 * Every per-device loop walks slots 0 to nDevices-1, clamped to the slot array. Hex fields are
 * read from each slot's U4 configuration image. The CSV is appended in place, one write per row,
 * with its header written only by the run that creates the day's file.
 */
#include "app/CmdLineReport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/LinkNames.h"
#include "device/DebugLog.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/Paths.h"

namespace {

// A csv that large is not the tool's: it is neither read nor rewritten.

std::string strHexBytes(const uint8_t (&ucImage)[DEV_CONFIG_SIZE], int nHighest, int nLowest)
{
    // Bytes are read from nHighest down to nLowest, so a little-endian field prints most
    // significant byte first. With 0x12 at byte 93 and 0x34 at byte 92, the range 93..92 gives
    // "1234".
    std::string strText;
    char szByte[3];
    for (int i = nHighest; i >= nLowest; --i) {
        std::snprintf(szByte, sizeof szByte, "%02X", ucImage[i]);
        strText += szByte;
    }
    return strText;
}

// A negative count gives no rows, and a count above MAX_DEV_SLOTS never indexes past the slot
// array.
int nClampDevices(int nDevices) { return std::clamp(nDevices, 0, MAX_DEV_SLOTS); }

// One row in one write: appended whole, never split by another writer.
bool bAppendLine(krv::File& file, const std::string& strLine)
{
    size_t nDone = 0;
    // Success needs both a good write and every byte written; a short write counts as a failure.
    return file.write(strLine.data(), strLine.size(), nDone) && nDone == strLine.size();
}

}  // namespace

std::string strCmdComponentIdText(const uint8_t (&ucU4Config)[DEV_CONFIG_SIZE])
{
    // Bytes 89 down to 84 give twelve hex digits; the first one is dropped, leaving eleven.
    return strHexBytes(ucU4Config, 89, 84).substr(1);
}

std::string strCmdVersionWithUnderscores(const std::string& strVersion)
{
    std::string strText = strVersion;
    // Each insert lengthens the string, so the positions count the underscores already added.
    // "0123456789ab" becomes "012345_6789ab", then "012345_67_89ab", then "012345_67_89_ab". A
    // shorter text gets its underscores at its end.
    for (size_t nAt : {6u, 9u, 12u})
        strText.insert(std::min(nAt, strText.size()), "_");
    return strText;
}

std::string strCmdPrintableSerial(const uint8_t* pucSerial, int nSize)
{
    std::string strText;
    // Only printable ASCII (0x20 to 0x7E) is kept; padding bytes such as 0x00 or 0xFF simply
    // disappear.
    for (int i = 0; i < nSize; ++i)
        if (pucSerial[i] >= 0x20 && pucSerial[i] <= 0x7E)
            strText += static_cast<char>(pucSerial[i]);
    return strText;
}

std::string strCmdU4DataFileName(const krv::LocalTime& now)
{
    char szName[64];
    // Month and day are zero-padded, so one file name stands for each local day.
    std::snprintf(szName, sizeof szName, "U4Data_%d%02d%02d.csv", now.year, now.month, now.day);
    return szName;
}

std::string strCmdU4DataRows(const DevList& devList, int nDevices)
{
    std::string strRows;
    for (int i = 0; i < nClampDevices(nDevices); ++i) {
        const auto& image = devList.Devs[i].m_ucU4Config;
        const std::string strComponentId = strCmdComponentIdText(image);
        const std::string fields[] = {
            strComponentId,
            strHexBytes(image, 93, 92),    // U4 vendor ID
            strHexBytes(image, 95, 94),    // U4 product ID
            strHexBytes(image, 99, 96),    // U4 test ID
            strHexBytes(image, 101, 100),  // BCD product ID
            strHexBytes(image, 102, 102),  // product HW
            strHexBytes(image, 109, 108),  // TBT3 vendor ID
            strHexBytes(image, 111, 110),  // TBT3 model ID
            strHexBytes(image, 112, 112),  // TBT3 model revision
            strHexBytes(image, 117, 116),  // PCIe vendor ID
            strHexBytes(image, 119, 118),  // PCIe device ID
            std::string(CMD_REPORT_UUID_PREFIX) + "-" + strComponentId + "-0",
        };
        // The fields are joined by commas with no quoting; the last field repeats the component ID
        // between the UUID prefix and "-0".
        for (size_t f = 0; f < std::size(fields); ++f)
            strRows += (f ? "," : "") + fields[f];
        strRows += CMD_REPORT_EOL;
    }
    return strRows;
}

std::string strCmdDeviceInfoText(const DevList& devList, int nDevices)
{
    std::string strText;
    char szLine[64];
    for (int i = 0; i < nClampDevices(nDevices); ++i) {
        const DevInfo& dev = devList.Devs[i];
        std::snprintf(szLine, sizeof szLine, "Port[%d]", i);
        strText += szLine + std::string(CMD_REPORT_EOL);
        strText += "Status[" + dev.m_strUSBSpeed + "]" + CMD_REPORT_EOL;
        strText += "VID[" + dev.m_strVID + "]" + CMD_REPORT_EOL;
        strText += "PID[" + dev.m_strPID + "]" + CMD_REPORT_EOL;
        strText += "SN[" + dev.m_strSerialNumber + "]" + CMD_REPORT_EOL;
        strText += "FW[" + dev.m_strFWVersion + "]" + CMD_REPORT_EOL;
        // The orientation byte is printed as a decimal number, not as text.
        std::snprintf(szLine, sizeof szLine, "CC[%d]", dev.m_ucCCOrientation);
        strText += szLine + std::string(CMD_REPORT_EOL);
        strText += "U4[" + strGetLinkTypeName(dev.m_ucU4Mode) + "]" + CMD_REPORT_EOL + CMD_REPORT_EOL;
    }
    return strText;
}

std::string strCmdVersionText(const DevList& devList, int nDevices)
{
    std::string strText;
    for (int i = 0; i < nClampDevices(nDevices); ++i)
        strText += std::to_string(i) + ":" + strCmdVersionWithUnderscores(devList.Devs[i].m_strFWVersion) +
                   CMD_REPORT_EOL;
    return strText;
}

std::string strCmdPcieInfoText(const DevList& devList, const std::vector<CmdReportPcieTarget>& targets)
{
    std::string strText;
    char szAddress[64];
    for (size_t t = 0; t < targets.size(); ++t) {
        // The loop stops at the first target whose index nPcieDevSlot maps to a negative slot, so
        // no later target is printed either.
        const int nSlot = nPcieDevSlot(devList, static_cast<int>(t));
        if (nSlot < 0)
            break;
        const CmdReportPcieTarget& target = targets[t];
        std::snprintf(szAddress, sizeof szAddress, "Bus:%d,Device:%d,Function:%d,", target.ucBus, target.ucDevice,
                      target.ucFunction);
        strText += szAddress;
        strText += "SN:" + strCmdPrintableSerial(target.ucSerial, CMD_REPORT_PCIE_SERIAL_SIZE);
        // Unlike the CSV's UUID, this one has no dashes: the prefix, the eleven-digit component ID
        // and "0" are run together.
        strText += ",UUID:" + std::string(CMD_REPORT_UUID_PREFIX) +
                   strCmdComponentIdText(devList.Devs[nSlot].m_ucU4Config) + "0" + CMD_REPORT_EOL;
    }
    return strText;
}

bool bCmdWriteReportFile(const std::string& strFolder, const std::string& strName, const std::string& strText)
{
    const std::string strPath = krv::joinPath(strFolder, strName);
    // On failure the path and the last error code are logged, and false is returned.
    if (krv::writeFileAtomic(strPath, strText))
        return true;
    vDEBUG_ERR_printf("%s:%d: report [%s] not written , dwErrorCode %d", "bCmdWriteReportFile", __LINE__,
                      strPath.c_str(), krv::lastError());
    return false;
}

bool bCmdAppendU4DataCsv(const std::string& strFolder, const std::string& strRows, const krv::LocalTime& now)
{
    static const char* const kWho = "bCmdAppendU4DataCsv";
    const std::string strPath = krv::joinPath(strFolder, strCmdU4DataFileName(now));
    // The day's file is appended to in place, one write per row, so runs of
    // other tools in the same folder never lose each other's rows. Only the
    // run that creates the file writes the header.
    krv::File file;
    // CreateNew fails when the file already exists. Only in that case is it reopened for
    // appending, so exactly one run writes the header.
    bool bOpen = file.openShared(strPath, krv::File::Mode::CreateNew);
    bool bOk = bOpen;
    if (bOpen) {
        bOk = bAppendLine(file, std::string(CMD_REPORT_U4DATA_HEADER) + CMD_REPORT_EOL);
    } else if (krv::lastError() == krv::winerr::kAlreadyExists) {
        // Any other open failure leaves bOk false. The row loop is then skipped and the failure is
        // logged.
        bOpen = bOk = file.openShared(strPath, krv::File::Mode::Append);
    }
    for (size_t nFrom = 0; bOk && nFrom < strRows.size();) {
        // Rows are split at each end-of-line and written with it, one write per row. A last piece
        // with no end-of-line is written as it stands.
        const size_t nEnd = strRows.find(CMD_REPORT_EOL, nFrom);
        const size_t nNext = nEnd == std::string::npos ? strRows.size() : nEnd + std::strlen(CMD_REPORT_EOL);
        bOk = bAppendLine(file, strRows.substr(nFrom, nNext - nFrom));
        nFrom = nNext;
    }
    // A failed close also makes the call fail, even after every row was written.
    if (bOpen && !file.close())
        bOk = false;
    if (!bOk)
        vDEBUG_ERR_printf("%s:%d: report [%s] not written , dwErrorCode %d", kWho, __LINE__, strPath.c_str(),
                          krv::lastError());
    return bOk;
}
