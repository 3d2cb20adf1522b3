#pragma once
// A kernel uevent as NETLINK_KOBJECT_UEVENT delivers it: a header
// "action@devpath" and NUL-separated KEY=value pairs.
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "platform/Guid.h"

namespace krv {

struct HostUevent {
    std::string action;      // "add", "remove", "change", "bind" ...
    std::string devpath;     // "/devices/pci0000:00/.../block/sdb", below the sysfs root
    std::string subsystem;   // "usb", "block" ...
    std::string devtype;     // "usb_device", "disk", "partition" ...
    std::string devname;     // "sdb", "bus/usb/002/003"
    std::map<std::string, std::string> values;
};

// None for bytes that are no kernel uevent (udev's own "libudev" messages,
// a header without '@', a header that disagrees with its ACTION/DEVPATH).
std::optional<HostUevent> parseUevent(const char* data, size_t length);

// The interface class a device of this event offers, from what the event
// and (for an arrival) the device's sysfs folder under `sysRoot` say: a USB
// device or hub, a disk or CD-ROM with a USB device above it, a partition
// (a volume). None for everything else.
std::optional<Guid> interfaceClassOf(const HostUevent& event, const std::string& sysRoot);

}  // namespace krv
