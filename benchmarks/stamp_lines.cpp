// Copies its input line by line, each line preceded by the milliseconds
// since it started (monotonic clock): the moment a program's trace line
// arrived, for a span inside a run that the program does not time itself
// (scan_vs_floor.sh: from the scan's first line to the job's close).
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

int main()
{
    const auto start = std::chrono::steady_clock::now();
    for (std::string line; std::getline(std::cin, line);) {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%.1f %s\n", ms, line.c_str());
    }
    return 0;
}
