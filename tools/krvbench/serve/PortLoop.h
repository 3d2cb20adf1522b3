#pragma once
// One served port on a thread of its own: it accepts the port's socket,
// reads and writes the connection and runs the device's commands, so a
// command the device holds (a time-out, a slow disk, a reset) stalls only
// this port, as one bridge of a real bench stalls only its own link. The
// RedirDevice is touched by this thread alone; where the device is on the
// bus reaches it through post(), and stop() ends the thread, cutting short
// a command the bench still holds, after the peer was told the device left.
#include <mutex>
#include <optional>
#include <thread>

#include "platform/StopSource.h"
#include "tools/krvbench/serve/RedirDevice.h"

namespace krv::serve {

class PortLoop {
public:
    // Runs a command on the appearance `generation` of the device; a wait
    // for the device ends when `stop` is requested.
    using Executor = std::function<bool(uint64_t generation, ScsiCommand& command, const StopSource& stop)>;

    // Takes `listenFd` (a listening, non-blocking socket); the caller still
    // closes it after stop().
    PortLoop(int listenFd, Executor execute);
    ~PortLoop();
    PortLoop(const PortLoop&) = delete;
    PortLoop& operator=(const PortLoop&) = delete;

    void start();
    // Where the device is now; the thread shows it to the peer when it is
    // next free. Only the latest one counts.
    void post(std::optional<Presence> presence);
    // Asks the thread to end (and any command it waits on to give up);
    // join() then waits for it. Two steps, so a server ends all its ports
    // at once.
    void requestStop();
    void join();

private:
    void run();
    void wake();

    int listenFd_;
    int wakeFd_ = -1;
    RedirDevice redir_;
    StopSource stop_;
    std::mutex mutex_;
    std::optional<Presence> posted_;   // guarded by mutex_
    bool fresh_ = false;               // guarded by mutex_: posted_ not taken yet
    std::thread thread_;
};

}  // namespace krv::serve
