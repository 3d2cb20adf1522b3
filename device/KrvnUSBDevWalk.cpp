// The USB topology walk of a full scan: every host controller, its root hub
// port by port, external hubs recursively; every connected device of the USB
// or disk-drive class goes to the identification, which fills the next
// record of the device table. The walk's state is a CUSBWalkState of its
// own; only its hub table is published to the object at the end, for the
// re-link detection.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "device/DebugLog.h"
#include "device/KrvnUSBDev.h"
#include "device/USBUtility.h"
#include "device/UsbPortText.h"
#include "platform/DeviceClasses.h"
#include "platform/LastError.h"
#include "platform/Platform.h"

namespace {

// Reads the platform's last error as a signed int, to fit the %d fields of the log formats.
int nLastError() { return static_cast<int>(krv::lastError()); }

// The configuration manager reads a node property into a 127-byte buffer.
constexpr size_t DEVICE_PROPERTY_TEXT_MAX = 126;
// A driver key starts with its setup class, braces included.
constexpr size_t SETUP_CLASS_TEXT_LENGTH = 38;
// Upper bound, in bytes, asked for when reading a configuration descriptor together with all its
// interface and endpoint descriptors.
constexpr uint16_t CONFIGURATION_DESCRIPTOR_MAX = 2048;

// Maps a connection status to log text by its numeric value: 0 gives "No device connected" and 5
// gives "Not enough power for device"; any value from 6 up gets the fallback text.
const char* pszConnectionStatusName(uint32_t dwStatus)
{
    static const char* const kNames[] = {
        "No device connected",        "Device connected",          "Device FAILED enumeration",
        "Device general FAILURE",     "Device caused overcurrent", "Not enough power for device",
    };
    if (dwStatus < sizeof kNames / sizeof kNames[0])
        return kNames[dwStatus];
    return "Unknown connection status";
}

bool bStartsWithNoCase(const std::string& strText, const std::string& strPrefix)
{
    // Case-insensitive prefix test. The size check comes first, so a text shorter than the prefix
    // (say "ab" against "abc") is false at once and strncasecmp never compares past its end.
    return strText.size() >= strPrefix.size() && strncasecmp(strText.c_str(), strPrefix.c_str(), strPrefix.size()) == 0;
}

// A driver key of the USB or the disk-drive setup class.
bool bIsStorageClassKey(const std::string& strDriverKey)
{
    // A braced setup class text is 38 characters long, so a shorter key cannot begin with either
    // class and is rejected before the two comparisons.
    if (strDriverKey.size() < SETUP_CLASS_TEXT_LENGTH)
        return false;
    return bStartsWithNoCase(strDriverKey, krv::guidText(krv::setupclass::kUsb)) ||
           bStartsWithNoCase(strDriverKey, krv::guidText(krv::setupclass::kDiskDrive));
}

// The device node whose driver key is the given one. The node list is in
// depth-first order (child before sibling), the order the search visits.
bool bFindNodeByDriverKey(const std::string& strDriverKeyName, krv::DeviceNode& found)
{
    // The first match wins and the comparison ignores case. Nodes with an empty driver key are
    // skipped, so an empty search key never matches. The matched node is moved into found rather
    // than copied.
    for (krv::DeviceNode& node : krv::Platform::current().deviceSetup().devices()) {
        if (!node.driverKey.empty() && strcasecmp(node.driverKey.c_str(), strDriverKeyName.c_str()) == 0) {
            found = std::move(node);
            return true;
        }
    }
    return false;
}

// Keeps at most nMax characters; a shorter text comes back whole.
std::string strCut(const std::string& strText, size_t nMax) { return strText.substr(0, nMax); }

// Sets one port's mark in every hub row whose name matches; rows with a port count of zero are
// free and are skipped. Used for ports that hold a hub and for devices whose descriptor read gave
// DESCRIPTOR_NO_SERIAL.
void vMarkPort(CUSBWalkState& walk, const std::string& strHubName, uint32_t ulPort)
{
    if (ulPort >= WALK_HUB_PORT_MARKS)
        return;   // a row holds the marks of ports below WALK_HUB_PORT_MARKS only
    for (CUSBWalkState::HUB_ENTRY& entry : walk.m_HubTable)
        if (entry.ulPortCount != 0 && entry.strHubName == strHubName)
            entry.ucPortMark[ulPort] = 1;
}

// Takes the first free row, one whose port count is zero. When every row is taken, the hub is not
// recorded and vMarkPort finds no row for it. A hub reporting zero ports leaves its row looking
// free, so the next hub registered overwrites it.
void vRegisterHub(CUSBWalkState& walk, const std::string& strHubName, uint32_t ulPortCount)
{
    for (CUSBWalkState::HUB_ENTRY& entry : walk.m_HubTable) {
        if (entry.ulPortCount == 0) {
            entry.strHubName = strHubName;
            entry.ulPortCount = ulPortCount;
            return;
        }
    }
}

}  // namespace

// ---- entry -------------------------------------------------------------------

int CKrvnUSBDev::Open(DevList* pDevList, const std::string& strTargetChip, int iBridgeType)
{
    static const char* const kMethod = "CKrvnUSBDev::Open";
    // Open always runs a full scan: m_bOpen set to 1 makes Enum clear the private data and reset
    // the walk, and makes vExamineDevice search each drive by its serial.
    m_bOpen = 1;
    m_pDevList = pDevList;
    try {
        // The walk state lives only for this call; what outlives it is the records written into
        // pDevList and the hub table Enum copies into the object.
        CUSBWalkState walk;
        Enum(walk, strTargetChip, iBridgeType);
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: catch(...) Open:  Error:%d", kMethod, __LINE__, nLastError());
    }
    // Anything thrown by the walk is logged and swallowed, so the result depends only on the list:
    // 0 when at least one record was filled, OPEN_NO_DEVICE when none was or the list pointer is
    // null.
    return pDevList && pDevList->DevNums != 0 ? 0 : OPEN_NO_DEVICE;
}

// Walks every opened host controller in turn, filling records from walk.m_ucDevIndex on; an
// exception from any step is logged and ends the walk.
void CKrvnUSBDev::Enum(CUSBWalkState& walk, const std::string& strTargetChip, int iBridgeType)
{
    static const char* const kMethod = "CKrvnUSBDev::Enum";
    try {
        pUtility.g_bScanInterrupt = 0;
        // With m_bOpen other than 1, the table is kept and only the record index goes back to 0,
        // so each device found takes again the slot it had, and vExamineDevice reads its drive
        // address from that slot.
        if (m_bOpen == 1) {
            vClearPrivateData();
            walk.vReset();
        } else {
            walk.m_ucDevIndex = 0;
        }
        // The flag was cleared just above, so this returns only if it was set again in between,
        // before any controller is opened.
        if (pUtility.g_bScanInterrupt) {
            vDEBUG_WRN_printf("%s:%d: Scan Interrupt after GetDeviceList()", kMethod, __LINE__);
            return;
        }
        // All controllers are opened first, up to WALK_HOST_CONTROLLER_MAX. One that fails to open
        // is skipped, so the index passed on is its place among the opened ones, not among the
        // listed paths.
        std::vector<std::unique_ptr<krv::UsbHostController>> hostControllers;
        OpenDevice(hostControllers, WALK_HOST_CONTROLLER_MAX, false);
        for (size_t i = 0; i < hostControllers.size(); ++i) {
            EnumerateHostController(walk, *hostControllers[i], static_cast<uint8_t>(i), strTargetChip, iBridgeType);
            // Each controller handle is released as soon as its own walk ends, not at the end of
            // the whole scan.
            hostControllers[i].reset();
        }
        // Only a full scan writes the shared-serial text and publishes the hub table. The copy is
        // made under the same lock vGetHubTable takes, so a reader gets either the previous table
        // or the whole new one.
        if (m_bOpen == 1) {
            if (DevList* pDevList = m_pDevList.load())
                vNameSharedSerials(walk, *pDevList);
            std::lock_guard<std::mutex> guard(m_HubTableCriticalSection);
            for (int i = 0; i < WALK_HUB_TABLE_SIZE; ++i)
                m_HubTable[i] = walk.m_HubTable[i];
        }
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: catch(...) Enum: dwErrorCode : %d", kMethod, __LINE__, nLastError());
    }
}

// Copies out, under the lock, the table published by the last full scan.
void CKrvnUSBDev::vGetHubTable(CUSBWalkState::HUB_ENTRY (&table)[WALK_HUB_TABLE_SIZE])
{
    std::lock_guard<std::mutex> guard(m_HubTableCriticalSection);
    for (int i = 0; i < WALK_HUB_TABLE_SIZE; ++i)
        table[i] = m_HubTable[i];
}

// Opens host controllers in the order the platform lists their paths, stopping once ucMaxCount are
// open. A path that fails to open is logged and skipped; the result is true when at least one
// opened.
bool CKrvnUSBDev::OpenDevice(std::vector<std::unique_ptr<krv::UsbHostController>>& hostControllers,
                             uint8_t ucMaxCount, bool bOverlapped)
{
    static const char* const kMethod = "CKrvnUSBDev::OpenDevice";
    (void)bOverlapped;   // the platform's requests all complete before they return
    krv::UsbTree& tree = krv::Platform::current().usbTree();
    for (const std::string& strPath : tree.hostControllerPaths()) {
        if (hostControllers.size() >= ucMaxCount)
            break;
        std::unique_ptr<krv::UsbHostController> hostController = tree.openHostController(strPath);
        if (!hostController) {
            vDEBUG_ERR_printf("%s:%d: CreateFile Fail: dwErrorCode = %d, DevicePath:%s", kMethod, __LINE__,
                              nLastError(), strPath.c_str());
            continue;
        }
        hostControllers.push_back(std::move(hostController));
    }
    return !hostControllers.empty();
}

// ---- host controllers ----------------------------------------------------------

uint32_t CKrvnUSBDev::EnumerateHostController(CUSBWalkState& walk, krv::UsbHostController& hostController,
                                              uint8_t ucIndex, const std::string& strTargetChip, int iBridgeType)
{
    // Walks one host controller: its driver key, description and hardware id first, then its root
    // hub, whose ports go to GetPortData at depth 0. A failing step returns the platform's last
    // error at that moment; a finished walk returns 0.
    static const char* const kMethod = "CKrvnUSBDev::EnumerateHostController";
    if (!GetHCDDriverKeyName(walk, hostController)) {
        const uint32_t dwError = krv::lastError();
        vDEBUG_ERR_printf("%s:%d: EnumerateHostController: GetHCDDriverKeyName Fail , dwErrorCode : %d ", kMethod,
                          __LINE__, static_cast<int>(dwError));
        return dwError;
    }
    vDEBUG_MSG_printf("%s:%d: EnumerateHostController: HCD DriverKey Name is %s ", kMethod, __LINE__,
                      walk.m_strHCDriverKeyName.c_str());
    vDEBUG_MSG_printf("%s:%d: EnumerateHostController: HCD Device Desc is %s ", kMethod, __LINE__,
                      walk.m_strHCDeviceDesc.c_str());
    vDEBUG_MSG_printf("%s:%d: EnumerateHostController: HARDWARE ID is %s ", kMethod, __LINE__,
                      walk.m_strHCHardwareID.c_str());

    if (!GetRootHubName(walk, hostController)) {
        const uint32_t dwError = krv::lastError();
        vDEBUG_ERR_printf("%s:%d: EnumerateHostController: GetRootHubName Fail , dwErrorCode : %d", kMethod, __LINE__,
                          static_cast<int>(dwError));
        return dwError;
    }
    std::unique_ptr<krv::UsbHub> rootHub = krv::Platform::current().usbTree().openHub(walk.strRootHubName);
    if (!rootHub) {
        const uint32_t dwError = krv::lastError();
        vDEBUG_ERR_printf("%s:%d: EnumerateHostController: CreateFile[%s] fail , dwErrorCode : %d", kMethod, __LINE__,
                          walk.strRootHubName.c_str(), static_cast<int>(dwError));
        return dwError;
    }
    krv::UsbNodeInformation info;
    if (!rootHub->nodeInformation(info)) {
        const uint32_t dwError = krv::lastError();
        vDEBUG_ERR_printf("%s:%d: EnumerateHostController: IOCTL_USB_GET_NODE_INFORMATION fail , dwErrorCode : %d",
                          kMethod, __LINE__, static_cast<int>(dwError));
        return dwError;
    }
    // A CD-ROM found earlier in the scan does not end the walk: drives on
    // the remaining controllers would vanish from the table.
    walk.m_iHubPortOffset = 0;
    // The walk object is written all through GetPortData while the hub name goes down by
    // reference, so a local copy keeps the name passed down fixed.
    const std::string strRootHubName = walk.strRootHubName;
    // Root hub ports start at depth 0 with hub port offset 0, so a device on root port 3 of
    // controller 1 gets location 3 + 0 + 0 + 1000 = 1003.
    GetPortData(walk, *rootHub, info.numberOfPorts, 0, ucIndex, strRootHubName, strTargetChip, iBridgeType);
    return 0;
}

// On failure the walk's host-controller fields keep their earlier values. The description and
// hardware id are looked up among the device nodes by the key, and either may come back empty.
bool CKrvnUSBDev::GetHCDDriverKeyName(CUSBWalkState& walk, krv::UsbHostController& hostController)
{
    std::string strKey;
    if (!hostController.driverKeyName(strKey))
        return false;
    walk.m_strHCDriverKeyName = strKey;
    walk.m_strHCDeviceDesc = DriverNameToDeviceDesc(strKey);
    walk.m_strHCHardwareID = DriverNameToHARDWARE(strKey);
    return true;
}

bool CKrvnUSBDev::GetRootHubName(CUSBWalkState& walk, krv::UsbHostController& hostController)
{
    std::string strName;
    if (!hostController.rootHubName(strName))
        return false;
    // The platform returns the bare name; the "\\.\" prefix forms the path that openHub is given
    // for the root hub.
    walk.strRootHubName = "\\\\.\\" + strName;
    return true;
}

// Clearing the key on failure keeps an earlier port's key from being used for this port by the
// storage-class test and the description lookup.
bool CKrvnUSBDev::GetDriverKeyName(CUSBWalkState& walk, krv::UsbHub& hub, uint32_t ulPort)
{
    std::string strKey;
    if (!hub.driverKeyName(ulPort, strKey)) {
        walk.m_strDevDriverKeyName.clear();
        return false;
    }
    walk.m_strDevDriverKeyName = strKey;
    return true;
}

// ---- device nodes ----------------------------------------------------------------

std::string CKrvnUSBDev::DriverNameToDeviceDesc(const std::string& strDriverKeyName)
{
    // Returns the node's description cut to DEVICE_PROPERTY_TEXT_MAX characters. It returns empty
    // when no node has the key or the node has no description; both cases are only logged.
    static const char* const kMethod = "CKrvnUSBDev::DriverNameToDeviceDesc";
    krv::DeviceNode node;
    if (!bFindNodeByDriverKey(strDriverKeyName, node)) {
        vDEBUG_MSG_printf("%s:%d: DriverNameToDeviceDesc: No Find any one , dwErrorCode %d", kMethod, __LINE__,
                          nLastError());
        return std::string();
    }
    if (node.description.empty()) {
        vDEBUG_MSG_printf("%s:%d: DriverNameToDeviceDesc: Not Find Device Descriptor , dwErrorCode %d", kMethod,
                          __LINE__, nLastError());
        return std::string();
    }
    return strCut(node.description, DEVICE_PROPERTY_TEXT_MAX);
}

std::string CKrvnUSBDev::DriverNameToHARDWARE(const std::string& strDriverKeyName)
{
    // Returns the first of the node's hardware ids, or empty when no node matches or it lists
    // none.
    static const char* const kMethod = "CKrvnUSBDev::DriverNameToDeviceDesc";
    krv::DeviceNode node;
    if (!bFindNodeByDriverKey(strDriverKeyName, node)) {
        vDEBUG_MSG_printf("%s:%d: DriverNameToDeviceDesc: No Find any one , dwErrorCode %d", kMethod, __LINE__,
                          nLastError());
        return std::string();
    }
    if (node.hardwareIds.empty()) {
        vDEBUG_MSG_printf("%s:%d: DriverNameToDeviceDesc: Not Find Device Descriptor , dwErrorCode %d", kMethod,
                          __LINE__, nLastError());
        return std::string();
    }
    return node.hardwareIds.front();
}

// ---- descriptors -------------------------------------------------------------------

std::string CKrvnUSBDev::GetStringDescriptor(krv::UsbHub& hub, uint32_t ulPort, uint16_t& usLanguageID,
                                             uint8_t ucIndex)
{
    // Makes two requests. The first reads 4 bytes of string descriptor 0, whose bytes 2 and 3 hold
    // the first language id, low byte first (bytes 04 03 09 04 give 0x0409). The second reads up
    // to 255 bytes of string ucIndex in that language. The id found is written back to
    // usLanguageID; if the first request fails, usLanguageID is left unchanged.
    static const char* const kMethod = "CKrvnUSBDev::GetStringDescriptor";
    ++pUtility.g_ucFoundCount;
    std::vector<uint8_t> languages;
    if (!hub.descriptor(ulPort, krv::usbdesc::value(krv::usbdesc::kString, 0), 0, 4, languages)) {
        vDEBUG_MSG_printf("%s:%d: GetStringDescriptor : IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION Get "
                          "uspLanguageID Fail , dwErrorCode %d",
                          kMethod, __LINE__, nLastError());
        return std::string();
    }
    // A language table without an entry reads as "no language".
    usLanguageID = languages.size() >= 4 ? static_cast<uint16_t>(languages[2] | languages[3] << 8) : 0xFFFF;
    ++pUtility.g_ucFoundCount;
    // A table shorter than 4 bytes gives 0xFFFF, which ends the call with empty text and skips the
    // second request.
    if (usLanguageID == 0xFFFF)
        return std::string();
    std::vector<uint8_t> descriptor;
    if (!hub.descriptor(ulPort, krv::usbdesc::value(krv::usbdesc::kString, ucIndex), usLanguageID, 255,
                        descriptor)) {
        vDEBUG_MSG_printf("%s:%d: GetStringDescriptor : IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION Fail , "
                          "dwErrorCode %d",
                          kMethod, __LINE__, nLastError());
        return std::string();
    }
    // The string descriptor's text is decoded from the whole reply, with its received length.
    return strStringDescriptorText(descriptor.data(), descriptor.size());
}

// Only logs the strings of the configuration and its interfaces; nothing is stored. A reply
// shorter than the 9-byte configuration header counts as a failure.
void CKrvnUSBDev::GetConfigurationDescriptor(krv::UsbHub& hub, uint32_t ulPort, uint16_t usLanguageID)
{
    static const char* const kMethod = "CKrvnUSBDev::GetConfigurationDescriptor";
    std::vector<uint8_t> config;
    if (!hub.descriptor(ulPort, krv::usbdesc::value(krv::usbdesc::kConfiguration, 0), 0,
                        CONFIGURATION_DESCRIPTOR_MAX, config) ||
        config.size() < 9) {
        vDEBUG_MSG_printf("%s:%d: GetConfigurationDescriptor Fail , ulPortIndex %u , dwErrorCode %d", kMethod, __LINE__,
                          ulPort, nLastError());
        return;
    }
    // The configuration's own string, then each interface's.
    auto logString = [&](const char* pszWhat, uint8_t ucIndex) {
        // Index 0 means the descriptor names no string, so no request is made. Each call gets its
        // own copy of the language id, because GetStringDescriptor writes it back.
        if (ucIndex == 0)
            return;
        uint16_t usLanguage = usLanguageID;
        const std::string strText = GetStringDescriptor(hub, ulPort, usLanguage, ucIndex);
        vDEBUG_MSG_printf("%s:%d: %s[%d] : %s", kMethod, __LINE__, pszWhat, ucIndex, strText.c_str());
    };
    // Byte 6 of the configuration header is the configuration's string index.
    logString("iConfiguration", config[6]);
    // Steps from one descriptor to the next by each one's length byte, starting after the header,
    // whose length is config[0]. A length below 2 ends the loop, which also keeps a zero length
    // from looping forever. Type 4 is an interface descriptor, with its string index at offset 8:
    // an interface at offset 9 has its type at config[10] and its index at config[17].
    for (size_t i = config[0]; i + 1 < config.size() && config[i] >= 2; i += config[i]) {
        if (config[i + 1] == 4 && i + 8 < config.size())
            logString("iInterface", config[i + 8]);
    }
}

// ---- ports -----------------------------------------------------------------------------

void CKrvnUSBDev::GetPortData(CUSBWalkState& walk, krv::UsbHub& hub, uint32_t ulPortCount, int iHubDepth,
                              int iHCIndex, const std::string& strHubName, const std::string& strTargetChip,
                              int iBridgeType)
{
    // Walks ports 1 to ulPortCount of one hub. A failed or empty port is only logged, a hub port
    // recurses through vWalkExternalHub, and a device goes to vExamineDevice.
    static const char* const kMethod = "CKrvnUSBDev::GetPortData";
    // Registering before the loop gives this hub a row that vMarkPort can find for its own ports.
    vRegisterHub(walk, strHubName, ulPortCount);
    ++pUtility.g_ucFoundCount;
    vDEBUG_MSG_printf("%s:%d: In GetPortData with fHandle = %p, ulPortCount = %x, iHubDepth = %x ", kMethod, __LINE__,
                      static_cast<void*>(&hub), ulPortCount, iHubDepth);
    // Devices on this hub are labelled with the port the hub sits on.
    const int32_t iHubPortOffset = walk.m_iHubPortOffset;

    for (uint32_t p = 1; p <= ulPortCount; ++p) {
        ++pUtility.g_ucFoundCount;
        // The per-port walk fields are set again on every pass, because a child hub's walk
        // overwrites them; resetting the offset undoes the value vWalkExternalHub set for the
        // child.
        walk.m_ulPortIndex = p;
        walk.m_strCurrentHubName = strHubName;
        walk.m_ulPortCount = ulPortCount;
        walk.m_iHubPortOffset = iHubPortOffset;
        // Cleared so that a CD-ROM flag from an earlier port does not carry over to this one.
        walk.m_bIsCDROM = 0;

        krv::UsbConnectionInfo info;
        // When the connection query fails, the port is treated as a general failure, logged and
        // skipped.
        uint32_t dwStatus = static_cast<uint32_t>(krv::UsbConnectionStatus::DeviceGeneralFailure);
        if (hub.connectionInformation(p, info))
            dwStatus = static_cast<uint32_t>(info.status);

        if (dwStatus != static_cast<uint32_t>(krv::UsbConnectionStatus::DeviceConnected)) {
            if (dwStatus == static_cast<uint32_t>(krv::UsbConnectionStatus::DeviceFailedEnumeration)) {
                // On failed enumeration, the key and description are fetched only for the log. The
                // error is read right after the key request, so the description lookup cannot
                // change the value logged.
                GetDriverKeyName(walk, hub, p);
                const uint32_t dwError = krv::lastError();
                walk.m_strDevDeviceDesc =
                    walk.m_strDevDriverKeyName.empty() ? std::string() : DriverNameToDeviceDesc(walk.m_strDevDriverKeyName);
                vDEBUG_MSG_printf("%s:%d:  Port[%d] iHubDepth[%d] ulPortCount[%d]= %s , DeviceFailedEnumeration , "
                                  "strDriverKeyName : %s , strDeviceDesc : %s , dwErrorCode = %d",
                                  kMethod, __LINE__, p, iHubDepth, ulPortCount, pszConnectionStatusName(dwStatus),
                                  walk.m_strDevDriverKeyName.c_str(), walk.m_strDevDeviceDesc.c_str(),
                                  static_cast<int>(dwError));
            } else {
                vDEBUG_MSG_printf("%s:%d: iHubDepth[%d]  ulPortCount[%d] Port[%d]  = %s ,", kMethod, __LINE__,
                                  iHubDepth, ulPortCount, p, pszConnectionStatusName(dwStatus));
            }
            continue;
        }

        if (info.deviceIsHub) {
            vWalkExternalHub(walk, hub, p, iHubDepth, iHCIndex, strHubName, strTargetChip, iBridgeType);
            continue;
        }
        vExamineDevice(walk, hub, info, iHubDepth, iHCIndex, strHubName, strTargetChip, iBridgeType);
    }
    // Leaves the offset as it was on entry, so the caller's remaining ports keep the caller's
    // labels.
    walk.m_iHubPortOffset = iHubPortOffset;
}

void CKrvnUSBDev::vExamineDevice(CUSBWalkState& walk, krv::UsbHub& hub, const krv::UsbConnectionInfo& info,
                                 int iHubDepth, int iHCIndex, const std::string& strHubName,
                                 const std::string& strTargetChip, int iBridgeType)
{
    static const char* const kMethod = "CKrvnUSBDev::GetPortData";
    // The port number and port count come from the walk fields GetPortData set for this port.
    const uint32_t p = walk.m_ulPortIndex;
    const uint32_t ulPortCount = walk.m_ulPortCount;

    ++pUtility.g_ucFoundCount;
    if (GetDriverKeyName(walk, hub, p))
        walk.m_strDevDeviceDesc = DriverNameToDeviceDesc(walk.m_strDevDriverKeyName);
    else
        walk.m_strDevDeviceDesc.clear();   // and the key: never the previous port's
    vDEBUG_MSG_printf("%s:%d: GetPortData: DriverKeyName = %s , Desc = %s , ", kMethod, __LINE__,
                      walk.m_strDevDriverKeyName.c_str(), walk.m_strDevDeviceDesc.c_str());
    ++pUtility.g_ucFoundCount;

    uint16_t usLanguageID = 0;
    // DESCRIPTOR_NO_SERIAL marks the port in the hub row and ends the device here.
    if (GetDeviceDescriptor(walk, hub, p, usLanguageID, info.deviceDescriptor) == DESCRIPTOR_NO_SERIAL) {
        vDEBUG_ERR_printf("%s:%d:  Invalid GetDeviceDescriptor , ulPortIndex [%d] , iHubDepth[%d] ulPortCount[%d] , "
                          "usLanguageID:%d , strVID:%s , strPID:%s , strIManufacture:%s , strIProduct:%s , "
                          "strSerialNumber:%s",
                          kMethod, __LINE__, p, iHubDepth, ulPortCount, usLanguageID, walk.m_strVID.c_str(),
                          walk.m_strPID.c_str(), walk.m_strManufacturer.c_str(), walk.m_strProduct.c_str(),
                          walk.m_strSerialNumber.c_str());
        vMarkPort(walk, strHubName, p);
        return;
    }

    // A device whose driver key is not of the USB or disk-drive setup class ends here, and its
    // port is not marked.
    if (!bIsStorageClassKey(walk.m_strDevDriverKeyName)) {
        vDEBUG_MSG_printf("%s:%d: ucPhysicalAddress [%d] Fail, strDriverKeyNaemLimit:%s", kMethod, __LINE__,
                          PHYSICAL_ADDRESS_NONE, strCut(walk.m_strDevDriverKeyName, SETUP_CLASS_TEXT_LENGTH).c_str());
        return;
    }

    // The location reads in decimal: the port, plus 10 times the parent hub's port (0 on a root
    // hub), plus 100 times the hub depth, plus 1000 times the controller index. On controller 1, a
    // device on port 2 of a hub on root port 3 gets 2 + 30 + 100 + 1000 = 1132.
    walk.m_iPortLocation = static_cast<int32_t>(p) + 10 * walk.m_iHubPortOffset + 100 * iHubDepth + 1000 * iHCIndex;
    // On a full scan, every storage-class device with a serial is recorded, even one beyond a full
    // table, so vNameSharedSerials can compare against all of them.
    if (m_bOpen == 1 && !walk.m_strSerialNumber.empty())
        walk.m_SerialPorts.push_back({walk.m_strSerialNumber, strHubName, p});

    DevList* pDevList = m_pDevList.load();
    // Past MAX_DEV_SLOTS records, or with no list, the device is not taken and the warning appears
    // once per walk. A full scan still counts it as unidentified when bBridgeBeyondFullTable
    // accepts it for the bridge type.
    if (walk.m_ucDevIndex >= MAX_DEV_SLOTS || !pDevList) {
        if (!walk.m_bTableFullLogged)
            vDEBUG_WRN_printf("%s:%d: device table full (%d records), port %d of %s and later devices not taken",
                              kMethod, __LINE__, MAX_DEV_SLOTS, p, strHubName.c_str());
        walk.m_bTableFullLogged = true;
        if (m_bOpen == 1 && pDevList && bBridgeBeyondFullTable(walk, iBridgeType))
            vCountUnidentified(*pDevList, walk.m_strDevDriverKeyName, "the device table is full");
        return;
    }

    uint8_t ucPhysicalAddress = PHYSICAL_ADDRESS_NONE;
    if (m_bOpen == 1) {
        // On a full scan, the drive address is searched by serial among disks first. If none is
        // found and the bridge type is neither BRIDGE_TYPE_752X nor BRIDGE_TYPE_857X, a CD-ROM
        // search follows, and a hit there sets m_bIsCDROM.
        ucPhysicalAddress = ucGetPhysicalAddressFromSN(walk, SN_SEARCH_DISK, iBridgeType);
        if (ucPhysicalAddress == PHYSICAL_ADDRESS_NONE && iBridgeType != BRIDGE_TYPE_752X &&
            iBridgeType != BRIDGE_TYPE_857X) {
            vDEBUG_WRN_printf("%s:%d: Get ucPhysicalAddress[%d] failed, Try CD-ROM iBridgeType[%d]", kMethod, __LINE__,
                              ucPhysicalAddress, iBridgeType);
            ucPhysicalAddress = ucGetPhysicalAddressFromSN(walk, SN_SEARCH_CDROM, iBridgeType);
            if (ucPhysicalAddress != PHYSICAL_ADDRESS_NONE) {
                walk.m_bIsCDROM = 1;
                vDEBUG_MSG_printf("%s:%d: this  ucPhysicalAddress[%d] is CDROM", kMethod, __LINE__, ucPhysicalAddress);
            } else {
                vDEBUG_MSG_printf("%s:%d: Get ucPhysicalAddress[%d] failed ", kMethod, __LINE__, ucPhysicalAddress);
            }
        }
    } else {
        // A re-scan takes the CD-ROM flag, and the address that matches it, from the record this
        // index held before; no serial search is made.
        const DevInfo& slot = pDevList->Devs[walk.m_ucDevIndex];
        walk.m_bIsCDROM = slot.m_bIsCDROM;
        ucPhysicalAddress = slot.m_bIsCDROM ? slot.m_ucCDROMAddress : slot.m_ucPhysicalAddress;
    }

    // Called only for its log lines, with the language id GetDeviceDescriptor returned.
    GetConfigurationDescriptor(hub, p, usLanguageID);

    // A device without an address gets no record. On a full scan it is counted as unidentified
    // either when bOwnDiskOutOfTable holds, or when its USB identity fits the bridge type; in that
    // case the reason is an exclusive hold by another program or the missing disk.
    if (ucPhysicalAddress == PHYSICAL_ADDRESS_NONE) {
        vDEBUG_MSG_printf("%s:%d: Invalid  ucPhysicalAddress:%d, usLanguageID=%d, strSerialNumber:%s", kMethod,
                          __LINE__, ucPhysicalAddress, usLanguageID, walk.m_strSerialNumber.c_str());
        if (m_bOpen == 1) {
            if (bOwnDiskOutOfTable(walk.m_strDevDriverKeyName))
                vCountUnidentified(*pDevList, walk.m_strDevDriverKeyName,
                                   "its drive number does not fit the device table");
            // A bridge whose storage unit never answered the system's first
            // questions has no disk at all; a plain USB stick without one is
            // none of the run's business.
            else if (bUsbIdentityOfBridgeType(walk, iBridgeType)) {
                vCountUnidentified(*pDevList, walk.m_strDevDriverKeyName,
                                   bOwnDriveHeldByAnother(walk)
                                       ? "another program holds its drive exclusively (error 170 (in use))"
                                       : "the system lists no disk of it");
                // A device with no disk but with a serial is kept for vNameSharedSerials, which
                // names any other port that reported the same serial.
                if (!walk.m_strSerialNumber.empty())
                    walk.m_NoDiskPorts.push_back({walk.m_strSerialNumber, strHubName, p});
            }
        }
        return;
    }
    ++pUtility.g_ucFoundCount;
    // The path names a CD-ROM or a physical drive by the address found; a failure of the test on
    // it is only logged.
    const std::string strPath =
        strDrivePath(walk.m_bIsCDROM ? krv::DriveKind::CdRom : krv::DriveKind::PhysicalDrive, ucPhysicalAddress);
    if (!vTestHandleFromPhysicalAddress(walk, strPath, strHubName, strTargetChip, iBridgeType)) {
        vDEBUG_MSG_printf("%s:%d: vTestHandleFromPhysicalAddress Fail , ulPortIndex [%d] iHubDepth[%d] "
                          "ulPortCount[%d] , strPhysicalAddress:%s",
                          kMethod, __LINE__, p, iHubDepth, ulPortCount, strPath.c_str());
    }
}

// For each device that showed no disk, looks for another port with the same serial. That device's
// own entry, also present in m_SerialPorts, is skipped by matching hub name and port. Only the
// first such port is named for each device, and the texts are joined with "; ".
void CKrvnUSBDev::vNameSharedSerials(const CUSBWalkState& walk, DevList& devList)
{
    for (const CUSBWalkState::SERIAL_PORT& alone : walk.m_NoDiskPorts) {
        for (const CUSBWalkState::SERIAL_PORT& other : walk.m_SerialPorts) {
            if (other.strSerialNumber != alone.strSerialNumber ||
                (other.strHubName == alone.strHubName && other.ulPort == alone.ulPort))
                continue;
            const std::string strText = strUsbPortText(alone.strHubName, alone.ulPort) + " shares the USB serial " +
                                        alone.strSerialNumber + " with " +
                                        strUsbPortText(other.strHubName, other.ulPort);
            vDEBUG_ERR_printf("%s:%d: %s, and the system lists no disk of it", "CKrvnUSBDev::GetPortData", __LINE__,
                              strText.c_str());
            devList.m_strSharedSerials += (devList.m_strSharedSerials.empty() ? "" : "; ") + strText;
            break;
        }
    }
}

// Marks the port in the parent hub's row, gets the child hub's name and opens it with the "\\?\"
// prefix. It then walks the child one level deeper, with this port as the offset for the child's
// device locations. A failure on the way is logged and the port is skipped.
void CKrvnUSBDev::vWalkExternalHub(CUSBWalkState& walk, krv::UsbHub& hub, uint32_t ulPort, int iHubDepth,
                                   int iHCIndex, const std::string& strHubName, const std::string& strTargetChip,
                                   int iBridgeType)
{
    static const char* const kMethod = "CKrvnUSBDev::GetPortData";
    vMarkPort(walk, strHubName, ulPort);

    std::string strName;
    if (!hub.connectionName(ulPort, strName)) {
        vDEBUG_MSG_printf("%s:%d: IOCTL_USB_GET_NODE_CONNECTION_NAME Get Len Fail , dwErrorCode %d", kMethod, __LINE__,
                          nLastError());
        vDEBUG_MSG_printf("%s:%d:  Not Find ConnectedHubName[%s] , dwErrorCode %d", kMethod, __LINE__, "",
                          nLastError());
        return;
    }
    // An empty name is handled like a failed request, since no path can be formed from it.
    if (strName.empty()) {
        vDEBUG_MSG_printf("%s:%d: IOCTL_USB_GET_NODE_CONNECTION_NAME dwRet[%d] < siizeof(extHubName)[%d] , "
                          "dwErrorCode %d",
                          kMethod, __LINE__, 0, 10, nLastError());
        vDEBUG_MSG_printf("%s:%d:  Not Find ConnectedHubName[%s] , dwErrorCode %d", kMethod, __LINE__, "",
                          nLastError());
        return;
    }
    const std::string strConnectedHubName = "\\\\?\\" + strName;
    vDEBUG_MSG_printf("%s:%d: strConnectedHubName %s", kMethod, __LINE__, strConnectedHubName.c_str());

    ++pUtility.g_ucFoundCount;
    std::unique_ptr<krv::UsbHub> childHub = krv::Platform::current().usbTree().openHub(strConnectedHubName);
    if (!childHub) {
        vDEBUG_MSG_printf("%s:%d: hubInfo ALLOC() fail , dwErrorCode : %d", kMethod, __LINE__, nLastError());
        return;
    }
    krv::UsbNodeInformation childInfo;
    if (!childHub->nodeInformation(childInfo)) {
        vDEBUG_MSG_printf("%s:%d: IOCTL_USB_GET_NODE_INFORMATION (ConnectedHubHandle) Fail , dwErrorCode %d", kMethod,
                          __LINE__, nLastError());
        return;
    }
    pUtility.g_ucFoundCount += 2;
    // Set just before the recursion; the child's GetPortData reads it once on entry and uses it
    // for all its ports.
    walk.m_iHubPortOffset = static_cast<int32_t>(ulPort);
    GetPortData(walk, *childHub, childInfo.numberOfPorts, iHubDepth + 1, iHCIndex, strConnectedHubName,
                strTargetChip, iBridgeType);
}
