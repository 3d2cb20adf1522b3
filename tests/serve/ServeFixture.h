#pragma once
// A bench on virtual time served over usbredir in the test's own thread,
// and the Bulk-Only and UAS exchanges a host's storage driver makes.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/serve/RedirGuest.h"
#include "tests/support/BenchFixture.h"

namespace krv::test {

class Served {
public:
    // `makeClock`: the bench's virtual clock, when a test needs its own kind.
    explicit Served(bench::BenchSettings settings, std::function<std::unique_ptr<VirtualClock>()> makeClock = {});
    bench::Bench& bench() { return fixture_.bench(); }
    bench::BenchDevices& devices() { return fixture_.devices(); }
    BenchFixture& fixture() { return fixture_; }
    serve::RedirServer& server() { return *server_; }
    const std::string& socketDir() const { return sockets_.path(); }
    std::string socket(const std::string& name) const { return sockets_.path() + "/port-" + name + ".sock"; }
    // A guest on `name`'s socket with the device connected and configured.
    std::unique_ptr<RedirGuest> guest(const std::string& name);
    // INQUIRY's next answer is CHECK CONDITION, NOT READY / MEDIUM NOT PRESENT (02/3A/00).
    void failNextInquiry();
    // Posts a command to the bench's inbox as krvbench does while the bench is owned.
    void post(const std::string& verb, int port);

private:
    BenchFixture fixture_;
    TempDir sockets_;
    std::unique_ptr<serve::RedirServer> server_;
};

// One port on `link`; `bot`: its settings name the Bulk-Only driver.
bench::BenchSettings onePort(const std::string& link, bool bot = false);

struct BotResult {
    std::vector<uint8_t> data;
    uint8_t dataStatus = 0;
    uint8_t status = 0xFF;       // the CSW's (0xFF: no CSW)
    uint32_t residue = 0;
    uint32_t tag = 0;
};

// One Bulk-Only command: CBW, data (in: `inLength` asked; out: `out` sent), CSW.
BotResult botCommand(RedirGuest& guest, const std::vector<uint8_t>& cdb, uint32_t inLength,
                     const std::vector<uint8_t>& out = {}, uint32_t cbwLength = UINT32_MAX);

}  // namespace krv::test
