#pragma once
// Which USB device the window system would name by its serial number.
// Factory-fresh bridges share one serial. The window system names a device
// by its serial only when no other device on the bus holds that serial as it
// arrives, whatever their VIDs and PIDs (the disk a device carries is named by
// the serial without them); one arriving while another holds it is named by
// its place. A name is kept while its device stays on the bus,
// whoever leaves or comes meanwhile, so a device path found a moment ago
// still leads to the same device. Devices present together when the process
// first looks are taken in the order the machine lists them.
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/host/HostInventory.h"

namespace krv::host {

class HostSerialNames {
public:
    // Sets serialTaken of every USB device in the snapshot, deciding it for
    // the devices not seen before and forgetting the gone ones.
    void apply(HostInventory& inventory);

private:
    // One appearance of a USB device: its place and the address it got.
    using Appearance = std::tuple<std::string, int, int>;
    std::mutex mutex_;
    std::map<Appearance, bool> taken_;
};

}  // namespace krv::host
