#pragma once
// The chip a USB disk's INQUIRY data names in bytes 37 and 36, as the
// system's identification reads it ("8574"), and whether that chip is one of
// the bridges the tool is made for. What is a bridge for the pass-through's
// read-write open and for the write guard is this one rule.
#include <string>

#include "platform/host/HostInventory.h"

namespace krv::host {

// "%02X%02X" of bytes 37 and 36; empty when fewer than 38 bytes could be
// read. The kernel keeps the INQUIRY data it asked for in sysfs, but USB
// storage asks for 36 bytes only: then one INQUIRY of 38 bytes through the
// sg node (the block node where there is none) opened read-only, a command
// the kernel lets through such an open.
std::string readInquiryChip(const DiskEntry& disk);

// True when the chip text is one of the bridge chips ("8574", "8576",
// "7520", "6390").
bool bridgeChip(const std::string& chip);

}  // namespace krv::host
