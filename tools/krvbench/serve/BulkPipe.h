#pragma once
// What the mass-storage transports of a served device share: a bulk packet
// as the USB host handed it over, the way back for its completion, and the
// device model that runs the SCSI commands.
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/LastError.h"
#include "platform/ScsiPassThrough.h"
#include "platform/bench/bridge/Sense.h"

namespace krv::serve {

struct BulkPacket {
    uint64_t id = 0;
    uint8_t endpoint = 0;     // with 0x80 for IN
    uint32_t stream = 0;
    uint32_t length = 0;      // IN: how much the host asks for; OUT: data.size()
    std::vector<uint8_t> data;
    bool in() const { return endpoint & 0x80; }
};

enum class PacketStatus : uint8_t { Success, Cancelled, Stall, IoError };

class BulkReplies {
public:
    virtual ~BulkReplies() = default;
    // Completes `packet`: for IN with `data`, for OUT with how many bytes were taken.
    virtual void complete(const BulkPacket& packet, PacketStatus status, const uint8_t* data, uint32_t length) = 0;
};

// Runs one command on the device; false when the device did not complete
// it, with the reason as the last error (failedOnTheWire).
using CommandRunner = std::function<bool(ScsiCommand&)>;

// After a runner returned false: the command failed in its transfer (a
// failed-command fault), which a bridge shows the host at once as a
// transport error. Otherwise the device gave no answer (it left the bus,
// or the command timed out) and the host waits for its own time-out.
inline bool failedOnTheWire() { return lastError() == bench::transport::kIoDeviceError; }

// The largest data phase the transports take on; a host asking for more
// gets a phase error. Hosts move at most a few MiB per command.
constexpr uint32_t kMaxDataPhase = 32u << 20;
constexpr uint32_t kCommandTimeoutSeconds = 30;

}  // namespace krv::serve
