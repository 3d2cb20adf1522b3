#pragma once
// The sink of the debug log (OutputDebugStringA on the original platform).
// Each call carries one whole line; implementations must emit it at once.
#include <string_view>

namespace krv {

class DebugOutput {
public:
    virtual ~DebugOutput() = default;
    virtual void write(std::string_view text) = 0;
    // A line the debug level keeps off the debug output that the system
    // journal takes all the same (an error or a warning of a program started
    // without a level): why a step failed must outlive a program nobody
    // watched. A sink without a journal drops it.
    virtual void writeJournalOnly(std::string_view text) { (void)text; }
};

}  // namespace krv
