// After the reset every port waits for its drive and then walks the bus
// again itself, one port after another under the scan lock: each cycle of
// each port is a rescan of its own, so a port whose drive is slow to come
// back gets the time the other ports' walks take on top of its own waits.
// A port whose drive is not back yet waits again and finds it in a later
// rescan of its own.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/ResultColumns.h"
#include "app/VIVadeDlg.h"
#include "tests/app/VIVadeDlgRunSupport.h"

namespace krv::test {
namespace {

struct RescanCase {
    const char* name;
    int drives;
    std::set<int> latePorts;  // bench ports whose bridges come back late from their reset
};

TEST(RelinkRescan, EachCycleOfEachPortWalksTheBusItself)
{
    const RescanCase kCases[] = {
        {"every drive back within the wait", 4, {}},
        {"two drives back late", 4, {1, 3}},
    };
    for (const RescanCase& c : kCases) {
        SCOPED_TRACE(c.name);
        RunFixture f(c.drives, [&](bench::BenchSettings& s) {
            // Bench time slower than the fixture's, so that the walks of the
            // bus (host time) take little of it. A late bridge misses its
            // port's first rescan (4 drives x 5 s after the resets) and is
            // back well before the last of five.
            s.timeScale = 10;
            for (const int port : c.latePorts)
                s.ports[port - 1].relinkMs = 60'000;
        });
        f.runToTheEnd();

        int nRescans = 0;
        std::map<int, int> cyclesOfPort;
        std::string trace;
        for (const std::string& line : f.bench.capture().lines()) {
            if (line.find("CVIVadeDlg::vRescanForRelink") != std::string::npos &&
                line.find("usb:") != std::string::npos)
                ++nRescans;
            const size_t at = line.find("] scan relink");
            if (at == std::string::npos)
                continue;
            trace += line + "\n";
            const size_t open = line.rfind('[', at);
            ++cyclesOfPort[std::stoi(line.substr(open + 1, at - open - 1))];
        }
        ASSERT_EQ(cyclesOfPort.size(), static_cast<size_t>(c.drives)) << trace;
        // Every port waits at least once, a late one more often, and every
        // cycle of every port made its own rescan.
        int nCycles = 0;
        for (const auto& [slot, cycles] : cyclesOfPort) {
            SCOPED_TRACE("slot " + std::to_string(slot));
            if (c.latePorts.count(slot + 1))
                EXPECT_GE(cycles, 2) << trace;
            else
                EXPECT_EQ(cycles, 1) << trace;
            nCycles += cycles;
        }
        EXPECT_EQ(nRescans, nCycles) << trace;

        for (int row = 0; row < c.drives; ++row) {
            SCOPED_TRACE("row " + std::to_string(row));
            EXPECT_EQ(f.cell(row, RESULT_COL_RELINK), "PASS");
            EXPECT_EQ(f.cell(row, RESULT_COL_PRELOAD), "PASS");
        }
        EXPECT_EQ(f.dlg->controlText(IDC_EDIT_PASS_COUNT), std::to_string(c.drives));
    }
}

}  // namespace
}  // namespace krv::test
