#pragma once
// The bound of a test's own wait for something that must come (a run or a
// scan to end, a program to exit, a thread to reach a point). It only turns
// a hang into a failure with the test's message; it is never a speed check.
// So it stays far above what any such wait takes on a slow machine: the
// sanitizer build on 2 cores with another build beside the tests, where the
// slowest whole test took about a minute. It stays below the per-test
// time-out of tests/CMakeLists.txt, so that a hang still ends with the
// test's own message, not with the test killed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace krv::test {

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer runs the threaded code several times slower again.
inline constexpr std::chrono::seconds kHangGuard{1800};
#else
inline constexpr std::chrono::seconds kHangGuard{600};
#endif
// The same, for the waits that take milliseconds.
inline constexpr uint32_t kHangGuardMs = static_cast<uint32_t>(kHangGuard.count() * 1000);

// Looks at `done` every `period` until it holds, at most kHangGuard; whether
// it held.
inline bool pollUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds period = std::chrono::milliseconds(10))
{
    const auto giveUp = std::chrono::steady_clock::now() + kHangGuard;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(period);
    }
    return true;
}

}  // namespace krv::test
