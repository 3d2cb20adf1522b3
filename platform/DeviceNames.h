#pragma once
// The rules by which the window system forms device names from their
// parts, used by every backend that makes such names: interface device
// paths from instance ids, driver keys from a setup class and a number,
// the texts an instance id may carry, and how names are compared.
#include <string>

#include "platform/DeviceSetup.h"
#include "platform/Guid.h"

namespace krv {

// "\\?\" + the instance id with '\' as '#', lower case, '#', the class in lower case.
std::string interfacePath(const std::string& instanceId, const Guid& interfaceClass);
// "{36fc9e60-c465-11cf-8056-444553540000}\0007"
std::string driverKey(const Guid& setupClass, int number);
// A text as an instance id carries it: trailing blanks dropped; blanks,
// control characters, non-ASCII, ',', '\' and '#' as '_'.
std::string instanceIdText(std::string text);
// "%04X"
std::string hex4(uint16_t value);
// Names and paths compare without regard to case.
bool sameDeviceName(const std::string& a, const std::string& b);
// A name without its "\\.\" or "\\?\" prefix.
std::string withoutDevicePrefix(const std::string& name);

// A node with its instance id, parent and setup class; its enumerator is
// the instance id's first part.
DeviceNode deviceNode(std::string instanceId, std::string parentInstanceId, const Guid& setupClass,
                      std::string className);
// Adds an interface of the class to the node, its path made from the node's instance id.
void addInterface(DeviceNode& node, const Guid& interfaceClass);

}  // namespace krv
