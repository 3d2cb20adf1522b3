#pragma once
// How much a line of the trace matters, as the system journal files it: a
// site that keeps or forwards only errors and warnings still gets why a step
// failed.
namespace krv {

enum class LogPriority {
    error,    // a step or a command failed
    warning,  // something went wrong that the run got past
    info,     // the run's progress
    debug,    // raw dumps and the engineering tools' lines
};

}  // namespace krv
