/*
 * Helpers that drive the built command-line tool inside a scratch tree of three folders: a program
 * folder holding the executable and its settings file, a working folder where the tool's report
 * files land, and a bench folder that the krvbench tool creates, faults and logs. The constructor
 * lays out the folders and places the executable. createBench and krvbench pass the bench folder
 * to krvbench, and writeSettings stores a settings file beside the executable. run and start
 * launch the tool with an environment aimed at the bench, or at a host root when one is set, under
 * a timeout.
 */
#include "tests/e2e/CmdLineRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "app/settings/Ini.h"
#include "device/ConfigFieldLength.h"
#include "variant/ShowStatusIniProfile.h"

namespace fs = std::filesystem;

namespace krv::test {

std::string readFile(const std::string& path)
{
    // A file that cannot be opened leaves the stream failed, so the iterator pair is empty and an
    // empty string comes back.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& data)
{
    // Truncates any earlier content; a failed open is silent.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

int countOf(const std::string& text, const std::string& needle)
{
    int n = 0;
    // Searching resumes past the end of each match, so matches never overlap: "aa" in "aaa" counts
    // 1.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

CmdLineRun::CmdLineRun(Program program)
    : program_(program),
      name_(program == Program::ShowStatus ? "KRV857xShowStatus" : "KRV857xVIVade"),
      prog_(root_.file("prog")),
      cwd_(root_.file("cwd")),
      bench_(root_.file("bench"))
{
    fs::create_directory(prog_);
    fs::create_directory(cwd_);
    // A hard link keeps /proc/self/exe in the test's program folder without
    // copying tens of megabytes; a copy where the build is on another disk.
    const fs::path built = builtProgram((program == Program::ShowStatus ? "variant/" : "app/") + name_);
    const fs::path linked = fs::path(prog_) / name_;
    std::error_code ec;
    // The error_code overload reports failure instead of throwing, so the copy fallback can run.
    fs::create_hard_link(built, linked, ec);
    if (ec)
        fs::copy_file(built, linked);
}

std::string CmdLineRun::settingsPath() const { return prog_ + "/" + VIVADE_INI_FILE; }

void CmdLineRun::createBench(const std::vector<std::string>& options)
{
    // The time scale always comes first, ahead of the caller's options.
    std::vector<std::string> args = {"--time-scale", std::to_string(kTimeScale)};
    args.insert(args.end(), options.begin(), options.end());
    ToolRun made = krvbench("create", args);
    if (made.exitCode != 0)
        throw std::runtime_error("krvbench create failed: " + made.err);
}

ToolRun CmdLineRun::krvbench(const std::string& command, const std::vector<std::string>& args)
{
    // The bench folder always follows the command, as in "log <bench> 2".
    std::vector<std::string> all = {command, bench_};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(builtProgram("tools/krvbench/krvbench"), all);
}

void CmdLineRun::writeSettings(const std::function<void(IniRecord&)>& change)
{
    CConfigFieldLength lengths;
    Ini ini;
    ini.vSetProfile(program_ == Program::ShowStatus ? IniProfileVariant() : IniProfileProduction());
    ini.vSetFieldLengthTarget(&lengths);
    // Defaults are set before the change, so the callback edits a complete record rather than an
    // empty one.
    ini.vSetDefaultSettings();
    if (change)
        change(ini.m_pINI);
    if (!ini.vStoreINIFile(settingsPath()))
        throw std::runtime_error("settings not written: " + ini.strLastProblem());
}

RunOptions CmdLineRun::options() const
{
    RunOptions options;
    options.workingDir = cwd_;
    options.env = {"KRV_BENCH=" + bench_, "QT_QPA_PLATFORM=offscreen"};
    if (!hostRoot_.empty()) {
#ifndef KRV_TEST_HOOKS
        // Such a build's programs would read this machine's own devices.
        throw std::runtime_error("the programs of this build ignore KRV_HOST_ROOT: configure with -DKRV_TEST_HOOKS=ON");
#endif
        // Replaces the whole list, leaving KRV_BENCH empty instead of naming the bench.
        options.env = {"KRV_BENCH=", "KRV_HOST_ROOT=" + hostRoot_, "QT_QPA_PLATFORM=offscreen"};
    }
    options.timeoutSeconds = kRunTimeoutSeconds;
    return options;
}

ToolRun CmdLineRun::run(const std::vector<std::string>& args)
{
    return runProgram(prog_ + "/" + name_, args, options());
}

std::unique_ptr<RunningProgram> CmdLineRun::start(const std::vector<std::string>& args)
{
    // Unlike run, returns at once so the caller can poll files and read errors while the tool
    // works.
    return std::make_unique<RunningProgram>(prog_ + "/" + name_, args, options());
}

std::string CmdLineRun::currentFile(const std::string& name) const { return readFile(cwd_ + "/" + name); }

bool CmdLineRun::hasCurrentFile(const std::string& name) const { return fs::exists(cwd_ + "/" + name); }

}  // namespace krv::test
