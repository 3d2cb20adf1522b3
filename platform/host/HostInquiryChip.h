#pragma once
// The chip a USB disk's INQUIRY data names in bytes 37 and 36, as the
// system's identification reads it ("8574"), and the bridge chips the
// system drives, which it hands the backend when the backend is made. What
// is a bridge for the pass-through's read-write open and for the write
// guard is this one rule.
#include <string>
#include <vector>

#include "platform/host/HostInventory.h"
#include "platform/host/HostSgIo.h"

namespace krv::host {

// "%02X%02X" of bytes 37 and 36; empty when fewer than 38 bytes could be
// read. The kernel keeps the INQUIRY data it asked for in sysfs, but USB
// storage asks for 36 bytes only: then one INQUIRY of 38 bytes through the
// sg node (the block node where there is none) opened read-only, a command
// the kernel lets through such an open, sent through `call` as every other
// command of the backend. The thread's last error is left as it was.
std::string readInquiryChip(const DiskEntry& disk, const SgIoCall& call);

// The chip texts of the bridges the system drives ("8574", "7520" ...).
class BridgeChips {
public:
    BridgeChips() = default;
    explicit BridgeChips(std::vector<std::string> chips) : chips_(std::move(chips)) {}
    // True when `chip` is one of them; an unread chip (empty) never is.
    bool contains(const std::string& chip) const;

private:
    std::vector<std::string> chips_;
};

}  // namespace krv::host
