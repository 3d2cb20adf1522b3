/*
 * Exercises the debug printers through a test platform that captures both the printed lines and
 * the journal lines with their priorities. The tests cover the level at which each printer starts
 * writing, journal lines that ERR and WRN write at any level, preservation of the caller's last
 * error, whole lines when two threads print at once, cutting text to DEBUG_LINE_MAX, and printing
 * with no platform present.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "device/DebugLog.h"
#include "platform/LastError.h"
#include "tests/support/TestPlatform.h"

namespace {

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override { vDEBUG_Initial_printf(); }
    // Setting the level back to 0 keeps a later test from inheriting this test's level.
    void TearDown() override { vDEBUG_SetLevel(0); }
    krv::test::TestPlatform platform;
};

TEST_F(DebugLogTest, EachPrinterEmitsFromItsLevelOn)
{
    using Printer = void (*)(const char*, ...);
    // journal: whether the system journal gets the printer's lines at
    // every level (a window started without a level still says why).
    struct Row {
        Printer print;
        const char* prefix;
        int threshold;
        bool journal;
        krv::LogPriority priority;  // the journal's priority of its lines
    };
    const Row rows[] = {
        {vDEBUG_ERR_printf, "\r\nERR::", 1, true, krv::LogPriority::error},
        {vDEBUG_WRN_printf, "\r\nWRN::", 2, true, krv::LogPriority::warning},
        {vDEBUG_MSG_printf, "\r\nMSG::", 3, false, krv::LogPriority::info},
    };
    // At level 2, for example, ERR (threshold 1) and WRN (threshold 2) print while MSG (threshold
    // 3) prints nothing.
    for (int level = 0; level <= 4; ++level) {
        for (const Row& row : rows) {
            // row.prefix + 2 skips the leading "\r\n", so the trace reads "ERR::" and so on.
            SCOPED_TRACE("level " + std::to_string(level) + " printer " + (row.prefix + 2));
            platform.capture().clear();
            vDEBUG_SetLevel(level);
            row.print("%s:%d: value %d", "CTest::vRun", 12, 7);
            // A call with no format arguments checks that plain text comes through unchanged.
            row.print("no caller prefix");
            const std::vector<std::string> printed{std::string(row.prefix) + "CTest::vRun:12: value 7",
                                                   std::string(row.prefix) + "no caller prefix"};
            if (level >= row.threshold) {
                EXPECT_EQ(platform.capture().lines(), printed);
            } else {
                EXPECT_TRUE(platform.capture().lines().empty());
            }
            // For example, at level 0 WRN prints nothing to the console capture, but because
            // journal is true both of its lines still reach the journal at warning priority; MSG
            // reaches the journal only from level 3 upward.
            const bool journalled = level >= row.threshold || row.journal;
            EXPECT_EQ(platform.capture().journalLines(), journalled ? printed : std::vector<std::string>());
            EXPECT_EQ(platform.capture().journalPriorities(),
                      std::vector<krv::LogPriority>(journalled ? printed.size() : 0, row.priority));
        }
    }
}

TEST_F(DebugLogTest, PrintingKeepsTheCallersLastError)
{
    vDEBUG_SetLevel(4);
    krv::setLastError(1117);
    // The argument reads 1117 before the call; the check after it shows that printing itself
    // leaves the error code unchanged.
    vDEBUG_ERR_printf("%s:%d: failed , dwErrorCode %d", "CTest::vRun", 1, static_cast<int>(krv::lastError()));
    EXPECT_EQ(krv::lastError(), 1117u);
    EXPECT_TRUE(platform.capture().contains("dwErrorCode 1117"));
}

TEST_F(DebugLogTest, TwoThreadsGiveWholeLines)
{
    vDEBUG_SetLevel(3);
    constexpr int kLines = 300;
    // Two different lengths, both long, mean that any interleaved or cut write produces a body
    // that equals neither a nor b.
    const std::string a(700, 'a');
    const std::string b(900, 'b');
    auto writer = [](const std::string& body) {
        for (int i = 0; i < kLines; ++i)
            vDEBUG_MSG_printf("%s:%d: %s", "CTest::vWriter", i, body.c_str());
    };
    std::thread t1(writer, a);
    std::thread t2(writer, b);
    t1.join();
    t2.join();

    auto lines = platform.capture().lines();
    ASSERT_EQ(lines.size(), 2u * kLines);
    int fromA = 0;
    for (const auto& line : lines) {
        const std::string head = "\r\nMSG::CTest::vWriter:";
        ASSERT_EQ(line.compare(0, head.size(), head), 0) << line.substr(0, 40);
        // The body starts after the first ": " past the head, which skips the line number i.
        auto colon = line.find(": ", head.size());
        ASSERT_NE(colon, std::string::npos);
        const std::string body = line.substr(colon + 2);
        ASSERT_TRUE(body == a || body == b) << "a line was cut or mixed";
        fromA += body == a;
    }
    // Exactly kLines from a, and therefore the rest from b, shows that no line was lost or
    // duplicated.
    EXPECT_EQ(fromA, kLines);
}

TEST_F(DebugLogTest, OverlongTextIsCutToTheLine)
{
    vDEBUG_SetLevel(1);
    const std::string big(5000, 'x');
    vDEBUG_ERR_printf("%s", big.c_str());
    auto lines = platform.capture().lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), static_cast<size_t>(DEBUG_LINE_MAX));
    // The 7-character prefix "\r\nERR::" counts toward DEBUG_LINE_MAX, so DEBUG_LINE_MAX - 7 x
    // characters remain.
    EXPECT_EQ(lines[0], "\r\nERR::" + std::string(DEBUG_LINE_MAX - 7, 'x'));
}

TEST(DebugLogWithoutPlatform, LinesAreDropped)
{
    // This test holds only when no platform is current; it passes if printing with nobody
    // listening simply returns.
    ASSERT_EQ(krv::Platform::currentOrNull(), nullptr);
    vDEBUG_SetLevel(4);
    vDEBUG_ERR_printf("%s:%d: nobody listens", "CTest::vRun", 1);
    vDEBUG_SetLevel(0);
}

}  // namespace
