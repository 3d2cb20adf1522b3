#pragma once
// diskpart on the bench: "diskpart /s SCRIPT" carries out on the bench's
// disks what a script the platform layer read and checked (DiskPartScript)
// asks. The bench answers the check's questions from its disks: a disk that
// does not exist, or that this process holds no live claim on
// (BlockDevices::claimDisk; so never the system disk, nor one another
// program uses) is refused at `select disk`; the system disk and one that
// another program took up after the claim are refused before each change.
// Then it writes the plan: the first and last MiB of a cleaned disk
// cleared, the new table, each new partition's first MiB cleared, the
// table read again and the letters given. The claim is looked at again
// right before the write.
#include <string>
#include <vector>

#include "platform/ConsolePrograms.h"

namespace krv::bench {

class BenchDevices;

ConsoleResult runBenchDiskPart(BenchDevices& devices, const std::vector<std::string>& args);

}  // namespace krv::bench
