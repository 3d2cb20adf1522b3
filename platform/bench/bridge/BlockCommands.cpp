/*
 * Decodes SCSI read and write CDBs into an LBA and block count, and answers the block commands
 * that move no disk data. isBlockCommand picks the opcodes answerBlockCommand handles; each answer
 * is built in a local buffer and passed to answerWith with the CDB's allocation length, and an
 * unsupported mode page ends in a check condition.
 */
#include "platform/bench/bridge/BlockCommands.h"

#include <vector>

#include "platform/bench/bridge/CdbReader.h"

namespace krv::bench {

namespace {

constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kRead6 = 0x08;
constexpr uint8_t kWrite6 = 0x0A;
constexpr uint8_t kModeSense6 = 0x1A;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kPreventAllow = 0x1E;
constexpr uint8_t kReadCapacity10 = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kVerify10 = 0x2F;
constexpr uint8_t kSynchronizeCache10 = 0x35;
constexpr uint8_t kModeSense10 = 0x5A;
constexpr uint8_t kRead16 = 0x88;
constexpr uint8_t kWrite16 = 0x8A;
constexpr uint8_t kSynchronizeCache16 = 0x91;
constexpr uint8_t kServiceActionIn16 = 0x9E;
constexpr uint8_t kReadCapacity16 = 0x10;   // its service action
constexpr uint8_t kReportLuns = 0xA0;

constexpr uint8_t kCachingPage = 0x08;
constexpr uint8_t kAllPages = 0x3F;

void putBe(std::vector<uint8_t>& out, size_t at, uint64_t value, int bytes)
{
    // Big-endian: value 0x1234 with bytes 2 gives 0x12 then 0x34.
    for (int i = 0; i < bytes; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// The caching page: write cache and read cache on, as a bridge with a
// write-back NVMe drive behind it reports.
std::vector<uint8_t> cachingPage()
{
    std::vector<uint8_t> page(20, 0);
    page[0] = kCachingPage;
    page[1] = 18;
    page[2] = 0x04;   // WCE
    return page;
}

void modeSense(ScsiCommand& command, bool ten)
{
    CdbReader cdb(command);
    // Byte 2 holds the page code in its low six bits and the page control in its top two; byte 3
    // is the subpage and must be 0.
    const uint8_t page = cdb[2] & 0x3F;
    const uint8_t control = cdb[2] >> 6;   // 1: changeable values
    if ((page != kCachingPage && page != kAllPages) || cdb[3] != 0) {
        endWithCheckCondition(command, kInvalidField);
        return;
    }
    std::vector<uint8_t> body = cachingPage();
    // Everything after the page code and page length reads 0.
    if (control == 1)
        std::fill(body.begin() + 2, body.end(), 0);   // nothing can be changed
    const size_t header = ten ? 8 : 4;
    std::vector<uint8_t> data(header, 0);
    data.insert(data.end(), body.begin(), body.end());
    // The length excludes its own field: the 6-byte form is 4 + 20 = 24 bytes with 23 stored, the
    // 10-byte form 28 bytes with 26 stored.
    if (ten)
        putBe(data, 0, data.size() - 2, 2);
    else
        data[0] = static_cast<uint8_t>(data.size() - 1);
    const size_t allocation = ten ? size_t{cdb[7]} << 8 | cdb[8] : cdb[4];
    answerWith(command, data.data(), data.size(), allocation);
}

void readCapacity(ScsiCommand& command, const BlockDisk& disk, bool sixteen)
{
    CdbReader cdb(command);
    // 4096 bytes of 512-byte sectors give 8 sectors, last LBA 7; a disk under one sector reports
    // 0.
    const uint64_t lastLba = disk.bytes / disk.sectorSize - (disk.bytes >= disk.sectorSize ? 1 : 0);
    if (!sixteen) {
        std::vector<uint8_t> data(8, 0);
        // The 10-byte form clamps to 0xFFFFFFFF, which directs the host to the 16-byte form.
        putBe(data, 0, lastLba > 0xFFFFFFFFu ? 0xFFFFFFFFu : lastLba, 4);
        putBe(data, 4, disk.sectorSize, 4);
        answerWith(command, data);
        return;
    }
    std::vector<uint8_t> data(32, 0);
    putBe(data, 0, lastLba, 8);
    putBe(data, 8, disk.sectorSize, 4);
    answerWith(command, data, cdb.be32(10));
}

void requestSense(ScsiCommand& command, const BlockDisk& disk)
{
    std::vector<uint8_t> data(18, 0);
    // Fixed format, current error; additional length 10 makes 18 bytes in all.
    data[0] = 0x70;
    data[2] = disk.lastSense.key;
    data[7] = 10;
    data[12] = disk.lastSense.asc;
    data[13] = disk.lastSense.ascq;
    answerWith(command, data, CdbReader(command)[4]);
}

void reportLuns(ScsiCommand& command)
{
    std::vector<uint8_t> data(16, 0);
    data[3] = 8;   // one LUN, 0
    answerWith(command, data, CdbReader(command).be32(6));
}

}  // namespace

bool decodeBlockTransfer(const ScsiCommand& command, BlockTransfer& transfer)
{
    CdbReader cdb(command);
    switch (cdb[0]) {
    case kRead6:
    case kWrite6:
        if (cdb.length() < 6)
            return false;
        transfer.write = cdb[0] == kWrite6;
        // A 21-bit LBA: bytes 0x01, 0x02, 0x03 give 0x010203.
        transfer.lba = uint64_t{cdb[1] & 0x1Fu} << 16 | uint64_t{cdb[2]} << 8 | cdb[3];
        transfer.blocks = cdb[4] == 0 ? 256 : cdb[4];   // 0 means 256 blocks here
        return true;
    case kRead10:
    case kWrite10:
        if (cdb.length() < 10)
            return false;
        transfer.write = cdb[0] == kWrite10;
        transfer.lba = cdb.be32(2);
        // A count of 0 stays 0 here, unlike the 6-byte form.
        transfer.blocks = uint32_t{cdb[7]} << 8 | cdb[8];
        return true;
    case kRead16:
    case kWrite16:
        if (cdb.length() < 16)
            return false;
        transfer.write = cdb[0] == kWrite16;
        transfer.lba = uint64_t{cdb.be32(2)} << 32 | cdb.be32(6);
        transfer.blocks = cdb.be32(10);
        return true;
    default: return false;
    }
}

bool isBlockCommand(const ScsiCommand& command)
{
    CdbReader cdb(command);
    switch (cdb[0]) {
    case kTestUnitReady:
    case kRequestSense:
    case kModeSense6:
    case kStartStopUnit:
    case kPreventAllow:
    case kReadCapacity10:
    case kVerify10:
    case kSynchronizeCache10:
    case kModeSense10:
    case kSynchronizeCache16:
    case kReportLuns: return true;
    // Only the READ CAPACITY(16) service action, in byte 1's low five bits, counts.
    case kServiceActionIn16: return (cdb[1] & 0x1F) == kReadCapacity16;
    default: return false;
    }
}

void answerBlockCommand(ScsiCommand& command, const BlockDisk& disk)
{
    CdbReader cdb(command);
    switch (cdb[0]) {
    case kRequestSense: requestSense(command, disk); return;
    case kModeSense6: modeSense(command, false); return;
    case kModeSense10: modeSense(command, true); return;
    case kReadCapacity10: readCapacity(command, disk, false); return;
    case kServiceActionIn16: readCapacity(command, disk, true); return;
    case kReportLuns: reportLuns(command); return;
    default: endGood(command, 0); return;   // nothing to move: the drive is ready, synced, started
    }
}

}  // namespace krv::bench
