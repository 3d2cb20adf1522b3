#include "platform/host/HostPciBridges.h"

namespace krv::host {

namespace {

constexpr uint8_t kHeaderTypeOffset = 0x0E;
constexpr uint8_t kBridgeHeader = 1;  // bits 0-6; bit 7 says multi-function

uint32_t idsOf(const uint8_t* space) { return uint32_t(space[0] | space[1] << 8 | space[2] << 16 | space[3] << 24); }

}  // namespace

uint64_t PciBridges::keyOf(const ConfigLocation& at)
{
    return uint64_t{at.segment} << 32 | uint64_t{at.bus} << 16 | uint64_t{at.device} << 8 | at.function;
}

bool PciBridges::accept(const ConfigLocation& at, uint16_t vendor, uint16_t device)
{
    const std::string folder = functionFolder(sysRoot_, at);
    const uint32_t ids = uint32_t(device) << 16 | vendor;
    bool bridge = false;
    if (!folder.empty()) {
        uint8_t head[16];
        PciConfigFile(folder + "/config").read(0, head, sizeof head);
        bridge = idsOf(head) == ids && (head[kHeaderTypeOffset] & 0x7F) == kBridgeHeader;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    // A function found again and refused now loses what it was granted before.
    if (!bridge) {
        bridges_.erase(keyOf(at));
        return false;
    }
    bridges_[keyOf(at)] = Bridge{folder, ids};
    return true;
}

void PciBridges::clear()
{
    std::lock_guard<std::mutex> guard(mutex_);
    bridges_.clear();
}

bool PciBridges::mayWrite(const ConfigLocation& at, const std::string& folder, const PciConfigFile& file) const
{
    Bridge bridge;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = bridges_.find(keyOf(at));
        if (it == bridges_.end())
            return false;
        bridge = it->second;
    }
    if (folder != bridge.folder || functionFolder(sysRoot_, at) != bridge.folder)
        return false;
    // Read through the file the write will use: the function it holds, not
    // whatever the path names by now.
    uint8_t ids[4];
    file.read(0, ids, sizeof ids);
    return idsOf(ids) == bridge.ids;
}

}  // namespace krv::host
