/*
 * Builds a served bench for the tests: a BenchFixture on virtual time, a RedirServer over that
 * bench listening in a temporary socket folder, and guests that come back connected and
 * configured. The helpers change the bench beside a guest (a fault on port 1, a command in the
 * inbox) and run one Bulk-Only exchange as CBW, optional data stage and CSW over endpoints 0x02
 * and 0x81.
 */
#include "tests/serve/ServeFixture.h"

#include <stdexcept>

#include "platform/bench/BenchLayout.h"
#include "platform/bench/Inbox.h"

namespace krv::test {

Served::Served(bench::BenchSettings settings, std::function<std::unique_ptr<VirtualClock>()> makeClock)
    : fixture_(std::move(settings), {}, {}, BenchTime::Virtual, std::move(makeClock))
{
    server_ = std::make_unique<serve::RedirServer>(fixture_.bench());
    std::string error;
    if (!server_->listen(sockets_.path(), error))
        throw std::runtime_error("cannot serve: " + error);
}

std::unique_ptr<RedirGuest> Served::guest(const std::string& name)
{
    auto guest = std::make_unique<RedirGuest>(*server_, socket(name));
    // Waits for the server's device-connect packet before configuring, so a returned guest always
    // has `device` set and configuration 1 chosen.
    if (!guest->pumpUntil([&] { return guest->device.has_value(); }))
        throw std::runtime_error("no device on " + name);
    if (guest->setConfiguration(1) != usb_redir_success)
        throw std::runtime_error("SET_CONFIGURATION failed on " + name);
    return guest;
}

void Served::failNextInquiry()
{
    bench::Fault fault;
    fault.kind = bench::FaultKind::Check;
    fault.cdbPrefix = {0x12};
    fault.sense = {0x02, 0x3A, 0x00};
    std::string outcome;
    if (!devices().addFault(1, fault, outcome))
        throw std::runtime_error("cannot set the fault: " + outcome);
}

void Served::post(const std::string& verb, int port)
{
    bench::BenchCommand command;
    command.verb = verb;
    command.port = port;
    std::string id, why;
    // Only posts the command; the bench reads it when the server's refresh turns, which
    // RedirGuest::pump does.
    if (!bench::Inbox(bench::inboxPath(fixture_.folder())).post(command, id, why))
        throw std::runtime_error("cannot post: " + why);
}

bench::BenchSettings onePort(const std::string& link, bool bot)
{
    bench::BenchSettings settings;
    settings.ports.resize(1);
    settings.ports[0].chip = "KRV8574";
    settings.ports[0].link = link;
    settings.ports[0].storageDriverGiven = bot;
    return settings;
}

BotResult botCommand(RedirGuest& guest, const std::vector<uint8_t>& cdb, uint32_t inLength,
                     const std::vector<uint8_t>& out, uint32_t cbwLength)
{
    // Tags count up across every call and every guest in the process, so each CBW carries a new
    // tag.
    static uint32_t nextTag = 1;
    BotResult result;
    result.tag = nextTag++;
    const bool in = out.empty();
    // A cbwLength other than UINT32_MAX lets a test announce a length unlike the data it moves;
    // otherwise it is inLength for in and out.size() for out.
    const uint32_t length = cbwLength != UINT32_MAX ? cbwLength : in ? inLength : static_cast<uint32_t>(out.size());
    // The direction flag is set only when data is asked in, so a command with no data at all goes
    // as an out CBW of length 0.
    Completion cbw = guest.bulkOut(0x02, commandBlock(result.tag, length, in && inLength > 0, cdb));
    if (cbw.status != usb_redir_success)
        return result;
    if (in && inLength > 0) {
        Completion data = guest.bulkIn(0x81, inLength);
        result.dataStatus = data.status;
        result.data = data.data;
    } else if (!in) {
        result.dataStatus = guest.bulkOut(0x02, out).status;
    }
    Completion csw = guest.bulkIn(0x81, 13);
    // A failed transfer or a CSW of any size but 13 leaves status at 0xFF, the mark of no CSW.
    if (csw.status != usb_redir_success || csw.data.size() != 13)
        return result;
    result.status = csw.data[12];
    // The residue is CSW bytes 8 to 11, least significant first: 00 02 00 00 gives 512.
    result.residue = uint32_t{csw.data[8]} | uint32_t{csw.data[9]} << 8 | uint32_t{csw.data[10]} << 16 |
                     uint32_t{csw.data[11]} << 24;
    return result;
}

}  // namespace krv::test
