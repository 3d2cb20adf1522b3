// The host backend's disk path on a bridge drive the kernel sees, against
// the system's own tools on the same disk node. Run as root inside the
// kernel rig's guest (benchmarks/hostdisk_vs_dd.sh makes the bench and
// boots it); never on a machine's own disks.
//
// Three comparisons, each over several rounds after one untimed round
// (warm: the drive, the kernel's queues and both sides' programs), the
// sides taking turns within a round:
//
// 1. The speed test's transfers, as the run makes them (vMeasureReadWriteSpeed
//    on the drive's volume, 256 KiB per transfer, its three areas), against `dd`
//    (and `fio` when installed) moving the same bytes at the same offsets
//    of the disk node with O_DIRECT: back up the area, write the pattern
//    twice, read it twice, restore; the second write and the second read
//    are timed, as the speed test times the second of its two. dd's and
//    fio's own figures time the transfer alone, without the program's
//    start. Prints min and median per round and the throughput ratio
//    tool / dd (1.00: dd's speed).
// 2. The write/read test's file transfers, as the run makes them
//    (vWriteFile: created, written, flushed; vReadFile into a page-aligned
//    buffer, as the run's) on the volume's folder the backend mounts,
//    against dd writing the same file there with O_DIRECT and conv=fsync
//    and reading it back with O_DIRECT. The file's cached pages are dropped
//    before each read on both sides, so both reads come from the drive (the
//    run's own read-back finds them cached).
// 3. The tool's FAT32 writer on the volume against mkfs.fat on the
//    partition node, both with 64 KiB clusters, 32 reserved sectors and two
//    FATs, each flushed before it returns (mkfs.fat fsyncs; the tool writes
//    with O_DIRECT). `fsck.fat -n` checks every tool format. Prints the
//    time ratio tool / mkfs.fat (1.00: mkfs.fat's time).
//
//   hostdisk_vs_dd --serial USBSERIAL [--rounds N] [--format-rounds N] [--wrtest-mib N]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/SideProcess.h"
#include "device/DebugLog.h"
#include "device/KrvnUSBDev.h"
#include "device/KrvnUSBDevHandle.h"
#include "device/SectorBuffer.h"
#include "device/USBUtility.h"
#include "format/Fat32Format.h"
#include "platform/LastError.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "device/BridgeChips.h"

namespace {

namespace fs = std::filesystem;
using namespace krv::benchmark;

constexpr uint32_t kSpeedTestMiB = 1;   // the run's speed test: 256 KiB per transfer
constexpr uint64_t kBlockBytes = kSpeedTestMiB * (1ULL << 20) / 4;
constexpr uint8_t kAreas[] = {0, 1, 2};
constexpr uint64_t kAreaSectors[] = {SPEED_TEST_AREA_0, SPEED_TEST_AREA_1, SPEED_TEST_AREA_OTHER};

std::string readText(const std::string& path)
{
    std::ifstream f(path);
    std::string s;
    std::getline(f, s);
    return s;
}

// Runs a program, its output (stdout and stderr) in `output`; its exit code.
int runProgram(const std::vector<std::string>& args, std::string& output)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        fail("no pipe");
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    output.clear();
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0)
        output.append(chunk, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool programExists(const char* name)
{
    std::string out;
    return runProgram({"sh", "-c", std::string("command -v ") + name}, out) == 0;
}

// dd's own time of its copy: "... copied, 0.0123 s, ...".
double ddSeconds(const std::vector<std::string>& args)
{
    std::string out;
    if (runProgram(args, out) != 0)
        fail("dd failed: " + out);
    const size_t at = out.rfind("copied, ");
    if (at == std::string::npos)
        fail("dd printed no time: " + out);
    return std::strtod(out.c_str() + at + 8, nullptr);
}

// fio's mean completion latency of the job's I/Os, in seconds.
double fioSeconds(const std::vector<std::string>& args, bool write)
{
    std::string out;
    if (runProgram(args, out) != 0)
        fail("fio failed: " + out);
    // The job's result section, not the "rw" option that echoes the word.
    const size_t section = out.find(write ? "\"write\" : {" : "\"read\" : {");
    const size_t lat = section == std::string::npos ? section : out.find("\"lat_ns\"", section);
    const size_t mean = lat == std::string::npos ? lat : out.find("\"mean\"", lat);
    const size_t colon = mean == std::string::npos ? mean : out.find(':', mean);
    if (colon == std::string::npos)
        fail("fio printed no latency: " + out);
    return std::strtod(out.c_str() + colon + 1, nullptr) / 1e9;
}

// The disk node (/dev/sdX) of the USB device whose serial is `serial`.
std::string diskOfSerial(const std::string& serial)
{
    for (const auto& entry : fs::directory_iterator("/sys/block")) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("sd"))
            continue;
        std::error_code ec;
        for (fs::path p = fs::canonical(entry.path() / "device", ec); !ec && p.has_relative_path();
             p = p.parent_path())
            if (fs::exists(p / "serial") && fs::exists(p / "busnum") && readText((p / "serial").string()) == serial)
                return name;
    }
    return {};
}

// The partition node of `disk` starting at byte `start`.
std::string partitionAt(const std::string& disk, uint64_t start)
{
    for (const auto& entry : fs::directory_iterator("/sys/block/" + disk)) {
        const fs::path startFile = entry.path() / "start";
        if (fs::exists(startFile) && std::strtoull(readText(startFile.string()).c_str(), nullptr, 10) * 512 == start)
            return "/dev/" + entry.path().filename().string();
    }
    return {};
}

// Lets go of whatever has the partition mounted: mkfs.fat must find it free.
void unmountPartition(const std::string& node)
{
    std::ifstream mounts("/proc/self/mounts");
    std::string dev, point, rest;
    std::vector<std::string> points;
    while (mounts >> dev >> point && std::getline(mounts, rest))
        if (dev == node)
            points.push_back(point);
    for (const std::string& p : points) {
        std::string out;
        if (runProgram({"umount", p}, out) != 0)
            fail("cannot unmount " + p + ": " + out);
    }
}

void dropCache(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
        fail("cannot drop the cache of " + path);
    ::close(fd);
}

struct Pair {
    std::vector<double> first, second;
};

void printFigures(const char* what, const std::vector<double>& seconds, double mib)
{
    const Figures f = figuresOf(seconds);
    std::printf("  %-34s %9.2f ms %7.1f MiB/s %9.2f ms %7.1f MiB/s\n", what, f.min * 1e3, mib / f.min,
                f.median * 1e3, mib / f.median);
}

void printRatio(const char* what, const std::vector<double>& tool, const std::vector<double>& anchor)
{
    const Figures t = figuresOf(tool), a = figuresOf(anchor);
    std::printf("  ratio %-28s min %.2f median %.2f\n", what, a.min / t.min, a.median / t.median);
}

// The write/read test's file write and read on the volume's folder against
// dd's on the same path.
void compareFileTransfers(const std::string& root, const std::string& scratch, uint32_t wrtestMiB, int rounds)
{
    const std::string target = krv::joinPath(root, "wrtest.bin");
    const uint32_t fileBytes = wrtestMiB << 20;
    const std::string source = std::string(scratch) + "/wrtest.bin";
    std::vector<uint8_t> content(fileBytes);
    // Page-aligned as the run's own write/read test buffers.
    CSectorVector back(fileBytes);
    for (size_t i = 0; i < fileBytes; ++i)
        content[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
    {
        std::ofstream f(source, std::ios::binary);
        f.write(reinterpret_cast<const char*>(content.data()), fileBytes);
    }
    Pair fileTool, fileDd;
    for (int round = -1; round < rounds; ++round) {
        double t[2][2] = {};
        for (int turn = 0; turn < 2; ++turn) {
            const int side = (round + 1 + turn) % 2;
            std::error_code ec;
            fs::remove(target, ec);
            if (side == 0) {
                auto start = std::chrono::steady_clock::now();
                if (!pUtility.vWriteFile(target, content.data(), fileBytes))
                    fail("the tool's file write failed");
                t[0][0] = secondsSince(start);
                dropCache(target);
                start = std::chrono::steady_clock::now();
                uint32_t got = 0;
                if (!pUtility.vReadFile(target, back.data(), fileBytes, &got) || got != fileBytes)
                    fail("the tool's file read failed");
                t[0][1] = secondsSince(start);
                if (!std::equal(back.begin(), back.end(), content.begin()))
                    fail("the tool read back other bytes");
            } else {
                const std::string fbs = "bs=" + std::to_string(fileBytes);
                t[1][0] = ddSeconds({"dd", "if=" + source, "of=" + target, fbs, "count=1", "oflag=direct",
                                     "conv=fsync"});
                dropCache(target);
                t[1][1] = ddSeconds({"dd", "if=" + target, "of=/dev/null", fbs, "count=1", "iflag=direct"});
            }
        }
        if (round < 0)
            continue;
        fileTool.first.push_back(t[0][0]);
        fileTool.second.push_back(t[0][1]);
        fileDd.first.push_back(t[1][0]);
        fileDd.second.push_back(t[1][1]);
    }
    {
        std::error_code ec;
        fs::remove(target, ec);
    }
    std::printf("write/read test: a %u MiB file on the volume's folder (%s), reads from the drive\n", wrtestMiB,
                root.c_str());
    printFigures("write  vWriteFile (tool)", fileTool.first, wrtestMiB);
    printFigures("write  dd oflag=direct conv=fsync", fileDd.first, wrtestMiB);
    printFigures("read   vReadFile (tool)", fileTool.second, wrtestMiB);
    printFigures("read   dd iflag=direct", fileDd.second, wrtestMiB);
    printRatio("write/read test / dd, write", fileTool.first, fileDd.first);
    printRatio("write/read test / dd, read", fileTool.second, fileDd.second);

}

}  // namespace

int main(int argc, char** argv)
{
    std::string serial;
    int rounds = 9;
    int formatRounds = 5;
    uint32_t wrtestMiB = 1;
    for (int i = 1; i < argc; ++i) {
        auto number = [&](int most) {
            const int n = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
            if (n <= 0 || n > most)
                fail(std::string(argv[i]) + " wants a number from 1 to " + std::to_string(most));
            ++i;
            return n;
        };
        if (std::strcmp(argv[i], "--serial") == 0 && i + 1 < argc)
            serial = argv[++i];
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = number(1000);
        else if (std::strcmp(argv[i], "--format-rounds") == 0)
            formatRounds = number(1000);
        else if (std::strcmp(argv[i], "--wrtest-mib") == 0)
            wrtestMiB = static_cast<uint32_t>(number(256));
        else
            fail(std::string("unknown argument ") + argv[i] +
                 " (use --serial USBSERIAL, --rounds N, --format-rounds N, --wrtest-mib N)");
    }
    if (serial.empty())
        fail("--serial names the bridge drive to use");
    if (::geteuid() != 0)
        fail("runs as root in the kernel rig's guest");

    // The drive's disk node, once the kernel has it.
    std::string disk;
    for (int i = 0; i < 300 && (disk = diskOfSerial(serial)).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (disk.empty())
        fail("no disk of the USB serial " + serial);
    const std::string diskNode = "/dev/" + disk;

    std::string why;
    std::unique_ptr<krv::Platform> platform = krv::createPlatform("hostdisk_vs_dd", vecBridgeChipTexts(), why);
    if (!platform)
        fail("no host platform: " + why);
    krv::Platform::setCurrent(platform.get());
    vDEBUG_Initial_printf();
    vDEBUG_SetLevel(0);
    DevList list;
    if (g_UsbDev.Open(&list, "0", BRIDGE_TYPE_857X) != 0 || list.DevNums != 1)
        fail("the scan did not find the one bridge drive");
    DevInfo& rec = list.Devs[0];
    if (g_UsbDev.nObtainDiSKInfo(strDrivePath(krv::DriveKind::PhysicalDrive, rec.m_ucPhysicalAddress), rec) !=
            DISK_INFO_OK ||
        rec.m_cDriveLetter == DEV_DRIVE_LETTER_NONE)
        fail("the drive has no disk information or no letter");
    const char letter = rec.m_cDriveLetter;
    std::vector<krv::DiskExtent> extents;
    if (!platform->volumes().diskExtents(letter, extents) || extents.size() != 1)
        fail("the volume has no extent");
    const uint64_t volumeStart = extents[0].startingOffset;
    const std::string partNode = partitionAt(disk, volumeStart);
    if (partNode.empty())
        fail("no partition node at the volume's start");

    char scratch[] = "/tmp/hostdisk-XXXXXX";
    if (!::mkdtemp(scratch))
        fail("no scratch folder");
    const std::string pattern = std::string(scratch) + "/pattern", backup = std::string(scratch) + "/backup";
    {
        std::ofstream f(pattern, std::ios::binary);
        f << std::string(kBlockBytes, static_cast<char>(SPEED_TEST_PATTERN));
    }
    const bool haveFio = programExists("fio");
    std::printf("bridge drive %s on %s (%c:, volume %s at %llu), %d rounds after one untimed round\n", serial.c_str(),
                diskNode.c_str(), letter, partNode.c_str(), static_cast<unsigned long long>(volumeStart), rounds);

    // ---- 1. speed test ------------------------------------------------------
    const std::string bs = "bs=" + std::to_string(kBlockBytes);
    Pair tool, dd, fio;
    for (int round = -1; round < rounds; ++round) {
        double t[3][2] = {};
        for (size_t index = 0; index < sizeof kAreas; ++index) {
            const uint64_t offset = volumeStart + kAreaSectors[index] * DISK_SECTOR_UNIT;
            const std::string at = std::to_string(offset);
            for (int turn = 0; turn < 3; ++turn) {
                const int side = (round + 1 + static_cast<int>(index) + turn) % 3;
                if (side == 0) {
                    double read = 0, write = 0;
                    // The transfers as timed, before the run reports the write speed.
                    if (g_UsbDev.vMeasureReadWriteSpeed(letter, DiskInfoBlock::of(rec), read, write, kAreas[index],
                                                        kSpeedTestMiB) != SPEED_TEST_OK ||
                        read <= 0 || write <= 0)
                        fail("the speed test failed on area " + std::to_string(kAreas[index]));
                    t[0][0] += kBlockBytes / (write * (1 << 20));
                    t[0][1] += kBlockBytes / (read * (1 << 20));
                } else if (side == 1) {
                    ddSeconds({"dd", "if=" + diskNode, "of=" + backup, bs, "count=1", "iflag=direct,skip_bytes",
                               "skip=" + at});
                    double w = 0, r = 0;
                    for (int i = 0; i < 2; ++i)
                        w = ddSeconds({"dd", "if=" + pattern, "of=" + diskNode, bs, "count=1",
                                       "oflag=direct,seek_bytes", "seek=" + at});
                    for (int i = 0; i < 2; ++i)
                        r = ddSeconds({"dd", "if=" + diskNode, "of=/dev/null", bs, "count=1",
                                       "iflag=direct,skip_bytes", "skip=" + at});
                    ddSeconds({"dd", "if=" + backup, "of=" + diskNode, bs, "count=1", "oflag=direct,seek_bytes",
                               "seek=" + at});
                    t[1][0] += w;
                    t[1][1] += r;
                } else if (haveFio) {
                    ddSeconds({"dd", "if=" + diskNode, "of=" + backup, bs, "count=1", "iflag=direct,skip_bytes",
                               "skip=" + at});
                    auto job = [&](bool write) {
                        return fioSeconds({"fio", "--name=anchor", "--filename=" + diskNode, "--direct=1",
                                           "--ioengine=psync", write ? "--rw=write" : "--rw=read",
                                           "--bs=" + std::to_string(kBlockBytes),
                                           "--size=" + std::to_string(kBlockBytes), "--offset=" + at, "--loops=2",
                                           "--buffer_pattern=0x55", "--output-format=json"},
                                          write);
                    };
                    t[2][0] += job(true);
                    t[2][1] += job(false);
                    ddSeconds({"dd", "if=" + backup, "of=" + diskNode, bs, "count=1", "oflag=direct,seek_bytes",
                               "seek=" + at});
                }
            }
        }
        if (round < 0)
            continue;
        tool.first.push_back(t[0][0]);
        tool.second.push_back(t[0][1]);
        dd.first.push_back(t[1][0]);
        dd.second.push_back(t[1][1]);
        fio.first.push_back(t[2][0]);
        fio.second.push_back(t[2][1]);
    }
    const double blocksMiB = static_cast<double>(kBlockBytes * sizeof kAreas) / (1 << 20);
    std::printf("speed test: %zu blocks of %llu KiB each way per round, O_DIRECT on %s\n", sizeof kAreas,
                static_cast<unsigned long long>(kBlockBytes >> 10), diskNode.c_str());
    std::printf("  %-34s %26s %26s\n", "", "min", "median");
    printFigures("write  speed test (tool)", tool.first, blocksMiB);
    printFigures("write  dd oflag=direct", dd.first, blocksMiB);
    if (haveFio)
        printFigures("write  fio direct=1 psync", fio.first, blocksMiB);
    printFigures("read   speed test (tool)", tool.second, blocksMiB);
    printFigures("read   dd iflag=direct", dd.second, blocksMiB);
    if (haveFio)
        printFigures("read   fio direct=1 psync", fio.second, blocksMiB);
    printRatio("speed test / dd, write", tool.first, dd.first);
    printRatio("speed test / dd, read", tool.second, dd.second);
    if (haveFio) {
        printRatio("speed test / fio, write", tool.first, fio.first);
        printRatio("speed test / fio, read", tool.second, fio.second);
    } else {
        std::printf("  (fio is not installed: no fio anchor)\n");
    }

    // ---- 3. FAT32 writer against mkfs.fat, before the files as in a run -------
    std::vector<double> formatTool, formatMkfs;
    for (int round = -1; round < formatRounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const int side = (round + 1 + turn) % 2;
            std::string out;
            if (side == 0) {
                const auto start = std::chrono::steady_clock::now();
                CFat32Format format(g_UsbDev);
                format.bSetFormatParam(letter, 128, 0);
                if (!format.bFormatVolume("BENCH"))
                    fail("the tool's format failed");
                const double s = secondsSince(start);
                unmountPartition(partNode);
                if (runProgram({"fsck.fat", "-n", partNode}, out) != 0)
                    fail("fsck.fat -n finds the tool's format wrong: " + out);
                if (round >= 0)
                    formatTool.push_back(s);
            } else {
                unmountPartition(partNode);
                const auto start = std::chrono::steady_clock::now();
                if (runProgram({"mkfs.fat", "-F", "32", "-s", "128", "-S", "512", "-R", "32", "-n", "BENCH",
                                partNode},
                               out) != 0)
                    fail("mkfs.fat failed: " + out);
                const double s = secondsSince(start);
                if (round >= 0)
                    formatMkfs.push_back(s);
            }
        }
    }
    std::printf("FAT32 format of %s, 64 KiB clusters, both on the medium when they return; fsck.fat -n clean "
                "every round\n",
                partNode.c_str());
    const Figures ft = figuresOf(formatTool), fm = figuresOf(formatMkfs);
    std::printf("  %-34s min %.3f s median %.3f s\n", "tool's FAT32 writer", ft.min, ft.median);
    std::printf("  %-34s min %.3f s median %.3f s\n", "mkfs.fat", fm.min, fm.median);
    std::printf("  ratio tool / mkfs.fat (time)       min %.2f median %.2f\n", ft.min / fm.min, ft.median / fm.median);

    // ---- 2. write/read test's file transfers, on the volume as formatted ---
    const std::string root = platform->volumes().mountPath(letter);
    if (root.empty())
        std::printf("write/read test: not measured, the backend gives the volume no folder (error %u)\n",
                    static_cast<unsigned>(krv::lastError()));
    else
        compareFileTransfers(root, scratch, wrtestMiB, rounds);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return 0;
}
