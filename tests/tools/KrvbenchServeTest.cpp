// `krvbench serve` as a rig starts it: READY once every socket listens,
// ports.txt describing them, changes from other krvbench processes applied
// while it owns the bench, and a clean end on SIGTERM.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/RunTool.h"
#include "tests/support/TestPlatform.h"
#include "tests/tools/MiniJson.h"
#include "tests/support/HangGuard.h"

namespace krv::test {
namespace {

// Makes a three-port bench with a USB disk and serves it into a sockets folder. It then checks the
// READY line, ports.txt, an unplug through the server, and the cleanup on SIGTERM.
TEST(KrvbenchServe, ServesEveryUsbDeviceUntilSigterm)
{
    TempDir dir;
    const std::string folder = dir.path() + "/bench";
    const std::string sockets = dir.path() + "/sockets";
    // The sockets folder is made here, before serve is started on it.
    std::filesystem::create_directory(sockets);
    const std::string krvbench = builtProgram("tools/krvbench/krvbench");
    ToolRun made = runProgram(krvbench, {"create", folder, "--ports", "3", "--link", "2=USB2", "--storage-driver", "3=bot",
                                          "--usb-disk", "yes"});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    // The empty working folder and environment keep the test's own. The hang guard's count becomes
    // the time-out in seconds, so a stuck krvbench is killed.
    const RunOptions bounded{"", {}, static_cast<int>(kHangGuard.count())};
    RunningProgram serving(krvbench, {"serve", folder, sockets}, bounded);
    // Polls the output every 20 ms until READY shows or the hang guard runs out; the assert after
    // the loop tells which.
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (serving.outSoFar().find("READY") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(serving.outSoFar().find("READY"), std::string::npos) << serving.errSoFar();

    std::ifstream file(sockets + "/ports.txt");
    std::stringstream text;
    text << file.rdbuf();
    // Port 2 lists high speed from its USB2 link, and bot even though only port 3 asked for bot.
    // The USB disk comes last, as port=usbdisk at 0-4, after the three ports.
    EXPECT_EQ(text.str(), "port=1 socket=" + sockets + "/port-1.sock speed=super transport=uas location=0-1\n"
                          "port=2 socket=" + sockets + "/port-2.sock speed=high transport=bot location=0-2\n"
                          "port=3 socket=" + sockets + "/port-3.sock speed=super transport=bot location=0-3\n"
                          "port=usbdisk socket=" + sockets + "/port-usbdisk.sock speed=super transport=bot location=0-4\n");
    // Only three of the four sockets are checked to exist.
    for (const char* name : {"port-1.sock", "port-2.sock", "port-usbdisk.sock"})
        EXPECT_TRUE(std::filesystem::is_socket(sockets + "/" + name)) << name;

    // Another krvbench hands its change to the server, which applies it.
    ToolRun unplugged = runProgram(krvbench, {"unplug", folder, "2"}, bounded);
    EXPECT_EQ(unplugged.exitCode, 0) << unplugged.err;
    EXPECT_NE(unplugged.out.find("applied by the bench's owner"), std::string::npos) << unplugged.out;

    // SIGTERM is the normal end of serve: it must exit 0, and ports.txt and the sockets must be
    // gone afterwards.
    serving.signal(SIGTERM);
    ToolRun ended = serving.wait();
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_FALSE(std::filesystem::exists(sockets + "/ports.txt"));
    EXPECT_FALSE(std::filesystem::exists(sockets + "/port-1.sock"));
    // The bench is free again and kept the unplug.
    ToolRun shown = runProgram(krvbench, {"show", folder, "--json"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    Json bench = parseJson(shown.out);
    // With serve gone, no owner is recorded, and port 2's unplug is kept in the bench.
    EXPECT_TRUE(bench["owner"].isNull());
    EXPECT_TRUE(bench["ports"].items.at(0)["present"].boolean);
    EXPECT_FALSE(bench["ports"].items.at(1)["present"].boolean);
}

}  // namespace
}  // namespace krv::test
