#pragma once
// The machine state the host backend shares between programs: the
// one-instance claim. A claim is an flock on NAME.lock in the tool's own
// folder under the machine's /run (/run/krv), held for this object's life
// and gone with the process that holds it, also when it crashes. No power
// schemes (as NoSystemInfo).
//
// Only root makes anything in /run, so no other user can put a folder or a
// file under the lock's name first; the file is made readable and writable
// by its owner alone, so no user who may not run the tool can open it and
// hold a lock on it to keep both programs from starting. It is opened
// read-write, never through a link, and only a plain file of one name owned
// by root (or by the program's own user) is locked; anything else is
// refused with its reason on the debug output.
//
// The claim keeps a second program of the same mount namespace from
// starting; programs of other namespaces (a container with its own /run)
// meet at the bridges themselves, which a run holds while it changes them.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/SystemInfo.h"

namespace krv::host {

class HostSystemInfo : public NoSystemInfo {
public:
    // `run`: the machine's /run (HostRoots::run); `note`: where a refusal's
    // reason goes (the debug output).
    explicit HostSystemInfo(std::string run, std::function<void(const std::string&)> note = {});
    ~HostSystemInfo() override;
    HostSystemInfo(const HostSystemInfo&) = delete;
    HostSystemInfo& operator=(const HostSystemInfo&) = delete;

    // False with last error 183 when another holder has it; 5 when the
    // folder or what stands under the lock's name is not root's own (a
    // link, a pipe, a second name of another file, another user's) or the
    // program may not open it; else the system's error.
    bool claimProgramInstance(const std::string& name) override;

private:
    bool refuse(uint32_t error, const std::string& why);

    std::string run_;
    std::function<void(const std::string&)> note_;
    std::mutex mutex_;
    std::map<std::string, int> claims_;  // name -> locked descriptor
};

}  // namespace krv::host
