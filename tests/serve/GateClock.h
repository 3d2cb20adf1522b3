#pragma once
// A virtual clock with a gate: while it is closed, a sleep of a second or
// more (a slow device's command, a time-out) waits at it until the test
// opens it or the sleeper's stop is requested, so a test holds a served
// port inside a command for as long as it likes and knows when it is held.
#include <condition_variable>
#include <mutex>

#include "platform/VirtualClock.h"

namespace krv::test {

class GateClock : public VirtualClock {
public:
    static constexpr uint64_t kHeldFromMs = 1000;

    bool sleepMs(uint64_t ms, const StopSource* stop = nullptr) override;
    void close();
    void open();
    // Waits until `count` sleepers wait at the gate (false after a long while).
    bool waitHeld(int count);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    int held_ = 0;
};

}  // namespace krv::test
