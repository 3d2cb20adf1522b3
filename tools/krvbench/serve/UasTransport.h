#pragma once
// USB Attached SCSI on the device's side (SuperSpeed, bulk streams): Command
// and Task Management IUs on the command pipe; the data and status of a
// command on the data and status pipes' stream of the same tag. The host
// queues its status and data requests before or after the command; each
// waits in its tag's slot until the command has run, the data going first
// and then the Sense IU. The direction and length of a command's data are
// those of the data requests the host queued for its tag.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "tools/krvbench/serve/BulkPipe.h"

namespace krv::serve {

class UasTransport {
public:
    UasTransport(BulkReplies& replies, CommandRunner run) : replies_(replies), run_(std::move(run)) {}

    void packet(BulkPacket packet);
    bool cancel(uint64_t id);
    void reset();

private:
    struct Slot {
        std::optional<BulkPacket> statusIn;
        std::optional<BulkPacket> dataIn;
        std::vector<BulkPacket> dataOut;
        bool ran = false;                  // the command ran (or a response is due)
        bool silent = false;               // the device gave no answer
        bool dataDone = false;
        std::vector<uint8_t> dataInBytes;
        std::vector<uint8_t> statusIu;
    };
    void informationUnit(const BulkPacket& packet);
    void command(uint16_t tag, const std::vector<uint8_t>& iu);
    void taskManagement(uint16_t tag, const std::vector<uint8_t>& iu);
    void respond(uint16_t tag, uint8_t code);
    void dropTask(uint16_t tag);
    void flush(uint16_t tag);

    BulkReplies& replies_;
    CommandRunner run_;
    std::map<uint16_t, Slot> slots_;   // by tag = stream
};

}  // namespace krv::serve
