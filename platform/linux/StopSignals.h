#pragma once
// The signals that ask a program to end: SIGTERM (a line script's time-out,
// the machine's shutdown), SIGINT (Ctrl+C) and SIGHUP (its console went).
// They are held back in every thread of the program and taken by one thread
// of their own (a signalfd), which reports each to the program outside any
// signal handler, so the program may do whatever it likes with it.
//
// Held back, a signal never interrupts a thread in the middle of a call: a
// SCSI command cut off in the sg driver is left running unseen (and with
// SA_RESTART would reach the bridge a second time). The programs a process
// starts get a clear mask from their starter (HostProgramRunner).
#include <functional>
#include <thread>

namespace krv {

class StopSignals {
public:
    // Holds the three signals back in the calling thread; the threads it
    // starts afterwards inherit that. Called first in main, before any
    // thread starts. A signal that comes while no StopSignals object takes
    // them waits for one (and goes with the process if none comes).
    static void holdBack();

    // Starts the thread that takes them; `heard` is called on that thread
    // with each signal's number. Holds them back in the calling thread too.
    explicit StopSignals(std::function<void(int)> heard);
    // Stops that thread; the signals stay held back.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void run();

    std::function<void(int)> heard_;
    int signalFd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
};

}  // namespace krv
