#pragma once
// Runs one of the machine's own programs (mkntfs, tune.exfat ...) for the
// host's console programs: the program is looked up in the system's own
// folders only (/usr/sbin, /usr/bin, /sbin, /bin, never the caller's PATH)
// and runs with an environment of its own (that PATH and LC_ALL=C.UTF-8, nothing
// of the caller's); it reads `input` on its standard input and its standard
// output and error are collected apart (the result shows the output first,
// then the errors). A program still running at its time-out or at the stop
// request is asked to end (SIGTERM to its process group), then killed after
// a grace period; it is always waited for, so none is left behind.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ConsolePrograms.h"

namespace krv {

class StopSource;

// The grace between SIGTERM and SIGKILL.
constexpr uint64_t kHostProgramGraceMs = 2'000;

// started false (last error 2 when there is no such program) when it could
// not be started; finished false when it was ended at the time-out or the
// stop request. A program ended by a signal of its own finishes with exit
// code 128 + the signal.
ConsoleResult runHostProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::string& input, uint64_t timeoutMs, const StopSource* stop);

}  // namespace krv
