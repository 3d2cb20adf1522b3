// One pass over a list of sysfs files, as a program that reads each once
// would make it: open, one read, close. Prints the milliseconds it took.
// The "/V" scan benchmark (scan_vs_floor.sh) times it in the guest over the
// files the scan itself opened: the sysfs part of the scan's floor.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sysfs_replay LIST\n");
        return 2;
    }
    std::vector<std::string> paths;
    std::ifstream list(argv[1]);
    for (std::string line; std::getline(list, line);)
        if (!line.empty())
            paths.push_back(line);
    static char buffer[64 * 1024];
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& path : paths) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (::read(fd, buffer, sizeof buffer) < 0) {
            // a folder or a write-only attribute: opened all the same
        }
        ::close(fd);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f\n", ms);
    return 0;
}
