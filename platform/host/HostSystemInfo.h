#pragma once
// The machine state the host backend shares between programs: the
// one-instance claim. A claim is an flock on NAME.lock in the machine's lock
// folder (/run/lock), held for this object's life and gone with the process
// that holds it, also when it crashes. No power schemes (as NoSystemInfo).
//
// The lock folder may be writable by everyone (mode 1777): another user can
// put anything under the lock's name there. The file is opened read-only,
// never through a link, and only a plain file of one name is locked; a
// program running as root so never writes through what someone planted.
#include <map>
#include <mutex>
#include <string>

#include "platform/SystemInfo.h"

namespace krv::host {

class HostSystemInfo : public NoSystemInfo {
public:
    // `run`: the machine's /run (HostRoots::run).
    explicit HostSystemInfo(std::string run);
    ~HostSystemInfo() override;
    HostSystemInfo(const HostSystemInfo&) = delete;
    HostSystemInfo& operator=(const HostSystemInfo&) = delete;

    // False with last error 183 when another holder has it; 5 when what
    // stands under the lock's name is not a plain file of its own (a link,
    // a pipe, a second name of another file); else the system's error.
    bool claimProgramInstance(const std::string& name) override;

private:
    std::string run_;
    std::mutex mutex_;
    std::map<std::string, int> claims_;  // name -> locked descriptor
};

}  // namespace krv::host
