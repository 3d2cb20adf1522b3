// krvbench: the command-line front door of the emulated bench.
#include <iostream>
#include <string>

#include "tools/krvbench/Commands.h"

int main(int argc, char** argv)
{
    using namespace krv::tool;
    // argv[0] is the program name, so only the words after it are parsed.
    Args args(argv + 1, argv + argc);
    // A help flag anywhere wins before dispatch, even after a command, so "create --help" prints
    // usage rather than running create.
    for (const auto& a : args)
        if (a == "--help" || a == "-h") {
            std::cout << usageText();
            return exitcode::kOk;
        }
    // With no words at all there is nothing to dispatch on, so the tool fails with a usage error
    // instead of printing help.
    if (args.empty())
        return usageError(std::cerr, "no command given");
    std::string command = args.front();
    Args rest(args.begin() + 1, args.end());
    if (command == "help") {
        std::cout << usageText();
        return exitcode::kOk;
    }
    if (command == "create")
        return runCreate(rest, std::cout, std::cerr);
    if (command == "show")
        return runShow(rest, std::cout, std::cerr);
    if (command == "fault")
        return runFault(rest, std::cout, std::cerr);
    if (command == "log")
        return runLog(rest, std::cout, std::cerr);
    if (command == "power-cycle")
        return runPowerCycle(rest, std::cout, std::cerr);
    // Paired commands share one runner, and the bool says which of the two was given.
    if (command == "hold" || command == "release")
        return runHold(rest, command == "hold", std::cout, std::cerr);
    if (command == "serve")
        return runServe(rest, std::cout, std::cerr);
    if (command == "plug" || command == "unplug")
        return runPlug(rest, command == "plug", std::cout, std::cerr);
    return usageError(std::cerr, "unknown command '" + command + "'");
}
