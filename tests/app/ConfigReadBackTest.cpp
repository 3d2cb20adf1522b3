// The read-back of the configuration images an update wrote, as the USB and
// the PCIe update share it: each written image's USB-3 and USB4 table read
// back and compared past the bridge's own 4-byte header, pass after pass
// until one finds every table as written, a pause before each pass that a
// stop request ends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/run/ConfigReadBack.h"
#include "device/DebugLog.h"
#include "device/KrvnUSBDev.h"
#include "platform/StopSource.h"
#include "tests/support/TestPlatform.h"

namespace krv::test {
namespace {

TEST(ConfigReadBack, EveryWrittenTableComparedPassAfterPass)
{
    struct Case {
        const char* what;
        int nTries;
        uint8_t ucImages[2];
        int nWrongReads;         // the first reads come back with a byte changed past the header
        bool bHeaderDiffers;     // every read differs in the header alone
        bool bReadFails;
        bool bStop;
        uint8_t ucWant;
        int nPasses;                      // each after its pause
        std::vector<std::string> reads;   // image/table, in order
    };
    const Case cases[] = {
        {"image 0 as written", 3, {1, 0}, 0, false, false, false, 1, 1, {"0/0", "0/1"}},
        {"both images as written", 3, {1, 1}, 0, false, false, false, 1, 1, {"0/0", "0/1", "1/0", "1/1"}},
        {"image 1 alone", 3, {0, 1}, 0, false, false, false, 1, 1, {"1/0", "1/1"}},
        {"the header is the bridge's own", 1, {1, 0}, 0, true, false, false, 1, 1, {"0/0", "0/1"}},
        {"wrong at first, right on the next pass", 3, {1, 0}, 1, false, false, false, 1, 2, {"0/0", "0/0", "0/1"}},
        {"wrong on every pass", 3, {1, 0}, 99, false, false, false, 0, 3, {"0/0", "0/0", "0/0"}},
        {"one pass only", 1, {1, 0}, 1, false, false, false, 0, 1, {"0/0"}},
        {"a read that fails", 1, {1, 0}, 0, false, true, false, 0, 1, {"0/0"}},
        {"stopped in the pause", 3, {1, 1}, 0, false, false, true, 0, 0, {}},
    };
    const int nLevel = g_nDebugLevel.load();
    vDEBUG_SetLevel(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestPlatform platform;
        ChildThreadParam param;
        CPortRun run;
        StopSource stop;
        if (c.bStop)
            stop.requestStop();
        CPortWork work(param, run, stop);
        DevInfo dev;
        for (int i = 0; i < DEV_CONFIG_SIZE; ++i) {
            dev.m_ucU3Config[i] = static_cast<uint8_t>(i);
            dev.m_ucU4Config[i] = static_cast<uint8_t>(0x80 + i);
        }
        std::vector<std::string> reads;
        SConfigReadBack readBack;
        readBack.nTries = c.nTries;
        readBack.dwPauseMs = 500;
        readBack.bRead = [&](uint8_t ucImage, uint8_t ucType, uint8_t (&ucReadBack)[DEV_CONFIG_SIZE]) {
            reads.push_back(std::to_string(ucImage) + "/" + std::to_string(ucType));
            std::memcpy(ucReadBack, ucType == CONFIG_TYPE_U3 ? dev.m_ucU3Config : dev.m_ucU4Config, DEV_CONFIG_SIZE);
            if (static_cast<int>(reads.size()) <= c.nWrongReads)
                ucReadBack[DEV_CONFIG_SIZE - 1] ^= 0x01;
            if (c.bHeaderDiffers)
                ucReadBack[0] ^= 0xFF;
            return !c.bReadFails;
        };
        readBack.pszFail[0][0] = "img 0 u3 fail";
        readBack.pszFail[0][1] = "img 0 u4 fail";
        readBack.pszFail[1][0] = "img 1 u3 fail";
        readBack.pszFail[1][1] = "img 1 u4 fail";
        const uint64_t ullStart = platform.virtualClock().monotonicMs();
        EXPECT_EQ(ucReadBackConfigs(work, dev, c.ucImages, readBack), c.ucWant);
        EXPECT_EQ(reads, c.reads);
        EXPECT_GE(platform.virtualClock().monotonicMs() - ullStart, 500u * static_cast<uint64_t>(c.nPasses));
        const bool bFailLogged = platform.capture().joined().find("img 0 u3 fail") != std::string::npos;
        EXPECT_EQ(bFailLogged, c.nWrongReads > 0 || c.bReadFails) << platform.capture().joined();
    }
    vDEBUG_SetLevel(nLevel);
}

}  // namespace
}  // namespace krv::test
