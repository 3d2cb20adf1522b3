#pragma once
// The standard block commands a host's own disk driver sends a USB drive
// once it has found it (TEST UNIT READY, READ CAPACITY, MODE SENSE, READ and
// WRITE, SYNCHRONIZE CACHE, ...), as a bridge answers them for the drive
// behind it. The production tool never sends these; the operating system's
// storage stack does, for every disk it attaches.
#include <cstdint>

#include "platform/ScsiPassThrough.h"
#include "platform/bench/bridge/Sense.h"

namespace krv::bench {

// A READ or WRITE (6, 10 or 16): which blocks it moves.
struct BlockTransfer {
    bool write = false;
    uint64_t lba = 0;
    uint32_t blocks = 0;
};

// True for READ/WRITE 6, 10 and 16; `transfer` then holds what the CDB asks.
bool decodeBlockTransfer(const ScsiCommand& command, BlockTransfer& transfer);
// True for the other block commands answered by answerBlockCommand.
bool isBlockCommand(const ScsiCommand& command);

// What the drive answers from: its size, its logical block, and the sense of
// the last command that ended in CHECK CONDITION (REQUEST SENSE returns it).
struct BlockDisk {
    uint64_t bytes = 0;
    uint32_t sectorSize = 512;
    SenseCode lastSense;
};

// Answers one of the isBlockCommand commands.
void answerBlockCommand(ScsiCommand& command, const BlockDisk& disk);

inline constexpr SenseCode kLbaOutOfRange{scsi::kIllegalRequest, 0x21, 0};
inline constexpr SenseCode kUnrecoveredReadError{0x03, 0x11, 0};
inline constexpr SenseCode kWriteError{0x03, 0x0C, 0};

}  // namespace krv::bench
