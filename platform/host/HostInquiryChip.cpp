/*
 * Reads a disk's INQUIRY bytes and turns bytes 37 and 36 into the chip text. It uses the copy
 * sysfs keeps, or a 38-byte INQUIRY when that copy is shorter. BridgeChips holds the texts that
 * the result is compared against.
 */
#include "platform/host/HostInquiryChip.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/LastError.h"
#include "platform/host/Sysfs.h"

namespace krv::host {

namespace {

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kChipInquiryLength = 38;
constexpr uint32_t kInquirySeconds = 5;

}  // namespace

std::string readInquiryChip(const DiskEntry& disk, const SgIoCall& call)
{
    // A missing or unreadable sysfs file counts as empty data, so the code sends the command.
    std::vector<uint8_t> data = sysfs::readBinary(disk.sysPath + "/device/inquiry").value_or(std::vector<uint8_t>{});
    // The block node answers SG_IO too where the sg driver is not loaded.
    const std::string& node = disk.sgNode.empty() ? disk.devNode : disk.sgNode;
    if (data.size() < kChipInquiryLength && !node.empty()) {
        int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            // SG_IO failures may set the last error. It is restored below, so a failed probe
            // leaves the caller's error alone.
            const uint32_t lastErrorBefore = lastError();
            uint8_t answer[kChipInquiryLength] = {};
            ScsiCommand inquiry;
            inquiry.cdb[0] = kInquiry;
            // The allocation-length byte asks for exactly the 38 bytes that are needed.
            inquiry.cdb[4] = kChipInquiryLength;
            inquiry.cdbLength = 6;
            inquiry.direction = DataDirection::In;
            inquiry.data = answer;
            inquiry.dataLength = sizeof answer;
            inquiry.timeoutSeconds = kInquirySeconds;
            sg_io_hdr_t header;
            buildSgIo(inquiry, header);
            const int error = call(fd, header);
            // The answer counts only with good status and all 38 bytes. Otherwise the data stays
            // as the short sysfs copy, and the code returns empty.
            if (finishSgIo(error, header, inquiry) && inquiry.scsiStatus == 0 &&
                inquiry.transferred >= kChipInquiryLength)
                data.assign(answer, answer + sizeof answer);
            setLastError(lastErrorBefore);
            ::close(fd);
        }
    }
    if (data.size() < kChipInquiryLength)
        return {};
    char text[8];
    // Byte 37 comes first: byte 36 = 0x74 and byte 37 = 0x85 give "8574". The 8-byte buffer holds
    // the four digits and the NUL.
    std::snprintf(text, sizeof text, "%02X%02X", data[37], data[36]);
    return text;
}

bool BridgeChips::contains(const std::string& chip) const
{
    return !chip.empty() && std::find(chips_.begin(), chips_.end(), chip) != chips_.end();
}

}  // namespace krv::host
