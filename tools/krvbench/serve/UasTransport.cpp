/*
 * Serves the UAS bulk pipes, keeping one Slot per tag (stream 1..kUasStreams) for the status-in,
 * data-in and data-out requests the host has queued under that tag. A Command IU runs its command
 * at once through run_, using whatever data request is already queued. flush() then hands back the
 * data and the Sense or Response IU through replies_ as the matching requests are there. A slot is
 * erased when its status is delivered, when task management drops it, or when a silent task's
 * requests are all cancelled. reset() drops every slot without answering.
 */
#include "tools/krvbench/serve/UasTransport.h"

#include <algorithm>
#include <cstring>

#include "platform/bench/bridge/Bridge.h"
#include "tools/krvbench/serve/UsbDescriptors.h"

namespace krv::serve {

namespace {

constexpr uint8_t kCommandIu = 0x01;
constexpr uint8_t kSenseIu = 0x03;
constexpr uint8_t kResponseIu = 0x04;
constexpr uint8_t kTaskManagementIu = 0x05;
constexpr size_t kCommandIuLength = 32;
constexpr size_t kTaskManagementIuLength = 16;

// Task management functions and response codes.
constexpr uint8_t kAbortTask = 0x01;
constexpr uint8_t kAbortTaskSet = 0x02;
constexpr uint8_t kClearTaskSet = 0x04;
constexpr uint8_t kLogicalUnitReset = 0x08;
constexpr uint8_t kItNexusReset = 0x10;
constexpr uint8_t kFunctionComplete = 0x00;
constexpr uint8_t kInvalidIu = 0x02;
constexpr uint8_t kNotSupported = 0x04;
constexpr uint8_t kOverlappedTag = 0x0A;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

// The stream number is the tag. A packet on any pipe other than command-out stalls when its stream
// is 0, above kUasStreams, or on an endpoint outside the UAS pipes.
void UasTransport::packet(BulkPacket packet)
{
    const uint16_t tag = static_cast<uint16_t>(packet.stream);
    const bool streamed = packet.stream >= 1 && packet.stream <= kUasStreams;
    if (packet.endpoint == kUasCommandOut) {
        informationUnit(packet);
        return;
    }
    if (!streamed || (packet.endpoint != kUasStatusIn && packet.endpoint != kUasDataIn &&
                      packet.endpoint != kUasDataOut)) {
        replies_.complete(packet, PacketStatus::Stall, nullptr, 0);
        return;
    }
    Slot& slot = slots_[tag];
    // A null held means data-out. Several data-out packets can queue up under one tag and are
    // joined when the command runs.
    std::optional<BulkPacket>* held = packet.endpoint == kUasStatusIn ? &slot.statusIn
                                      : packet.endpoint == kUasDataIn ? &slot.dataIn
                                                                      : nullptr;
    if (held && *held) {   // a second request for the same stream: the host is out of step
        replies_.complete(packet, PacketStatus::Stall, nullptr, 0);
        return;
    }
    if (held)
        *held = std::move(packet);
    else
        slot.dataOut.push_back(std::move(packet));
    flush(tag);
}

// The command-out request is completed with its full length before the IU is parsed. An IU shorter
// than 4 bytes, or one whose tag is out of range, gets no answer at all. The tag is read
// big-endian from bytes 2 and 3: bytes 00 05 give tag 5.
void UasTransport::informationUnit(const BulkPacket& packet)
{
    const std::vector<uint8_t>& iu = packet.data;
    replies_.complete(packet, PacketStatus::Success, nullptr, static_cast<uint32_t>(iu.size()));
    if (iu.size() < 4)
        return;   // not even a tag to answer on
    const uint16_t tag = be16(iu.data() + 2);
    if (tag < 1 || tag > kUasStreams)
        return;
    if (iu[0] == kCommandIu && iu.size() >= kCommandIuLength)
        command(tag, iu);
    else if (iu[0] == kTaskManagementIu && iu.size() >= kTaskManagementIuLength)
        taskManagement(tag, iu);
    else
        respond(tag, kInvalidIu);
}

// ran already set means the tag is in use, which is answered with OVERLAPPED TAG. The CDB sits at
// bytes 16 to 31 of the IU. A queued data-in request wins over data-out: a 4096-byte data-in
// request gives a 4096-byte zeroed buffer read In. A data request that arrives after the Command
// IU is not part of the command.
void UasTransport::command(uint16_t tag, const std::vector<uint8_t>& iu)
{
    Slot& slot = slots_[tag];
    if (slot.ran) {
        respond(tag, kOverlappedTag);
        return;
    }
    ScsiCommand command;
    std::memcpy(command.cdb, iu.data() + 16, 16);
    command.cdbLength = bench::Bridge::commandLength(command.cdb[0]);
    command.timeoutSeconds = kCommandTimeoutSeconds;
    std::vector<uint8_t> buffer;
    if (slot.dataIn) {
        buffer.assign(std::min(slot.dataIn->length, kMaxDataPhase), 0);
        command.direction = DataDirection::In;
    } else if (!slot.dataOut.empty()) {
        for (const BulkPacket& out : slot.dataOut)
            buffer.insert(buffer.end(), out.data.begin(), out.data.end());
        command.direction = DataDirection::Out;
    }
    command.data = buffer.empty() ? nullptr : buffer.data();
    command.dataLength = static_cast<uint32_t>(buffer.size());
    if (command.dataLength == 0)
        command.direction = DataDirection::None;
    slot.ran = true;
    if (!run_(command)) {
        // A transfer that failed: no data comes in, what went out is
        // taken, and a Response IU stands in for the status, which the
        // host takes as a transport error. No answer at all leaves the host
        // to its time-out.
        if (failedOnTheWire()) {
            slot.statusIu = {kResponseIu, 0, static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag), 0, 0, 0,
                             kInvalidIu};
            flush(tag);
        } else {
            slot.silent = true;
        }
        return;
    }
    Slot& done = slot;
    // The clamp keeps the copy within the buffer. For example, 512 bytes transferred out of 4096
    // leaves 512 bytes for data-in.
    const uint32_t transferred = std::min(command.transferred, command.dataLength);
    if (command.direction == DataDirection::In)
        done.dataInBytes.assign(buffer.begin(), buffer.begin() + transferred);
    // Sense data is sent only for a nonzero status. Status 0x02 with 18 sense bytes builds a
    // 34-byte Sense IU, with the status in byte 6 and the sense length in byte 15.
    const uint8_t senseLength = command.scsiStatus ? command.senseLength : 0;
    done.statusIu.assign(16 + size_t{senseLength}, 0);
    done.statusIu[0] = kSenseIu;
    done.statusIu[2] = static_cast<uint8_t>(tag >> 8);
    done.statusIu[3] = static_cast<uint8_t>(tag);
    done.statusIu[6] = command.scsiStatus;
    done.statusIu[15] = senseLength;
    std::memcpy(done.statusIu.data() + 16, command.sense, senseLength);
    flush(tag);
}

// The function code is in byte 4, and the tag to abort is in bytes 6 and 7. Aborting an unknown
// tag still answers FUNCTION COMPLETE. The set-wide functions drop every slot except the one for
// the task-management IU's own tag, which carries the answer.
void UasTransport::taskManagement(uint16_t tag, const std::vector<uint8_t>& iu)
{
    const uint8_t function = iu[4];
    switch (function) {
    case kAbortTask: dropTask(be16(iu.data() + 6)); break;
    case kAbortTaskSet:
    case kClearTaskSet:
    case kLogicalUnitReset:
    case kItNexusReset:
        for (auto it = slots_.begin(); it != slots_.end();) {
            // The iterator moves on before dropTask can erase the slot it pointed at.
            const uint16_t other = (it++)->first;
            if (other != tag)
                dropTask(other);
        }
        break;
    default: respond(tag, kNotSupported); return;
    }
    respond(tag, kFunctionComplete);
}

void UasTransport::dropTask(uint16_t tag)
{
    auto it = slots_.find(tag);
    if (it == slots_.end())
        return;
    // The task is gone: what the host queued for it ends cancelled.
    Slot& slot = it->second;
    for (std::optional<BulkPacket>* held : {&slot.statusIn, &slot.dataIn})
        if (*held)
            replies_.complete(**held, PacketStatus::Cancelled, nullptr, 0);
    for (const BulkPacket& out : slot.dataOut)
        replies_.complete(out, PacketStatus::Cancelled, nullptr, 0);
    slots_.erase(it);
}

// Uses slots_[tag], so a slot is created if there is none. Setting dataDone makes flush send only
// the Response IU.
void UasTransport::respond(uint16_t tag, uint8_t code)
{
    Slot& slot = slots_[tag];
    slot.ran = true;
    slot.dataDone = true;
    slot.statusIu = {kResponseIu, 0, static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag), 0, 0, 0, code};
    flush(tag);
}

// Nothing is answered until the command has run, a status IU exists and the task is not silent.
// The data phase is answered once. Data-in gets at most its requested length, and each data-out
// packet is completed with its full size. The status goes out only when a status-in request is
// queued, and is cut to its length: an 8-byte request receives 8 bytes of a 34-byte IU. The slot
// is then erased, which frees the tag.
void UasTransport::flush(uint16_t tag)
{
    auto it = slots_.find(tag);
    if (it == slots_.end())
        return;
    Slot& slot = it->second;
    if (!slot.ran || slot.silent || slot.statusIu.empty())
        return;
    if (!slot.dataDone) {
        if (slot.dataIn) {
            const uint32_t n = std::min<uint32_t>(slot.dataIn->length, static_cast<uint32_t>(slot.dataInBytes.size()));
            replies_.complete(*slot.dataIn, PacketStatus::Success, slot.dataInBytes.data(), n);
            slot.dataIn.reset();
        }
        for (const BulkPacket& out : slot.dataOut)
            replies_.complete(out, PacketStatus::Success, nullptr, static_cast<uint32_t>(out.data.size()));
        slot.dataOut.clear();
        slot.dataDone = true;
    }
    if (!slot.statusIn)
        return;
    const uint32_t n = std::min<uint32_t>(slot.statusIn->length, static_cast<uint32_t>(slot.statusIu.size()));
    replies_.complete(*slot.statusIn, PacketStatus::Success, slot.statusIu.data(), n);
    slots_.erase(it);
}

// Cancels at most one request, the first one found with that id. A slot that is not silent keeps
// its state so a later request can still be answered.
bool UasTransport::cancel(uint64_t id)
{
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
        Slot& slot = it->second;
        bool found = false;
        for (std::optional<BulkPacket>* held : {&slot.statusIn, &slot.dataIn})
            if (!found && *held && (*held)->id == id) {
                replies_.complete(**held, PacketStatus::Cancelled, nullptr, 0);
                held->reset();
                found = true;
            }
        for (auto out = slot.dataOut.begin(); !found && out != slot.dataOut.end(); ++out)
            if (out->id == id) {
                replies_.complete(*out, PacketStatus::Cancelled, nullptr, 0);
                slot.dataOut.erase(out);
                found = true;
            }
        if (!found)
            continue;
        // A task the device never answered is over once the host has taken
        // back all it queued for it: its tag is free again.
        if (slot.silent && !slot.statusIn && !slot.dataIn && slot.dataOut.empty())
            slots_.erase(it);
        return true;
    }
    return false;
}

// Held requests are dropped without any completion.
void UasTransport::reset()
{
    slots_.clear();
}

}  // namespace krv::serve
