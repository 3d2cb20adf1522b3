/*
 * Turns a ScsiCommand into an SG_IO header and the kernel's reply back into the command: buildSgIo
 * fills the header, the SgIoCall runs it, and finishSgIo judges the result. The header points into
 * the command's own CDB, data and sense buffers, so the command must stay alive until finishSgIo
 * returns.
 */
#include "platform/host/HostSgIo.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/LastError.h"

namespace krv::host {

namespace {

// Host byte (DID_*) and driver byte values of the SCSI midlayer.
constexpr uint16_t kDidNoConnect = 0x01;
constexpr uint16_t kDidTimeOut = 0x03;
constexpr uint16_t kDidBadTarget = 0x04;
constexpr uint16_t kDriverTimeout = 0x06;
constexpr uint16_t kDriverSense = 0x08;
// What the system code knows as the transport's time-out.
constexpr uint32_t kSemaphoreTimeout = 121;

bool fail(uint32_t error)
{
    setLastError(error);
    return false;
}

}  // namespace

SgIoCall kernelSgIo()
{
    return [](int fd, sg_io_hdr_t& header) { return ::ioctl(fd, SG_IO, &header) < 0 ? errno : 0; };
}

void buildSgIo(ScsiCommand& command, sg_io_hdr_t& header)
{
    std::memset(&header, 0, sizeof header);
    header.interface_id = 'S';
    // The CDB length sent is held to 6..16 bytes: a length of 0 goes out as 6, and one of 20 goes
    // out as 16.
    header.cmd_len = std::clamp<uint8_t>(command.cdbLength, 6, 16);
    header.cmdp = command.cdb;
    // A missing buffer, a zero length or direction None each send no data phase, whatever the
    // direction says.
    const bool data = command.direction != DataDirection::None && command.data && command.dataLength > 0;
    header.dxfer_direction = !data                                      ? SG_DXFER_NONE
                           : command.direction == DataDirection::In     ? SG_DXFER_FROM_DEV
                                                                        : SG_DXFER_TO_DEV;
    header.dxferp = data ? command.data : nullptr;
    header.dxfer_len = data ? command.dataLength : 0;
    header.sbp = command.sense;
    header.mx_sb_len = sizeof command.sense;
    // Seconds become the kernel's milliseconds in 64 bits, capped at UINT_MAX: 30 s becomes 30000.
    header.timeout = static_cast<unsigned>(std::min<uint64_t>(uint64_t{command.timeoutSeconds} * 1000, UINT_MAX));
}

bool finishSgIo(int error, const sg_io_hdr_t& header, ScsiCommand& command)
{
    command.transferred = 0;
    command.senseLength = 0;
    if (error != 0) {
        setLastErrorFromErrno(error);
        return false;
    }
    if (header.host_status == kDidNoConnect || header.host_status == kDidBadTarget)
        return fail(winerr::kDeviceNotConnected);
    const uint16_t driver = header.driver_status & 0x0F;
    if (header.host_status == kDidTimeOut || driver == kDriverTimeout)
        return fail(kSemaphoreTimeout);
    // A driver status of sense alone still counts as success: the SCSI status and sense go back
    // for the caller to judge.
    if (header.host_status != 0 || (driver != 0 && driver != kDriverSense))
        return fail(winerr::kIoDevice);
    command.scsiStatus = header.status;
    command.senseLength = std::min<uint8_t>(header.sb_len_wr, sizeof command.sense);
    // resid is held to 0..dxfer_len so the count never wraps: 512 bytes asked with 12 left gives
    // 500.
    const int resid = std::clamp<int>(header.resid, 0, static_cast<int>(header.dxfer_len));
    command.transferred = header.dxfer_len - static_cast<uint32_t>(resid);
    return true;
}

}  // namespace krv::host
