/*
 * Backs the guest test helpers: it decides from the NVMe disk's sysfs serial whether this is the
 * rig's guest, runs krvbench relay commands through a shell pipe and collects their combined
 * output, and polls a condition with a deadline.
 */
#include "GuestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace krv::guest {

namespace {

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

bool inRigGuest()
{
    std::ifstream serial("/sys/block/nvme0n1/device/serial");
    std::string text;
    std::getline(serial, text);
    // A missing serial file leaves the text empty, so the check fails and every guest test skips.
    return trimmed(text) == "RIGSYSTEM0";
}

std::string relay(const std::string& args, int* rc)
{
    const char* krvbench = std::getenv("KRVBENCH");
    const char* bench = std::getenv("BENCH");
    std::string out;
    if (!krvbench || !bench) {
        if (rc)
            *rc = -1;
        return out;
    }
    const std::string verb = args.substr(0, args.find(' '));
    // The rest keeps its leading space, so "unplug 1" runs `$KRVBENCH unplug '$BENCH' 1 2>&1`.
    const std::string rest = args.find(' ') == std::string::npos ? "" : args.substr(args.find(' '));
    const std::string command = std::string(krvbench) + " " + verb + " '" + bench + "'" + rest + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        if (rc)
            *rc = -1;
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (rc)
        *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

bool waitFor(double seconds, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is checked before the deadline, so it runs at least once even with zero
    // seconds.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace krv::guest
