#pragma once
// A debug-output sink that keeps every line, for tests that check what the
// system traced.
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/DebugOutput.h"

namespace krv {

class CaptureDebugOutput : public DebugOutput {
public:
    using DebugOutput::write;
    void write(std::string_view text, LogPriority priority) override;
    void writeJournalOnly(std::string_view text, LogPriority priority) override;
    // What the debug output showed.
    std::vector<std::string> lines() const;
    // What a system journal behind the output would hold: every line shown
    // and every line the level kept off the output, in their order.
    std::vector<std::string> journalLines() const;
    // The priority each of journalLines() was sent with.
    std::vector<LogPriority> journalPriorities() const;
    std::string joined() const;
    void clear();
    bool contains(std::string_view needle) const;
    // The next line holding `needle` is kept, then its write throws
    // std::runtime_error: a sink that fails under the code that writes to it.
    void failOnce(std::string needle);
    // The next line holding `needle` is kept, then `action` runs on the
    // thread that writes it, before the write returns: a test's hand at an
    // exact point of another thread's work.
    void onceOn(std::string needle, std::function<void()> action);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> journal_;
    std::vector<LogPriority> priorities_;
    std::string failOn_;
    std::string actOn_;
    std::function<void()> action_;
};

}  // namespace krv
