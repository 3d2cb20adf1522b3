#pragma once
// A drive's place on the USB tree in words for people: the hub and its port
// as the machine's own system names them, which the operator can find there
// (on Linux the hub's sysfs name and the port's number on it), not the
// walk's hub name and its port numbering.
#include <cstdint>
#include <string>

// "hub usb3 port 1" for the port ulHubPort of the hub the walk named
// strHubName; the walk's own names when the system cannot name the port
// (its hub has gone).
std::string strUsbPortText(const std::string& strHubName, uint32_t ulHubPort);
