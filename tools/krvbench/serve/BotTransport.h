#pragma once
// USB Mass Storage Bulk-Only Transport on the device's side: a CBW on the
// bulk-out pipe, the data phase its flags and length announce, and a CSW on
// the bulk-in pipe. A CBW that is not valid halts both pipes until the
// host's Bulk-Only Mass Storage Reset; a data phase the device cannot take
// ends in a phase error.
#include <cstdint>
#include <deque>
#include <vector>

#include "tools/krvbench/serve/BulkPipe.h"

namespace krv::serve {

class BotTransport {
public:
    static constexpr uint8_t kBulkIn = 0x81;
    static constexpr uint8_t kBulkOut = 0x02;

    BotTransport(BulkReplies& replies, CommandRunner run, uint32_t maxPacket)
        : replies_(replies), run_(std::move(run)), maxPacket_(maxPacket) {}

    void packet(BulkPacket packet);
    // The host gave up on a packet: true when it was held here.
    bool cancel(uint64_t id);
    // CLEAR_FEATURE(ENDPOINT_HALT); false while a reset must come first.
    bool clearHalt(uint8_t endpoint);
    // The class request Bulk-Only Mass Storage Reset: ready for a CBW again.
    void massStorageReset();
    // A port reset or a new connection: everything starts afresh; held packets are dropped.
    void reset();
    // A command was run whose data or status the host has not taken yet.
    bool owesHost() const { return phase_ == Phase::DataIn || phase_ == Phase::Status; }

private:
    enum class Phase { Command, DataOut, DataIn, Status, Silent };
    void commandBlock(BulkPacket& packet);
    void dataOut(BulkPacket& packet);
    void execute();
    void serveIns();
    void stallAll(bool untilReset);

    BulkReplies& replies_;
    CommandRunner run_;
    uint32_t maxPacket_;
    Phase phase_ = Phase::Command;
    bool haltIn_ = false;
    bool haltOut_ = false;
    bool needsReset_ = false;
    std::deque<BulkPacket> ins_;      // IN requests waiting for data or status

    // The command under way.
    uint32_t tag_ = 0;
    uint32_t expected_ = 0;           // dCBWDataTransferLength
    bool hostIn_ = false;
    ScsiCommand command_;
    std::vector<uint8_t> buffer_;
    uint32_t moved_ = 0;              // data-phase bytes moved so far
    uint32_t residue_ = 0;
    uint8_t status_ = 0;              // the CSW's
};

}  // namespace krv::serve
