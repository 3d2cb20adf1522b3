// Every served port on its own thread: a port held inside a command (a slow
// device, a time-out) delays no other port, the inbox's changes still reach
// the right port meanwhile, and the server ends with a port held, leaving no
// thread, socket or ports file behind.
#include <gtest/gtest.h>

#include <dirent.h>

#include <filesystem>
#include <thread>

#include "tests/serve/GateClock.h"
#include "tests/serve/ServeFixture.h"

namespace krv::test {
namespace {

const std::vector<uint8_t> kInquiry = {0x12, 0, 0, 0, 36, 0};

int threadCount()
{
    int count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks))
            count += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return count;
}

// Two Bulk-Only ports; port 1 takes `commandMs` for every command.
bench::BenchSettings twoPorts(uint32_t commandMs)
{
    bench::BenchSettings settings = onePort("USB2");
    settings.ports.push_back(settings.ports[0]);
    settings.ports[0].commandMs = commandMs;
    return settings;
}

struct GatedBench {
    explicit GatedBench(uint32_t commandMs)
        : served(twoPorts(commandMs), [this] {
              auto clock = std::make_unique<GateClock>();
              gate = clock.get();
              return clock;
          })
    {
    }
    GateClock* gate = nullptr;
    Served served;
};

// An INQUIRY on Bulk-Only sent without waiting: the ids of its CBW, data and CSW packets.
struct Pending {
    uint64_t cbw, data, csw;
};

Pending sendInquiry(RedirGuest& guest, uint32_t tag)
{
    Pending p{};
    p.cbw = guest.sendBulk(0x02, 0, commandBlock(tag, 36, true, kInquiry));
    p.data = guest.sendBulk(0x81, 0, {}, 36);
    p.csw = guest.sendBulk(0x81, 0, {}, 13);
    return p;
}

TEST(ConcurrentServe, APortHeldInACommandDelaysNoOtherPortAndChangesReachTheRightPort)
{
    GatedBench bench(5000);   // port 1: a slow device, 5 s a command
    auto one = bench.served.guest("1");
    auto two = bench.served.guest("2");
    bench.gate->close();
    const Pending held = sendInquiry(*one, 1);
    ASSERT_TRUE(bench.gate->waitHeld(1));

    // Port 2 answers whole while port 1 is still inside its INQUIRY.
    BotResult answered = botCommand(*two, kInquiry, 36);
    EXPECT_EQ(answered.status, 0);
    EXPECT_EQ(answered.data.size(), 36u);
    // The inbox's unplug and plug of port 2 act on port 2 alone meanwhile.
    bench.served.post("unplug", 2);
    ASSERT_TRUE(two->pumpUntil([&] { return two->disconnects == 1; }));
    bench.served.post("plug", 2);
    ASSERT_TRUE(two->pumpUntil([&] { return two->connects == 2; }));
    ASSERT_EQ(two->setConfiguration(1), usb_redir_success);
    EXPECT_EQ(botCommand(*two, kInquiry, 36).status, 0);
    one->pump(5);
    EXPECT_FALSE(one->done(held.csw));
    EXPECT_EQ(one->disconnects, 0);

    // Released, port 1 finishes its INQUIRY as the slow device answers it.
    bench.gate->open();
    auto data = one->await(held.data);
    auto csw = one->await(held.csw);
    ASSERT_TRUE(data && csw);
    EXPECT_EQ(data->data.size(), 36u);
    ASSERT_EQ(csw->data.size(), 13u);
    EXPECT_EQ(csw->data[12], 0);
}

TEST(ConcurrentServe, EndingWhileAPortIsHeldEndsEveryPortAndLeavesNoThread)
{
    // A sanitizer starts a thread of its own with the process's first
    // thread: let that happen before counting.
    std::thread([] {}).join();
    const int before = threadCount();
    GatedBench bench(0);
    auto one = bench.served.guest("1");
    auto two = bench.served.guest("2");
    // Port 1's INQUIRY times out: the bench holds it for the whole time-out.
    bench::Fault fault;
    fault.kind = bench::FaultKind::Timeout;
    fault.cdbPrefix = {0x12};
    std::string outcome;
    ASSERT_TRUE(bench.served.devices().addFault(1, fault, outcome));
    bench.gate->close();
    sendInquiry(*one, 1);
    ASSERT_TRUE(bench.gate->waitHeld(1));
    EXPECT_GT(threadCount(), before);

    bench.served.server().shutdown();   // the gate stays closed: only the stop frees port 1
    EXPECT_EQ(threadCount(), before);
    for (RedirGuest* guest : {one.get(), two.get()})
        EXPECT_TRUE(guest->pumpUntil([&] { return guest->disconnects == 1; }));
    EXPECT_FALSE(std::filesystem::exists(bench.served.socket("1")));
    EXPECT_FALSE(std::filesystem::exists(bench.served.socket("2")));
    EXPECT_FALSE(std::filesystem::exists(bench.served.socketDir() + "/ports.txt"));
    // The held command ended as the host's time-out, in port 1's log.
    ASSERT_FALSE(bench.served.devices().log(1).empty());
    EXPECT_EQ(bench.served.devices().log(1).back().cdb, kInquiry);
}

}  // namespace
}  // namespace krv::test
