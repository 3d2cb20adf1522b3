// The in-use test of a bridge's disk with and without the other programs'
// open files to read, on this machine's own process table, while programs
// hold thousands of descriptors (none of them the disk's): one program
// where the machine's descriptor limit allows it, else several.
//
// The disk is a fixture (a sysfs folder with two partitions and an sg node,
// plain files for its nodes); the process table is the machine's, seen
// through a folder of links to each /proc/PID: with its fd folder for the
// in-use test as the backend runs it, without it for the test without the
// open-file scan (a process whose descriptors cannot be read). Everything
// else the test reads (each mount namespace's table, each process's
// namespace) is the same on both sides. Rounds alternate the sides.
//
//     inuse_open_files [ROUNDS] [DESCRIPTORS...]   (default 9 rounds; 0 5000 20000)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <iterator>
#include <string>
#include <vector>

#include "benchmarks/SideProcess.h"
#include "platform/host/HostDiskUse.h"

namespace fs = std::filesystem;
using namespace krv;

namespace {

void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// sys, dev and a fixture disk sdb (8:16) with sdb1, sdb2 and sg1.
HostDisk fixtureDisk(const fs::path& root)
{
    const fs::path block = root / "sys/block/sdb";
    write(block / "dev", "8:16\n");
    write(block / "sdb1/dev", "8:17\n");
    write(block / "sdb1/partition", "1\n");
    write(block / "sdb2/dev", "8:18\n");
    write(block / "sdb2/partition", "2\n");
    write(block / "device/scsi_generic/sg1/dev", "21:1\n");
    fs::create_directories(block / "holders");
    for (const char* node : {"sdb", "sdb1", "sdb2", "sg1"})
        write(root / "dev" / node, "");
    HostDisk disk;
    disk.number = 1;
    disk.node = (root / "dev/sdb").string();
    disk.sysBlock = block.string();
    return disk;
}

// A /proc of links to this machine's processes; `withFiles`: with their fd
// folders. Its own "self" has a mount table with no disk in it.
std::string processTable(const fs::path& folder, bool withFiles)
{
    fs::remove_all(folder);
    write(folder / "self/mountinfo", "1 0 0:1 / / rw - tmpfs tmpfs rw\n");
    write(folder / "swaps", "Filename\tType\tSize\tUsed\tPriority\n");
    fs::create_directories(folder / "self/ns");
    fs::create_symlink("/proc/self/ns/mnt", folder / "self/ns/mnt");
    for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
        const std::string pid = e.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const fs::path p = folder / pid;
        fs::create_directories(p);
        for (const char* name : {"ns", "mountinfo", "root", "stat", "comm"})
            fs::create_symlink(e.path() / name, p / name);
        if (withFiles)
            fs::create_symlink(e.path() / "fd", p / "fd");
    }
    return folder.string();
}

double timeReason(const HostDiskUse& use, const HostDisk& disk)
{
    const auto start = std::chrono::steady_clock::now();
    if (!use.reason(disk).empty())
        benchmark::fail("the fixture disk was found in use");
    return benchmark::secondsSince(start) * 1000;
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {0, 5000, 20000};
    const fs::path root = fs::temp_directory_path() / ("inuse_open_files." + std::to_string(::getpid()));
    const HostDisk disk = fixtureDisk(root);
    host::HostRoots roots;
    roots.sys = (root / "sys").string();
    roots.dev = (root / "dev").string();
    roots.run = (root / "run").string();

    std::printf("%-12s %-9s %22s %22s %8s\n", "descriptors", "processes", "with scan min/median", "without min/median",
                "ratio");
    for (int count : counts) {
        // The programs holding `count` descriptors between them, until
        // their sides end: one where the descriptor limit allows it.
        rlimit hard{};
        ::getrlimit(RLIMIT_NOFILE, &hard);
        const int each = static_cast<int>(std::min<rlim_t>(hard.rlim_max - 64, 1 << 20));
        std::vector<std::unique_ptr<benchmark::Side>> holders;
        for (int left = count; left > 0; left -= each) {
            const int n = std::min(left, each);
            holders.push_back(std::make_unique<benchmark::Side>(
                [n] {
                    rlimit limit{static_cast<rlim_t>(n + 64), static_cast<rlim_t>(n + 64)};
                    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                        benchmark::fail("cannot raise the descriptor limit");
                    for (int i = 0; i < n; ++i)
                        if (::open("/dev/null", O_RDONLY) < 0)
                            benchmark::fail("cannot open /dev/null");
                    return uint64_t(n);
                },
                [](size_t) { return benchmark::Timed{}; }));
        }
        host::HostRoots with = roots, without = roots;
        with.proc = processTable(root / "with", true);
        without.proc = processTable(root / "without", false);
        const HostDiskUse withScan(with), withoutScan(without);
        std::vector<double> a, b;
        timeReason(withScan, disk);
        timeReason(withoutScan, disk);
        for (int r = 0; r < rounds; ++r) {
            a.push_back(timeReason(withScan, disk));
            b.push_back(timeReason(withoutScan, disk));
        }
        const benchmark::Figures fa = benchmark::figuresOf(a), fb = benchmark::figuresOf(b);
        const size_t processes = static_cast<size_t>(
            std::distance(fs::directory_iterator(with.proc), fs::directory_iterator{}) - 2);
        std::printf("%-12s %-9zu %10.2f / %6.2f ms %10.2f / %6.2f ms %4.2f / %4.2f\n",
                    (std::to_string(count) + (holders.size() > 1 ? " in " + std::to_string(holders.size()) : "")).c_str(),
                    processes, fa.min,
                    fa.median, fb.min, fb.median, fa.min / fb.min, fa.median / fb.median);
        for (auto& holder : holders)
            holder->finish();
    }
    fs::remove_all(root);
    return 0;
}
