/*
 * Forks a child that joins the given mount namespace with setns and copies its own
 * /proc/self/mountinfo into a pipe. The parent gathers the text and keeps it only when the child
 * exits with status 0.
 */
#include "platform/host/HostNamespaceMounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace krv::host {

namespace {

// The child's whole work, in calls a child of a threaded process may make:
// enter the namespace, copy its mountinfo to the pipe.
[[noreturn]] void copyInside(int nsFd, int out)
{
    if (::setns(nsFd, CLONE_NEWNS) != 0)
        ::_exit(1);
    const int in = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (in < 0)
        ::_exit(1);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            ::_exit(0);
        if (n < 0 && errno == EINTR)
            continue;
        // Writes until the whole chunk is in the pipe; a failed or zero-length write ends the
        // child with status 1.
        for (ssize_t done = 0; n > 0 && done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w <= 0)
                ::_exit(1);
            done += w;
        }
        if (n < 0)
            ::_exit(1);
    }
}

}  // namespace

std::optional<std::string> mountInfoOfNamespace(const std::string& nsFile)
{
    const int nsFd = ::open(nsFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFd < 0)
        return std::nullopt;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ::close(nsFd);
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        copyInside(nsFd, pipeFds[1]);
    }
    ::close(nsFd);
    ::close(pipeFds[1]);
    // The parent's write end is already closed, so this read sees end of file once the child
    // exits; if fork failed there is no writer and the read ends at once.
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    if (child < 0)
        return std::nullopt;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal or exiting non-zero yields none, however much text arrived.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

}  // namespace krv::host
