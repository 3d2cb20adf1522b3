#include "platform/host/HostInquiryChip.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/host/Sysfs.h"

namespace krv::host {

std::string readInquiryChip(const DiskEntry& disk)
{
    std::vector<uint8_t> data = sysfs::readBinary(disk.sysPath + "/device/inquiry").value_or(std::vector<uint8_t>{});
    // The block node answers SG_IO too where the sg driver is not loaded.
    const std::string& node = disk.sgNode.empty() ? disk.devNode : disk.sgNode;
    if (data.size() < 38 && !node.empty()) {
        int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            uint8_t cdb[6] = {0x12, 0, 0, 0, 38, 0};
            uint8_t answer[38] = {};
            uint8_t sense[32] = {};
            sg_io_hdr_t h{};
            h.interface_id = 'S';
            h.dxfer_direction = SG_DXFER_FROM_DEV;
            h.cmd_len = sizeof cdb;
            h.cmdp = cdb;
            h.dxfer_len = sizeof answer;
            h.dxferp = answer;
            h.mx_sb_len = sizeof sense;
            h.sbp = sense;
            h.timeout = 5000;
            if (::ioctl(fd, SG_IO, &h) == 0 && h.status == 0 && h.host_status == 0 && h.driver_status == 0 &&
                sizeof answer - static_cast<size_t>(h.resid) >= 38)
                data.assign(answer, answer + sizeof answer);
            ::close(fd);
        }
    }
    if (data.size() < 38)
        return {};
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X", data[37], data[36]);
    return text;
}

bool bridgeChip(const std::string& chip)
{
    return chip == "8574" || chip == "8576" || chip == "7520" || chip == "6390";
}

}  // namespace krv::host
