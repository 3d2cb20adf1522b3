#pragma once
// The console programs on a Linux host, carried out with the machine's own
// means: diskpart scripts through libfdisk (HostDiskPart), format and label
// through mkntfs / mkfs.exfat and the label tools (HostFormat), PnPUtil's
// device list from the PCI functions in sysfs. powercfg has nothing to
// stand for here: it does not start (last error 2), which the system logs
// and carries on from. Any other program is not found either.
#include <memory>
#include <string>

#include "platform/ConsolePrograms.h"
#include "platform/host/HostVolumeMounts.h"
#include "platform/host/HostVolumeTable.h"
#include "platform/host/HostWriteGuard.h"

namespace krv {

class HostConsolePrograms : public ConsolePrograms {
public:
    // `sys`: the sysfs root PnPUtil lists PCI functions from.
    HostConsolePrograms(std::shared_ptr<HostVolumeTable> table, std::shared_ptr<const HostWriteGuard> guard,
                        std::shared_ptr<HostVolumeMounts> mounts, std::string sys)
        : table_(std::move(table)), guard_(std::move(guard)), mounts_(std::move(mounts)), sys_(std::move(sys))
    {
    }

    ConsoleResult run(const ConsoleCommand& command, const StopSource* stop = nullptr) override;

private:
    ConsoleResult pnputil(const std::vector<std::string>& args);

    std::shared_ptr<HostVolumeTable> table_;
    std::shared_ptr<const HostWriteGuard> guard_;
    std::shared_ptr<HostVolumeMounts> mounts_;
    std::string sys_;
};

}  // namespace krv
