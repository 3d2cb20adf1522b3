// The per-device command log lives in its file: a line reads back as the
// entry it was written from, a session reads only its own lines, and the
// bench keeps only a few entries in memory however long it runs.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/bench/bridge/CommandLog.h"
#include "tests/platform/BenchBridgeSupport.h"
#include "tests/support/BenchFixture.h"
#include "tests/support/TestPlatform.h"

namespace krv::test {
namespace {

using bench::CommandLog;
using bench::LogEntry;

LogEntry command(uint64_t ms, std::vector<uint8_t> cdb, DataDirection direction, uint32_t length,
                 LogEntry::Result result, std::string note = {})
{
    LogEntry e;
    e.ms = ms;
    e.cdb = std::move(cdb);
    e.direction = direction;
    e.dataLength = length;
    e.timeoutSeconds = 3;
    e.result = result;
    e.note = std::move(note);
    if (result == LogEntry::Result::Good)
        e.transferred = length;
    if (result == LogEntry::Result::TransportFailed)
        e.lastError = 121;
    if (result == LogEntry::Result::CheckCondition)
        e.sense = {0x05, 0x24, 0x00};
    return e;
}

void expectSame(const LogEntry& got, const LogEntry& want)
{
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.ms, want.ms);
    EXPECT_EQ(got.cdrom, want.cdrom);
    EXPECT_EQ(got.cdb, want.cdb);
    EXPECT_EQ(got.direction, want.direction);
    EXPECT_EQ(got.dataLength, want.dataLength);
    EXPECT_EQ(got.timeoutSeconds, want.timeoutSeconds);
    EXPECT_EQ(got.result, want.result);
    EXPECT_EQ(got.sense.key, want.sense.key);
    EXPECT_EQ(got.sense.asc, want.sense.asc);
    EXPECT_EQ(got.sense.ascq, want.sense.ascq);
    EXPECT_EQ(got.transferred, want.transferred);
    EXPECT_EQ(got.lastError, want.lastError);
    EXPECT_EQ(got.note, want.note);
}

size_t lines(const std::string& path)
{
    std::ifstream in(path);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n += !line.empty() && line[0] != '#';
    return n;
}

TEST(BenchCommandLog, ALineReadsBackAsTheEntryItWasWrittenFrom)
{
    LogEntry cdrom = command(7, {0x12, 0, 0, 0, 0x24, 0}, DataDirection::In, 36, LogEntry::Result::Good);
    cdrom.cdrom = true;
    LogEntry event;
    event.kind = LogEntry::Kind::Event;
    event.ms = 4020;
    event.note = "left the bus for a CPU reset (was PhysicalDrive1) -> back";
    const std::vector<LogEntry> cases = {
        command(1000, {0xE4, 0x01, 0x50, 0xC8, 0xFF, 0x00}, DataDirection::In, 1, LogEntry::Result::Good),
        command(1020, {0xE8, 0x50, 0, 0, 0, 0}, DataDirection::None, 0, LogEntry::Result::Good),
        command(5, {0xE1, 0x50, 0, 0, 0, 0}, DataDirection::Out, 65280, LogEntry::Result::CheckCondition),
        command(18446744073709551615ULL, {0xEA, 0, 0, 0, 0, 0}, DataDirection::None, 0,
                LogEntry::Result::TransportFailed, "the device is not on the bus (fault: timeout)"),
        command(9, {}, DataDirection::None, 0, LogEntry::Result::Good, "no CDB"),
        cdrom,
        event,
    };
    for (const LogEntry& want : cases) {
        const std::string line = bench::formatLogEntry(want);
        SCOPED_TRACE(line);
        LogEntry got;
        ASSERT_TRUE(bench::parseLogEntry(line, got));
        expectSame(got, want);
    }
    LogEntry got;
    for (const char* line : {"# session of pid 7, opened 2026-12-13 23:00:00", "", "    1000 disk  E4 01 in",
                             "    1000 tape  E4 in 1 t/o 3s -> good 1"})
        EXPECT_FALSE(bench::parseLogEntry(line, got)) << line;
}

// A long run: what the owner has written out is dropped from memory, the
// file holds all but the last few, and the session reads back whole and in
// order without an earlier session's lines.
TEST(BenchCommandLog, ASessionIsReadFromTheFileAndFewEntriesStayInMemory)
{
    TempDir dir;
    const std::string path = dir.file("commands.log");
    {
        CommandLog earlier;
        earlier.event(1, "an earlier session");
        std::string error;
        ASSERT_TRUE(earlier.flush(path, error)) << error;
    }
    CommandLog log;
    const size_t count = CommandLog::kSpillEntries * 4 + 17;
    for (size_t i = 0; i < count; ++i) {
        log.add(command(i, {0x28, static_cast<uint8_t>(i)}, DataDirection::In, 512, LogEntry::Result::Good));
        if (log.wantsSpill()) {
            std::string error;
            ASSERT_TRUE(log.flush(path, error)) << error;
            log.forgetFlushed();
        }
        // The earlier session's line and this one's i + 1, less what waits.
        const size_t inFile = lines(path);
        ASSERT_LE(inFile, i + 2);
        ASSERT_GE(inFile + CommandLog::kSpillEntries, i + 2) << "more than the spill in memory at entry " << i;
    }
    const std::vector<LogEntry> session = log.session(path);
    ASSERT_EQ(session.size(), count);
    for (size_t i = 0; i < count; ++i)
        ASSERT_EQ(session[i].ms, i);
    std::string error;
    ASSERT_TRUE(log.flush(path, error)) << error;
    EXPECT_EQ(log.session(path).size(), count);
    EXPECT_EQ(lines(path), count + 1);
}

// Through the bench: more commands than it keeps in memory, all of them in
// the port's log and its file, as a tool reads them.
TEST(BenchCommandLog, APortsLogHoldsEveryCommandOfItsSession)
{
    BenchFixture bench;
    auto d = openDrive(bench.physicalDrive(1));
    ASSERT_TRUE(d);
    const size_t before = bench.devices().log(1).size();
    const size_t reads = CommandLog::kSpillEntries * 3;
    for (size_t i = 0; i < reads; ++i)
        ASSERT_TRUE(readRegisters(*d, 0x9000 + static_cast<uint32_t>(i), 1).good());
    const std::vector<LogEntry> log = bench.devices().log(1);
    ASSERT_EQ(log.size(), before + reads);
    for (size_t i = 0; i < reads; ++i) {
        const LogEntry& e = log[before + i];
        ASSERT_EQ(e.cdb.size(), 6u);
        EXPECT_EQ(e.cdb[0], 0xE4);
        EXPECT_EQ((e.cdb[3] << 8) | e.cdb[4], 0x9000 + static_cast<int>(i)) << i;
    }
    EXPECT_EQ(lines(bench.portFolder(1) + "/commands.log"), before + reads);
}

}  // namespace
}  // namespace krv::test
