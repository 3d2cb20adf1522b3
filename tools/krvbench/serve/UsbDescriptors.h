#pragma once
// The descriptors a served device answers GET_DESCRIPTOR with: its device
// descriptor and strings as the bench's USB tree reports them, and a
// configuration with one mass-storage interface: Bulk-Only at alternate
// setting 0 and, when it offers UAS, UAS at alternate setting 1 (four pipes
// with bulk streams). SuperSpeed adds the BOS and endpoint companions.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/bench/BenchUsbIdentity.h"

namespace krv::serve {

enum class Transport { Bot, Uas };

// The UAS pipes and how many streams each data and status pipe has.
constexpr uint8_t kUasCommandOut = 0x04;
constexpr uint8_t kUasStatusIn = 0x83;
constexpr uint8_t kUasDataIn = 0x81;
constexpr uint8_t kUasDataOut = 0x02;
constexpr uint32_t kUasStreams = 32;

struct ServedDevice {
    bench::UsbIdentity identity;
    Transport transport = Transport::Bot;

    bool operator==(const ServedDevice&) const = default;
    bool superSpeed() const { return identity.speed == UsbDeviceSpeed::Super; }
    // The bulk pipes' packet size at the device's speed.
    uint16_t bulkPacketSize() const;
    std::vector<uint8_t> deviceDescriptor() const;
    std::vector<uint8_t> configuration() const;
    std::vector<uint8_t> bos() const;                        // SuperSpeed (and USB 2.1) devices
    std::optional<std::vector<uint8_t>> qualifier() const;   // high-speed capable USB 2 devices
    // GET_DESCRIPTOR(type, index, language); none: the device stalls it.
    std::optional<std::vector<uint8_t>> descriptor(uint8_t type, uint8_t index, uint16_t language) const;
};

}  // namespace krv::serve
