// Twenty runs (or a hundred) in one window on a 16-drive bench, as a line works a shift:
// the automatic start after each scan, and one drive swapped (unplugged and
// plugged in again) between runs, its notices bringing the scan that starts
// the next run. Each swap must start exactly one run: the pass and total
// counts rise by the sixteen drives from one sample to the next, or the
// program fails. After each run it prints the process's threads
// (/proc/self/task), open descriptors (/proc/self/fd) and resident memory,
// and at the end the growth from the first run to the last. What a run
// leaves behind (a thread, a descriptor, a buffer) shows as growth.
//
// The bench runs in this process; it keeps every drive's command log in the
// drive's log file, not in memory, so the resident memory and the heap in
// use (mallinfo2) are the tool's own and its bench's bounded share; the log
// files' size is printed beside them. At the end the growth over the last
// half of the runs shows whether the memory levels off. Each sample is taken
// at a quiet point: the run token given back, the supervisor ended, no scan
// under way and the window's other threads (removal, scans) ended, so the
// thread list holds only the threads that stay (their names are printed
// when the count changes). The harness's in-memory copy of the debug trace
// is cleared before each sample.
//
//   run_soak_20 [--runs N]
//
// Built with the tests (it drives the window the way the window tests do);
// benchmarks/run_soak_20.sh builds it without sanitizers and runs it.
#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>

#include "app/VIVadeDlg.h"
#include "platform/bench/bridge/PortState.h"
#include "tests/app/VIVadeDlgRunSupport.h"

namespace {

using namespace krv;
using namespace krv::test;

constexpr int kDrives = 16;

int nEntries(const char* pszFolder)
{
    DIR* dir = ::opendir(pszFolder);
    if (!dir)
        return -1;
    int n = 0;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            ++n;
    ::closedir(dir);
    return n;
}

long lResidentKiB()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The names of the process's threads, sorted.
std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(in, name);
        names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

long lHeapInUseKiB()
{
    const struct mallinfo2 info = ::mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

struct Sample {
    std::vector<std::string> threads;
    int nFds;
    long lRssKiB;
    long lHeapKiB;      // heap in use
    long lLogFileKiB;   // the drives' command log files on disk
};

long lLogFilesKiB(RunFixture& f)
{
    long long llBytes = 0;
    for (int port = 1; port <= kDrives; ++port) {
        struct stat st {};
        if (::stat(bench::commandLogPath(f.bench.devices().portFolder(port)).c_str(), &st) == 0)
            llBytes += st.st_size;
    }
    return static_cast<long>(llBytes / 1024);
}

// The descriptor list counts the one it is read through. Freed memory is
// given back first (malloc_trim), so the resident figure is not left with
// what a run freed.
Sample sample(RunFixture& f)
{
    // The harness keeps every line of the window's debug trace in memory
    // (level 4): a copy of the trace, not the tool's; let go before measuring.
    f.bench.capture().clear();
    ::malloc_trim(0);
    return {threadNames(), nEntries("/proc/self/fd") - 1, lResidentKiB(), lHeapInUseKiB(), lLogFilesKiB(f)};
}

bool bApply(RunFixture& f, const char* pszVerb, int port)
{
    std::string outcome;
    if (!f.bApply(pszVerb, port, &outcome)) {
        std::fprintf(stderr, "%s %d: %s\n", pszVerb, port, outcome.c_str());
        return false;
    }
    return true;
}

int nSoak(int nRuns)
{
    // Partition and format: every port works its drive, and the run is
    // short enough for twenty of them.
    RunFixture f(kDrives);
    f.writeSettings([&](IniRecord& r) {
        setRunSettings(r, f.programDir.path());
        r.fw_enable = 0;
        r.fw_reload = 0;
        r.preload_enable = 0;
        r.wr_test_enable = 0;
        r.auto_mp = 1;
        r.auto_mp_DevNum = kDrives;
    });
    f.dlg->OnInitDialog();
    f.dlg->show();
    std::vector<Sample> samples;
    std::printf("soak: %d runs in one window, %d drives, automatic start, one drive swapped between runs\n", nRuns,
                kDrives);
    std::printf("%4s %8s %5s %10s %10s %12s %6s\n", "run", "threads", "fds", "RSS KiB", "heap KiB", "log file KiB",
                "PASS");
    const CWorkerThread* pLast = nullptr;
    // Scans asked for by hand because a swap's own notices brought none that
    // saw it: the window must never need one.
    int nRescans = 0;
    // Samples after which the counters did not rise by one run of all the
    // drives: a swap starts exactly one run, and every drive of it passes.
    int nNotOneRun = 0;
    int nPassBefore = 0;
    int nTotalBefore = 0;
    for (int run = 1; run <= nRuns; ++run) {
        if (run > 1) {
            // The operator swaps a drive: its notices bring the scans, the
            // one that finds all sixteen starts the run.
            const int port = 1 + (run - 2) % kDrives;
            const auto unplugSeen = [&] { return f.scanOver() && f.dlg->m_DevList.DevNums == kDrives - 1; };
            if (!bApply(f, "unplug", port))
                return 1;
            if (!runEventsUntil(unplugSeen, std::chrono::seconds(30))) {
                ++nRescans;
                f.dlg->TriggerScanThread();
                if (!runEventsUntil(unplugSeen, std::chrono::seconds(60))) {
                    std::fprintf(stderr, "run %d: the unplug of port %d was not seen\n", run, port);
                    return 1;
                }
            }
            if (!bApply(f, "plug", port))
                return 1;
        }
        const auto started = [&] { return runProbe(*f.dlg).supervisor() && runProbe(*f.dlg).supervisor().get() != pLast; };
        if (!runEventsUntil(started, std::chrono::seconds(30))) {
            ++nRescans;
            f.dlg->TriggerScanThread();
        }
        if (!runEventsUntil(started, std::chrono::seconds(120))) {
            std::fprintf(stderr, "run %d did not start\n", run);
            return 1;
        }
        pLast = runProbe(*f.dlg).supervisor().get();
        if (!runEventsUntil([&] { return !f.dlg->m_Run.bRunning() && !f.dlg->m_Run.bSupervisorRunning(); },
                            std::chrono::seconds(600)) ||
            !f.bSettled(std::chrono::seconds(60))) {
            std::fprintf(stderr, "run %d did not end\n", run);
            return 1;
        }
        samples.push_back(sample(f));
        const Sample& s = samples.back();
        const int nPass = std::atoi(f.dlg->controlText(IDC_EDIT_PASS_COUNT).c_str());
        const int nTotal = std::atoi(f.dlg->controlText(IDC_EDIT_TOTAL_COUNT).c_str());
        if (nPass - nPassBefore != kDrives || nTotal - nTotalBefore != kDrives) {
            ++nNotOneRun;
            std::fprintf(stderr, "run %d: %d drives counted and %d passed since the last sample, not one run's %d\n",
                         run, nTotal - nTotalBefore, nPass - nPassBefore, kDrives);
        }
        nPassBefore = nPass;
        nTotalBefore = nTotal;
        std::printf("%4d %8zu %5d %10ld %10ld %12ld %6s\n", run, s.threads.size(), s.nFds, s.lRssKiB, s.lHeapKiB,
                    s.lLogFileKiB, f.dlg->controlText(IDC_EDIT_PASS_COUNT).c_str());
        if (samples.size() == 1 || s.threads != samples[samples.size() - 2].threads) {
            std::string strNames;
            for (const std::string& name : s.threads)
                strNames += " " + name;
            std::printf("     threads:%s\n", strNames.c_str());
        }
        std::fflush(stdout);
    }
    // From run 1 to the last, and over the last half alone: memory that
    // levels off grows in the first runs (pools, caches filled once) and
    // hardly in the second half.
    const auto growth = [&](const char* pszWhat, const Sample& first, int nFirst) {
        const Sample& last = samples.back();
        const double dRuns = nRuns > nFirst ? nRuns - nFirst : 1;
        std::printf("growth %s (run %d -> run %d): threads %+d, fds %+d, RSS %+ld KiB (%.0f per run), heap %+ld KiB "
                    "(%.0f per run), log files %+ld KiB on disk\n",
                    pszWhat, nFirst, nRuns, static_cast<int>(last.threads.size()) - static_cast<int>(first.threads.size()),
                    last.nFds - first.nFds, last.lRssKiB - first.lRssKiB,
                    static_cast<double>(last.lRssKiB - first.lRssKiB) / dRuns, last.lHeapKiB - first.lHeapKiB,
                    static_cast<double>(last.lHeapKiB - first.lHeapKiB) / dRuns, last.lLogFileKiB - first.lLogFileKiB);
    };
    growth("over all runs", samples.front(), 1);
    const size_t nHalf = samples.size() / 2;
    growth("over the last half", samples[nHalf], static_cast<int>(nHalf) + 1);
    std::printf("scans asked for by hand (a swap its own notices brought no scan for): %d\n", nRescans);
    std::printf("samples whose counters rose by other than one run of %d drives: %d\n", kDrives, nNotOneRun);
    if (nRescans != 0) {
        std::fprintf(stderr, "the window missed a swap's notices %d times\n", nRescans);
        return 1;
    }
    if (nNotOneRun != 0) {
        std::fprintf(stderr, "%d samples did not count exactly one run\n", nNotOneRun);
        return 1;
    }
    const std::string strFail = f.dlg->controlText(IDC_EDIT_FAIL_COUNT);
    if (strFail != "0") {
        std::fprintf(stderr, "%s drives failed\n", strFail.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int nRuns = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--runs") == 0)
            nRuns = std::max(1, std::atoi(argv[i + 1]));
    return nSoak(nRuns);
}
