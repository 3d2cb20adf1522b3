#pragma once
// The machine state the host backend shares between programs: the
// one-instance claim. A claim is an flock on NAME.lock in the tool's own
// folder under the machine's /run (/run/krv), held for this object's life
// and gone with the process that holds it, also when it crashes.
// No power schemes (as NoSystemInfo).
//
// Only root makes files in /run, so a user who may not run the tool can
// neither plant the lock nor open it to hold it: root's programs make the
// folder 0755 and the file 0660. The station's package makes both at boot
// for its group (the folder setgid, so a file root makes is the group's),
// and an operator of the group opens the file to claim it. What is not the
// tool's own is refused with its reason: a folder or file of another user,
// a folder anyone may write, a link, anything but a plain file of one name.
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

    // False with last error 183 when another holder has it; 5, with the
    // reason in claimRefusal(), when the folder or the file is not the
    // tool's own or this user may not open it; else the system's error.
    bool claimProgramInstance(const std::string& name) override;
    std::string claimRefusal() const override;

private:
    std::string run_;
    mutable std::mutex mutex_;
    std::map<std::string, int> claims_;  // name -> locked descriptor
    std::string refusal_;
};

}  // namespace krv::host
