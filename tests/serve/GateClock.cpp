/*
 * Holds any sleep of at least kHeldFromMs while the gate is closed, counting it in held_ so a test
 * can wait for it with waitHeld, then passes the sleep on to VirtualClock. Calling open wakes
 * every held sleeper, and a stop request frees one within about 5 ms.
 */
#include "tests/serve/GateClock.h"

#include <chrono>

#include "platform/StopSource.h"
#include "tests/support/HangGuard.h"

namespace krv::test {

bool GateClock::sleepMs(uint64_t ms, const StopSource* stop)
{
    if (ms >= kHeldFromMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (closed_) {
            ++held_;
            changed_.notify_all();
            // The stop request has no way to wake this wait: look at it often.
            while (closed_ && !(stop && stop->stopRequested()))
                changed_.wait_for(lock, std::chrono::milliseconds(5));
            --held_;
        }
    }
    return VirtualClock::sleepMs(ms, stop);
}

void GateClock::close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
}

void GateClock::open()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = false;
    changed_.notify_all();
}

bool GateClock::waitHeld(int count)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns false if the count is not reached within kHangGuard, so a test fails instead of
    // hanging.
    return changed_.wait_for(lock, kHangGuard, [&] { return held_ >= count; });
}

}  // namespace krv::test
