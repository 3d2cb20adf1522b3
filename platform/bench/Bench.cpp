/*
 * Opens, creates and drives a bench folder, which holds a settings file, a lock held for the
 * bench's lifetime, an inbox of posted commands and the device models. open and create both check
 * the settings, take the folder's lock and make the inbox and per-port state subfolders, then end
 * in finishOpening, which builds the devices over a clock. Commands from the inbox go through
 * apply, which checks the verb and fields before handing the work to the devices. settingsMutex_
 * guards the settings that setPresent rewrites and saves, and inboxMutex_ keeps inbox runs from
 * overlapping.
 */
#include "platform/bench/Bench.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/RealClock.h"
#include "platform/bench/BenchLayout.h"
#include "platform/bench/BenchTopology.h"

namespace krv::bench {

namespace {

namespace fs = std::filesystem;

// Records the kind and message and returns false, so each check can fail in a single return
// statement.
bool setError(BenchError& error, BenchError::Kind kind, std::string message)
{
    error.kind = kind;
    error.message = std::move(message);
    return false;
}

// The folder must exist as a folder and hold a settings file.
bool checkBenchFolder(const std::string& folder, BenchError& error)
{
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0)
        return setError(error, BenchError::Kind::NoFolder,
                        "bench folder " + folder + " does not exist (make one with 'krvbench create " + folder +
                            " --ports N')");
    if (!S_ISDIR(st.st_mode))
        return setError(error, BenchError::Kind::NoFolder, "bench folder " + folder + " is not a folder");
    // Only the settings file's existence is tested here; its contents are read and checked later.
    if (::access(settingsPath(folder).c_str(), F_OK) != 0)
        return setError(error, BenchError::Kind::NotABench,
                        folder + " is not a bench: it has no bench.ini (make one with 'krvbench create')");
    return true;
}

}  // namespace

// Checks the settings before any file is touched, in this order: the port count, the time scale,
// each port by checkPort and then by its disk size, the system and USB disk sizes, and last the
// topology. Only the first failure is reported; a port's message carries its 1-based number, so
// index 2 gives "port 3: ...".
bool checkBenchSettings(BenchSettings& settings, std::string& error)
{
    if (settings.ports.empty() || settings.ports.size() > static_cast<size_t>(kMaxPorts)) {
        error = "a bench has 1.." + std::to_string(kMaxPorts) + " ports, not " + std::to_string(settings.ports.size());
        return false;
    }
    // Written as a negated range test so that a NaN scale, for which both comparisons are false,
    // is refused too.
    if (!(settings.timeScale >= kMinTimeScale && settings.timeScale <= kMaxTimeScale)) {
        error = "time scale " + formatTimeScale(settings.timeScale) + " out of range " +
                formatTimeScale(kMinTimeScale) + ".." + formatTimeScale(kMaxTimeScale);
        return false;
    }
    for (size_t i = 0; i < settings.ports.size(); ++i) {
        PortSettings& port = settings.ports[i];
        std::string why = checkPort(port);
        // Runs only when checkPort found nothing. A size must lie within the limits and be a
        // multiple of 512, so a size in range but 100 bytes past a sector boundary fails on the
        // remainder.
        if (why.empty() && (port.diskSize < kMinDiskSize || port.diskSize > kMaxDiskSize || port.diskSize % 512))
            why = "disk size " + std::to_string(port.diskSize) + " is not a whole number of sectors between " +
                  formatDiskSize(kMinDiskSize) + " and " + formatDiskSize(kMaxDiskSize);
        if (!why.empty()) {
            error = "port " + std::to_string(i + 1) + ": " + why;
            return false;
        }
    }
    auto sizeOk = [](uint64_t size) { return size >= kMinDiskSize && size <= kMaxDiskSize && size % 512 == 0; };
    if (!sizeOk(settings.systemDiskSize)) {
        error = "system disk: size " + std::to_string(settings.systemDiskSize) + " is not a whole number of sectors between " +
                formatDiskSize(kMinDiskSize) + " and " + formatDiskSize(kMaxDiskSize);
        return false;
    }
    if (settings.usbDisk && !sizeOk(settings.usbDisk->diskSize)) {
        error = "USB disk: size " + std::to_string(settings.usbDisk->diskSize) + " is not a whole number of sectors between " +
                formatDiskSize(kMinDiskSize) + " and " + formatDiskSize(kMaxDiskSize);
        return false;
    }
    // The topology is built only to prove that it can be; the result is thrown away.
    Topology topology;
    std::string why;
    if (!buildTopology(settings, topology, why)) {
        error = why;
        return false;
    }
    return true;
}

// Reads the settings without taking the bench lock and without checkBenchSettings. A missing
// folder or settings file gives NoFolder or NotABench, and an unparsable file gives BadSettings.
bool readBenchSettings(const std::string& folder, BenchSettings& settings, BenchError& error)
{
    if (!checkBenchFolder(folder, error))
        return false;
    std::string why;
    if (!loadBenchSettings(settingsPath(folder), settings, why))
        return setError(error, BenchError::Kind::BadSettings, why);
    return true;
}

// The inbox is built from folder_ rather than the parameter, which has been moved from by then;
// this needs folder_ to be initialised before inbox_.
Bench::Bench(std::string folder, std::unique_ptr<BenchLock> lock, BenchSettings settings)
    : folder_(std::move(folder)), lock_(std::move(lock)), inbox_(inboxPath(folder_)), settings_(std::move(settings))
{
}

Bench::~Bench()
{
    // devices_ is null when loading failed, so close runs only on devices that were loaded.
    if (devices_)
        devices_->close();
}

// Uses the caller's clock when one is given; otherwise the bench owns a real clock at its own time
// scale, which lives as long as the bench. When loading fails, the devices are dropped before null
// is returned, so the bench's destructor does not close them and the bench and its lock are
// released.
std::unique_ptr<Bench> Bench::finishOpening(std::unique_ptr<Bench> bench, Clock* clock, BenchError& error)
{
    if (!clock) {
        bench->ownClock_ = std::make_unique<RealClock>(bench->settings_.timeScale);
        clock = bench->ownClock_.get();
    }
    bench->devices_ = std::make_shared<BenchDevices>(bench->folder_, *clock);
    std::string why;
    if (!bench->devices_->load(bench->settings_, why)) {
        bench->devices_.reset();
        setError(error, BenchError::Kind::BadState, "bench " + bench->folder_ + ": " + why);
        return nullptr;
    }
    return bench;
}

// Makes the inbox folder and one state folder for each port 1..ports. Existing folders are
// accepted, and the loop stops at the first error code.
bool Bench::makeSubfolders(const std::string& folder, int ports, std::string& error)
{
    std::error_code ec;
    fs::create_directories(inboxPath(folder), ec);
    for (int port = 1; !ec && port <= ports; ++port)
        fs::create_directories(portStatePath(folder, port), ec);
    if (ec) {
        error = "cannot make the folders of bench " + folder + ": " + ec.message();
        return false;
    }
    return true;
}

// The folder check uses the path as given; everything after it uses the absolute path. The lock is
// taken before the settings are read, and posted commands run only after the devices have loaded.
std::unique_ptr<Bench> Bench::open(const std::string& given, BenchError& error, Clock* clock)
{
    if (!checkBenchFolder(given, error))
        return nullptr;
    const std::string folder = absoluteFolder(given);
    std::unique_ptr<BenchLock> lock;
    std::string why;
    // Busy becomes Owned and any other failure becomes Io, so a caller can tell a bench in use
    // from a broken one.
    switch (BenchLock::tryTake(folder, lock, why)) {
    case BenchLock::Result::Taken: break;
    case BenchLock::Result::Busy: setError(error, BenchError::Kind::Owned, why); return nullptr;
    case BenchLock::Result::Failed: setError(error, BenchError::Kind::Io, why); return nullptr;
    }
    BenchSettings settings;
    // The settings are checked on every open, not only on create, so a hand-edited file that
    // breaks a rule is refused as BadSettings.
    if (!loadBenchSettings(settingsPath(folder), settings, why) || !checkBenchSettings(settings, why)) {
        setError(error, BenchError::Kind::BadSettings, why);
        return nullptr;
    }
    if (!makeSubfolders(folder, static_cast<int>(settings.ports.size()), why)) {
        setError(error, BenchError::Kind::Io, why);
        return nullptr;
    }
    std::unique_ptr<Bench> bench(new Bench(folder, std::move(lock), std::move(settings)));
    bench = finishOpening(std::move(bench), clock, error);
    // Whatever was posted while nobody owned the bench is due now.
    if (bench)
        bench->processInbox();
    return bench;
}

// Checks the settings first, then accepts only a missing folder, which it makes, or an existing
// empty folder. Unlike open, create leaves the inbox alone.
std::unique_ptr<Bench> Bench::create(const std::string& given, BenchSettings settings, BenchError& error,
                                     const std::vector<PortStart>& starts, Clock* clock,
                                     const std::map<int, DiskLayoutPlan>& layouts)
{
    const std::string folder = absoluteFolder(given);
    std::string why;
    if (!checkBenchSettings(settings, why)) {
        setError(error, BenchError::Kind::BadSettings, why);
        return nullptr;
    }
    std::error_code ec;
    auto status = fs::status(folder, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(status)) {
            setError(error, BenchError::Kind::NoFolder, folder + " exists and is not a folder");
            return nullptr;
        }
        // A folder that already has a settings file is refused before the emptiness test, so the
        // message names that cause.
        if (fs::exists(settingsPath(folder), ec)) {
            setError(error, BenchError::Kind::Io, folder + " already holds a bench");
            return nullptr;
        }
        // An error while reading the folder counts as not empty.
        if (!fs::is_empty(folder, ec) || ec) {
            setError(error, BenchError::Kind::Io, folder + " is not empty; make a bench in a new or empty folder");
            return nullptr;
        }
    } else if (!fs::create_directories(folder, ec) || ec) {
        setError(error, BenchError::Kind::Io,
                 "cannot make bench folder " + folder + ": " + (ec ? ec.message() : std::string("unknown error")));
        return nullptr;
    }
    std::unique_ptr<BenchLock> lock;
    switch (BenchLock::tryTake(folder, lock, why)) {
    case BenchLock::Result::Taken: break;
    case BenchLock::Result::Busy: setError(error, BenchError::Kind::Owned, why); return nullptr;
    case BenchLock::Result::Failed: setError(error, BenchError::Kind::Io, why); return nullptr;
    }
    // The settings file is saved last, after the subfolders and the device state have been
    // written.
    if (!makeSubfolders(folder, static_cast<int>(settings.ports.size()), why) ||
        !BenchDevices::initialise(folder, settings, starts, why, layouts) ||
        !saveBenchSettings(settingsPath(folder), settings, why)) {
        setError(error, BenchError::Kind::Io, why);
        return nullptr;
    }
    return finishOpening(std::unique_ptr<Bench>(new Bench(folder, std::move(lock), std::move(settings))), clock,
                         error);
}

// Returns a copy made under the settings lock, so a caller never sees a change from setPresent
// only partly applied.
BenchSettings Bench::settings() const
{
    std::lock_guard<std::mutex> guard(settingsMutex_);
    return settings_;
}

int Bench::portCount() const
{
    std::lock_guard<std::mutex> guard(settingsMutex_);
    return static_cast<int>(settings_.ports.size());
}

double Bench::timeScale() const
{
    std::lock_guard<std::mutex> guard(settingsMutex_);
    return settings_.timeScale;
}

bool Bench::checkPortNumber(int port, std::string& outcome) const
{
    // portCount takes the settings lock itself; outcome is set only on failure.
    int count = portCount();
    if (port >= 1 && port <= count)
        return true;
    outcome = "no port " + std::to_string(port) + ": the bench has ports 1.." + std::to_string(count);
    return false;
}

// Verbs outside the fixed set are refused first. Only fault and hold take arbitrary fields, and
// power-cycle takes only disk-serial; any other field fails the command. plug and unplug skip the
// port check because setPresent also accepts the USB disk's number. Each other verb needs a port
// 1..count, and log, the verb left at the end, flushes that port's command log.
bool Bench::apply(const BenchCommand& command, std::string& outcome)
{
    bool known = command.verb == "plug" || command.verb == "unplug" || command.verb == "fault" ||
                 command.verb == "log" || command.verb == "power-cycle" || command.verb == "hold" ||
                 command.verb == "release";
    if (!known) {
        outcome = "unknown bench command '" + command.verb + "'";
        return false;
    }
    for (const auto& field : command.fields) {
        if (command.verb == "fault" || command.verb == "hold" ||
            (command.verb == "power-cycle" && field.first == "disk-serial"))
            continue;
        outcome = command.verb + ": unexpected field '" + field.first + "'";
        return false;
    }
    if (command.verb == "plug" || command.verb == "unplug")
        return setPresent(command.port, command.verb == "plug", outcome);
    if (!checkPortNumber(command.port, outcome))
        return false;
    if (command.verb == "fault")
        return applyFault(command, outcome);
    if (command.verb == "power-cycle") {
        const auto diskSerial = command.fields.find("disk-serial");
        // The disk serial is passed when the field is present and is left out otherwise.
        return devices_->powerCycle(command.port, outcome,
                                    diskSerial == command.fields.end()
                                        ? std::nullopt
                                        : std::optional<std::string>(diskSerial->second));
    }
    if (command.verb == "hold")
        return applyHold(command, outcome);
    if (command.verb == "release")
        return devices_->releaseDisk(command.port, outcome);
    std::string why;
    if (!devices_->flushLog(command.port, why)) {
        outcome = "port " + std::to_string(command.port) + ": cannot write the command log: " + why;
        return false;
    }
    outcome = "port " + std::to_string(command.port) + ": command log written";
    return true;
}

// kind=clear must be the only field, and clearing always reports success along with the devices'
// outcome. Any other set of fields is turned into a Fault by faultFromFields and added to the
// port.
bool Bench::applyFault(const BenchCommand& command, std::string& outcome)
{
    auto kind = command.fields.find("kind");
    if (kind != command.fields.end() && kind->second == "clear") {
        if (command.fields.size() != 1) {
            outcome = "fault clear takes no further fields";
            return false;
        }
        devices_->clearFaults(command.port, outcome);
        return true;
    }
    Fault fault;
    std::string why;
    if (!faultFromFields(command.fields, fault, why)) {
        outcome = "fault: " + why;
        return false;
    }
    return devices_->addFault(command.port, fault, outcome);
}

// Accepts only use and at: use must parse and must not be None, and at must be non-empty.
// use=mounted with a name passes, while use=swap with any name fails, because only mounted and
// held take one.
bool Bench::applyHold(const BenchCommand& command, std::string& outcome)
{
    DiskHold hold;
    for (const auto& [key, value] : command.fields) {
        if (key == "use" && parseDiskUse(value, hold.use) && hold.use != DiskUse::None)
            continue;
        if (key == "at" && !value.empty()) {
            hold.at = value;
            continue;
        }
        outcome = "hold: bad field " + key + " '" + value + "'";
        return false;
    }
    if (hold.use == DiskUse::None) {
        outcome = "hold: no use given (mounted, swap, held, locked, open or scsi-open)";
        return false;
    }
    if (!hold.at.empty() && hold.use != DiskUse::Mounted && hold.use != DiskUse::Held) {
        outcome = "hold: only a mount or a device-mapper holder has a name ('at')";
        return false;
    }
    return devices_->holdDisk(command.port, hold, outcome);
}

// The whole change runs under the settings lock. The USB disk's number is handled only when the
// settings have a USB disk; otherwise it reaches the range test and is refused. A change is saved
// to the file first and taken into memory only when saving worked, so the file and memory agree.
// When the state already matches, nothing is saved, but the devices are still told.
bool Bench::setPresent(int port, bool present, std::string& outcome)
{
    std::lock_guard<std::mutex> guard(settingsMutex_);
    int count = static_cast<int>(settings_.ports.size());
    if (port == kUsbDisk && settings_.usbDisk) {
        if (settings_.usbDisk->present != present) {
            BenchSettings changed = settings_;
            changed.usbDisk->present = present;
            std::string why;
            if (!saveBenchSettings(settingsPath(folder_), changed, why)) {
                outcome = std::string("the USB disk not ") + (present ? "plugged" : "unplugged") + ": " + why;
                return false;
            }
            settings_ = std::move(changed);
        }
        devices_->setPresent(port, present, outcome);
        return true;
    }
    if (port < 1 || port > count) {
        outcome = "no port " + std::to_string(port) + ": the bench has ports 1.." + std::to_string(count);
        return false;
    }
    const char* done = present ? "plugged" : "unplugged";
    std::string name = "port " + std::to_string(port);
    if (settings_.ports[static_cast<size_t>(port - 1)].present == present) {
        // Plugging in again brings back a device that dropped off the bus.
        devices_->setPresent(port, present, outcome);
        return true;
    }
    BenchSettings changed = settings_;
    changed.ports[static_cast<size_t>(port - 1)].present = present;
    std::string why;
    if (!saveBenchSettings(settingsPath(folder_), changed, why)) {
        outcome = name + " not " + done + ": " + why;
        return false;
    }
    settings_ = std::move(changed);
    devices_->setPresent(port, present, outcome);
    return true;
}

// Runs under the inbox lock, so two calls never work through the inbox at the same time. An
// unreadable or failed command is marked rejected with its reason and a success is marked done;
// the count of successes is returned.
int Bench::processInbox()
{
    std::lock_guard<std::mutex> guard(inboxMutex_);
    int applied = 0;
    for (const std::string& id : inbox_.pending()) {
        BenchCommand command;
        std::string why;
        if (!inbox_.read(id, command, why)) {
            inbox_.markRejected(id, "unreadable command: " + why);
            continue;
        }
        if (apply(command, why)) {
            inbox_.markDone(id);
            ++applied;
        } else {
            inbox_.markRejected(id, why);
        }
    }
    return applied;
}

}  // namespace krv::bench
