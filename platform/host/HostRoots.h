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
    // The machine's own roots, or those under KRV_HOST_ROOT when it is set
    // (a fixture tree for tests and dry runs; never set in production).
    static HostRoots fromEnvironment();
};

}  // namespace krv::host
