/*
 * Runs one port's event loop on its own thread. The loop polls an eventfd for wake-ups, the
 * listening socket for a new peer and the RedirDevice's connection, and hands each event to
 * redir_. Other threads reach it only through posted_ and fresh_ under mutex_, through stop_, and
 * through a write to the eventfd. Commands run on the loop thread, with stop_ passed to the
 * Executor so a held command can be cut short.
 */
#include "tools/krvbench/serve/PortLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace krv::serve {

PortLoop::PortLoop(int listenFd, Executor execute)
    : listenFd_(listenFd),
      wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      redir_([this, execute = std::move(execute)](uint64_t generation, ScsiCommand& command) {
          // The lambda gives every command the loop's stop_, so a wait inside the Executor ends on
          // requestStop().
          return execute(generation, command, stop_);
      })
{
}

PortLoop::~PortLoop()
{
    // The thread must have ended before wakeFd_ is closed, because it polls that descriptor.
    requestStop();
    join();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void PortLoop::start()
{
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
}

void PortLoop::post(std::optional<Presence> presence)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A later post() replaces one not yet taken, and fresh_ marks it as unseen by the thread.
        posted_ = std::move(presence);
        fresh_ = true;
    }
    wake();
}

void PortLoop::requestStop()
{
    stop_.requestStop();
    wake();
}

void PortLoop::join()
{
    if (thread_.joinable())
        thread_.join();
}

namespace {
// How often a device whose leaving is held looks again whether it may go.
constexpr int kLeaveRecheckMs = 50;
}  // namespace

void PortLoop::wake()
{
    const uint64_t one = 1;
    // A full counter still wakes the thread: nothing is lost when this fails.
    (void)!::write(wakeFd_, &one, sizeof one);
}

void PortLoop::run()
{
    std::optional<Presence> presence;
    while (!stop_.stopRequested()) {
        // The connection's fd is fetched each pass because attach and close change it. With fd -1
        // the entry has no events and poll() ignores a negative descriptor.
        const int fd = redir_.fd();
        pollfd fds[3] = {{wakeFd_, POLLIN, 0},
                         {listenFd_, POLLIN, 0},
                         {fd, static_cast<short>(fd >= 0 ? POLLIN | (redir_.wantsWrite() ? POLLOUT : 0) : 0), 0}};
        const bool held = redir_.leaveHeld();
        // While a leave is held, poll() returns every 50 ms so update() can recheck the hold
        // limit. Otherwise it blocks until an event arrives.
        const int ready = ::poll(fds, 3, held ? kLeaveRecheckMs : -1);
        if (ready < 0 && errno != EINTR)
            break;
        // A timeout while a leave is held reruns update() with the last presence.
        if (ready == 0 && held)
            redir_.update(presence);
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            (void)!::read(wakeFd_, &count, sizeof count);
            std::unique_lock<std::mutex> guard(mutex_);
            if (fresh_) {
                presence = posted_;
                fresh_ = false;
                // The lock is released before update(), so post() never waits on the device's
                // work.
                guard.unlock();
                redir_.update(presence);
            }
        }
        if (stop_.stopRequested())
            break;
        // If update() closed or replaced the connection, the revents belong to the old fd and are
        // skipped.
        if (fd >= 0 && fd == redir_.fd()) {
            // Hang-up and error go through readable(), whose failed read sets eof_ so alive()
            // closes the connection.
            if (fds[2].revents & (POLLIN | POLLHUP | POLLERR))
                redir_.readable();
            else if (fds[2].revents & POLLOUT)
                redir_.writable();
        }
        if (fds[1].revents & POLLIN) {
            const int accepted = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (accepted >= 0) {
                // attach() closes the old connection first, and update() then shows the current
                // presence once the new peer's hello arrives.
                redir_.attach(accepted);   // a peer that reconnects replaces the old connection
                redir_.update(presence);
            }
        }
    }
    // detach() tells a connected peer that the device left before closing.
    redir_.detach();
}

}  // namespace krv::serve
