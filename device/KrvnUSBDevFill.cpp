// Device identification: the descriptor texts of a port's device, the check
// of the drive the disk search found for it (bridge chip, device number) and
// the fill of its record; and the re-read of a known port's descriptor texts
// after a bridge reset.
//
// A record is filled in a copy and written to the table only when the device
// is accepted, so a refused device never leaves its bridge's state (a relink
// signature among it) in a slot that the next device or a worker reads.
#include <algorithm>
#include "device/TextUtil.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "device/BridgeChips.h"
#include "device/DebugLog.h"
#include "device/KrvnUSBDev.h"
#include "device/USBUtility.h"
#include "platform/LastError.h"
#include "platform/Platform.h"

namespace {

int nLastError() { return static_cast<int>(krv::lastError()); }

// The firmware version register; seven bytes are read from it, and bReadFWVersion formats the
// first six as text.
constexpr uint32_t REG_FW_VERSION = 0x07F0;
constexpr uint32_t FW_VERSION_READ_LENGTH = 7;
// Bit 1 of the byte at this register becomes m_ucPDType on an 857x.
constexpr uint32_t REG_PD_TYPE = 0xE795;
// bReadBridgeState waits this long once for each lane whose status is 1, so two such lanes give a
// 400 ms wait before the lane values are read.
constexpr uint64_t LANE_SETTLE_MS = 200;
// A configured device has endpoints open: its connection answer is longer
// than the fixed part.
constexpr uint32_t CONNECTION_FIXED_PART = 35;

// One descriptor field: its name and its value as printf would show it.
std::string strHex(const char* pszName, unsigned uValue, int nDigits, const char* pszEnd = "\r\n")
{
    // The precision in "%.*x" pads the value with zeros to at least nDigits lowercase hex digits,
    // so strHex("bcdUSB ", 0x210, 4) yields "bcdUSB 0210" plus the end text; output longer than
    // the buffer is cut.
    char szText[64];
    std::snprintf(szText, sizeof szText, "%s%.*x%s", pszName, nDigits, uValue, pszEnd);
    return szText;
}

bool bSameNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The serial-number cache keys a serial by the port it was read on.
std::string strCacheLocation(const CUSBWalkState& walk, uint32_t ulPort)
{
    // The location is the current hub name, "#" and the port number, so port 3 gives the hub name
    // followed by "#3"; the serial is cached under this and looked up under it again.
    return walk.m_strCurrentHubName + "#" + std::to_string(ulPort);
}

// The fields the identification writes, from the record it filled into the
// table's slot (the run's results and the worker's buffers stay the slot's).
void vCommitRecord(const DevInfo& filled, DevInfo& slot)
{
    slot.m_ucPortIndex = filled.m_ucPortIndex;
    slot.m_bIsCDROM = filled.m_bIsCDROM;
    slot.m_ucPhysicalAddress = filled.m_ucPhysicalAddress;
    slot.m_ucCDROMAddress = filled.m_ucCDROMAddress;
    slot.m_strPID = filled.m_strPID;
    slot.m_strVID = filled.m_strVID;
    slot.m_strSerialNumber = filled.m_strSerialNumber;
    slot.m_strManufacturer = filled.m_strManufacturer;
    slot.m_strProduct = filled.m_strProduct;
    slot.m_strVersion = filled.m_strVersion;
    slot.m_iPortLocation = filled.m_iPortLocation;
    slot.m_strFWVersion = filled.m_strFWVersion;
    slot.m_strChipText = filled.m_strChipText;
    slot.m_strChipText2 = filled.m_strChipText2;
    slot.m_ucDevType = filled.m_ucDevType;
    slot.m_ucChipVariant = filled.m_ucChipVariant;
    slot.m_ucChipMajorRev = filled.m_ucChipMajorRev;
    slot.m_ucU4Mode = filled.m_ucU4Mode;
    // The lane and configuration arrays are copied at their full declared size.
    std::memcpy(slot.m_ucLaneCS, filled.m_ucLaneCS, sizeof slot.m_ucLaneCS);
    std::memcpy(slot.m_dwLaneDS, filled.m_dwLaneDS, sizeof slot.m_dwLaneDS);
    slot.m_ucLinkSpeed = filled.m_ucLinkSpeed;
    slot.m_ucCCOrientation = filled.m_ucCCOrientation;
    slot.m_strHubName = filled.m_strHubName;
    slot.m_ulPortIndex = filled.m_ulPortIndex;
    slot.m_ulPortCount = filled.m_ulPortCount;
    slot.m_strUSBSpeed = filled.m_strUSBSpeed;
    std::memcpy(slot.m_ucU4Config, filled.m_ucU4Config, sizeof slot.m_ucU4Config);
    slot.m_ucPDType = filled.m_ucPDType;
}

}  // namespace

// ---- descriptor texts ----------------------------------------------------------

uint16_t CKrvnUSBDev::GetDeviceDescriptor(CUSBWalkState& walk, krv::UsbHub& hub, uint32_t ulPort,
                                          uint16_t usLanguageID, const krv::UsbDeviceDescriptor& deviceDescriptor)
{
    static const char* const kMethod = "CKrvnUSBDev::GetDeviceDescriptor";
    // The language slot the string reads fill is this call's own; the
    // caller gets back what it passed.
    const uint16_t usPassed = usLanguageID;
    // Starting from the passed value means a thrown exception still returns what the caller gave,
    // while walk's texts may be only partly updated.
    uint16_t usResult = usPassed;
    try {
        const krv::UsbDeviceDescriptor& d = deviceDescriptor;
        std::string strDump = "Device Descriptor\r\n";
        strDump += strHex("bLength ", d.bLength, 2);
        strDump += strHex("bDescriptorType ", d.bDescriptorType, 2);
        strDump += strHex("bcdUSB ", d.bcdUSB, 4);
        strDump += strHex("bDeviceClass ", d.bDeviceClass, 2);
        strDump += strHex("bDeviceSubClass ", d.bDeviceSubClass, 2);
        strDump += strHex("bDeviceProtocol ", d.bDeviceProtocol, 2);
        strDump += strHex("bMaxEP0Size ", d.bMaxPacketSize0, 2);

        // strHex with an empty name and end gives just the zero-padded digits, so idVendor 0x2c4b
        // becomes "2C4B" after upper-casing; that is the form bUsbIdentityOfBridgeType compares
        // against.
        walk.m_strVID = strUpper(strTrim(strHex("", d.idVendor, 4, "")));
        // The bracket shows only the low byte, so 0x2c4b is logged as "2C4B [4b]".
        strDump += "wVendorID " + walk.m_strVID + strHex(" [", d.idVendor & 0xFF, 2, "]\r\n");
        walk.m_strPID = strUpper(strTrim(strHex("", d.idProduct, 4, "")));
        strDump += "wProductID " + walk.m_strPID + strHex(" [", d.idProduct & 0xFF, 2, "]\r\n");
        // Unlike VID and PID, the device version is not upper-cased, so its hex digits stay
        // lowercase.
        walk.m_strVersion = strTrim(strHex("", d.bcdDevice, 4));
        strDump += "wDeviceID " + walk.m_strVersion + strHex(" [", d.bcdDevice & 0xFF, 2, "]\r\n");

        // A string index of 0 means the device has no such text, so no read is made and the text
        // is empty; the index is logged either way.
        auto readString = [&](uint8_t ucIndex) {
            strDump += strHex("Tmp ", ucIndex, 2);
            return ucIndex == 0 ? std::string() : strTrim(GetStringDescriptor(hub, ulPort, usLanguageID, ucIndex));
        };
        walk.m_strManufacturer = readString(d.iManufacturer);
        strDump += "iManufacturer " + walk.m_strManufacturer + "\r\n";
        walk.m_strProduct = readString(d.iProduct);
        strDump += "iProduct " + walk.m_strProduct + "\r\n";

        strDump += strHex("Tmp ", d.iSerialNumber, 2);
        // Cleared first so a device without a serial index does not keep the serial of the port
        // read before it.
        walk.m_strSerialNumber.clear();
        if (d.iSerialNumber != 0) {
            walk.m_strSerialNumber = strUpper(strTrim(GetStringDescriptor(hub, ulPort, usLanguageID, d.iSerialNumber)));
            const std::string strLocation = strCacheLocation(walk, ulPort);
            // A serial that reads back non-empty is cached together with VID, PID, manufacturer,
            // product and location; an empty read falls back to whatever the cache holds for the
            // same identity and location.
            if (!walk.m_strSerialNumber.empty())
                vAddStringDescriptorCache(walk.m_strVID, walk.m_strPID, walk.m_strManufacturer, walk.m_strProduct,
                                          walk.m_strSerialNumber, strLocation);
            else
                walk.m_strSerialNumber = bFindStringDescriptorCache(walk.m_strVID, walk.m_strPID,
                                                                    walk.m_strManufacturer, walk.m_strProduct,
                                                                    strLocation);
        }
        strDump += "iSerialNumber " + walk.m_strSerialNumber + "\r\n";
        strDump += strHex("bNumConfigurations ", d.bNumConfigurations, 2, "");
        vDEBUG_MSG_printf("%s:%d: GetDeviceDescriptor:\r\n%s", kMethod, __LINE__, strDump.c_str());
        // DESCRIPTOR_NO_SERIAL is returned whenever no serial was found, including a cache miss;
        // otherwise the caller's language ID comes back unchanged.
        usResult = walk.m_strSerialNumber.empty() ? DESCRIPTOR_NO_SERIAL : usPassed;
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: catch(...) , dwErrorCode %d", kMethod, __LINE__, nLastError());
    }
    return usResult;
}

// ---- the drive behind a port -------------------------------------------------------

std::string CKrvnUSBDev::strInquiryChipText(const uint8_t* pInquiry)
{
    // The chip text is bytes 37 and 36 of the inquiry answer, in that order, so byte 36 = 0x76 and
    // byte 37 = 0x85 give "8576"; the answer must hold at least 38 bytes.
    char szChip[8];
    std::snprintf(szChip, sizeof szChip, "%02X%02X", pInquiry[37], pInquiry[36]);
    return szChip;
}

bool CKrvnUSBDev::bChipOfBridgeType(const std::string& strChip, int iBridgeType)
{
    // An 857x is accepted under either of its two chip texts; an unknown bridge type never
    // matches.
    switch (iBridgeType) {
    case BRIDGE_TYPE_857X: return bSameNoCase(strChip, CHIP_857X_LEGACY) || bSameNoCase(strChip, CHIP_857X_TUNNEL);
    case BRIDGE_TYPE_752X: return bSameNoCase(strChip, CHIP_752X);
    case BRIDGE_TYPE_6390: return bSameNoCase(strChip, CHIP_6390);
    default: return false;
    }
}

void CKrvnUSBDev::vSetRunUsbIdentity(const std::string& strVID, const std::string& strPID)
{
    // The run identity is shared with bUsbIdentityOfBridgeType through this mutex, and it is
    // trimmed and upper-cased the same way as walk's IDs so a plain string compare matches.
    std::lock_guard<std::mutex> lock(m_RunUsbIdentityMutex);
    m_strRunVID = strUpper(strTrim(strVID));
    m_strRunPID = strUpper(strTrim(strPID));
}

bool CKrvnUSBDev::bUsbIdentityOfBridgeType(const CUSBWalkState& walk, int iBridgeType)
{
    // The IDs a bridge goes by before a configuration of its own (or with
    // one whose mark or checksum is wrong): the maker's vendor ID and the
    // chip's product ID.
    struct ChipIds {
        int iBridgeType;
        unsigned uFirstPID;
        unsigned uLastPID;
    };
    static constexpr ChipIds kChipIds[] = {
        {BRIDGE_TYPE_857X, 0x8571, 0x8576},
        {BRIDGE_TYPE_752X, 0x7520, 0x7522},
        {BRIDGE_TYPE_6390, 0x6390, 0x6390},
    };
    const std::string strVID = strUpper(strTrim(walk.m_strVID));
    const std::string strPID = strUpper(strTrim(walk.m_strPID));
    // An empty VID or PID refuses at once, before the run identity is consulted.
    if (strVID.empty() || strPID.empty())
        return false;
    char* pEnd = nullptr;
    // The PID is parsed as hex, and the end-pointer check demands that the whole text be digits:
    // "8574" gives 0x8574, inside 0x8571..0x8576 for an 857x, while "85G" stops at 'G' and skips
    // the table.
    const unsigned long ulPID = std::strtoul(strPID.c_str(), &pEnd, 16);
    if (strVID == "2C4B" && pEnd && *pEnd == '\0')
        for (const ChipIds& ids : kChipIds)
            if (ids.iBridgeType == iBridgeType && ulPID >= ids.uFirstPID && ulPID <= ids.uLastPID)
                return true;
    // Failing the table, the device matches only when both IDs equal the identity set by
    // vSetRunUsbIdentity; an empty run identity never matches.
    std::lock_guard<std::mutex> lock(m_RunUsbIdentityMutex);
    return !m_strRunVID.empty() && !m_strRunPID.empty() && strVID == m_strRunVID && strPID == m_strRunPID;
}

bool CKrvnUSBDev::bReadFWVersion(HANDLE hDev, int iBridgeType, std::string& strVersion)
{
    uint8_t ucVersion[FW_VERSION_READ_LENGTH] = {};
    // Only an 857x uses its own register access; every other bridge type reads through the 6390
    // access.
    const int iVersion = iBridgeType == BRIDGE_TYPE_857X
                             ? SCSI8574_AccessRegister(hDev, ACCESS_READ, REG_FW_VERSION, ucVersion, sizeof ucVersion)
                             : SCSI6390_AccessRegister(hDev, ACCESS_READ, REG_FW_VERSION, ucVersion, sizeof ucVersion);
    // Cleared before the result check, so a failed read leaves an empty version.
    strVersion.clear();
    if (iVersion != SCSI_RESULT_OK)
        return false;
    char szVersion[16];
    // Six bytes give twelve hex digits plus the terminator, which fits in 16, so bytes 01 02 03 04
    // 05 06 give "010203040506".
    std::snprintf(szVersion, sizeof szVersion, "%02x%02x%02x%02x%02x%02x", ucVersion[0], ucVersion[1], ucVersion[2],
                  ucVersion[3], ucVersion[4], ucVersion[5]);
    strVersion = szVersion;
    return true;
}

bool CKrvnUSBDev::bReadBridgeState(HANDLE hDev, const std::string& strChip, int iBridgeType, DevInfo& devInfo,
                                   std::string& strChipRevision)
{
    // Logs carry the caller's name, since this is called only from vTestHandleFromPhysicalAddress.
    static const char* const kMethod = "CKrvnUSBDev::vTestHandleFromPhysicalAddress";
    const uint8_t ucSlot = devInfo.m_ucPortIndex;
    switch (iBridgeType) {
    case BRIDGE_TYPE_857X: {
        // A chip text of another bridge refuses the drive before any register is touched.
        if (!bChipOfBridgeType(strChip, iBridgeType))
            return false;
        devInfo.m_ucChipMajorRev = ucGet8574VariantCode(hDev);
        vDEBUG_MSG_printf("%s:%d: 857x USB Mode: %s", kMethod, __LINE__,
                          bSameNoCase(strChip, CHIP_857X_LEGACY) ? "Legacy" : "Tunnel");
        // The U4 configuration is read into the record's buffer; the result of the read is not
        // checked.
        SCSI8574_AccessConfigEEPROM(hDev, ACCESS_READ, devInfo.m_ucU4Config, CONFIG_BIN_SIZE, 0, CONFIG_TYPE_U4);
        // Lanes are preset to status 0xFF and value 0, so a failed status read leaves known values
        // rather than the slot's old ones.
        for (int i = 0; i < 4; ++i) {
            devInfo.m_ucLaneCS[i] = 0xFF;
            devInfo.m_dwLaneDS[i] = 0;
        }
        nGet8574LaneStatus(hDev, devInfo.m_ucLaneCS);
        for (int i = 0; i < 4; ++i)
            vDEBUG_MSG_printf("%s:%d: [%d]cs[%d]:%d", kMethod, __LINE__, ucSlot, i, devInfo.m_ucLaneCS[i]);
        for (int i = 0; i < 4; ++i)
            if (devInfo.m_ucLaneCS[i] == 1)
                krv::Platform::current().clock().sleepMs(LANE_SETTLE_MS);
        nGet8574LaneValues(hDev, devInfo.m_ucLaneCS, devInfo.m_dwLaneDS);
        for (int i = 0; i < 4; ++i)
            vDEBUG_MSG_printf("%s:%d: [%d]ds[%d]:%u", kMethod, __LINE__, ucSlot, i, devInfo.m_dwLaneDS[i]);
        devInfo.m_ucU4Mode = ucGet8574U4Mode(hDev);
        vDEBUG_MSG_printf("%s:%d: U4 Mode:%d", kMethod, __LINE__, devInfo.m_ucU4Mode);
        // The U4 link speed is read only when the mode is neither legacy nor a failed read;
        // otherwise the USB connection text is read and mapped to a speed code, which also sets
        // m_strUSBSpeed.
        if (devInfo.m_ucU4Mode != U4_MODE_LEGACY && devInfo.m_ucU4Mode != STATUS_READ_FAILED) {
            devInfo.m_ucLinkSpeed = ucGet8574U4Speed(hDev);
            vDEBUG_MSG_printf("%s:%d: U4 Spd:%d", kMethod, __LINE__, devInfo.m_ucLinkSpeed);
        } else {
            devInfo.m_strUSBSpeed = vGet8574UsbConnectionStatus(hDev);
            devInfo.m_ucLinkSpeed = ucGetUSBSpeedCode(devInfo.m_strUSBSpeed);
            vDEBUG_MSG_printf("%s:%d: U3 Spd:%d", kMethod, __LINE__, devInfo.m_ucLinkSpeed);
        }
        uint8_t ucPD = 0xFF;
        // Bit 1 of the register byte is the PD type, so 0x06 gives (6 >> 1) & 1 = 1; a failed read
        // stores 0xFF.
        devInfo.m_ucPDType = SCSI8574_AccessRegister(hDev, ACCESS_READ, REG_PD_TYPE, &ucPD, 1) == SCSI_RESULT_OK
                                 ? static_cast<uint8_t>((ucPD >> 1) & 1)
                                 : 0xFF;
        strChipRevision.clear();
        return true;
    }
    // The 752x and the 6390 share one path: revision text, then device type, then the subtype
    // derived from that type.
    case BRIDGE_TYPE_752X:
    case BRIDGE_TYPE_6390:
        if (!bChipOfBridgeType(strChip, iBridgeType))
            return false;
        strChipRevision = strGetChipRevision(hDev);
        devInfo.m_ucDevType = ucGetDeviceType(hDev, devInfo);
        devInfo.m_ucChipVariant = ucGetDeviceSubType(hDev, devInfo.m_ucDevType);
        return true;
    default:
        return false;
    }
}

void CKrvnUSBDev::vReadBridgeDetails(HANDLE hDev, const std::string& strChip, int iBridgeType, DevInfo& devInfo)
{
    // A failed firmware read is not a refusal; it leaves m_strFWVersion empty.
    bReadFWVersion(hDev, iBridgeType, devInfo.m_strFWVersion);

    if (iBridgeType == BRIDGE_TYPE_857X) {
        devInfo.m_ucDevType = ucGet8574DeviceType(hDev, devInfo);
        devInfo.m_ucChipMajorRev = ucGet8574VariantCode(hDev);
        // The chip version goes to the shared pUtility rather than the record, so it holds the
        // text of the most recently identified bridge.
        pUtility.m_strChipVersion = strGet8574ChipType(hDev);
        ucGet8574USBMode(hDev, devInfo);
        devInfo.m_ucCCOrientation = static_cast<uint8_t>(nGet8574CCOrientation(hDev));
    } else {
        devInfo.m_ucDevType = ucGetDeviceType(hDev, devInfo);
        pUtility.m_strChipVersion = strGetChipRevision(hDev);
        ucGetUSBMode(hDev, devInfo);
        devInfo.m_ucCCOrientation = static_cast<uint8_t>(nGetCCOrientation(hDev, devInfo.m_ucDevType));
        // Only the non-857x path sets the USB speed text here; an 857x gets it in
        // bReadBridgeState, and only when it is not in U4 mode.
        devInfo.m_strUSBSpeed = vGetUsbConnectionStatus(hDev, devInfo);
    }
}

bool CKrvnUSBDev::vTestHandleFromPhysicalAddress(CUSBWalkState& walk, const std::string& szDevPath,
                                                 const std::string& strHubName, const std::string& strTargetChip,
                                                 int iBridgeType)
{
    static const char* const kMethod = "CKrvnUSBDev::vTestHandleFromPhysicalAddress";
    // The found count rises on every call, refused drives included, before any check is made.
    ++pUtility.g_ucFoundCount;
    DevList* pDevList = m_pDevList.load();
    const uint8_t ucSlot = walk.m_ucDevIndex;
    // With no table, or a slot index past the table, the drive is refused without being opened.
    if (!pDevList || ucSlot >= MAX_DEV_SLOTS) {
        vDEBUG_ERR_printf("%s:%d: strPhysicalAddress:[%s] no free record (index %d), dwErrorCode %d", kMethod,
                          __LINE__, szDevPath.c_str(), ucSlot, 0);
        return false;
    }
    CDriveHandle hDev(CreateDriveHandle(szDevPath));
    if (!hDev.bIsValid()) {
        vDEBUG_ERR_printf("%s:%d: strPhysicalAddress:[%s] , dwErrorCode %d", kMethod, __LINE__, szDevPath.c_str(), 0);
        // An unopenable drive is counted as unidentified only when its USB IDs match the bridge
        // type, since otherwise it may belong to another device.
        if (m_bOpen == 1 && bUsbIdentityOfBridgeType(walk, iBridgeType))
            vCountUnidentified(*pDevList, szDevPath, "its drive could not be opened");
        return false;
    }
    try {
        uint8_t ucInquiry[INQUIRY_CHIP_ID_LENGTH];
        if (SCSI6390_Inquiry(hDev.get(), ucInquiry, sizeof ucInquiry) != SCSI_RESULT_OK) {
            vDEBUG_ERR_printf("%s:%d: strPhysicalAddress[%s] SCSI_Inquiry Fail , dwErrorCode %d", kMethod, __LINE__,
                              szDevPath.c_str(), 0);
            if (m_bOpen == 1)
                vCountUnidentified(*pDevList, szDevPath, "no answer to the chip query");
            return false;
        }
        const std::string strChip = strInquiryChipText(ucInquiry);

        // The copy starts from the slot's current contents, so any field the steps below leave
        // alone keeps the slot's value.
        DevInfo devInfo = pDevList->Devs[ucSlot];
        // m_ucPortIndex set to a slot index marks the record as used; stepOver in
        // bUpdateDeviceInfo tests it against DEV_PORT_INDEX_EMPTY.
        devInfo.m_ucPortIndex = ucSlot;
        std::string strChipRevision;
        // A refusal for a chip of another bridge is not counted as unidentified.
        if (!bReadBridgeState(hDev.get(), strChip, iBridgeType, devInfo, strChipRevision))
            return false;

        // An 857x has no chip revision text, so any expected text other
        // than "0" refuses it.
        if (strTargetChip != TARGET_CHIP_ANY &&
            (strChipRevision == TARGET_CHIP_ANY || strChipRevision != strTargetChip)) {
            vDEBUG_MSG_printf("%s:%d: ct0[%s],ct1[%s]", kMethod, __LINE__, strTargetChip.c_str(),
                              strChipRevision.c_str());
            return false;
        }

        krv::StorageDeviceNumber number;
        // From here on the drive is a bridge of the run's kind: one whose
        // number cannot be told is on the bus and not in the run.
        if (!hDev.get()->deviceNumber(number)) {
            vDEBUG_MSG_printf("%s:%d: vTestHandleFromPhysicalAddress: ucDevIdx:%d szDevPath:%s Error:%d", kMethod,
                              __LINE__, 0, szDevPath.c_str(), nLastError());
            if (m_bOpen == 1)
                vCountUnidentified(*pDevList, szDevPath, "its drive number could not be read");
            return false;
        }
        // A path containing "CDROM" is rebuilt with CD-ROM naming for the comparison, any other
        // with physical-drive naming.
        const bool bCdRomPath = szDevPath.find("CDROM") != std::string::npos;
        const std::string strReported = strDrivePath(
            bCdRomPath ? krv::DriveKind::CdRom : krv::DriveKind::PhysicalDrive, static_cast<int>(number.deviceNumber));
        // The name rebuilt from the reported number must match the opened path case-insensitively;
        // a drive whose number maps to a different name is refused.
        if (strcasecmp(strReported.c_str(), szDevPath.c_str()) != 0) {
            vDEBUG_ERR_printf("%s:%d: vTestHandleFromPhysicalAddress: strPhysicalAddress[%s] != "
                              "StoDevNum.DeviceNumber[%d] ",
                              kMethod, __LINE__, szDevPath.c_str(), number.deviceNumber);
            vDEBUG_MSG_printf("%s:%d: vTestHandleFromPhysicalAddress: Devs[%d].m_ucPhysicalAddress:%d , szDevPath:%s "
                              "StoDevNum:%d  ",
                              kMethod, __LINE__, 0, pDevList->Devs[0].m_ucPhysicalAddress, szDevPath.c_str(),
                              number.deviceNumber);
            if (m_bOpen == 1)
                vCountUnidentified(*pDevList, szDevPath, "its drive number differs from the drive's name");
            return false;
        }

        vDEBUG_MSG_printf("%s:%d: vTestHandleFromPhysicalAddress: Get Data[%s] [%d]", kMethod, __LINE__,
                          szDevPath.c_str(), number.deviceNumber);
        // The CD-ROM flag and the addresses are set only when m_bOpen is 1; otherwise the copy
        // keeps the slot's old addresses. The number is cut to 8 bits.
        if (m_bOpen == 1) {
            devInfo.m_bIsCDROM = walk.m_bIsCDROM;
            if (walk.m_bIsCDROM)
                devInfo.m_ucCDROMAddress = static_cast<uint8_t>(number.deviceNumber);
            else
                devInfo.m_ucPhysicalAddress = static_cast<uint8_t>(number.deviceNumber);
        }
        // These texts are the ones GetDeviceDescriptor left in walk for this port.
        devInfo.m_iPortLocation = walk.m_iPortLocation;
        devInfo.m_strPID = walk.m_strPID;
        devInfo.m_strVID = walk.m_strVID;
        devInfo.m_strSerialNumber = walk.m_strSerialNumber;
        devInfo.m_strManufacturer = walk.m_strManufacturer;
        devInfo.m_strProduct = walk.m_strProduct;
        devInfo.m_strVersion = walk.m_strVersion;
        devInfo.m_ulPortIndex = walk.m_ulPortIndex;
        devInfo.m_ulPortCount = walk.m_ulPortCount;
        devInfo.m_strHubName = strHubName;

        // The bridge details are read only after every check has passed, so a refused drive costs
        // none of these reads.
        vReadBridgeDetails(hDev.get(), strChip, iBridgeType, devInfo);

        vCommitRecord(devInfo, pDevList->Devs[ucSlot]);
        // The CD-ROM-only flag is set whenever a CD-ROM drive is accepted and is never cleared
        // here.
        if (walk.m_bIsCDROM)
            pDevList->m_bScanFoundCDROMOnly = 1;
        // The walk moves to the next slot, so accepting slot 2 makes the index 3; the table's
        // count follows it only when m_bOpen is 1.
        walk.m_ucDevIndex = static_cast<uint8_t>(ucSlot + 1);
        if (m_bOpen == 1)
            pDevList->DevNums = walk.m_ucDevIndex;
        return true;
    } catch (...) {
        // An exception thrown before the commit leaves the table's slot untouched.
        vDEBUG_ERR_printf("%s:%d: strPhysicalAddress:[%s] , dwErrorCode %d", kMethod, __LINE__, szDevPath.c_str(),
                          nLastError());
        return false;
    }
}

bool CKrvnUSBDev::bBridgeBeyondFullTable(CUSBWalkState& walk, int iBridgeType)
{
    static const char* const kMethod = "CKrvnUSBDev::bBridgeBeyondFullTable";
    // The disk found for the walk's serial is checked; when none is found, the answer comes from
    // bOwnDiskOutOfTable by the driver key name.
    const uint8_t ucPhysicalAddress = ucGetPhysicalAddressFromSN(walk, SN_SEARCH_DISK, iBridgeType);
    if (ucPhysicalAddress == PHYSICAL_ADDRESS_NONE)
        return bOwnDiskOutOfTable(walk.m_strDevDriverKeyName);
    const std::string strPath = strDrivePath(krv::DriveKind::PhysicalDrive, ucPhysicalAddress);
    CDriveHandle hDev(CreateDriveHandle(strPath));
    if (!hDev.bIsValid())
        return false;
    try {
        uint8_t ucInquiry[INQUIRY_CHIP_ID_LENGTH];
        // A drive that opens but does not answer the inquiry still counts as a bridge beyond the
        // table, while one that does not open does not count.
        if (SCSI6390_Inquiry(hDev.get(), ucInquiry, sizeof ucInquiry) != SCSI_RESULT_OK)
            return true;
        return bChipOfBridgeType(strInquiryChipText(ucInquiry), iBridgeType);
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: strPhysicalAddress:[%s] , dwErrorCode %d", kMethod, __LINE__, strPath.c_str(),
                          nLastError());
        return false;
    }
}

// ---- a known port again ------------------------------------------------------------------

bool CKrvnUSBDev::bUpdateDeviceInfo(CUSBWalkState& walk, const std::string& RootHubName, uint32_t PortIndex,
                                    uint32_t ulPortCount)
{
    static const char* const kMethod = "CKrvnUSBDev::bUpdateDeviceInfo";
    // The hub is opened anew for each call and released on every return through the unique_ptr.
    std::unique_ptr<krv::UsbHub> hub = krv::Platform::current().usbTree().openHub(RootHubName);
    if (!hub) {
        vDEBUG_ERR_printf("%s:%d: bUpdateDeviceInfo, create root hub handle Fail , RootHubName: %s PortIndex %d",
                          kMethod, __LINE__, RootHubName.c_str(), PortIndex);
        return false;
    }
    // A port qualifies when its connection info can be read, the answer is longer than the fixed
    // part (so endpoints are open) and the device is not a hub.
    auto configuredDevice = [&hub](uint32_t ulPort, krv::UsbConnectionInfo& info) {
        return hub->connectionInformation(ulPort, info) && info.bytesReturned() > CONNECTION_FIXED_PART &&
               !info.deviceIsHub;
    };

    bool bResult = false;
    uint32_t ulChosen = PortIndex;
    krv::UsbConnectionInfo info;
    // The known port is tried first; the other ports are searched only when it has no configured
    // device.
    if (configuredDevice(PortIndex, info)) {
        bResult = true;
    } else {
        CUSBWalkState::HUB_ENTRY hubTable[WALK_HUB_TABLE_SIZE];
        vGetHubTable(hubTable);
        // Ports the last scan saw as hubs or devices without a serial, and
        // ports where another record's drive sits, hold no drive of ours.
        auto stepOver = [&](uint32_t ulPort) {
            // Ports marked 1 in the hub table for this hub are skipped, but a port number at or
            // beyond WALK_HUB_PORT_MARKS is never skipped by a mark.
            for (const CUSBWalkState::HUB_ENTRY& entry : hubTable)
                if (entry.ulPortCount != 0 && entry.strHubName == RootHubName && ulPort < WALK_HUB_PORT_MARKS &&
                    entry.ucPortMark[ulPort] == 1)
                    return true;
            // Ports where another used record on the same hub sits are skipped; the known port
            // itself is never skipped this way.
            const DevList* pDevList = m_pDevList.load();
            if (pDevList)
                for (const DevInfo& other : pDevList->Devs)
                    if (other.m_ucPortIndex != DEV_PORT_INDEX_EMPTY && other.m_strHubName == RootHubName &&
                        other.m_ulPortIndex == ulPort && ulPort != PortIndex)
                        return true;
            return false;
        };
        // Ports are tried from 1 upward and the first qualifying one wins: with port 2
        // unconfigured, port 1 marked and port 3 configured, port 3 is chosen.
        for (uint32_t p = 1; p <= ulPortCount; ++p) {
            if (stepOver(p))
                continue;
            if (configuredDevice(p, info)) {
                ulChosen = p;
                bResult = true;
                break;
            }
        }
        // With no port found, the known port's info is read again so the descriptor comes from it;
        // the result of that read is ignored.
        if (!bResult)
            hub->connectionInformation(PortIndex, info);
    }
    // The hub name is set before the descriptor read because the serial cache keys its location on
    // it.
    walk.m_strCurrentHubName = RootHubName;
    walk.m_ulPortIndex = ulChosen;
    // Language ID 0 is passed and the result is ignored; walk's texts are refreshed even when no
    // configured port was found.
    GetDeviceDescriptor(walk, *hub, ulChosen, 0, info.deviceDescriptor);
    return bResult;
}
