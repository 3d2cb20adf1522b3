#pragma once
// The Linux host backend: the services that reach real bridge drives,
// built on one shared HostMachine (the inventory and the numbering).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/host/HostMachine.h"

namespace krv::host {

// The bridge drives' pass-through nodes this process cannot open
// read-write (by `readWrite`); empty when every one is usable. A bridge
// drive is a disk or CD-ROM behind a USB device that the machine does not
// run from whose INQUIRY names one of `bridgeChips` (`chipOf`, empty when it
// could not be read), the pass-through's own rule: a USB stick beside the bridges
// needs no rights. A node this process cannot even read hides its chip;
// it counts when its USB device carries the chip maker's vendor ID 2C4B
// (what the README's udev rule matches), so that a missing rule is named.
std::vector<std::string> nodesWithoutAccess(const HostInventory& inventory,
                                            const std::function<bool(const std::string&)>& readWrite,
                                            const std::function<std::string(const DiskEntry&)>& chipOf,
                                            const BridgeChips& bridgeChips);

// The services of the host backend on `machine`, `debugOutput` included.
PlatformServices hostServices(std::shared_ptr<HostMachine> machine, std::unique_ptr<DebugOutput> debugOutput);

// The host backend for a program: null with `error` naming what is
// missing when the process may not reach the bridge drives (not root, and
// no read-write on their sg nodes).
// `bridgeChips`: the chips of the bridges the system drives (HostMachine).
std::unique_ptr<Platform> createHostPlatform(const std::string& programName, const std::vector<std::string>& bridgeChips,
                                             std::string& error);

}  // namespace krv::host
