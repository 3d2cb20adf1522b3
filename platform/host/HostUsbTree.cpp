/*
 * Shows the machine's USB controllers and hubs through the UsbHostController and UsbHub
 * interfaces, answering every call from a HostInventory obtained through HostMachine::lookUp. An
 * opened controller or hub keeps only where it sits, either a PCI address or a sysfs folder with
 * its bus address. Each call finds it again, so once it is removed the call fails with
 * kDeviceNotConnected. All root hubs of a controller appear as one root hub whose ports are
 * numbered on from one bus to the next; rootHubOfPort maps such a port back. Descriptors are
 * rebuilt from the bytes and strings sysfs keeps, and failures set a Windows last error and return
 * false.
 */
#include "platform/host/HostUsbTree.h"

#include "platform/DeviceClasses.h"
#include "platform/DeviceNames.h"
#include "platform/LastError.h"
#include "platform/host/HostNames.h"

namespace krv::host {

namespace {

// Lets a check end as `return ok || fail(code)`, so the last error is set only when ok is false.
bool fail(uint32_t error)
{
    setLastError(error);
    return false;
}

const UsbControllerEntry* controllerAt(const HostInventory& inv, const std::string& address)
{
    for (const UsbControllerEntry& c : inv.controllers)
        if (c.pci.address == address)
            return &c;
    return nullptr;
}

// UTF-8 (as sysfs gives the strings) to UTF-16LE units.
std::vector<uint16_t> utf16(const std::string& text)
{
    std::vector<uint16_t> units;
    // A lead byte of 0xF0, 0xE0 or 0xC0 and up, with enough bytes left, starts a 4-, 3- or 2-byte
    // sequence; each following byte adds its low six bits. Any other byte becomes a unit of its
    // own value. Example: C3 A9 gives 0x03<<6 | 0x29 = 0xE9.
    for (size_t i = 0; i < text.size();) {
        const uint32_t c = static_cast<unsigned char>(text[i]);
        const size_t left = text.size() - i;
        auto next = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i + k]) & 0x3F); };
        uint32_t cp = c;
        size_t n = 1;
        if (c >= 0xF0 && left >= 4)
            cp = (c & 0x07) << 18 | next(1) << 12 | next(2) << 6 | next(3), n = 4;
        else if (c >= 0xE0 && left >= 3)
            cp = (c & 0x0F) << 12 | next(1) << 6 | next(2), n = 3;
        else if (c >= 0xC0 && left >= 2)
            cp = (c & 0x1F) << 6 | next(1), n = 2;
        i += n;
        // Code points above 0xFFFF become a surrogate pair. Example: U+1F600 less 0x10000 is
        // 0xF600, giving 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            units.push_back(static_cast<uint16_t>(cp));
        }
    }
    return units;
}

std::vector<uint8_t> stringDescriptor(const std::vector<uint16_t>& units)
{
    std::vector<uint8_t> d = {0, usbdesc::kString};
    for (uint16_t u : units) {
        // bLength is a single byte, so units stop before 255 would be passed: at most 126 units, a
        // 254-byte descriptor.
        if (d.size() + 2 > 255)
            break;
        d.push_back(static_cast<uint8_t>(u));
        d.push_back(static_cast<uint8_t>(u >> 8));
    }
    d[0] = static_cast<uint8_t>(d.size());
    return d;
}

// The active configuration's descriptor (with its interfaces and
// endpoints) from the bytes sysfs keeps after the device descriptor.
std::vector<uint8_t> configurationOf(const UsbDeviceEntry& device)
{
    const std::vector<uint8_t>& all = device.descriptors;
    // Configurations follow the 18-byte device descriptor back to back. The walk stops at the
    // first block that is no configuration header, and a wTotalLength reaching past the kept bytes
    // is clipped to them.
    for (size_t at = 18; at + 9 <= all.size();) {
        size_t total = all[at + 2] | all[at + 3] << 8;
        if (all[at + 1] != usbdesc::kConfiguration || total < 9)
            break;
        total = std::min(total, all.size() - at);
        // Byte 5 is bConfigurationValue; an unconfigured device (value 0) gets the first
        // configuration.
        if (all[at + 5] == device.configurationValue || device.configurationValue == 0)
            return std::vector<uint8_t>(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + total));
        at += total;
    }
    return {};
}

// The controller's root hub (its index in usbDevices) that the port of the
// one root hub the walk sees belongs to, and the port's number on its own
// bus (busPort); -1 when the port is none of theirs.
int rootHubOfPort(const HostInventory& inv, const UsbControllerEntry& c, uint32_t port, int& busPort)
{
    // Root hub k owns the walk's ports portOffset[k]+1 through portOffset[k]+maxchild. Example:
    // offsets 0 and 4 with four ports each put port 6 on the second root hub as its port 2.
    for (size_t k = 0; k < c.rootHubs.size(); ++k) {
        const int first = c.portOffset[k] + 1;
        const int count = inv.usbDevices[static_cast<size_t>(c.rootHubs[k])].maxchild;
        if (static_cast<int>(port) >= first && static_cast<int>(port) < first + count) {
            busPort = static_cast<int>(port) - c.portOffset[k];
            return c.rootHubs[k];
        }
    }
    return -1;
}

UsbDeviceSpeed speedOf(double mbps)
{
    if (mbps >= 5000)
        return UsbDeviceSpeed::Super;
    if (mbps >= 480)
        return UsbDeviceSpeed::High;
    if (mbps >= 12)
        return UsbDeviceSpeed::Full;
    return UsbDeviceSpeed::Low;
}

// Keeps only the controller's PCI address and finds the controller again on every call.
class HostController : public UsbHostController {
public:
    HostController(std::shared_ptr<HostMachine> machine, std::string address)
        : machine_(std::move(machine)), address_(std::move(address))
    {
    }
    bool driverKeyName(std::string& name) override
    {
        HostInventory inv;
        const UsbControllerEntry* c = controller(inv);
        if (!c)
            return fail(winerr::kDeviceNotConnected);
        name = machine_->driverKey(setupclass::kUsb, controllerInstance(*c));
        return true;
    }
    bool rootHubName(std::string& name) override
    {
        HostInventory inv;
        const UsbControllerEntry* c = controller(inv);
        if (!c)
            return fail(winerr::kDeviceNotConnected);
        name = host::rootHubName(*c);
        return true;
    }

private:
    // Callers declare inv so that the entry c points to stays alive while they use it.
    const UsbControllerEntry* controller(HostInventory& inv)
    {
        const UsbControllerEntry* c = nullptr;
        machine_->lookUp(inv, [&](const HostInventory& now) { return (c = controllerAt(now, address_)) != nullptr; });
        return c;
    }

    std::shared_ptr<HostMachine> machine_;
    std::string address_;
};

// A hub as it was opened: a controller's root hub (by PCI address) or an
// external hub (by its folder and its address on the bus).
struct HubPlace {
    std::string controller;   // root hub: the controller's PCI address
    std::string sysPath;      // external hub
    // An external hub must match sysPath, busnum and devnum together. A device enumerated anew in
    // the same folder under another address is then not taken for the opened hub.
    int busnum = 0;
    int devnum = 0;
};

class HostHub : public UsbHub {
public:
    HostHub(std::shared_ptr<HostMachine> machine, HubPlace place) : machine_(std::move(machine)), place_(std::move(place))
    {
    }

    bool nodeInformation(UsbNodeInformation& info) override
    {
        HostInventory inv;
        int ports = 0;
        const UsbDeviceEntry* hub = nullptr;
        if (!read(inv, ports, hub))
            return false;
        info = UsbNodeInformation{};
        // The count is clipped to the byte-wide field. For a root hub it is the controller's
        // portCount, its root hubs' ports taken as one.
        info.numberOfPorts = static_cast<uint8_t>(std::min(ports, 255));
        // Bit 0x40 of the configuration attributes marks a self-powered hub. The root hub, having
        // no entry, is reported as not bus-powered.
        info.busPowered = hub && !(hub->configurationAttributes & 0x40);
        return true;
    }

    bool connectionInformation(uint32_t port, UsbConnectionInfo& info) override
    {
        HostInventory inv;
        const UsbDeviceEntry* d = nullptr;
        if (!occupant(port, inv, d))
            return false;
        info = UsbConnectionInfo{};
        info.connectionIndex = port;
        // An empty port still succeeds, with only connectionIndex filled in.
        if (!d)
            return true;
        info.status = UsbConnectionStatus::DeviceConnected;
        info.deviceDescriptor = d->descriptor;
        info.currentConfigurationValue = d->configurationValue;
        info.speed = speedOf(d->speedMbps);
        info.superSpeedPlus = d->speedMbps >= 10000;
        info.deviceIsHub = d->isHub();
        info.deviceAddress = static_cast<uint16_t>(d->devnum);
        // An unconfigured device reports no open pipes.
        info.numberOfOpenPipes = d->configurationValue ? d->openPipes : 0;
        return true;
    }

    bool driverKeyName(uint32_t port, std::string& name) override
    {
        HostInventory inv;
        const UsbDeviceEntry* d = nullptr;
        if (!deviceOn(port, inv, d))
            return false;
        name = machine_->driverKey(usbSetupClass(*d), usbDeviceInstance(inv, *d));
        return true;
    }

    bool connectionName(uint32_t port, std::string& name) override
    {
        HostInventory inv;
        const UsbDeviceEntry* d = nullptr;
        if (!deviceOn(port, inv, d))
            return false;
        // Only a hub has a name to open; any other device yields an empty name and true.
        name = d->isHub() ? hubName(inv, *d) : std::string();
        return true;
    }

    bool descriptor(uint32_t port, uint16_t value, uint16_t index, uint16_t length, std::vector<uint8_t>& data) override
    {
        HostInventory inv;
        const UsbDeviceEntry* d = nullptr;
        if (!deviceOn(port, inv, d))
            return false;
        // As in a GET_DESCRIPTOR request, value's high byte is the type and its low byte the
        // index, and `index` carries a string's language. Example: value 0x0302 with index 0x0409
        // asks for string 2 in US English.
        const uint8_t type = static_cast<uint8_t>(value >> 8), which = static_cast<uint8_t>(value);
        std::vector<uint8_t> answer;
        if (type == usbdesc::kDevice && which == 0) {
            answer.assign(d->descriptors.begin(), d->descriptors.begin() + 18);
        } else if (type == usbdesc::kConfiguration && which == 0) {
            // Only index 0 is served, and it returns the active configuration.
            answer = configurationOf(*d);
        } else if (type == usbdesc::kString) {
            answer = stringOf(*d, which, index);
        }
        if (answer.empty())
            return fail(winerr::kGenFailure);  // what the device does with a request it cannot answer: stall
        // A shorter request gets the leading bytes of the answer.
        if (answer.size() > length)
            answer.resize(length);
        data = std::move(answer);
        return true;
    }

    bool systemName(uint32_t port, UsbPortName& name) override
    {
        HostInventory inv;
        const UsbDeviceEntry* hub = nullptr;
        if (!portOfHub(port, inv, hub))
            return false;
        // An external hub's ports keep their numbers. A root hub port is translated back to its
        // own bus's root hub and its port there.
        if (hub) {
            name = UsbPortName{hub->name, port};
            return true;
        }
        int busPort = 0;
        const int root = rootHubOfPort(inv, *controllerAt(inv, place_.controller), port, busPort);
        if (root < 0)
            return fail(winerr::kInvalidParameter);
        name = UsbPortName{inv.usbDevices[static_cast<size_t>(root)].name, static_cast<uint32_t>(busPort)};
        return true;
    }

private:
    static std::vector<uint8_t> stringOf(const UsbDeviceEntry& d, uint8_t which, uint16_t language)
    {
        // String 0, the language table, lists only 0x0409 and only when some string exists. A
        // serial counts only if the device descriptor gives it an index.
        const bool any = d.manufacturer || d.product || (d.serial && d.descriptor.iSerialNumber);
        if (which == 0)
            return any ? std::vector<uint8_t>{4, usbdesc::kString, 0x09, 0x04} : std::vector<uint8_t>{};
        if (language != 0x0409)
            return {};
        const std::optional<std::string>* text = nullptr;
        // Index 0 was answered above, so a zero string index in the device descriptor never
        // matches here.
        if (which == d.descriptor.iManufacturer)
            text = &d.manufacturer;
        else if (which == d.descriptor.iProduct)
            text = &d.product;
        else if (which == d.descriptor.iSerialNumber)
            text = &d.serial;
        if (!text || !*text)
            return {};
        return stringDescriptor(utf16(**text));
    }

    // The hub as it is now, with its port count; false (1167) once gone.
    bool read(HostInventory& inv, int& ports, const UsbDeviceEntry*& hub)
    {
        auto find = [&](const HostInventory& now) {
            hub = nullptr;
            // A root hub is found by its controller alone and leaves hub null, which the other
            // methods read as the root hub.
            if (!place_.controller.empty()) {
                const UsbControllerEntry* c = controllerAt(now, place_.controller);
                ports = c ? c->portCount : 0;
                return c != nullptr;
            }
            for (const UsbDeviceEntry& d : now.usbDevices)
                if (d.sysPath == place_.sysPath && d.busnum == place_.busnum && d.devnum == place_.devnum) {
                    ports = d.maxchild;
                    hub = &d;
                    return true;
                }
            return false;
        };
        return machine_->lookUp(inv, find) || fail(winerr::kDeviceNotConnected);
    }

    // The device on a port; false with 1167 when there is none.
    bool deviceOn(uint32_t port, HostInventory& inv, const UsbDeviceEntry*& device)
    {
        if (!occupant(port, inv, device))
            return false;
        return device || fail(winerr::kDeviceNotConnected);
    }

    // The hub as it is now (null: the root hub), `port` one of its ports;
    // false with 87 for a bad port, 1167 for a gone hub.
    bool portOfHub(uint32_t port, HostInventory& inv, const UsbDeviceEntry*& hub)
    {
        int ports = 0;
        if (!read(inv, ports, hub))
            return false;
        // Ports are numbered from 1.
        return (port != 0 && port <= static_cast<uint32_t>(ports)) || fail(winerr::kInvalidParameter);
    }

    // The device on a port (null: none); false with 87 for a bad port, 1167 for a gone hub.
    bool occupant(uint32_t port, HostInventory& inv, const UsbDeviceEntry*& device)
    {
        const UsbDeviceEntry* hub = nullptr;
        if (!portOfHub(port, inv, hub))
            return false;
        device = nullptr;
        int child = -1;
        // An external hub's child is looked up by the port as given. A root hub port is first
        // mapped to a bus and a port on it, and a port mapping to none reads as empty.
        if (hub) {
            child = inv.usbChild(inv.usbIndex(hub->name), static_cast<int>(port));
        } else {
            int busPort = 0;
            const int root = rootHubOfPort(inv, *controllerAt(inv, place_.controller), port, busPort);
            if (root >= 0)
                child = inv.usbChild(root, busPort);
        }
        if (child >= 0)
            device = &inv.usbDevices[static_cast<size_t>(child)];
        return true;
    }

    std::shared_ptr<HostMachine> machine_;
    HubPlace place_;
};

}  // namespace

Guid usbSetupClass(const UsbDeviceEntry& device)
{
    // Any interface bound to usbhid makes the whole device HID-class.
    for (const std::string& driver : device.interfaceDrivers)
        if (driver == "usbhid")
            return setupclass::kHid;
    return setupclass::kUsb;
}

HostUsbTree::HostUsbTree(std::shared_ptr<HostMachine> machine) : machine_(std::move(machine)) {}

std::vector<std::string> HostUsbTree::hostControllerPaths()
{
    std::vector<std::string> paths;
    for (const UsbControllerEntry& c : machine_->inventory().controllers)
        paths.push_back(interfacePath(controllerInstance(c), interfaceclass::kUsbHostController));
    return paths;
}

std::unique_ptr<UsbHostController> HostUsbTree::openHostController(const std::string& devicePath)
{
    HostInventory inv;
    std::string address;
    auto find = [&](const HostInventory& now) {
        for (const UsbControllerEntry& c : now.controllers)
            if (sameDeviceName(devicePath, interfacePath(controllerInstance(c), interfaceclass::kUsbHostController))) {
                address = c.pci.address;
                return true;
            }
        return false;
    };
    if (machine_->lookUp(inv, find))
        return std::make_unique<HostController>(machine_, address);
    setLastError(winerr::kFileNotFound);
    return nullptr;
}

std::unique_ptr<UsbHub> HostUsbTree::openHub(const std::string& name)
{
    const std::string wanted = withoutDevicePrefix(name);
    HostInventory inv;
    std::optional<HubPlace> place;
    // Controllers' root hub names are tried before external hubs, and the !place checks keep the
    // first match. Root hub devices are skipped in the second loop because they are reached
    // through their controller's name.
    auto find = [&](const HostInventory& now) {
        for (const UsbControllerEntry& c : now.controllers)
            if (!place && sameDeviceName(wanted, rootHubName(c)))
                place = HubPlace{c.pci.address, {}, 0, 0};
        for (const UsbDeviceEntry& d : now.usbDevices)
            if (!place && !d.isRootHub() && d.isHub() && sameDeviceName(wanted, hubName(now, d)))
                place = HubPlace{{}, d.sysPath, d.busnum, d.devnum};
        return place.has_value();
    };
    if (machine_->lookUp(inv, find))
        return std::make_unique<HostHub>(machine_, *place);
    setLastError(winerr::kFileNotFound);
    return nullptr;
}

}  // namespace krv::host
