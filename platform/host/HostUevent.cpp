/*
 * Turns a raw netlink message into a HostUevent and picks the interface class its device offers.
 * parseUevent splits the header from the KEY=value fields and keeps the event only when its ACTION
 * and DEVPATH repeat the header. interfaceClassOf then works from subsystem, devtype and devpath,
 * reading one sysfs file for a USB device.
 */
#include "platform/host/HostUevent.h"

#include <cstring>
#include <string_view>

#include "platform/DeviceClasses.h"
#include "platform/host/Sysfs.h"

namespace krv {

namespace {

// A USB device folder ("usb2", "2-1.4") among the path's components.
bool underUsbDevice(const std::string& devpath)
{
    // Each pass steps past one '/' and takes the component up to the next. Only "usb" followed by
    // one or more digits counts, so ".../0000:00:14.0/usb2/2-1/..." matches on "usb2" while "2-1"
    // or "usbmon" do not.
    size_t at = 0;
    while ((at = devpath.find('/', at)) != std::string::npos) {
        size_t end = devpath.find('/', ++at);
        std::string_view part(devpath.data() + at, (end == std::string::npos ? devpath.size() : end) - at);
        if (part.starts_with("usb") && part.size() > 3 && part.find_first_not_of("0123456789", 3) == part.npos)
            return true;
    }
    return false;
}

}  // namespace

std::optional<HostUevent> parseUevent(const char* data, size_t length)
{
    std::string_view all(data, length);
    size_t headerEnd = all.find('\0');
    std::string_view header = all.substr(0, headerEnd);
    size_t at = header.find('@');
    // The header must end in a NUL and have text on both sides of '@'. A first field with no '@'
    // is refused here.
    if (at == std::string_view::npos || at == 0 || header.size() == at + 1 || headerEnd == std::string_view::npos)
        return std::nullopt;
    HostUevent event;
    event.action = std::string(header.substr(0, at));
    event.devpath = std::string(header.substr(at + 1));
    for (size_t pos = headerEnd + 1; pos < all.size();) {
        size_t end = all.find('\0', pos);
        std::string_view pair = all.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        size_t eq = pair.find('=');
        // A field without '=' or with an empty key is dropped; a repeated key keeps its last
        // value.
        if (eq != std::string_view::npos && eq > 0)
            event.values[std::string(pair.substr(0, eq))] = std::string(pair.substr(eq + 1));
        if (end == std::string_view::npos)
            break;
        pos = end + 1;
    }
    auto value = [&event](const char* key) {
        auto it = event.values.find(key);
        return it == event.values.end() ? std::string{} : it->second;
    };
    // A missing key reads as empty, which never equals the non-empty header parts, so such a
    // message is refused.
    if (value("ACTION") != event.action || value("DEVPATH") != event.devpath)
        return std::nullopt;
    event.subsystem = value("SUBSYSTEM");
    event.devtype = value("DEVTYPE");
    event.devname = value("DEVNAME");
    return event;
}

std::optional<Guid> interfaceClassOf(const HostUevent& event, const std::string& sysRoot)
{
    if (event.subsystem == "usb" && event.devtype == "usb_device") {
        std::string deviceClass = host::sysfs::read(sysRoot + event.devpath + "/bDeviceClass").value_or("");
        // An unreadable bDeviceClass counts as a plain device, not a hub.
        return deviceClass == "09" ? interfaceclass::kUsbHub : interfaceclass::kUsbDevice;
    }
    if (event.subsystem != "block")
        return std::nullopt;
    // A partition is a volume whether or not a USB device is above it.
    if (event.devtype == "partition")
        return interfaceclass::kVolume;
    if (event.devtype == "disk" && underUsbDevice(event.devpath)) {
        std::string name = event.devpath.substr(event.devpath.rfind('/') + 1);
        return name.starts_with("sr") ? interfaceclass::kCdRom : interfaceclass::kDisk;
    }
    return std::nullopt;
}

}  // namespace krv
