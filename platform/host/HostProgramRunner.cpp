#include "platform/host/HostProgramRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/LastError.h"
#include "platform/StopSource.h"

namespace krv {

namespace {

using Clock = std::chrono::steady_clock;

// The system's own program folders. The programs run as root on a drive: one
// found through the caller's PATH (a folder the user may write to, kept by
// sudo -E or a launcher) would run in their place.
constexpr const char* kProgramFolders[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
// All a program is given of an environment: the same folders for whatever
// it starts in turn (the FUSE programs start fusermount when they cannot
// mount themselves), and messages and number formats it prints unlocalised.
// The C locale's UTF-8 form, not plain C: the label and mount programs
// convert names and labels through the locale, and in plain C they refuse
// every letter beyond ASCII ("invalid character sequence").
// Nothing of the caller's (LD_PRELOAD, a locale, TMPDIR ...) reaches it.
constexpr const char* kProgramEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C.UTF-8", nullptr};

// The program's path in the first system folder that has it as a regular
// file this process may run; empty when none does. A name with a slash in it
// is not looked up.
std::string programPath(const std::string& name)
{
    if (name.empty() || name.find('/') != std::string::npos)
        return {};
    for (const char* folder : kProgramFolders) {
        const std::string path = std::string(folder) + "/" + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

struct Pipe {
    int read = -1, write = -1;
    bool open() 
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    static void close(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    ~Pipe()
    {
        close(read);
        close(write);
    }
};

// Waits for the child; true when it has ended (status filled in).
bool reaped(pid_t pid, int& status, bool block)
{
    for (;;) {
        pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// Writes to the program's input. A program that ended without reading it
// closes the pipe: the write fails with EPIPE, and the SIGPIPE that comes
// with it, which would end this whole process, is kept blocked on this
// thread and taken off again.
ssize_t writeInput(int fd, const char* data, size_t length)
{
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    ssize_t w = ::write(fd, data, length);
    if (w < 0 && errno == EPIPE) {
        const timespec none{};
        while (::sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
        errno = EPIPE;
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return w;
}

}  // namespace

ConsoleResult runHostProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::string& input, uint64_t timeoutMs, const StopSource* stop)
{
    ConsoleResult result;
    const std::string path = programPath(program);
    if (path.empty()) {
        setLastError(winerr::kFileNotFound);
        return result;
    }
    Pipe in, out, err;
    if (!in.open() || !out.open() || !err.open()) {
        setLastError(winErrorFromErrno(errno));
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so an end reaches whatever it started too; the
    // caller's blocked signals are not passed on.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(),
                                const_cast<char* const*>(kProgramEnvironment));
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        setLastError(spawned == ENOENT ? winerr::kFileNotFound : winErrorFromErrno(spawned));
        return result;
    }
    result.started = true;
    Pipe::close(in.read);
    Pipe::close(out.write);
    Pipe::close(err.write);
    if (input.empty())
        Pipe::close(in.write);
    else
        ::fcntl(in.write, F_SETFL, O_NONBLOCK);

    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs ? timeoutMs : kConsoleDefaultTimeoutMs);
    std::string stdoutText, stderrText;
    size_t written = 0;
    int status = 0;
    bool ended = false;
    while (out.read >= 0 || err.read >= 0) {
        if (Clock::now() >= deadline || (stop && stop->stopRequested()))
            break;
        pollfd fds[3];
        nfds_t n = 0;
        for (int fd : {out.read, err.read})
            if (fd >= 0)
                fds[n++] = {fd, POLLIN, 0};
        if (in.write >= 0)
            fds[n++] = {in.write, POLLOUT, 0};
        // Short waits, so a stop request is seen soon.
        if (::poll(fds, n, 50) < 0 && errno != EINTR)
            break;
        for (nfds_t i = 0; i < n; ++i) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == in.write) {
                ssize_t w = writeInput(in.write, input.data() + written, input.size() - written);
                if (w > 0)
                    written += static_cast<size_t>(w);
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                    Pipe::close(in.write);
                continue;
            }
            char chunk[4096];
            ssize_t r = ::read(fds[i].fd, chunk, sizeof chunk);
            if (r > 0) {
                (fds[i].fd == out.read ? stdoutText : stderrText).append(chunk, static_cast<size_t>(r));
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                Pipe::close(fds[i].fd == out.read ? out.read : err.read);
            }
        }
    }
    Pipe::close(in.write);
    // Both outputs closed: the program is ending; wait for it within the time.
    while (!ended && out.read < 0 && err.read < 0) {
        if ((ended = reaped(pid, status, false)))
            break;
        if (Clock::now() >= deadline || (stop && stop->stopRequested()))
            break;
        ::usleep(10'000);
    }
    if (!ended) {
        ::kill(-pid, SIGTERM);
        const auto grace = Clock::now() + std::chrono::milliseconds(kHostProgramGraceMs);
        while (!(ended = reaped(pid, status, false)) && Clock::now() < grace)
            ::usleep(10'000);
        if (!ended) {
            ::kill(-pid, SIGKILL);
            reaped(pid, status, true);
        }
        result.output = stdoutText + stderrText;
        return result;
    }
    result.finished = true;
    result.exitCode = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status))
                                        : 128u + static_cast<uint32_t>(WTERMSIG(status));
    result.output = stdoutText + stderrText;
    return result;
}

}  // namespace krv
