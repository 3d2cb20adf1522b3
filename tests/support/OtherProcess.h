#pragma once
// Another process, made by fork, that does one thing to the machine (opens
// a disk exclusively, takes its lock, mounts it in a mount namespace of its
// own) and keeps it until the object goes, when it is killed and reaped:
// what "another program uses the disk" means to the kernel.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace krv::test {

class OtherProcess {
public:
    // `hold` runs in the child and says whether it did what it should.
    explicit OtherProcess(const std::function<bool()>& hold)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const char answer = hold() ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char answer = 'n';
        held_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~OtherProcess()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    // True once the child has done it.
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

}  // namespace krv::test
