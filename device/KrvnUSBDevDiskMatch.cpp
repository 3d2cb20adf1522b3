// Which disk (or CD-ROM) belongs to a USB serial number: the storage
// interfaces of the machine are listed, each candidate drive is opened and
// its bridge checked, up to eight serial texts are gathered from the bridge,
// the drive and the system, and the USB serial is looked for in them.
//
// Every text of a candidate belongs to that candidate's own device node and
// interface. A candidate that holds the serial exactly wins over one that
// only contains it, so a short serial never claims a drive whose serial
// merely contains it; and a drive another record already holds is never
// taken, so two ports never share a disk.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <strings.h>
#include <utility>

#include "device/DebugLog.h"
#include "device/KrvnUSBDev.h"
#include "device/TextUtil.h"
#include "platform/DeviceClasses.h"
#include "platform/LastError.h"
#include "platform/Platform.h"

namespace {

// Finds the disk or CD-ROM number that belongs to a USB serial. The device tree is read once per
// cache, and each node of the USB, disk-drive or (for CD-ROM searches) CD-ROM setup class that
// offers the wanted interface class yields candidates, which bReadCandidate opens to gather their
// texts. For each search, ucMatchSerial copies the cached candidates through candidateFor, marks
// their owners from the port's driver key with vSetOwners, and tries three rules in order. A
// CSerialCandidateCache keyed by bridge type and search kind keeps nodes and candidates across the
// searches of one USB walk, so each drive is opened once per walk; the one-shot overload uses a
// fresh cache. bNumberTaken keeps any number already in the table from being returned.
int nLastError() { return static_cast<int>(krv::lastError()); }

// Registry value types and the SPDRP_* codes of the device properties.
constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_DWORD = 4;
constexpr uint32_t REG_MULTI_SZ = 7;

// Only the codes handled in registryValue give a value; every other code here yields an empty
// REG_NONE value.
enum : uint32_t {
    SPDRP_DEVICEDESC = 0,
    SPDRP_HARDWAREID = 1,
    SPDRP_COMPATIBLEIDS = 2,
    SPDRP_SERVICE = 4,
    SPDRP_CLASS = 7,
    SPDRP_CLASSGUID = 8,
    SPDRP_DRIVER = 9,
    SPDRP_CONFIGFLAGS = 10,
    SPDRP_MFG = 11,
    SPDRP_FRIENDLYNAME = 12,
    SPDRP_LOCATION_INFORMATION = 13,
    SPDRP_PHYSICAL_DEVICE_OBJECT_NAME = 14,
    SPDRP_CAPABILITIES = 15,
    SPDRP_UPPERFILTERS = 17,
    SPDRP_LOWERFILTERS = 18,
    SPDRP_BUSTYPEGUID = 19,
    SPDRP_LEGACYBUSTYPE = 20,
    SPDRP_BUSNUMBER = 21,
    SPDRP_ENUMERATOR_NAME = 22,
    SPDRP_SECURITY_SDS = 24,
    SPDRP_ADDRESS = 28,
    SPDRP_UI_NUMBER_DESC_FORMAT = 29,
    SPDRP_DEVICE_POWER_DATA = 30,
    SPDRP_REMOVAL_POLICY = 31,
    SPDRP_REMOVAL_POLICY_HW_DEFAULT = 32,
    SPDRP_REMOVAL_POLICY_OVERRIDE = 33,
    SPDRP_INSTALL_STATE = 34,
    SPDRP_LOCATION_PATHS = 35,
};

// The properties a candidate's node is logged with, after its class.
struct PropertyName {
    uint32_t dwCode;
    const char* pszName;
};
// Logged only for the node of the drive a search takes, in this order.
constexpr PropertyName kLoggedProperties[] = {
    {SPDRP_ADDRESS, "SPDRP_ADDRESS"},
    {SPDRP_BUSNUMBER, "SPDRP_BUSNUMBER"},
    {SPDRP_BUSTYPEGUID, "SPDRP_BUSTYPEGUID"},
    {SPDRP_CAPABILITIES, "SPDRP_CAPABILITIES"},
    {SPDRP_CLASS, "SPDRP_CLASS"},
    {SPDRP_COMPATIBLEIDS, "SPDRP_COMPATIBLEIDS"},
    {SPDRP_CONFIGFLAGS, "SPDRP_CONFIGFLAGS"},
    {SPDRP_DEVICE_POWER_DATA, "SPDRP_DEVICE_POWER_DATA"},
    {SPDRP_DEVICEDESC, "SPDRP_DEVICEDESC"},
    {SPDRP_DRIVER, "SPDRP_DRIVER"},
    {SPDRP_ENUMERATOR_NAME, "SPDRP_ENUMERATOR_NAME"},
    {SPDRP_FRIENDLYNAME, "SPDRP_FRIENDLYNAME"},
    {SPDRP_HARDWAREID, "SPDRP_HARDWAREID"},
    {SPDRP_INSTALL_STATE, "SPDRP_INSTALL_STATE"},
    {SPDRP_LEGACYBUSTYPE, "SPDRP_LEGACYBUSTYPE"},
    {SPDRP_LOCATION_INFORMATION, "SPDRP_LOCATION_INFORMATION"},
    {SPDRP_LOCATION_PATHS, "SPDRP_LOCATION_PATHS"},
    {SPDRP_LOWERFILTERS, "SPDRP_LOWERFILTERS"},
    {SPDRP_MFG, "SPDRP_MFG"},
    {SPDRP_PHYSICAL_DEVICE_OBJECT_NAME, "SPDRP_PHYSICAL_DEVICE_OBJECT_NAME"},
    {SPDRP_REMOVAL_POLICY, "SPDRP_REMOVAL_POLICY"},
    {SPDRP_REMOVAL_POLICY_HW_DEFAULT, "SPDRP_REMOVAL_POLICY_HW_DEFAULT"},
    {SPDRP_REMOVAL_POLICY_OVERRIDE, "SPDRP_REMOVAL_POLICY_OVERRIDE"},
    {SPDRP_SECURITY_SDS, "SPDRP_SECURITY_SDS"},
    {SPDRP_SERVICE, "SPDRP_SERVICE"},
    {SPDRP_UI_NUMBER_DESC_FORMAT, "SPDRP_UI_NUMBER_DESC_FORMAT"},
    {SPDRP_UPPERFILTERS, "SPDRP_UPPERFILTERS"},
};

// The config serial is bytes 4 to 23 of the image. The factory serial starts at byte 9 of the
// factory page, and its first 20 bytes must be printable.
constexpr size_t CONFIG_SERIAL_OFFSET = 4;
constexpr size_t CONFIG_SERIAL_LENGTH = 20;
constexpr size_t FACTORY_SERIAL_OFFSET = 9;
constexpr size_t FACTORY_SERIAL_CHECKED = 20;

// A registry value: its type and its bytes.
struct RegistryValue {
    // REG_NONE with no bytes stands for a property the node does not have.
    uint32_t dwType = REG_NONE;
    std::vector<uint8_t> data;
};

RegistryValue regText(const std::string& strText)
{
    RegistryValue value;
    // An empty text gives an absent value, not an empty string.
    if (strText.empty())
        return value;
    value.dwType = REG_SZ;
    value.data.assign(strText.begin(), strText.end());
    value.data.push_back(0);
    return value;
}

RegistryValue regMultiText(const std::vector<std::string>& texts)
{
    RegistryValue value;
    if (texts.empty())
        return value;
    value.dwType = REG_MULTI_SZ;
    for (const std::string& strText : texts) {
        value.data.insert(value.data.end(), strText.begin(), strText.end());
        value.data.push_back(0);
    }
    // Each text ends in a zero, and one more zero ends the list: {"A","B"} becomes A, 0, B, 0, 0.
    value.data.push_back(0);
    return value;
}

RegistryValue regDword(uint32_t dwValue)
{
    RegistryValue value;
    value.dwType = REG_DWORD;
    // Low byte first: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        value.data.push_back(static_cast<uint8_t>(dwValue >> (8 * i)));
    return value;
}

RegistryValue registryValue(const krv::DeviceNode& node, uint32_t dwProperty)
{
    switch (dwProperty) {
    case SPDRP_DEVICEDESC: return regText(node.description);
    case SPDRP_HARDWAREID: return regMultiText(node.hardwareIds);
    case SPDRP_COMPATIBLEIDS: return regMultiText(node.compatibleIds);
    case SPDRP_SERVICE: return regText(node.service);
    case SPDRP_CLASS: return regText(node.className);
    case SPDRP_CLASSGUID: return regText(krv::guidText(node.classGuid, true));
    case SPDRP_DRIVER: return regText(node.driverKey);
    case SPDRP_MFG: return regText(node.manufacturer);
    case SPDRP_FRIENDLYNAME: return regText(node.friendlyName);
    case SPDRP_LOCATION_INFORMATION: return regText(node.locationInformation);
    case SPDRP_PHYSICAL_DEVICE_OBJECT_NAME: return regText(node.physicalDeviceObjectName);
    case SPDRP_ENUMERATOR_NAME: return regText(node.enumeratorName);
    case SPDRP_BUSNUMBER: return regDword(node.busNumber);
    case SPDRP_ADDRESS: return regDword(node.address);
    case SPDRP_REMOVAL_POLICY: return regDword(node.removalPolicy);
    // Codes with no node field, such as SPDRP_CAPABILITIES, come back absent.
    default: return RegistryValue();   // a property the node does not have
    }
}

bool bContains(const std::string& strText, const std::string& strPart)
{
    // An empty part never matches, so an empty text can never make every candidate a hit.
    return !strPart.empty() && strText.find(strPart) != std::string::npos;
}

// Whole-string comparison that ignores case.
bool bSameNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The characters between the second and the last '#' of a device path,
// without the last two of them ("&0", the unit), upper case.
std::string strDriverSerialOf(const std::string& strDevicePath)
{
    const size_t nFirst = strDevicePath.find('#');
    const size_t nSecond = nFirst == std::string::npos ? std::string::npos : strDevicePath.find('#', nFirst + 1);
    const size_t nLast = strDevicePath.rfind('#');
    // Fewer than three '#' gives an empty serial. For "p#VID#ABC123&0#{g}", the part between the
    // second and last '#' is "ABC123&0", which becomes "ABC123"; a part shorter than two
    // characters becomes empty.
    if (nSecond == std::string::npos || nLast <= nSecond)
        return std::string();
    std::string strSerial = strDevicePath.substr(nSecond + 1, nLast - nSecond - 1);
    strSerial.resize(strSerial.size() >= 2 ? strSerial.size() - 2 : 0);
    return strUpper(strSerial);
}

}  // namespace

// One storage interface that might be the drive behind the USB serial.
struct CSerialCandidate {
    // Whose drive it is, as the device tree tells: the USB device on the port
    // being identified, another USB device, or not known.
    enum EOwner { eUnknown, eOwn, eOther };
    // Set only on the per-search copies by vSetOwners; cached candidates always stay eUnknown.
    EOwner eOwner = eUnknown;
    // Node and parent instance IDs are what vSetOwners compares with the port's own device.
    std::string strNodeInstance;
    std::string strParentInstance;
    std::string strDevicePath;
    uint32_t dwDeviceType = 0;
    // The number the system reported for this interface. It is both what a match returns and what
    // bNumberTaken checks.
    uint32_t dwReportedNumber = 0;
    // Upper case. Read from the bridge's config image, or the drive's ATA serial when the image's
    // serial bytes were all blank.
    std::string strConfigSerial;
    // Trimmed descriptor serial, or "(NULL)" when the descriptor has none; the reversed text is
    // this one backwards.
    std::string strDescriptorSerial;
    std::string strReversedSerial;
    // The instance ID after its last backslash.
    std::string strInstanceSerial;
    std::string strDriverSerial;
    std::string strFactorySerial;
    // Filled only by candidateFor for 752x bridges; the ASCII serial is set only on per-search
    // copies.
    std::string strNvmeSerial;
    std::string strASCIISerial;
    // The drive's NVMe serial, once a search has read it (a read is made
    // only for a search whose serial the other texts do not hold).
    bool bNvmeSerialRead = false;
    // Its drive could not be opened: another program holds it exclusively.
    // Never matched; kept to say why a device has no drive.
    bool bHeldByAnother = false;
};

// The candidates of each kind of search (by bridge type and interface class),
// and the device tree they come from, as one walk read them.
struct CSerialCandidateCache {
    // The device tree is read at the first search of a cache and reused by every later one.
    bool bHaveNodes = false;
    std::vector<krv::DeviceNode> nodes;
    // Key is (bridge type, kind): kind 0 is USB device interfaces, 1 is disk interfaces, 2 is
    // CD-ROM interfaces.
    std::map<std::pair<int, int>, std::vector<CSerialCandidate>> candidates;
    // The last search found no drive, and the one it was after is held
    // exclusively by another program.
    bool bOwnDriveHeld = false;
};

namespace {

bool bExactMatch(const CSerialCandidate& c, const std::string& strSerial)
{
    std::string strPadded = strSerial;
    // The serial is right-padded with '0' to 20 characters, as bConfigSerialText reads blank
    // bytes: "ABC" becomes "ABC" followed by seventeen '0'.
    if (strPadded.size() < CONFIG_SERIAL_LENGTH)
        strPadded.append(CONFIG_SERIAL_LENGTH - strPadded.size(), '0');
    // Descriptor and instance serials are upper-cased here, and the driver and factory serials
    // were upper-cased when read. The NVMe serial is compared as read, and the serial itself is
    // never upper-cased, so an exact hit on these needs the caller's case.
    return c.strConfigSerial == strPadded || strUpper(c.strDescriptorSerial) == strSerial ||
           strUpper(c.strInstanceSerial) == strSerial || c.strDriverSerial == strSerial ||
           c.strFactorySerial == strSerial || c.strNvmeSerial == strSerial;
}

bool bSubstringMatch(const CSerialCandidate& c, const std::string& strSerial, bool bCdRomSearch)
{
    // CD-ROM searches look in five texts only. Disk searches also look for the ASCII spelling in
    // the descriptor and instance serials, and for the serial in the factory and NVMe serials.
    if (bCdRomSearch)
        return bContains(c.strConfigSerial, strSerial) || bContains(c.strReversedSerial, strSerial) ||
               bContains(c.strDescriptorSerial, strSerial) || bContains(c.strInstanceSerial, strSerial) ||
               bContains(c.strDriverSerial, strSerial);
    return bContains(c.strConfigSerial, strSerial) || bContains(c.strReversedSerial, strSerial) ||
           bContains(c.strDescriptorSerial, strSerial) || bContains(c.strInstanceSerial, strSerial) ||
           (!c.strASCIISerial.empty() && (bContains(c.strDescriptorSerial, c.strASCIISerial) ||
                                          bContains(c.strInstanceSerial, c.strASCIISerial))) ||
           bContains(c.strDriverSerial, strSerial) || bContains(c.strFactorySerial, strSerial) ||
           bContains(c.strNvmeSerial, strSerial);
}

// Bytes 4..23 of a configuration image, 0x00 and 0xFF read as '0'; true when
// all twenty were blank.
bool bConfigSerialText(const uint8_t* pImage, std::string& strSerial)
{
    bool bBlank = true;
    strSerial.clear();
    for (size_t i = CONFIG_SERIAL_OFFSET; i < CONFIG_SERIAL_OFFSET + CONFIG_SERIAL_LENGTH; ++i) {
        const uint8_t b = pImage[i];
        // Bytes 'A', 'B' and eighteen zeros give "AB" followed by eighteen '0' and return false;
        // twenty blank bytes give twenty '0' and return true.
        if (b == 0x00 || b == 0xFF) {
            strSerial += '0';
        } else {
            strSerial += static_cast<char>(b);
            bBlank = false;
        }
    }
    return bBlank;
}

}  // namespace

// ---- the system's device queries ----------------------------------------------------

bool CKrvnUSBDev::GetDisksProperty(krv::StorageHandle& handle, krv::StorageDeviceDescriptor& descriptor)
{
    if (handle.deviceDescriptor(descriptor))
        return true;
    // The logged byte count is always 0.
    vDEBUG_ERR_printf("%s:%d: GetDisksProperty Failed!!dwOutBytes: %d  , dwErrorCode: %d",
                      "CKrvnUSBDev::GetDisksProperty", __LINE__, 0, nLastError());
    return false;
}

std::string CKrvnUSBDev::vGetSetupDiDeviceRegistryProperty(const krv::DeviceNode& node, uint32_t dwProperty)
{
    // The node's field is packed as a registry value of the matching type and then turned into
    // text by strRegistryPropertyText.
    const RegistryValue value = registryValue(node, dwProperty);
    return strRegistryPropertyText(value.dwType, dwProperty, value.data.data(), value.data.size());
}

// ---- the search -------------------------------------------------------------------------

bool CKrvnUSBDev::bNumberTaken(uint32_t dwNumber, bool bCdRom) const
{
    const DevList* pDevList = m_pDevList.load();
    if (!pDevList)
        return false;
    // Only the low byte of the number is compared, against every record of the table whatever its
    // port state: the CD-ROM address for CD-ROM searches, the physical address otherwise.
    const uint8_t ucNumber = static_cast<uint8_t>(dwNumber);
    for (const DevInfo& devInfo : pDevList->Devs)
        if ((bCdRom ? devInfo.m_ucCDROMAddress : devInfo.m_ucPhysicalAddress) == ucNumber)
            return true;
    return false;
}

uint8_t CKrvnUSBDev::ucGetPhysicalAddressFromSN(std::string strValidSerialNumber, uint8_t ucMode, int iBridgeType,
                                                const std::string& strDriverKeyName)
{
    // A fresh cache each call, so every candidate drive is read again.
    CSerialCandidateCache cache;
    return ucMatchSerial(strValidSerialNumber, ucMode, iBridgeType, strDriverKeyName, cache);
}

uint8_t CKrvnUSBDev::ucGetPhysicalAddressFromSN(CUSBWalkState& walk, uint8_t ucMode, int iBridgeType)
{
    // Created at the walk's first search and shared by all its later searches.
    if (!walk.m_pSerialCandidates)
        walk.m_pSerialCandidates = std::make_shared<CSerialCandidateCache>();
    return ucMatchSerial(walk.m_strSerialNumber, ucMode, iBridgeType, walk.m_strDevDriverKeyName,
                         *walk.m_pSerialCandidates);
}

uint8_t CKrvnUSBDev::ucMatchSerial(const std::string& strValidSerialNumber, uint8_t ucMode, int iBridgeType,
                                   const std::string& strDriverKeyName, CSerialCandidateCache& cache)
{
    static const char* const kMethod = "CKrvnUSBDev::ucGetPhysicalAddressFromSN";
    const bool bCdRomSearch = ucMode == SN_SEARCH_CDROM;
    uint8_t ucResult = PHYSICAL_ADDRESS_NONE;
    cache.bOwnDriveHeld = false;
    try {
        if (!cache.bHaveNodes) {
            cache.nodes = krv::Platform::current().deviceSetup().devices();
            cache.bHaveNodes = true;
        }
        const std::vector<krv::DeviceNode>& nodes = cache.nodes;
        // The serial spelt as the ASCII of its hex digits, for the drives
        // whose other texts do not hold it.
        std::string strASCIISerial;
        // The ASCII spelling is made only for disk searches with a serial.
        if (!bCdRomSearch && !strValidSerialNumber.empty()) {
            strASCIISerial = strHexToASCII(strValidSerialNumber);
            vDEBUG_MSG_printf("%s:%d: strASCIISN: %s\n\n", kMethod, __LINE__, strASCIISerial.c_str());
        }
        // A disk search tries USB device interfaces and then disk interfaces, and stops at the
        // first pass that finds a drive. A CD-ROM search uses kind 2 in both passes, so its second
        // pass reuses the entry the first one built.
        for (int nPass = 0; nPass < 2 && ucResult == PHYSICAL_ADDRESS_NONE; ++nPass) {
            const int nKind = bCdRomSearch ? 2 : nPass;
            const krv::Guid interfaceClass = nKind == 2   ? krv::interfaceclass::kCdRom
                                             : nKind == 0 ? krv::interfaceclass::kUsbDevice
                                                          : krv::interfaceclass::kDisk;
            // Candidates of a (bridge type, kind) pair are collected only the first time the pair
            // is seen in this cache.
            auto [entry, bNew] = cache.candidates.try_emplace({iBridgeType, nKind});
            if (bNew)
                for (const krv::DeviceNode& node : nodes)
                    vCollectCandidates(node, interfaceClass, bCdRomSearch, iBridgeType, entry->second);
            std::vector<CSerialCandidate> candidates;
            candidates.reserve(entry->second.size());
            // candidateFor may store an NVMe serial in the cached entry. The copy also carries the
            // search's ASCII spelling, and CD-ROM searches pass an empty serial, so their copies
            // are plain copies.
            for (CSerialCandidate& c : entry->second)
                candidates.push_back(candidateFor(c, bCdRomSearch ? std::string() : strValidSerialNumber,
                                                  strASCIISerial, iBridgeType));
            // Owners are set on the copies at every search, since each port has its own driver
            // key.
            vSetOwners(nodes, strDriverKeyName, candidates);

            // Even a search with an empty serial fills the cache for later searches.
            if (strValidSerialNumber.empty())
                continue;   // an empty serial matches nothing
            if (bCdRomSearch && m_ucCDROMMode == 0)
                continue;   // CD-ROM units are matched only when the settings ask for them
            // The port's own drive first; then, by exact serial before a
            // serial that merely contains it, any drive not known to be
            // another USB device's.
            const CSerialCandidate* pMatch = nullptr;
            // Rule 0 takes only the port's own drives, matched either way. Rule 1 takes exact
            // matches and rule 2 substring matches, among drives not known to be another device's.
            // Held drives and other devices' drives are skipped by every rule.
            for (int nRule = 0; nRule < 3 && !pMatch; ++nRule) {
                for (const CSerialCandidate& c : candidates) {
                    if (c.bHeldByAnother || c.eOwner == CSerialCandidate::eOther ||
                        (nRule == 0 && c.eOwner != CSerialCandidate::eOwn))
                        continue;
                    const bool bHit = nRule == 1 ? bExactMatch(c, strValidSerialNumber)
                                      : nRule == 2 ? bSubstringMatch(c, strValidSerialNumber, bCdRomSearch)
                                                   : bExactMatch(c, strValidSerialNumber) ||
                                                         bSubstringMatch(c, strValidSerialNumber, bCdRomSearch);
                    if (!bHit)
                        continue;
                    // A number already in the table is skipped, and the same rule goes on to its
                    // next candidate.
                    if (bNumberTaken(c.dwReportedNumber, bCdRomSearch)) {
                        vDEBUG_MSG_printf("%s:%d: bSameDevFound , strValidSerialNumber %s , Physical Address = %d",
                                          kMethod, __LINE__, strValidSerialNumber.c_str(), c.dwReportedNumber);
                        continue;
                    }
                    pMatch = &c;
                    break;
                }
            }
            if (pMatch) {
                // The whole node of the drive taken; the others' would flood
                // the log once per port of every scan.
                for (const krv::DeviceNode& node : nodes)
                    if (node.instanceId == pMatch->strNodeInstance)
                        for (const PropertyName& property : kLoggedProperties)
                            vDEBUG_MSG_printf("%s:%d:  : %s %s", kMethod, __LINE__, property.pszName,
                                              vGetSetupDiDeviceRegistryProperty(node, property.dwCode).c_str());
                // Fits in a byte, since bReadCandidate refuses numbers from DEV_ADDRESS_NONE up.
                ucResult = static_cast<uint8_t>(pMatch->dwReportedNumber);
                vDEBUG_MSG_printf("%s:%d:  Get ucPhysicalAddress: %d", kMethod, __LINE__, ucResult);
            } else {
                // Set when no drive matched but a held candidate was either the port's own or of
                // unknown owner with an exact serial. The || keeps a mark from the first pass
                // through the second.
                cache.bOwnDriveHeld = cache.bOwnDriveHeld ||
                                      std::any_of(candidates.begin(), candidates.end(), [&](const CSerialCandidate& c) {
                                          return c.bHeldByAnother &&
                                                 (c.eOwner == CSerialCandidate::eOwn ||
                                                  (c.eOwner == CSerialCandidate::eUnknown &&
                                                   bExactMatch(c, strValidSerialNumber)));
                                      });
            }
        }
    } catch (...) {
        // An exception returns whatever ucResult held when it was thrown.
        vDEBUG_ERR_printf("%s:%d:  : catch(...) dwErrorCode : %d", kMethod, __LINE__, nLastError());
    }
    return ucResult;
}

// True when the port's own USB device, or a node whose direct parent it is, exposes a disk whose
// number does not fit the table, which is the case bReadCandidate refuses. The device tree is read
// afresh on each call.
bool CKrvnUSBDev::bOwnDiskOutOfTable(const std::string& strDriverKeyName)
{
    if (strDriverKeyName.empty())
        return false;
    const std::vector<krv::DeviceNode> nodes = krv::Platform::current().deviceSetup().devices();
    std::string strOwnInstance;
    // The comparison ignores case, and when several nodes match, the last one wins.
    for (const krv::DeviceNode& node : nodes)
        if (!node.driverKey.empty() && strcasecmp(node.driverKey.c_str(), strDriverKeyName.c_str()) == 0)
            strOwnInstance = node.instanceId;
    if (strOwnInstance.empty())
        return false;
    for (const krv::DeviceNode& node : nodes) {
        if (node.instanceId != strOwnInstance && node.parentInstanceId != strOwnInstance)
            continue;
        for (const krv::DeviceInterface& deviceInterface : node.interfaces) {
            if (deviceInterface.interfaceClass != krv::interfaceclass::kDisk &&
                deviceInterface.interfaceClass != krv::interfaceclass::kUsbDevice)
                continue;
            std::unique_ptr<krv::StorageHandle> handle =
                krv::Platform::current().deviceSetup().openInterface(deviceInterface.devicePath);
            krv::StorageDeviceNumber number;
            if (handle && handle->deviceNumber(number) && number.deviceType == krv::devicetype::kDisk &&
                number.deviceNumber >= DEV_ADDRESS_NONE)
                return true;
        }
    }
    return false;
}

bool CKrvnUSBDev::bOwnDriveHeldByAnother(const CUSBWalkState& walk) const
{
    // False before any search of the walk has created the cache.
    return walk.m_pSerialCandidates && walk.m_pSerialCandidates->bOwnDriveHeld;
}

void CKrvnUSBDev::vCountUnidentified(DevList& devList, const std::string& strWhich, const char* pszWhy)
{
    vDEBUG_ERR_printf("%s:%d: %s left out of the device table: %s", "CKrvnUSBDev::GetPortData", __LINE__,
                      strWhich.c_str(), pszWhy);
    // The count stops at UINT8_MAX instead of wrapping to zero.
    if (devList.m_ucUnidentified < UINT8_MAX)
        ++devList.m_ucUnidentified;
}

void CKrvnUSBDev::vSetOwners(const std::vector<krv::DeviceNode>& nodes, const std::string& strDriverKeyName,
                             std::vector<CSerialCandidate>& candidates)
{
    // The USB device on the port being identified, by its driver key.
    std::string strOwnInstance;
    // The last node whose driver key matches, ignoring case, is taken as the port's own device.
    if (!strDriverKeyName.empty())
        for (const krv::DeviceNode& node : nodes)
            if (!node.driverKey.empty() && strcasecmp(node.driverKey.c_str(), strDriverKeyName.c_str()) == 0)
                strOwnInstance = node.instanceId;
    if (strOwnInstance.empty())
        return;   // not known: the serial alone decides
    // True only when the instance is found and its setup class is USB; an instance that is not
    // found counts as not USB.
    auto isUsbDevice = [&nodes](const std::string& strInstance) {
        for (const krv::DeviceNode& node : nodes)
            if (node.instanceId == strInstance)
                return node.classGuid == krv::setupclass::kUsb;
        return false;
    };
    for (CSerialCandidate& c : candidates) {
        // Only the node and its direct parent are looked at. Own wins over other, and a candidate
        // that is neither stays eUnknown.
        if (c.strNodeInstance == strOwnInstance || c.strParentInstance == strOwnInstance)
            c.eOwner = CSerialCandidate::eOwn;
        else if (isUsbDevice(c.strNodeInstance) || isUsbDevice(c.strParentInstance))
            c.eOwner = CSerialCandidate::eOther;
    }
}

void CKrvnUSBDev::vCollectCandidates(const krv::DeviceNode& node, const krv::Guid& interfaceClass, bool bCdRomSearch,
                                     int iBridgeType, std::vector<CSerialCandidate>& candidates)
{
    static const char* const kMethod = "CKrvnUSBDev::ucGetPhysicalAddressFromSN";
    // Each interface is taken with its own node, so a CD-ROM unit's node (a
    // class of its own) is let through when CD-ROM units are looked for.
    const std::string strClass = vGetSetupDiDeviceRegistryProperty(node, SPDRP_CLASSGUID);
    // Only nodes of the USB or disk-drive setup class, or of the CD-ROM class in CD-ROM searches,
    // give candidates.
    if (!bSameNoCase(strClass, krv::guidText(krv::setupclass::kUsb).c_str()) &&
        !bSameNoCase(strClass, krv::guidText(krv::setupclass::kDiskDrive).c_str()) &&
        !(bCdRomSearch && bSameNoCase(strClass, krv::guidText(krv::setupclass::kCdRom).c_str())))
        return;
    const bool bOffersClass = std::any_of(node.interfaces.begin(), node.interfaces.end(),
                                          [&](const krv::DeviceInterface& i) { return i.interfaceClass == interfaceClass; });
    if (!bOffersClass)
        return;

    vDEBUG_MSG_printf("%s:%d:  : SPDRP_CLASSGUID %s", kMethod, __LINE__, strClass.c_str());
    const size_t nSlash = node.instanceId.rfind('\\');
    // An instance ID with no backslash is taken whole as its serial.
    const std::string strInstanceSerial =
        nSlash == std::string::npos ? node.instanceId : node.instanceId.substr(nSlash + 1);
    vDEBUG_MSG_printf("%s:%d:  : SetupDiGetDeviceInstanceId %s", kMethod, __LINE__, node.instanceId.c_str());

    for (const krv::DeviceInterface& deviceInterface : node.interfaces) {
        if (deviceInterface.interfaceClass != interfaceClass)
            continue;
        CSerialCandidate candidate;
        candidate.strDevicePath = deviceInterface.devicePath;
        candidate.strNodeInstance = node.instanceId;
        candidate.strParentInstance = node.parentInstanceId;
        candidate.strInstanceSerial = strInstanceSerial;
        // A candidate is kept when it reads fully, or when its drive is held by another program;
        // any other failure drops it.
        if (bReadCandidate(candidate, bCdRomSearch, iBridgeType) || candidate.bHeldByAnother)
            candidates.push_back(std::move(candidate));
    }
}

bool CKrvnUSBDev::bReadCandidate(CSerialCandidate& c, bool bCdRomSearch, int iBridgeType)
{
    static const char* const kMethod = "CKrvnUSBDev::ucGetPhysicalAddressFromSN";
    {
        // This handle is closed at the end of the block, before the drive itself is opened below.
        std::unique_ptr<krv::StorageHandle> handle =
            krv::Platform::current().deviceSetup().openInterface(c.strDevicePath);
        krv::StorageDeviceNumber number;
        // Only interfaces reporting a disk or CD-ROM device type go on.
        if (!handle || !handle->deviceNumber(number) ||
            (number.deviceType != krv::devicetype::kDisk && number.deviceType != krv::devicetype::kCdRom))
            return false;
        vDEBUG_MSG_printf("%s:%d: pspdidd->DevicePath: %s Device type: %d  number: %d  partition: %d, returned=%x",
                          kMethod, __LINE__, c.strDevicePath.c_str(), number.deviceType, number.deviceNumber,
                          number.partitionNumber, 12);
        krv::StorageDeviceDescriptor descriptor;
        if (!GetDisksProperty(*handle, descriptor))
            return false;
        // Only USB, SCSI and Spaces bus types are accepted.
        if (descriptor.busType != krv::bustype::kUsb && descriptor.busType != krv::bustype::kScsi &&
            descriptor.busType != krv::bustype::kSpaces)
            return false;
        // The table keeps a drive number in one byte and 127 means "none":
        // a number that does not fit is refused, never cut down to the
        // number of another drive.
        if (number.deviceNumber >= DEV_ADDRESS_NONE) {
            vDEBUG_ERR_printf("%s:%d: %s: drive number %u does not fit the device table, not taken", kMethod,
                              __LINE__, c.strDevicePath.c_str(), number.deviceNumber);
            return false;
        }
        c.dwDeviceType = number.deviceType;
        // The number is set before the drive is opened, so a held candidate still carries its
        // number for the logs and the held check.
        c.dwReportedNumber = number.deviceNumber;
        c.strDescriptorSerial = descriptor.serialNumber ? strTrim(*descriptor.serialNumber) : "(NULL)";
        c.strReversedSerial.assign(c.strDescriptorSerial.rbegin(), c.strDescriptorSerial.rend());
    }

    // The drive itself, by the number the system reported for this very
    // interface (never another number: that would be another disk).
    const krv::DriveKind eKind = bCdRomSearch ? krv::DriveKind::CdRom : krv::DriveKind::PhysicalDrive;
    const std::string strPath = strDrivePath(eKind, static_cast<int>(c.dwReportedNumber));
    {
        CDriveHandle hDev(CreateDriveHandle(eKind, static_cast<int>(c.dwReportedNumber)));
        if (!hDev.bIsValid()) {
            vDEBUG_ERR_printf("%s:%d: CreateFile Failed: \t strPhysicalAddress: %s ", kMethod, __LINE__,
                              strPath.c_str());
            vDEBUG_ERR_printf("%s:%d:  : Win8 78 Fail dwErrorCode : %d", kMethod, __LINE__, nLastError());
            // Only a busy error marks the drive as held; any other open failure just drops the
            // candidate.
            c.bHeldByAnother = krv::lastError() == krv::winerr::kBusy;
            return false;
        }
        uint8_t ucInquiry[INQUIRY_CHIP_ID_LENGTH];
        // A failed inquiry keeps the candidate, but without a config serial or chip check.
        if (SCSI6390_Inquiry(hDev.get(), ucInquiry, sizeof ucInquiry) == SCSI_RESULT_OK) {
            const std::string strChip = CKrvnUSBDev::strInquiryChipText(ucInquiry);
            // Each bridge type has its own chip check, and a bridge type not listed here passes
            // without one.
            if (iBridgeType == BRIDGE_TYPE_752X && !CKrvnUSBDev::bChipOfBridgeType(strChip, iBridgeType)) {
                vDEBUG_WRN_printf("%s:%d: This Device is not KRVN 7522 Chip: \t pspdidd->DevicePath: %s ", kMethod,
                                  __LINE__, c.strDevicePath.c_str());
                return false;
            }
            if (iBridgeType == BRIDGE_TYPE_6390 && !CKrvnUSBDev::bChipOfBridgeType(strChip, iBridgeType)) {
                vDEBUG_WRN_printf("%s:%d: This USB is not KRVN Chip: \t pspdidd->DevicePath: %s ", kMethod, __LINE__,
                                  c.strDevicePath.c_str());
                return false;
            }
            if (iBridgeType == BRIDGE_TYPE_857X && !CKrvnUSBDev::bChipOfBridgeType(strChip, iBridgeType)) {
                vDEBUG_WRN_printf("%s:%d: This USB is not KRVN 857x Chip: \t pspdidd->DevicePath: %s ,BridgeType:%d, "
                                  "DevID:%s",
                                  kMethod, __LINE__, c.strDevicePath.c_str(), iBridgeType, strChip.c_str());
                return false;
            }
            uint8_t ucImage[CONFIG_BIN_SIZE] = {};
            const int iRead =
                iBridgeType == BRIDGE_TYPE_857X
                    ? SCSI8574_AccessConfigEEPROM(hDev.get(), ACCESS_READ, ucImage, CONFIG_BIN_SIZE, 0, CONFIG_TYPE_U3)
                    : SCSI6390_AccessConfigEEPROM(hDev.get(), ACCESS_READ, ucImage, CONFIG_BIN_SIZE, 0, 0);
            if (iRead == SCSI_RESULT_OK) {
                // When all the serial bytes were blank, a disk search asks the drive for its ATA
                // serial instead; a CD-ROM search keeps the twenty '0'.
                if (bConfigSerialText(ucImage, c.strConfigSerial) && !bCdRomSearch)
                    ATAPassThrough_GetHDSerialNumber(hDev.get(), c.strConfigSerial);
                c.strConfigSerial = strUpper(c.strConfigSerial);
            }
        }
    }
    // Taken from the interface path, so every candidate has it whether or not its bridge answered.
    c.strDriverSerial = strDriverSerialOf(c.strDevicePath);
    vDEBUG_MSG_printf("%s:%d: Get KRVN Device: %s Device type: %d  PhysicalAddress: %d  strDriverSerial: %s", kMethod,
                      __LINE__, c.strDevicePath.c_str(), c.dwDeviceType, c.dwReportedNumber,
                      c.strConfigSerial.c_str());

    // 752x disk searches also read the factory page through a handle of their own, which is moved
    // into the read.
    if (!bCdRomSearch && iBridgeType == BRIDGE_TYPE_752X) {
        uint8_t ucPage[FACTORY_PAGE_SIZE] = {};
        CDriveHandle hFactory(CreateDriveHandle(krv::DriveKind::PhysicalDrive, static_cast<int>(c.dwReportedNumber)));
        if (hFactory.bIsValid() && vFactoryConfigure_Read(0, ucPage, std::move(hFactory))) {
            const uint8_t* pText = ucPage + FACTORY_SERIAL_OFFSET;
            const bool bPrintable = std::all_of(pText, pText + FACTORY_SERIAL_CHECKED,
                                                [](uint8_t b) { return b >= 0x20 && b <= 0x7A; });
            if (bPrintable) {
                const uint8_t* pEnd = std::find(pText, static_cast<const uint8_t*>(ucPage + FACTORY_PAGE_SIZE), uint8_t{0});
                c.strFactorySerial = strUpper(std::string(pText, pEnd));
            }
        }
    }
    return true;
}

CSerialCandidate CKrvnUSBDev::candidateFor(CSerialCandidate& c, const std::string& strSerial,
                                           const std::string& strASCIISerial, int iBridgeType)
{
    // The copy is made before any NVMe read, which is why a fresh NVMe serial is also put into the
    // copy.
    CSerialCandidate found = c;
    if (strSerial.empty())
        return found;
    const bool bFound = bContains(c.strConfigSerial, strSerial) || bContains(c.strReversedSerial, strSerial) ||
                        bContains(c.strDescriptorSerial, strSerial) || bContains(c.strInstanceSerial, strSerial) ||
                        bContains(c.strDriverSerial, strSerial) || bContains(c.strFactorySerial, strSerial);
    // When any text already contains the serial, the copy gets neither the NVMe serial nor the
    // ASCII spelling.
    if (bFound)
        return found;
    if (iBridgeType == BRIDGE_TYPE_752X) {
        // Read at most once per cached candidate, even when the read gives an empty text, so later
        // searches of the walk reuse it.
        if (!c.bNvmeSerialRead)
            ATAPassThrough_GetSSDSerialNumber(static_cast<int>(c.dwReportedNumber), c.strNvmeSerial);
        c.bNvmeSerialRead = true;
        found.strNvmeSerial = c.strNvmeSerial;
    }
    // The ASCII spelling goes only into this search's copy, since it depends on the serial being
    // looked for.
    found.strASCIISerial = strASCIISerial;
    return found;
}
