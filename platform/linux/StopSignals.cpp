/*
 * Turns SIGTERM, SIGINT and SIGHUP into calls of a callback on a thread of its own. The
 * constructor blocks these signals and reads them through a signalfd. The thread polls that
 * descriptor beside an eventfd, which the destructor writes to end the loop before it joins the
 * thread.
 */
#include "platform/linux/StopSignals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace krv {

namespace {

sigset_t stopSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void StopSignals::holdBack()
{
    const sigset_t set = stopSignalSet();
    // Blocked signals stay pending for the signalfd instead of taking their default action, and
    // threads created later inherit this mask.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals(std::function<void(int)> heard) : heard_(std::move(heard))
{
    holdBack();
    const sigset_t set = stopSignalSet();
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // When either descriptor is missing no thread runs, and the signals stay blocked and unheard.
    if (signalFd_ >= 0 && wakeFd_ >= 0)
        thread_ = std::thread([this] { run(); });
}

StopSignals::~StopSignals()
{
    if (thread_.joinable()) {
        const uint64_t one = 1;
        // One write to the eventfd wakes the poll. The thread is joined before the descriptors it
        // polls are closed.
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (signalFd_ >= 0)
        ::close(signalFd_);
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void StopSignals::run()
{
    for (;;) {
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // A poll cut short by a signal is retried, and any other failure ends the thread.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A wake-up ends the loop even when signals are still pending.
        if (fds[1].revents != 0)
            return;
        signalfd_siginfo info {};
        // The non-blocking descriptor is drained until no whole record is left, giving one
        // callback per record read.
        while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            heard_(static_cast<int>(info.ssi_signo));
    }
}

}  // namespace krv
