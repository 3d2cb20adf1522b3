#pragma once
// The one place a command record becomes an SG_IO request and the kernel's
// answer becomes the record's result: every SCSI command the host backend
// sends, its own INQUIRY of a disk's chip included, goes through here.
#include <scsi/sg.h>

#include <functional>

#include "platform/ScsiPassThrough.h"

namespace krv::host {

// The one call into the kernel: 0, or the errno of a failed ioctl. Tests
// put a fake in its place.
using SgIoCall = std::function<int(int fd, sg_io_hdr_t& header)>;
SgIoCall kernelSgIo();

// The request for one command, with the command's own time-out: how long a
// command may take is its sender's choice (the device layer's, per
// command), never this layer's.
void buildSgIo(ScsiCommand& command, sg_io_hdr_t& header);

// Judges the answer: true with the SCSI status, sense and bytes moved filled
// in, or false with the last error (the ioctl's errno through the errno
// table; the target gone 1167; a time-out 121; another transport fault 1117).
// A transport failure ends the command as soon as the kernel reports it, by
// what it is, not by the time-out.
bool finishSgIo(int error, const sg_io_hdr_t& header, ScsiCommand& command);

}  // namespace krv::host
