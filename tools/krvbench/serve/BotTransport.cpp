/*
 * Serves the device side of USB Bulk-Only Transport as a phase machine. packet() sends each OUT
 * packet to commandBlock() or dataOut() according to phase_. Those build command_ and call
 * execute(), which runs it through run_ and prepares either the data-in buffer or the CSW fields.
 * IN requests wait in ins_, and serveIns() drains them after each step that may give them an
 * answer: data, a CSW or a stall. The halt flags and needsReset_ block the pipes. clearHalt(),
 * massStorageReset() and reset() are the only ways to lower them again.
 */
#include "tools/krvbench/serve/BotTransport.h"

#include <algorithm>
#include <cstring>

namespace krv::serve {

namespace {

constexpr uint32_t kCbwSignature = 0x43425355;   // "USBC"
constexpr uint32_t kCswSignature = 0x53425355;   // "USBS"
constexpr size_t kCbwLength = 31;
constexpr uint8_t kCswLength = 13;
constexpr uint8_t kPhaseError = 2;

// Little-endian read of four bytes: 01 02 03 04 gives 0x04030201.
uint32_t le32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void BotTransport::packet(BulkPacket packet)
{
    // An IN on any endpoint but the bulk-in one stalls at once. The others wait in ins_, because
    // the device answers only when it has data or a status.
    if (packet.in()) {
        if (packet.endpoint != kBulkIn) {
            replies_.complete(packet, PacketStatus::Stall, nullptr, 0);
            return;
        }
        ins_.push_back(std::move(packet));
        serveIns();
        return;
    }
    // haltOut_ stays set until clearHalt() or reset(), so every OUT packet until then stalls.
    if (packet.endpoint != kBulkOut || haltOut_) {
        replies_.complete(packet, PacketStatus::Stall, nullptr, 0);
        return;
    }
    // In DataIn, Status or Silent no OUT data belongs to the command, so such packets stall.
    if (phase_ == Phase::Command)
        commandBlock(packet);
    else if (phase_ == Phase::DataOut)
        dataOut(packet);
    else   // data the command does not take: the host is out of step
        replies_.complete(packet, PacketStatus::Stall, nullptr, 0);
}

void BotTransport::commandBlock(BulkPacket& packet)
{
    const uint8_t* cbw = packet.data.data();
    // The CBW must be exactly 31 bytes with the signature, must address LUN 0 (low nibble of byte
    // 13) and must give a CDB length of 1 to 16 in byte 14.
    const bool valid = packet.data.size() == kCbwLength && le32(cbw) == kCbwSignature && (cbw[13] & 0x0F) == 0 &&
                       cbw[14] >= 1 && cbw[14] <= 16;
    if (!valid) {
        replies_.complete(packet, PacketStatus::Stall, nullptr, 0);
        // An invalid CBW halts both pipes with untilReset, so clearHalt() refuses to lower them
        // until massStorageReset().
        stallAll(true);
        return;
    }
    // The whole 31-byte CBW is reported as taken before its fields are read.
    replies_.complete(packet, PacketStatus::Success, nullptr, kCbwLength);
    tag_ = le32(cbw + 4);
    expected_ = le32(cbw + 8);
    // Bit 7 of the flags byte gives the data direction, with 1 meaning device to host.
    hostIn_ = (cbw[12] & 0x80) != 0;
    command_ = ScsiCommand{};
    command_.cdbLength = cbw[14];
    std::memcpy(command_.cdb, cbw + 15, command_.cdbLength);
    command_.timeoutSeconds = kCommandTimeoutSeconds;
    buffer_.clear();
    moved_ = 0;
    // For example, a CBW announcing 64 MiB exceeds the 32 MiB kMaxDataPhase, so no command is run
    // at all.
    if (expected_ > kMaxDataPhase) {
        // More than the device takes on: it halts the pipe the host means
        // to use and answers the CSW with a phase error.
        (hostIn_ ? haltIn_ : haltOut_) = true;
        residue_ = expected_;
        status_ = kPhaseError;
        phase_ = Phase::Status;
        serveIns();
        return;
    }
    // An OUT data phase must arrive before the command can run. The buffer only reserves space,
    // and dataOut() fills it.
    if (expected_ > 0 && !hostIn_) {
        buffer_.reserve(expected_);
        phase_ = Phase::DataOut;
        return;
    }
    // For IN or no-data commands the device writes into a zeroed buffer of the announced size.
    // With expected_ 0 the buffer is empty and command_.data becomes null.
    buffer_.assign(expected_, 0);
    execute();
}

void BotTransport::dataOut(BulkPacket& packet)
{
    // Bytes beyond the announced length are neither stored nor counted as taken. For example, with
    // expected_ 1000, 512 bytes already held and a 512-byte packet, take is 488.
    const size_t take = std::min<size_t>(packet.data.size(), expected_ - buffer_.size());
    buffer_.insert(buffer_.end(), packet.data.begin(), packet.data.begin() + static_cast<std::ptrdiff_t>(take));
    replies_.complete(packet, PacketStatus::Success, nullptr, static_cast<uint32_t>(take));
    // A packet that is not a multiple of maxPacket_ ends the data phase early, and a maxPacket_ of
    // 0 turns this check off. For example, with a 512-byte maximum a 300-byte packet is short. A
    // zero-length packet counts as full, because 0 % 512 is 0.
    const bool shortPacket = maxPacket_ != 0 && packet.data.size() % maxPacket_ != 0;
    if (buffer_.size() == expected_ || shortPacket)
        execute();
}

void BotTransport::execute()
{
    command_.direction = expected_ == 0 ? DataDirection::None : hostIn_ ? DataDirection::In : DataDirection::Out;
    command_.data = buffer_.empty() ? nullptr : buffer_.data();
    command_.dataLength = static_cast<uint32_t>(buffer_.size());
    // If the runner fails and the transfer did not fail on the wire, the device gave no answer.
    // Silent then sends no CSW and leaves IN requests queued, so the host times out.
    if (!run_(command_)) {
        if (!failedOnTheWire()) {
            phase_ = Phase::Silent;
            return;
        }
        // A transfer that failed: the data the host waits for is refused
        // (its pipe halts) and the CSW reports a phase error, after which
        // the host resets the device.
        if (hostIn_ && expected_ > 0)
            haltIn_ = true;
        residue_ = expected_;
        status_ = kPhaseError;
        phase_ = Phase::Status;
        serveIns();
        return;
    }
    // Clamping keeps the residue from wrapping: with expected_ 4096 and 512 bytes transferred, the
    // residue is 3584.
    const uint32_t transferred = std::min(command_.transferred, command_.dataLength);
    // Any nonzero SCSI status becomes CSW status 1.
    status_ = command_.scsiStatus == 0 ? 0 : 1;
    residue_ = expected_ - transferred;
    if (hostIn_ && expected_ > 0) {
        // Only the bytes the device produced are offered in the data phase.
        buffer_.resize(transferred);
        moved_ = 0;
        phase_ = Phase::DataIn;
    } else {
        phase_ = Phase::Status;
    }
    serveIns();
}

void BotTransport::serveIns()
{
    while (!ins_.empty()) {
        BulkPacket& in = ins_.front();
        if (haltIn_) {
            replies_.complete(in, PacketStatus::Stall, nullptr, 0);
        } else if (phase_ == Phase::DataIn) {
            // The loop answers queued IN requests in order and stops at the first one the current
            // phase cannot answer.
            const uint32_t left = static_cast<uint32_t>(buffer_.size()) - moved_;
            const uint32_t n = std::min(in.length, left);
            replies_.complete(in, PacketStatus::Success, buffer_.data() + moved_, n);
            moved_ += n;
            // A short packet (a zero-length one when the data ran out) ends
            // the data phase, as does the whole length the host announced.
            if (n < in.length || moved_ == expected_)
                phase_ = Phase::Status;
        } else if (phase_ == Phase::Status) {
            uint8_t csw[kCswLength] = {};
            putLe32(csw, kCswSignature);
            putLe32(csw + 4, tag_);
            putLe32(csw + 8, residue_);
            csw[12] = status_;
            // A host asking for less than 13 bytes gets a truncated CSW, and the transport still
            // returns to Command.
            replies_.complete(in, PacketStatus::Success, csw, std::min<uint32_t>(kCswLength, in.length));
            phase_ = Phase::Command;
        } else {
            // In Command, DataOut and Silent the request stays queued until a later call of
            // serveIns().
            return;   // nothing to send yet
        }
        ins_.pop_front();
    }
}

void BotTransport::stallAll(bool untilReset)
{
    haltIn_ = haltOut_ = true;
    // untilReset can only set needsReset_, never clear it. Only massStorageReset() and reset()
    // clear it.
    needsReset_ = needsReset_ || untilReset;
    serveIns();
}

bool BotTransport::cancel(uint64_t id)
{
    // Only queued IN requests can be cancelled, since OUT packets are completed as soon as they
    // arrive.
    auto it = std::find_if(ins_.begin(), ins_.end(), [id](const BulkPacket& p) { return p.id == id; });
    if (it == ins_.end())
        return false;
    replies_.complete(*it, PacketStatus::Cancelled, nullptr, 0);
    ins_.erase(it);
    return true;
}

bool BotTransport::clearHalt(uint8_t endpoint)
{
    // After a CBW that was not valid the pipes stay halted until the reset.
    if (needsReset_)
        return false;
    // Other endpoints are accepted and ignored, and the call still returns true.
    if (endpoint == kBulkIn)
        haltIn_ = false;
    else if (endpoint == kBulkOut)
        haltOut_ = false;
    serveIns();
    return true;
}

// The halt flags and queued IN requests are kept, so the host must still clear each halt before
// the pipes move again.
void BotTransport::massStorageReset()
{
    needsReset_ = false;
    phase_ = Phase::Command;
    buffer_.clear();
}

// Queued IN requests are dropped without being completed.
void BotTransport::reset()
{
    phase_ = Phase::Command;
    haltIn_ = haltOut_ = needsReset_ = false;
    ins_.clear();
    buffer_.clear();
}

}  // namespace krv::serve
