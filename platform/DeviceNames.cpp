/*
 * Builds the names a device tree carries from their parts (interface paths, driver keys, cleaned
 * instance-id text, four-digit hex) and compares them without regard to case. deviceNode must fill
 * the instance id before addInterface is called, as every interface path is made from that id.
 */
#include "platform/DeviceNames.h"

#include <strings.h>

#include <cctype>
#include <cstdio>

#include "platform/DeviceClasses.h"

namespace krv {

std::string interfacePath(const std::string& instanceId, const Guid& interfaceClass)
{
    std::string path = instanceId;
    // Example: "USB\VID_1&PID_2\X" becomes "usb#vid_1&pid_2#x" before the prefix and class are
    // added.
    for (auto& c : path)
        c = c == '\\' ? '#' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "\\\\?\\" + path + "#" + guidText(interfaceClass, true);
}

std::string driverKey(const Guid& setupClass, int number)
{
    char digits[16];
    // Pads to at least four digits: 7 gives "0007", while 12345 stays "12345".
    std::snprintf(digits, sizeof digits, "%04d", number);
    return guidText(setupClass, true) + "\\" + digits;
}

std::string instanceIdText(std::string text)
{
    // Only trailing blanks are dropped; leading and inner ones become '_' in the loop below.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    for (auto& c : text)
        if (c == ' ' || c < 0x20 || c > 0x7E || c == ',' || c == '\\' || c == '#')
            c = '_';
    return text;
}

std::string hex4(uint16_t value)
{
    char out[8];
    std::snprintf(out, sizeof out, "%04X", value);
    return out;
}

bool sameDeviceName(const std::string& a, const std::string& b)
{
    // The size test comes first, so "ABC" and "abcd" differ and strncasecmp compares whole
    // strings.
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string withoutDevicePrefix(const std::string& name)
{
    if (name.size() >= 4 && (name.compare(0, 4, "\\\\.\\") == 0 || name.compare(0, 4, "\\\\?\\") == 0))
        return name.substr(4);
    return name;
}

DeviceNode deviceNode(std::string instanceId, std::string parentInstanceId, const Guid& setupClass,
                      std::string className)
{
    DeviceNode n;
    n.instanceId = std::move(instanceId);
    n.parentInstanceId = std::move(parentInstanceId);
    n.classGuid = setupClass;
    n.className = std::move(className);
    // With no '\' in the id, find gives npos and the whole id becomes the enumerator.
    n.enumeratorName = n.instanceId.substr(0, n.instanceId.find('\\'));
    return n;
}

void addInterface(DeviceNode& node, const Guid& interfaceClass)
{
    node.interfaces.push_back({interfaceClass, interfacePath(node.instanceId, interfaceClass)});
}

}  // namespace krv
