/*
 * Presents the bench topology as USB host controllers and hubs that can be queried the way a
 * host's USB tree is. BenchUsbTree lists controller interface paths and opens a controller or hub
 * by name; each opened object shares the read-only Topology, and hubs also share BenchDevices.
 * Every per-port query resolves the port's occupant afresh: a nested hub from the topology, else a
 * device whose current view decides whether the port is empty, failed or connected. Failures set
 * the last error and return false.
 */
#include "platform/bench/BenchUsbTree.h"

#include <strings.h>

#include "platform/DeviceClasses.h"
#include "platform/LastError.h"
#include "platform/bench/BenchLayout.h"
#include "platform/bench/BenchNames.h"
#include "platform/bench/BenchUsbIdentity.h"

namespace krv::bench {

namespace {

// Sets the last error and returns false, so a failing query ends in one statement.
bool fail(uint32_t error)
{
    setLastError(error);
    return false;
}

// What sits on one port right now.
struct Occupant {
    // Failed: a device its port fails with (the status says how).
    enum class Kind { None, Hub, Device, Failed } kind = Kind::None;
    // Read only for Failed; other kinds take their status from the answering query.
    UsbConnectionStatus status = UsbConnectionStatus::NoDeviceConnected;
    int hub = -1;             // Hub: its index in the topology
    DeviceView view;          // Device
    UsbIdentity usb;
};

// A configuration descriptor as a mass-storage device or a hub reports it.
std::vector<uint8_t> configurationDescriptor(bool hub, bool superSpeed)
{
    // Header: bLength 9, total length in bytes 2–3 filled in at the end, one interface,
    // configuration value 1, attributes 0x80, max power 0x32.
    std::vector<uint8_t> d = {9, usbdesc::kConfiguration, 0, 0, 1, 1, 0, 0x80, 0x32};
    // Interface class 9 (hub) with one endpoint, or class 8 mass storage, subclass 6, protocol
    // 0x50 with two endpoints.
    std::vector<uint8_t> interface = {9, 4, 0, 0, static_cast<uint8_t>(hub ? 1 : 2), static_cast<uint8_t>(hub ? 9 : 8),
                                      static_cast<uint8_t>(hub ? 0 : 6), static_cast<uint8_t>(hub ? 0 : 0x50), 0};
    d.insert(d.end(), interface.begin(), interface.end());
    auto endpoint = [&](uint8_t address, uint8_t attributes, uint16_t size, uint8_t interval) {
        std::vector<uint8_t> e = {7, 5, address, attributes, static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                                  interval};
        d.insert(d.end(), e.begin(), e.end());
        // At SuperSpeed each endpoint is followed by its companion descriptor; a disk's bulk
        // endpoints report bMaxBurst 15, a hub's 0.
        if (superSpeed) {
            std::vector<uint8_t> companion = {6, 0x30, static_cast<uint8_t>(hub ? 0 : 15), 0, 0, 0};
            d.insert(d.end(), companion.begin(), companion.end());
        }
    };
    // Hub: one 2-byte interrupt IN endpoint. Disk: bulk IN 0x81 and bulk OUT 0x02.
    if (hub) {
        endpoint(0x81, 0x03, 2, superSpeed ? 12 : 12);
    } else {
        endpoint(0x81, 0x02, superSpeed ? 1024 : 512, 0);
        endpoint(0x02, 0x02, superSpeed ? 1024 : 512, 0);
    }
    // The total covers the whole block: a SuperSpeed disk gives 9 + 9 + 2 × (7 + 6) = 44, a High
    // Speed one 9 + 9 + 2 × 7 = 32.
    d[2] = static_cast<uint8_t>(d.size());
    d[3] = static_cast<uint8_t>(d.size() >> 8);
    return d;
}

class BenchHostController : public UsbHostController {
public:
    BenchHostController(std::shared_ptr<const Topology> topology, int controller)
        : topology_(std::move(topology)), controller_(controller)
    {
    }
    bool driverKeyName(std::string& name) override
    {
        name = driverKey(setupclass::kUsb, controller_);
        return true;
    }
    bool rootHubName(std::string& name) override
    {
        // The root hub is the topology hub at this controller with an empty port path.
        name = hubName(*topology_, topology_->hubIndex(UsbLocation{controller_, {}}));
        return true;
    }

private:
    std::shared_ptr<const Topology> topology_;
    int controller_;
};

class BenchHub : public UsbHub {
public:
    BenchHub(std::shared_ptr<BenchDevices> devices, std::shared_ptr<const Topology> topology, int hub)
        : devices_(std::move(devices)), topology_(std::move(topology)), hub_(hub)
    {
    }

    bool nodeInformation(UsbNodeInformation& info) override
    {
        info = UsbNodeInformation{};
        // The topology's port count is narrowed to the one-byte field.
        info.numberOfPorts = static_cast<uint8_t>(hubEntry().ports);
        info.busPowered = false;
        return true;
    }

    bool connectionInformation(uint32_t port, UsbConnectionInfo& info) override
    {
        Occupant o;
        if (!occupant(port, o))
            return false;
        info = UsbConnectionInfo{};
        info.connectionIndex = port;
        // An empty port still succeeds with only the connection index set; a failed device adds
        // just its status.
        if (o.kind == Occupant::Kind::None)
            return true;
        if (o.kind == Occupant::Kind::Failed) {
            info.status = o.status;
            return true;
        }
        info.status = UsbConnectionStatus::DeviceConnected;
        info.deviceDescriptor = o.usb.descriptor;
        info.currentConfigurationValue = 1;
        info.speed = o.usb.speed;
        info.superSpeedPlus = o.usb.superSpeedPlus;
        info.deviceIsHub = o.kind == Occupant::Kind::Hub;
        info.numberOfOpenPipes = o.kind == Occupant::Kind::Hub ? 1 : 2;
        // Each enumeration gets its own address on the bus.
        uint64_t seed = o.kind == Occupant::Kind::Hub ? static_cast<uint64_t>(o.hub) * 5 + 1
                                                      : static_cast<uint64_t>(o.view.device) * 7 + o.view.generation * 3;
        // Gives 1..127: hub 2 has seed 11, address 12; device 3 at generation 1 has seed 24,
        // address 25, so a new generation moves the address.
        info.deviceAddress = static_cast<uint16_t>(1 + seed % 127);
        return true;
    }

    bool driverKeyName(uint32_t port, std::string& name) override
    {
        Occupant o;
        if (!occupant(port, o))
            return false;
        // Only a failure with DeviceFailedEnumeration keeps a driver key; other failures and empty
        // ports answer not connected.
        if (o.kind == Occupant::Kind::None ||
            (o.kind == Occupant::Kind::Failed && o.status != UsbConnectionStatus::DeviceFailedEnumeration))
            return fail(winerr::kDeviceNotConnected);
        name = o.kind == Occupant::Kind::Hub ? hubDriverKey(*topology_, o.hub) : usbDeviceDriverKey(o.view.device);
        return true;
    }

    bool connectionName(uint32_t port, std::string& name) override
    {
        Occupant o;
        if (!occupant(port, o))
            return false;
        if (o.kind == Occupant::Kind::None)
            return fail(winerr::kDeviceNotConnected);
        // Only hubs have a connection name; any other occupant succeeds with an empty string.
        name = o.kind == Occupant::Kind::Hub ? hubName(*topology_, o.hub) : std::string();
        return true;
    }

    bool descriptor(uint32_t port, uint16_t value, uint16_t index, uint16_t length, std::vector<uint8_t>& data) override
    {
        Occupant o;
        if (!occupant(port, o))
            return false;
        if (o.kind == Occupant::Kind::None)
            return fail(winerr::kDeviceNotConnected);
        if (o.kind == Occupant::Kind::Failed)
            return fail(winerr::kGenFailure);  // it answers nothing
        // As in a GET_DESCRIPTOR request, value holds the type in its high byte and the index in
        // its low; `index` is the language ID for strings.
        uint8_t type = static_cast<uint8_t>(value >> 8), which = static_cast<uint8_t>(value);
        std::vector<uint8_t> answer;
        if (type == usbdesc::kDevice && which == 0) {
            auto bytes = o.usb.descriptor.bytes();
            answer.assign(bytes.begin(), bytes.end());
        } else if (type == usbdesc::kConfiguration && which == 0) {
            answer = configurationDescriptor(o.kind == Occupant::Kind::Hub, o.usb.speed == UsbDeviceSpeed::Super);
        } else if (type != usbdesc::kString || !usbStringDescriptor(o.usb, which, index, answer)) {
            return fail(winerr::kGenFailure);  // the device stalls it
        }
        // Answers are cut to the requested length: length 9 on a 44-byte configuration yields just
        // its header.
        if (answer.size() > length)
            answer.resize(length);
        data = std::move(answer);
        return true;
    }

    bool systemName(uint32_t port, UsbPortName& name) override
    {
        const TopologyHub& h = hubEntry();
        // Ports run from 1 to the hub's port count.
        if (port == 0 || port > static_cast<uint32_t>(h.ports))
            return fail(winerr::kInvalidParameter);
        name = UsbPortName{systemHubName(h.location), port};
        return true;
    }

private:
    const TopologyHub& hubEntry() const { return topology_->hubs[static_cast<size_t>(hub_)]; }

    bool occupant(uint32_t port, Occupant& o)
    {
        const TopologyHub& h = hubEntry();
        if (port == 0 || port > static_cast<uint32_t>(h.ports))
            return fail(winerr::kInvalidParameter);
        // The port's location is the hub's path plus the port number; a hub found there wins over
        // any device.
        UsbLocation at = h.location;
        at.path.push_back(static_cast<int>(port));
        int hub = topology_->hubIndex(at);
        if (hub >= 0) {
            o.kind = Occupant::Kind::Hub;
            o.hub = hub;
            o.usb = hubUsbIdentity();
            return true;
        }
        // No device gives 0, and a plain USB disk slot then maps to kUsbDisk.
        int device = topology_->portAt(at);
        if (!device && topology_->usbDiskAt(at))
            device = kUsbDisk;
        if (!device)
            return true;
        std::optional<DeviceView> view = devices_->view(device);
        // A device unknown to BenchDevices or not attached over USB leaves the port empty.
        if (!view || view->attachment != Attachment::Usb)
            return true;
        // The status table is indexed by the UsbPortStatus value.
        if (view->plugged && view->usbStatus != UsbPortStatus::Connected) {
            static const UsbConnectionStatus kStatus[] = {
                UsbConnectionStatus::DeviceConnected, UsbConnectionStatus::DeviceFailedEnumeration,
                UsbConnectionStatus::DeviceGeneralFailure, UsbConnectionStatus::DeviceCausedOvercurrent,
                UsbConnectionStatus::DeviceNotEnoughPower};
            o.kind = Occupant::Kind::Failed;
            o.status = kStatus[static_cast<int>(view->usbStatus)];
            o.view = std::move(*view);
            return true;
        }
        // A device that is neither failed nor connected leaves the port empty.
        if (!view->connected)
            return true;
        o.kind = Occupant::Kind::Device;
        o.view = std::move(*view);
        o.usb = o.view.usb;
        return true;
    }

    std::shared_ptr<BenchDevices> devices_;
    std::shared_ptr<const Topology> topology_;
    int hub_;
};

}  // namespace

// The topology sits behind a shared const pointer, so opened controllers and hubs keep it alive
// after the tree.
BenchUsbTree::BenchUsbTree(std::shared_ptr<BenchDevices> devices, Topology topology)
    : devices_(std::move(devices)), topology_(std::make_shared<const Topology>(std::move(topology)))
{
}

std::vector<std::string> BenchUsbTree::hostControllerPaths()
{
    std::vector<std::string> paths;
    // Paths come from the controller index; openHostController rebuilds the same paths to match.
    for (int c = 0; c < topology_->controllers; ++c)
        paths.push_back(interfacePath(hostControllerInstance(c), interfaceclass::kUsbHostController));
    return paths;
}

std::unique_ptr<UsbHostController> BenchUsbTree::openHostController(const std::string& devicePath)
{
    for (int c = 0; c < topology_->controllers; ++c)
        if (sameDeviceName(devicePath, interfacePath(hostControllerInstance(c), interfaceclass::kUsbHostController)))
            return std::make_unique<BenchHostController>(topology_, c);
    setLastError(winerr::kFileNotFound);
    return nullptr;
}

std::unique_ptr<UsbHub> BenchUsbTree::openHub(const std::string& name)
{
    // The name loses its device prefix and is matched against each hub's name; a miss sets
    // file-not-found and returns null.
    std::string wanted = withoutDevicePrefix(name);
    for (size_t i = 0; i < topology_->hubs.size(); ++i)
        if (sameDeviceName(wanted, hubName(*topology_, static_cast<int>(i))))
            return std::make_unique<BenchHub>(devices_, topology_, static_cast<int>(i));
    setLastError(winerr::kFileNotFound);
    return nullptr;
}

}  // namespace krv::bench
