/*
 * Creates a bench folder inside a temporary folder, then opens it as a BenchPlatform and installs
 * that as the current Platform until close() puts back whatever was current before. Creation runs
 * on a throwaway VirtualClock, while each opening on virtual time gets a fresh clock, from
 * makeClock when given. With the inbox thread off, plug and unplug post a command and have the
 * platform process the inbox at once, so the change is carried out when they return.
 */
#include "tests/support/BenchFixture.h"

#include <stdexcept>

#include "platform/bench/BenchLayout.h"

namespace krv::test {

namespace {

bench::BenchSettings uniformBench(int ports, const std::string& chip, const std::string& link)
{
    bench::BenchSettings settings;
    settings.ports.resize(static_cast<size_t>(ports));
    for (auto& port : settings.ports) {
        port.chip = chip;
        port.link = link;
    }
    return settings;
}

}  // namespace

BenchFixture::BenchFixture(int ports, const std::string& chip, const std::string& link)
    : BenchFixture(uniformBench(ports, chip, link))
{
}

BenchFixture::BenchFixture(bench::BenchSettings settings, std::vector<bench::PortStart> starts,
                           std::map<int, bench::DiskLayoutPlan> layouts, BenchTime time,
                           std::function<std::unique_ptr<VirtualClock>()> makeClock)
    : folder_(dir_.path() + "/bench"), previous_(Platform::currentOrNull()), time_(time), makeClock_(std::move(makeClock))
{
    bench::BenchError error;
    // This clock serves only bench creation; the opened platform gets a separate one.
    VirtualClock clock;
    if (!bench::Bench::create(folder_, std::move(settings), error, starts, &clock, layouts))
        throw std::runtime_error("cannot make a test bench: " + error.message);
    openPlatform();
}

BenchFixture::~BenchFixture() { close(); }

void BenchFixture::openPlatform()
{
    auto capture = std::make_unique<CaptureDebugOutput>();
    // The raw pointer is taken before ownership moves into options; close() clears it along with
    // the platform.
    capture_ = capture.get();
    BenchPlatformOptions options;
    // On real time no clock is given and clock_ stays null.
    if (time_ == BenchTime::Virtual) {
        auto clock = makeClock_ ? makeClock_() : std::make_unique<VirtualClock>();
        clock_ = clock.get();
        options.clock = std::move(clock);
    }
    options.debugOutput = std::move(capture);
    options.inboxThread = false;
    std::string error;
    platform_ = BenchPlatform::open(folder_, error, std::move(options));
    if (!platform_)
        throw std::runtime_error("cannot open the test bench: " + error);
    Platform::setCurrent(platform_.get());
}

void BenchFixture::close()
{
    if (!platform_)
        return;
    // The previous platform is restored before this one is destroyed, so the current one never
    // points at a freed platform. The null check makes a second close, such as the destructor's
    // after an explicit one, do nothing.
    Platform::setCurrent(previous_);
    platform_.reset();
    clock_ = nullptr;
    capture_ = nullptr;
}

void BenchFixture::reopen()
{
    close();
    openPlatform();
}

std::string BenchFixture::portFolder(int port) const { return bench::portStatePath(folder_, port); }

int BenchFixture::physicalDrive(int port) { return devices().physicalDrive(port).value_or(-1); }

int BenchFixture::cdrom(int port) { return devices().cdrom(port).value_or(-1); }

namespace {
bool postAndApply(BenchPlatform& platform, const std::string& folder, const char* verb, int port)
{
    bench::BenchCommand command;
    command.verb = verb;
    command.port = port;
    std::string id, why;
    bench::Inbox inbox(bench::inboxPath(folder));
    if (!inbox.post(command, id, why))
        return false;
    platform.processInboxNow();
    // True only when the inbox reports the command Done; a failed post returns false without
    // processing the inbox.
    return inbox.fate(id, why) == bench::Inbox::Fate::Done;
}
}  // namespace

bool BenchFixture::plug(int port) { return postAndApply(*platform_, folder_, "plug", port); }

bool BenchFixture::unplug(int port) { return postAndApply(*platform_, folder_, "unplug", port); }

}  // namespace krv::test
