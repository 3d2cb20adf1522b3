/*
 * Builds the folders the backend reads from, either the live system's own or a tree under one
 * root.
 */
#include "platform/host/HostRoots.h"

#include <cstdlib>

namespace krv::host {

HostRoots HostRoots::under(const std::string& root)
{
    HostRoots roots;
    roots.sys = root + "/sys";
    roots.dev = root + "/dev";
    roots.proc = root + "/proc";
    roots.run = root + "/run";
    return roots;
}

HostRoots HostRoots::fromEnvironment()
{
#ifdef KRV_TEST_HOOKS
    const char* root = std::getenv("KRV_HOST_ROOT");
    // An empty KRV_HOST_ROOT counts as unset.
    if (root && *root)
        return under(root);
#endif
    return HostRoots{};
}

}  // namespace krv::host
