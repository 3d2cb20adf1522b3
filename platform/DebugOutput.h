#pragma once
// The sink of the debug log (OutputDebugStringA on the original platform).
// Each call carries one whole line; implementations must emit it at once.
#include <string_view>

#include "platform/LogPriority.h"

namespace krv {

class DebugOutput {
public:
    virtual ~DebugOutput() = default;
    // `priority` is the line's weight in the system journal.
    virtual void write(std::string_view text, LogPriority priority) = 0;
    // A line of no level: a raw dump or an engineering tool's line.
    void write(std::string_view text) { write(text, LogPriority::debug); }
    // A line the debug level keeps off the debug output that the system
    // journal takes all the same (an error or a warning of a program started
    // without a level): why a step failed must outlive a program nobody
    // watched. A sink without a journal drops it.
    virtual void writeJournalOnly(std::string_view text, LogPriority priority)
    {
        (void)text;
        (void)priority;
    }
};

}  // namespace krv
