#pragma once
// What the guest tests share: whether this process runs in the kernel
// rig's guest, the krvbench relay, and bounded waits.
//
// These tests reach the machine's real devices, so they run only where the
// rig made the machine: an NVMe disk with the rig's serial is the sign.
// Anywhere else every test skips.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace krv::guest {

bool inRigGuest();

// Runs `$KRVBENCH ARGS` (the relay to the host's krvbench) on `$BENCH`,
// e.g. relay("unplug 1"); returns its output, and its exit code in `rc`.
std::string relay(const std::string& args, int* rc = nullptr);

// Polls `done` every 100 ms until it holds or `seconds` pass.
bool waitFor(double seconds, const std::function<bool()>& done);

}  // namespace krv::guest

#define KRV_GUEST_ONLY()                                                         \
    do {                                                                         \
        if (!::krv::guest::inRigGuest())                                         \
            GTEST_SKIP() << "not in the kernel rig's guest (tests/kernel)";      \
    } while (0)
