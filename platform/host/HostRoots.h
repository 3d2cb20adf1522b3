#pragma once
// The folders the host backend reads the machine from. On a running system
// they are /sys, /dev, /proc and /run; a test points them at a tree it wrote
// itself, so every reader of the backend goes through these and never
// through a literal path.
#include <string>

namespace krv::host {

struct HostRoots {
    std::string sys = "/sys";
    std::string dev = "/dev";
    std::string proc = "/proc";
    std::string run = "/run";

    // All four under one folder ("<root>/sys", "<root>/dev" ...).
    static HostRoots under(const std::string& root);
    // The machine's own roots. Only a build made for the tests (KRV_TEST_HOOKS)
    // takes them from under KRV_HOST_ROOT when that is set (a fixture tree):
    // a production program, run as root, is never pointed at other devices
    // by its environment.
    static HostRoots fromEnvironment();
};

}  // namespace krv::host
