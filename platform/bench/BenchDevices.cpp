/*
 * Simulates the bench's storage devices behind one mutex: bridges on numbered ports that sit on
 * USB or PCIe, a SATA system disk, and an optional plain USB disk. load builds a Bridge for each
 * port from its saved state, settles drive and CD-ROM numbers, and opens the disk images. After
 * that, public calls run advanceLocked to fire any due leave and return events before they answer.
 * SCSI commands go through run and sector moves through transfer; both apply the port's latency,
 * its fault list and its command log, and do their sleeping outside the lock. Presence changes
 * queue in changes_ under the lock, and deliverChanges hands them to the listener outside it.
 */
#include "platform/bench/BenchDevices.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

#include "platform/LastError.h"
#include "platform/bench/BenchLayout.h"
#include "platform/bench/bridge/BlockCommands.h"
#include "platform/bench/bridge/Sense.h"

namespace krv::bench {

namespace {

// A negative drive means the storage unit got no number. Drive 3 with CD-ROM 1 gives
// "PhysicalDrive3 and CDROM1".
std::string driveText(int drive, int cdrom)
{
    if (drive < 0)
        return "no drive (its storage unit does not answer)";
    std::string text = "PhysicalDrive" + std::to_string(drive);
    if (cdrom >= 0)
        text += " and CDROM" + std::to_string(cdrom);
    return text;
}

// A CDB must be 6 to 16 bytes long. A non-empty data phase needs both a buffer and a direction; a
// zero-length command may have neither.
bool wellFormed(const ScsiCommand& command)
{
    if (command.cdbLength < 6 || command.cdbLength > 16)
        return false;
    if (command.dataLength > 0 && (!command.data || command.direction == DataDirection::None))
        return false;
    return true;
}

// Copies only the first cdbLength bytes of the CDB into the entry.
LogEntry entryFor(uint64_t ms, const DeviceTarget& target, const ScsiCommand& command)
{
    LogEntry entry;
    entry.ms = ms;
    entry.cdrom = target.unit == Unit::CdRom;
    entry.cdb.assign(command.cdb, command.cdb + command.cdbLength);
    entry.direction = command.direction;
    entry.timeoutSeconds = command.timeoutSeconds;
    entry.dataLength = command.dataLength;
    return entry;
}

// On a check condition, keeps the bytes of fixed-format sense data that carry the sense key, the
// additional sense code and its qualifier.
void noteResult(LogEntry& entry, const ScsiCommand& command)
{
    if (command.scsiStatus == scsi::kGood) {
        entry.result = LogEntry::Result::Good;
    } else {
        entry.result = LogEntry::Result::CheckCondition;
        entry.sense = {command.sense[2], command.sense[12], command.sense[13]};
    }
    entry.transferred = command.transferred;
}

void failTransport(LogEntry& entry, uint32_t error, std::string note)
{
    entry.result = LogEntry::Result::TransportFailed;
    entry.lastError = error;
    entry.note = std::move(note);
}

}  // namespace

// These are defaults only: load replaces the system disk size and the USB disk's size and presence
// from the settings.
BenchDevices::BenchDevices(std::string benchFolder, Clock& clock)
    : folder_(std::move(benchFolder)), clock_(clock), disks_(std::make_unique<BenchDisks>(folder_))
{
    systemDisk_.serial = "KRVSYSTEMDISK0000001";
    systemDisk_.model = "KRV Bench System Disk";
    systemDisk_.firmware = "SYS00100";
    systemDisk_.sizeBytes = kDefaultSystemDiskSize;
    // Takes the serial from the plain USB disk's identity, so the disk and its USB descriptor
    // report the same serial.
    usbDisk_.identity.serial = plainUsbDiskIdentity().serial;
    usbDisk_.identity.model = "USB Flash Disk";
    usbDisk_.identity.firmware = "1.00";
}

// Closing here saves each port's state and flushes its log when the object goes away.
BenchDevices::~BenchDevices() { close(); }

std::string BenchDevices::portFolder(int port) const { return portStatePath(folder_, port); }

// Writes factory state for each port, numbered from 1 by its place in the settings. A start that
// carries a disk layout overrides any plan in layouts for that port. It stops at the first save
// that fails, leaving the earlier ports already written.
bool BenchDevices::initialise(const std::string& benchFolder, const BenchSettings& settings,
                              const std::vector<PortStart>& starts, std::string& error,
                              const std::map<int, DiskLayoutPlan>& layouts)
{
    std::map<int, DiskLayoutPlan> disks = layouts;
    for (size_t i = 0; i < settings.ports.size(); ++i) {
        int port = static_cast<int>(i + 1);
        PortState state = factoryState(port, settings.ports[i], i < starts.size() ? starts[i] : PortStart{});
        if (!savePortState(portStatePath(benchFolder, port), state, error))
            return false;
        if (i < starts.size() && starts[i].disk)
            disks[port] = *starts[i].disk;
    }
    return BenchDisks::initialise(benchFolder, settings, disks, error);
}

bool BenchDevices::load(const BenchSettings& settings, std::string& error)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // The ports are built in a local vector and only moved into ports_ once all have loaded, so a
    // failing port leaves ports_ as it was.
    std::vector<Port> ports(settings.ports.size());
    for (size_t i = 0; i < ports.size(); ++i) {
        int number = static_cast<int>(i + 1);
        PortState state;
        std::string folder = portStatePath(folder_, number);
        if (!loadPortState(folder, number, settings.ports[i], state, error)) {
            error = "port " + std::to_string(number) + ": " + error;
            return false;
        }
        ports[i].bridge = std::make_unique<Bridge>(number, settings.ports[i], std::move(state), folder);
        ports[i].line = LinkLine(portLineMbps(settings.ports[i]));
        const uint32_t writeMbps = settings.ports[i].writeMbps;
        // kNoLine maps to a 0 Mbps flash line.
        ports[i].flash = LinkLine(writeMbps == kNoLine ? 0 : writeMbps);
        if (!ports[i].bridge->loadPd(error)) {
            error = "port " + std::to_string(number) + ": " + error;
            return false;
        }
        ports[i].present = settings.ports[i].present;
    }
    ports_ = std::move(ports);
    // Drive 0 is the system disk and the next otherDisks numbers belong to disks outside the
    // bench, so with otherDisks = 2, bench drives start at 3.
    firstDrive_ = 1 + settings.otherDisks;
    // The numbers the devices had stay theirs where they still can; a device
    // that has none (or one another took) gets the lowest free one.
    std::set<int> drives, cdroms;
    std::vector<Port*> unnumbered;
    for (Port& p : ports_) {
        PortState& s = p.bridge->state();
        int drive = s.physicalDrive, cdrom = s.cdrom;
        // Numbers are cleared first, so assignNumbersLocked later sees only the numbers kept so
        // far.
        s.physicalDrive = s.cdrom = -1;
        // What another program held of a disk not on the bus is gone.
        if (!onBusLocked(p)) {
            s.hold = {};
            continue;
        }
        bool wantsCdrom = p.bridge->settings().cdrom && p.bridge->onUsb();
        // A port keeps its saved drive if it is at least firstDrive_ and not already kept by a
        // lower port. When it wants a CD-ROM, its saved CD-ROM number must also be valid and free.
        // If ports 1 and 2 both saved drive 3, port 1 keeps it and port 2 goes on the unnumbered
        // list.
        if (drive >= firstDrive_ && !drives.count(drive) && (!wantsCdrom || (cdrom >= 0 && !cdroms.count(cdrom)))) {
            s.physicalDrive = drive;
            drives.insert(drive);
            if (wantsCdrom) {
                s.cdrom = cdrom;
                cdroms.insert(cdrom);
            }
        } else {
            unnumbered.push_back(&p);
        }
    }
    // Numbering the rest only after all keepers are known means a fresh number never takes one a
    // later port still holds.
    for (Port* p : unnumbered)
        assignNumbersLocked(*p, -1, -1);
    // The host enumerates the devices there port by port: none holds its
    // serial before its turn.
    for (Port& p : ports_)
        p.serialTaken = true;
    for (Port& p : ports_)
        decideSerialLocked(p);
    for (Port& p : ports_)
        saveStateLocked(p);
    systemDisk_.sizeBytes = settings.systemDiskSize;
    usbDisk_.exists = settings.usbDisk.has_value();
    usbDisk_.present = usbDisk_.exists && settings.usbDisk->present;
    if (usbDisk_.exists)
        usbDisk_.identity.sizeBytes = settings.usbDisk->diskSize;
    // The USB disk is numbered after the ports, taking the lowest number they left free.
    if (usbDisk_.present)
        usbDisk_.physicalDrive = lowestFreeDriveLocked(kUsbDisk);
    // The disks that are there when the bench opens were there before
    // anyone listened: their volumes arrive without notices.
    if (!disks_->open(settings, error))
        return false;
    // The system disk is always drive 0.
    disks_->arrived(kSystemDisk, 0);
    for (size_t i = 0; i < ports_.size(); ++i)
        if (onBusLocked(ports_[i]) && ports_[i].bridge->state().physicalDrive >= 0)
            disks_->arrived(static_cast<int>(i + 1), ports_[i].bridge->state().physicalDrive);
    if (usbDisk_.present)
        disks_->arrived(kUsbDisk, usbDisk_.physicalDrive);
    return true;
}

// Drive 0 is always excluded. `except` leaves out that device's own number (a port, or the USB
// disk), so it can be given back that number. Claimed numbers count as taken too. With firstDrive_
// = 3 and ports holding 3 and 5, the result is 4.
int BenchDevices::lowestFreeDriveLocked(int except) const
{
    std::set<int> drives = {0};
    for (size_t i = 0; i < ports_.size(); ++i)
        if (static_cast<int>(i + 1) != except && ports_[i].bridge->state().physicalDrive >= 0)
            drives.insert(ports_[i].bridge->state().physicalDrive);
    if (except != kUsbDisk && usbDisk_.physicalDrive >= 0)
        drives.insert(usbDisk_.physicalDrive);
    addClaimedNumbersLocked(drives);
    int n = firstDrive_;
    while (drives.count(n))
        ++n;
    return n;
}

bool BenchDevices::onBusLocked(const Port& p) const
{
    // A device its port fails with never reaches the host.
    return p.present && !p.away && p.bridge->state().connection == Connection::OnBus &&
           p.bridge->settings().usbStatus == UsbPortStatus::Connected;
}

// Gives 0 for no port. A live number wins over a stale name that is the same number.
int BenchDevices::portOfDriveLocked(int number) const
{
    if (number < 0)
        return 0;
    for (size_t i = 0; i < ports_.size(); ++i)
        if (onBusLocked(ports_[i]) && ports_[i].bridge->state().physicalDrive == number)
            return static_cast<int>(i + 1);
    // A name no device holds now may still lead to the device that left it.
    for (size_t i = 0; i < ports_.size(); ++i)
        if (onBusLocked(ports_[i]) && ports_[i].staleDrive == number)
            return static_cast<int>(i + 1);
    return 0;
}

// Ports are numbered from 1: 0, negatives and numbers past the last port give nullptr.
BenchDevices::Port* BenchDevices::portLocked(int port)
{
    if (port < 1 || port > static_cast<int>(ports_.size()))
        return nullptr;
    return &ports_[static_cast<size_t>(port - 1)];
}

// p's own current numbers are not counted as taken, so it can get them back unless renumber makes
// it avoid its previous ones. CD-ROM numbers count from 0 while drives start at firstDrive_.
void BenchDevices::assignNumbersLocked(Port& p, int previousDrive, int previousCdrom)
{
    std::set<int> drives = {0}, cdroms;
    if (usbDisk_.physicalDrive >= 0)
        drives.insert(usbDisk_.physicalDrive);
    for (const Port& other : ports_) {
        if (&other == &p)
            continue;
        if (other.bridge->state().physicalDrive >= 0)
            drives.insert(other.bridge->state().physicalDrive);
        if (other.bridge->state().cdrom >= 0)
            cdroms.insert(other.bridge->state().cdrom);
    }
    // A number this process holds a claim on stays with the claimed disk,
    // even one that has left: the device coming back gets another one.
    addClaimedNumbersLocked(drives);
    // A device set to renumber never comes back under the number it left with.
    if (p.bridge->settings().renumber) {
        if (previousDrive >= 0)
            drives.insert(previousDrive);
        if (previousCdrom >= 0)
            cdroms.insert(previousCdrom);
    }
    PortState& s = p.bridge->state();
    s.physicalDrive = s.cdrom = -1;
    // A storage unit that never answers the host's driver gets no numbers.
    if (p.bridge->onUsb() && p.bridge->settings().storageUnit == StorageUnit::Silent)
        return;
    // With firstDrive_ = 2 and drives {0, 2, 3} taken, this gives 4.
    s.physicalDrive = firstDrive_;
    while (drives.count(s.physicalDrive))
        ++s.physicalDrive;
    if (p.bridge->settings().cdrom && p.bridge->onUsb()) {
        s.cdrom = 0;
        while (cdroms.count(s.cdrom))
            ++s.cdrom;
    }
}

// A failed save is only written to the port's event log; the caller is not told.
void BenchDevices::saveStateLocked(Port& p)
{
    std::string error;
    if (!saveStateFile(p.bridge->folder(), p.bridge->state(), error) || !p.bridge->savePd(error))
        p.log.event(clock_.monotonicMs(), "cannot save the device state: " + error);
}

// Each pass applies the earliest due event and looks again, because applying a leave can make the
// same port's return due. A return is eligible only once its port has no leave pending. The strict
// comparisons let lower ports win ties, except that a leave replaces a return chosen at the same
// time.
void BenchDevices::advanceLocked(uint64_t nowMs)
{
    // Events fire in time order across the ports: a leave before a return
    // at the same moment, lower ports first.
    for (;;) {
        Port* next = nullptr;
        uint64_t when = 0;
        bool leaving = false;
        for (Port& p : ports_) {
            if (p.leaveAtMs && *p.leaveAtMs <= nowMs && (!next || *p.leaveAtMs < when || (*p.leaveAtMs == when && !leaving))) {
                next = &p;
                when = *p.leaveAtMs;
                leaving = true;
            }
            if (!p.leaveAtMs && p.returnAtMs && *p.returnAtMs <= nowMs && (!next || *p.returnAtMs < when)) {
                next = &p;
                when = *p.returnAtMs;
                leaving = false;
            }
        }
        if (!next)
            return;
        if (leaving)
            leaveLocked(*next, when);
        else
            returnLocked(*next, when);
    }
}

// The view is taken before anything changes, so the listener hears the numbers the device left
// with.
void BenchDevices::leaveLocked(Port& p, uint64_t atMs)
{
    DeviceView before = viewLocked(p.bridge->port());
    p.leaveAtMs.reset();
    PortState& s = p.bridge->state();
    std::string numbers = s.physicalDrive >= 0 ? driveText(s.physicalDrive, s.cdrom) : "no drive";
    // The new generation makes targets opened before the leave fail their checks.
    ++p.generation;
    if (p.resetting && p.staysAway) {
        // The reset was taken, but the device never gets back on the bus.
        p.staysAway = false;
        s.connection = Connection::Dropped;
        p.returnAtMs.reset();
        p.log.event(atMs, "left the bus for a CPU reset (was " + numbers +
                              ") and does not come back; it stays away until it is plugged in again");
    } else if (p.resetting) {
        // The CPU restarts on what its EEPROMs hold; after a power cut the
        // PD controller and the MCU restart as well.
        if (p.powerCycling)
            p.bridge->powerUp();
        else
            p.bridge->boot();
        p.powerCycling = false;
        p.away = true;
        p.log.event(atMs, "left the bus for a CPU reset (was " + numbers + "), running the stored images");
    } else {
        s.connection = Connection::Disconnected;
        p.returnAtMs.reset();
        p.log.event(atMs, "disconnected itself from the bus (was " + numbers + ")");
    }
    // Kept for returnLocked: the renumber rule and the stale name both use the numbers the device
    // left with.
    p.previousNumbers = {s.physicalDrive, s.cdrom};
    p.staleDrive = -1;
    s.physicalDrive = s.cdrom = -1;
    s.hold = {};
    saveStateLocked(p);
    leftLocked(before, atMs);
}

void BenchDevices::returnLocked(Port& p, uint64_t atMs)
{
    p.returnAtMs.reset();
    // away must be cleared before numbering, so the port counts as on the bus again.
    p.away = false;
    ++p.generation;
    assignNumbersLocked(p, p.previousNumbers.first, p.previousNumbers.second);
    const PortState& s = p.bridge->state();
    std::string stale;
    // With staleName set, portOfDriveLocked still maps the old drive number to this port until the
    // device leaves or drops again.
    if (p.bridge->settings().staleName && p.previousNumbers.first >= 0) {
        p.staleDrive = p.previousNumbers.first;
        stale = " (PhysicalDrive" + std::to_string(p.staleDrive) + " still leads to it)";
    }
    p.log.event(atMs, "came back on the bus as " + driveText(s.physicalDrive, s.cdrom) + stale);
    saveStateLocked(p);
    decideSerialLocked(p);
    arrivedLocked(p.bridge->port(), atMs);
}

// Unlike a leave, a drop cancels any pending return and leaves the port Dropped. The listener
// hears of it only if the device had been on the bus.
void BenchDevices::dropLocked(Port& p, uint64_t atMs, const char* why)
{
    bool wasOn = onBusLocked(p);
    DeviceView before = viewLocked(p.bridge->port());
    PortState& s = p.bridge->state();
    std::string numbers = s.physicalDrive >= 0 ? driveText(s.physicalDrive, s.cdrom) : "no drive";
    s.connection = Connection::Dropped;
    s.physicalDrive = s.cdrom = -1;
    s.hold = {};
    p.staleDrive = -1;
    p.away = false;
    p.leaveAtMs.reset();
    p.returnAtMs.reset();
    ++p.generation;
    p.log.event(atMs, std::string("dropped off the bus (") + why + "; was " + numbers +
                          "); it stays away until it is plugged in again");
    saveStateLocked(p);
    if (wasOn)
        leftLocked(before, atMs);
}

// Lookup order: drive 0 is the system disk, then the USB disk, then CD-ROMs by number, then ports
// by live or stale drive number. The generation in the target lets later calls see whether the
// device has been away since.
std::optional<DeviceTarget> BenchDevices::open(DriveKind kind, int number)
{
    Delivery delivery(*this);
    std::lock_guard<std::mutex> guard(mutex_);
    if (!closed_) {
        advanceLocked(clock_.monotonicMs());
        if (kind == DriveKind::PhysicalDrive && number == 0)
            return DeviceTarget{kSystemDisk, Unit::Disk, 0};
        if (kind == DriveKind::PhysicalDrive && usbDisk_.present && number == usbDisk_.physicalDrive)
            return DeviceTarget{kUsbDisk, Unit::Disk, usbDisk_.generation};
        for (size_t i = 0; kind == DriveKind::CdRom && number >= 0 && i < ports_.size(); ++i) {
            Port& p = ports_[i];
            if (onBusLocked(p) && p.bridge->state().cdrom == number)
                return DeviceTarget{static_cast<int>(i + 1), Unit::CdRom, p.generation};
        }
        if (int port = kind == DriveKind::PhysicalDrive ? portOfDriveLocked(number) : 0) {
            // The device is opened through its SCSI node, which sg refuses to
            // open beside another program's exclusive open.
            Port& p = ports_[static_cast<size_t>(port - 1)];
            // A ScsiOpen hold on the disk makes this open fail with a busy error.
            if (p.bridge->state().hold.use == DiskUse::ScsiOpen) {
                setLastError(winerr::kBusy);
                return std::nullopt;
            }
            return DeviceTarget{port, Unit::Disk, p.generation};
        }
    }
    setLastError(winerr::kFileNotFound);
    return std::nullopt;
}

uint64_t BenchDevices::commandLatencyMs(int port)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Any number outside 1..kMaxPorts, or a port that does not exist, gets no latency.
    Port* p = port >= 1 && port <= kMaxPorts ? portLocked(port) : nullptr;
    return p ? p->bridge->settings().commandMs : 0;
}

// With block set, disks are answered from the disk image through answerBlockCommand; otherwise a
// port's bridge answers the command itself.
bool BenchDevices::run(const DeviceTarget& target, ScsiCommand& command, bool block, const StopSource* stop)
{
    Delivery delivery(*this);
    if (!wellFormed(command)) {
        setLastError(transport::kInvalidParameter);
        return false;
    }
    // A slow device holds its caller for as long as it takes, with the bench
    // free for everyone else meanwhile; the host gives up on one slower than
    // the command's time-out.
    if (const uint64_t latencyMs = commandLatencyMs(target.port)) {
        // A 10 s time-out gives 10000 ms. A latency of 15000 ms sleeps the full 10000 and then
        // fails; a latency of 200 ms sleeps 200 and goes on. A failed sleep also fails the command
        // with the time-out error.
        const uint64_t timeoutMs = uint64_t{command.timeoutSeconds} * 1000;
        if (latencyMs >= timeoutMs) {
            clock_.sleepMs(timeoutMs, stop);
            setLastError(transport::kSemaphoreTimeout);
            return false;
        }
        if (!clock_.sleepMs(latencyMs, stop)) {
            setLastError(transport::kSemaphoreTimeout);
            return false;
        }
    }
    // Output fields are reset before any answer, so a failure leaves no stale status from an
    // earlier command.
    command.scsiStatus = 0;
    command.senseLength = 0;
    command.transferred = 0;
    uint64_t timeoutMs = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (closed_) {
            setLastError(transport::kInvalidHandle);
            return false;
        }
        uint64_t now = clock_.monotonicMs();
        advanceLocked(now);
        // The system disk has no log, latency check or faults, and is always there.
        if (target.port == kSystemDisk) {
            answerPlainDisk(command, systemDisk_, true, "ATA");
            return true;
        }
        if (target.port == kUsbDisk) {
            if (!usbDisk_.present || usbDisk_.generation != target.generation) {
                setLastError(transport::kDeviceNotConnected);
                return false;
            }
            if (block)
                answerBlockCommand(command, blockDiskLocked(kUsbDisk));
            else
                answerPlainDisk(command, usbDisk_.identity, false, "BENCH");
            return true;
        }
        Port* p = portLocked(target.port);
        if (!p) {
            setLastError(winerr::kFileNotFound);
            return false;
        }
        LogEntry entry = entryFor(now, target, command);
        // A generation mismatch means the device has left or dropped since the target was opened,
        // even if it is back on the bus now.
        if (!onBusLocked(*p) || p->generation != target.generation) {
            failTransport(entry, transport::kDeviceNotConnected, "the device is not on the bus");
            recordLocked(*p, std::move(entry));
            setLastError(transport::kDeviceNotConnected);
            return false;
        }
        // A host adapter with a smaller limit than the device refuses the
        // request before anything reaches the bus.
        const uint32_t maxTransfer = p->bridge->settings().maxTransfer;
        if (maxTransfer != 0 && command.dataLength > maxTransfer) {
            failTransport(entry, transport::kInvalidParameter,
                          "the host adapter moves at most " + std::to_string(maxTransfer) + " bytes");
            recordLocked(*p, std::move(entry));
            setLastError(transport::kInvalidParameter);
            return false;
        }
        bool bringsDataIn = command.direction == DataDirection::In && command.dataLength > 0;
        bool sendsDataOut = command.direction == DataDirection::Out && command.dataLength > 0;
        // The first fault the port's list matches to this command, if any. The data-in and
        // data-out flags let a fault select by direction.
        std::optional<Fault> fault =
            p->bridge->state().faults.hit(command.cdb, command.cdbLength, bringsDataIn, sendsDataOut);
        if (fault && fault->kind == FaultKind::Fail) {
            failTransport(entry, transport::kIoDeviceError, "fault: fail");
            recordLocked(*p, std::move(entry));
            setLastError(transport::kIoDeviceError);
            return false;
        }
        if (fault && fault->kind == FaultKind::Drop) {
            failTransport(entry, transport::kDeviceNotConnected, "fault: drop");
            recordLocked(*p, std::move(entry));
            dropLocked(*p, now, "fault at a command");
            setLastError(transport::kDeviceNotConnected);
            return false;
        }
        if (fault && fault->kind == FaultKind::Check) {
            endWithCheckCondition(command, fault->sense);
            noteResult(entry, command);
            entry.note = "fault: check";
            recordLocked(*p, std::move(entry));
            return true;
        }
        // A time-out is logged under the lock, but the long sleep happens after the lock is
        // released.
        if (fault && fault->kind == FaultKind::Timeout) {
            timeoutMs = uint64_t{command.timeoutSeconds} * 1000;
            failTransport(entry, transport::kSemaphoreTimeout,
                          "fault: timeout after " + std::to_string(command.timeoutSeconds) + " s");
            recordLocked(*p, std::move(entry));
        } else {
            std::string note;
            // The EEPROM programs one byte wrong; the bridge knows nothing of
            // it and answers the write good. The host's buffer stays as sent.
            const bool corruptStore = fault && fault->kind == FaultKind::CorruptStore;
            // byteIndex 1000 with 512 bytes of data picks byte 488. The byte is inverted before
            // the answer so the device stores it wrong, and inverted back afterwards.
            const uint32_t storeAt = corruptStore ? fault->byteIndex % command.dataLength : 0;
            if (corruptStore)
                command.data[storeAt] ^= 0xFF;
            Bridge::Reaction reaction = Bridge::Reaction::None;
            if (block)
                answerBlockCommand(command, blockDiskLocked(target.port));
            else
                reaction = p->bridge->answer(command, target.unit, now, note);
            if (corruptStore) {
                command.data[storeAt] ^= 0xFF;
                note += (note.empty() ? "" : "; ") + std::string("fault: stored byte ") + std::to_string(storeAt) +
                        " inverted";
            }
            // Corrupt alters what came back, and only for a good command that moved data:
            // byteIndex 10 with 4 bytes transferred flips byte 2.
            if (fault && fault->kind == FaultKind::Corrupt && command.scsiStatus == scsi::kGood &&
                command.transferred > 0) {
                uint32_t at = fault->byteIndex % command.transferred;
                command.data[at] ^= 0xFF;
                note += (note.empty() ? "" : "; ") + std::string("fault: corrupt byte ") + std::to_string(at);
            }
            noteResult(entry, command);
            entry.note = std::move(note);
            recordLocked(*p, std::move(entry));
            // Runs after the entry is logged. A reaction only schedules the leave; advanceLocked
            // carries it out later.
            reactLocked(*p, reaction, fault, now);
            return true;
        }
    }
    // A command that times out holds its caller for its whole time-out, with
    // the bench free for everyone else meanwhile.
    clock_.sleepMs(timeoutMs, stop);
    setLastError(transport::kSemaphoreTimeout);
    return false;
}

// Every reaction schedules a leave at now + dropMs. A return is scheduled only for a CPU reset
// without the no-return fault. With now = 1000, dropMs = 50 and relinkMs = 2000, it leaves at 1050
// and returns at 3000, since both times count from now.
void BenchDevices::reactLocked(Port& p, Bridge::Reaction reaction, const std::optional<Fault>& fault, uint64_t now)
{
    if (reaction == Bridge::Reaction::None)
        return;
    const PortSettings& settings = p.bridge->settings();
    p.resetting = reaction == Bridge::Reaction::CpuReset;
    p.staysAway = p.resetting && fault && fault->kind == FaultKind::NoReturn;
    p.leaveAtMs = now + settings.dropMs;
    if (p.staysAway) {
        p.returnAtMs.reset();
        p.log.event(now, "CPU reset: leaves the bus in " + std::to_string(settings.dropMs) +
                             " ms and does not come back (fault: no-return)");
    } else if (p.resetting) {
        p.returnAtMs = now + settings.relinkMs;
        p.log.event(now, "CPU reset: leaves the bus in " + std::to_string(settings.dropMs) + " ms, comes back in " +
                             std::to_string(settings.relinkMs) + " ms");
    } else {
        p.returnAtMs.reset();
        p.log.event(now, "disconnect: leaves the bus in " + std::to_string(settings.dropMs) + " ms");
    }
}

// Refused while the device is off the bus or has a leave or return pending. The leave is due at
// once, and the second advanceLocked applies it, restarting the bridge with power up, so only the
// return stays pending.
bool BenchDevices::powerCycle(int port, std::string& outcome, const std::optional<std::string>& diskSerial)
{
    Delivery delivery(*this);
    std::lock_guard<std::mutex> guard(mutex_);
    Port* p = portLocked(port);
    std::string name = "port " + std::to_string(port);
    if (!p || closed_) {
        outcome = "no port " + std::to_string(port);
        return false;
    }
    uint64_t now = clock_.monotonicMs();
    advanceLocked(now);
    if (!onBusLocked(*p) || p->leaveAtMs || p->returnAtMs) {
        outcome = name + " is not on the bus";
        return false;
    }
    p->resetting = true;
    p->staysAway = false;
    p->powerCycling = true;
    p->leaveAtMs = now;
    p->returnAtMs = now + p->bridge->settings().relinkMs;
    p->log.event(now, "power cycle: leaves the bus now, comes back in " +
                          std::to_string(p->bridge->settings().relinkMs) + " ms");
    advanceLocked(now);
    if (diskSerial) {
        // The new serial is kept to at most 20 characters. It is set while the device is away, so
        // the returning device reports it: usbIdentityLocked rebuilds the identity when the disk
        // serial changes.
        p->bridge->state().disk.serial = diskSerial->substr(0, 20);
        p->log.event(now, "power cycle: another NVMe drive put in, serial " + p->bridge->state().disk.serial);
        saveStateLocked(*p);
    }
    outcome = name + " power-cycled";
    return true;
}

void BenchDevices::setPresent(int port, bool present, std::string& outcome)
{
    Delivery delivery(*this);
    std::lock_guard<std::mutex> guard(mutex_);
    // The plain USB disk is handled apart from the ports, and only when the settings define it.
    if (port == kUsbDisk && usbDisk_.exists && !closed_) {
        setUsbDiskPresentLocked(present, outcome);
        return;
    }
    Port* p = portLocked(port);
    if (!p || closed_) {
        outcome = "no port " + std::to_string(port);
        return;
    }
    uint64_t now = clock_.monotonicMs();
    advanceLocked(now);
    std::string name = "port " + std::to_string(port);
    PortState& s = p->bridge->state();
    if (present) {
        // Plugging a present port whose device dropped counts as plugging it in again.
        if (p->present && s.connection == Connection::OnBus) {
            outcome = name + " was already plugged";
            return;
        }
        bool again = p->present;
        p->present = true;
        p->leaveAtMs.reset();
        p->returnAtMs.reset();
        p->away = false;
        s.connection = Connection::OnBus;
        ++p->generation;
        p->bridge->powerUp();  // power comes on: the stored images run
        // Its port reports a status other than Connected: the device gets no numbers and no
        // arrival is queued.
        if (!onBusLocked(*p)) {
            // Its port fails with it: the host never gets a drive of it.
            p->log.event(now, std::string(again ? "plugged in again" : "plugged in") + ", its port reports " +
                                  std::string(usbPortStatusName(p->bridge->settings().usbStatus)));
            outcome = name + (again ? " plugged in again" : " plugged");
            saveStateLocked(*p);
            return;
        }
        assignNumbersLocked(*p, -1, -1);
        p->log.event(now, std::string(again ? "plugged in again" : "plugged in") + " as " +
                              driveText(s.physicalDrive, s.cdrom));
        outcome = name + (again ? " plugged in again" : " plugged");
        decideSerialLocked(*p);
        arrivedLocked(port, now);
    } else {
        if (!p->present) {
            outcome = name + " was already unplugged";
            return;
        }
        bool wasOn = onBusLocked(*p);
        DeviceView before = viewLocked(port);
        p->present = false;
        p->leaveAtMs.reset();
        p->returnAtMs.reset();
        p->away = false;
        // Being absent already keeps it off the bus, so the connection can wait as OnBus for the
        // next plug.
        s.connection = Connection::OnBus;  // what it will be when plugged in again
        s.physicalDrive = s.cdrom = -1;
        s.hold = {};
        p->staleDrive = -1;
        ++p->generation;
        p->log.event(now, "unplugged");
        outcome = name + " unplugged";
        if (wasOn)
            leftLocked(before, now);
    }
    saveStateLocked(*p);
}

// Each change bumps the generation, so targets opened on the earlier appearance fail.
void BenchDevices::setUsbDiskPresentLocked(bool present, std::string& outcome)
{
    uint64_t now = clock_.monotonicMs();
    advanceLocked(now);
    if (usbDisk_.present == present) {
        outcome = std::string("the USB disk was already ") + (present ? "plugged" : "unplugged");
        return;
    }
    if (present) {
        usbDisk_.present = true;
        ++usbDisk_.generation;
        usbDisk_.physicalDrive = lowestFreeDriveLocked(kUsbDisk);
        arrivedLocked(kUsbDisk, now);
        outcome = "the USB disk plugged as PhysicalDrive" + std::to_string(usbDisk_.physicalDrive);
    } else {
        DeviceView before = viewLocked(kUsbDisk);
        usbDisk_.present = false;
        ++usbDisk_.generation;
        usbDisk_.physicalDrive = -1;
        leftLocked(before, now);
        outcome = "the USB disk unplugged";
    }
}

bool BenchDevices::addFault(int port, const Fault& fault, std::string& outcome)
{
    Delivery delivery(*this);
    std::lock_guard<std::mutex> guard(mutex_);
    Port* p = portLocked(port);
    if (!p || closed_) {
        outcome = "no port " + std::to_string(port);
        return false;
    }
    uint64_t now = clock_.monotonicMs();
    advanceLocked(now);
    std::string name = "port " + std::to_string(port);
    // Immediate faults drop the device now instead of joining the list. A device away in a reset
    // counts as droppable even though it is off the bus.
    if (fault.immediate()) {
        if (!onBusLocked(*p) && !p->away) {
            outcome = name + " has no device on the bus to drop";
            return false;
        }
        dropLocked(*p, now, "fault set");
        outcome = name + " dropped off the bus";
        return true;
    }
    // The fault joins the list in memory before the list is saved.
    p->bridge->state().faults.add(fault);
    std::string error;
    if (!saveFaults(p->bridge->folder(), p->bridge->state(), error)) {
        outcome = name + ": " + error;
        return false;
    }
    p->log.event(now, "fault set: " + describeFault(fault));
    outcome = name + ": fault set: " + describeFault(fault);
    return true;
}

void BenchDevices::clearFaults(int port, std::string& outcome)
{
    std::lock_guard<std::mutex> guard(mutex_);
    Port* p = portLocked(port);
    if (!p || closed_) {
        outcome = "no port " + std::to_string(port);
        return;
    }
    p->bridge->state().faults.clear();
    std::string error;
    // A failed save is ignored here; the faults are cleared in memory either way.
    saveFaults(p->bridge->folder(), p->bridge->state(), error);
    p->log.event(clock_.monotonicMs(), "faults cleared");
    outcome = "port " + std::to_string(port) + ": faults cleared";
}

void BenchDevices::recordLocked(Port& p, LogEntry entry)
{
    p.log.add(std::move(entry));
    std::string error;
    // Flushed entries are forgotten only after a flush that succeeds, so nothing is lost when
    // writing fails.
    if (p.log.wantsSpill() && flushLogLocked(p, error))
        p.log.forgetFlushed();
}

bool BenchDevices::flushLogLocked(Port& p, std::string& error)
{
    return p.log.flush(commandLogPath(p.bridge->folder()), error);
}

bool BenchDevices::flushLog(int port, std::string& error)
{
    Delivery delivery(*this);
    std::lock_guard<std::mutex> guard(mutex_);
    Port* p = portLocked(port);
    if (!p) {
        error = "no port " + std::to_string(port);
        return false;
    }
    // This works after close too; only the event advance is skipped.
    if (!closed_)
        advanceLocked(clock_.monotonicMs());
    return flushLogLocked(*p, error);
}

void BenchDevices::close()
{
    Delivery delivery(*this);
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_)
        return;
    uint64_t now = clock_.monotonicMs();
    advanceLocked(now);
    // Pending events are forced to happen now: a leave first, then a return on the same port. A
    // port whose save fails is reported on stderr and the other ports are still saved.
    for (Port& p : ports_) {
        // A device on its way back from a reset gets there while nobody looks.
        if (p.leaveAtMs)
            leaveLocked(p, now);
        if (p.returnAtMs)
            returnLocked(p, now);
        std::string error;
        if (!saveStateFile(p.bridge->folder(), p.bridge->state(), error) || !p.bridge->savePd(error) ||
            !saveFaults(p.bridge->folder(), p.bridge->state(), error) || !flushLogLocked(p, error))
            std::fprintf(stderr, "bench: port %d: %s\n", p.bridge->port(), error.c_str());
    }
    // Set last, so every call afterwards sees the bench closed.
    closed_ = true;
}

std::optional<int> BenchDevices::physicalDrive(int port)
{
    Delivery delivery(*this);
    std::lock_guard<std::mutex> guard(mutex_);
    Port* p = portLocked(port);
    if (!p)
        return std::nullopt;
    // These getters advance first, so they report state after any due leave or return.
    if (!closed_)
        advanceLocked(clock_.monotonicMs());
    int drive = p->bridge->state().physicalDrive;
    return drive >= 0 ? std::optional<int>(drive) : std::nullopt;
}

std::optional<int> BenchDevices::cdrom(int port)
{
    Delivery delivery(*this);
    std::lock_guard<std::mutex> guard(mutex_);
    Port* p = portLocked(port);
    if (!p)
        return std::nullopt;
    if (!closed_)
        advanceLocked(clock_.monotonicMs());
    int cdrom = p->bridge->state().cdrom;
    return cdrom >= 0 ? std::optional<int>(cdrom) : std::nullopt;
}

bool BenchDevices::onBus(int port)
{
    Delivery delivery(*this);
    std::lock_guard<std::mutex> guard(mutex_);
    Port* p = portLocked(port);
    if (!p)
        return false;
    if (!closed_)
        advanceLocked(clock_.monotonicMs());
    return onBusLocked(*p);
}

std::vector<LogEntry> BenchDevices::log(int port)
{
    Delivery delivery(*this);
    std::lock_guard<std::mutex> guard(mutex_);
    Port* p = portLocked(port);
    if (!p)
        return {};
    if (!closed_)
        advanceLocked(clock_.monotonicMs());
    std::string error;
    // Flushes the log first, so session() can read the whole session from the log file.
    if (flushLogLocked(*p, error))
        p->log.forgetFlushed();
    return p->log.session(commandLogPath(p->bridge->folder()));
}

PortState BenchDevices::state(int port)
{
    Delivery delivery(*this);
    std::lock_guard<std::mutex> guard(mutex_);
    Port* p = portLocked(port);
    if (!p)
        return {};
    if (!closed_)
        advanceLocked(clock_.monotonicMs());
    return p->bridge->state();
}

// Reads a register without advancing events or delivering changes.
uint8_t BenchDevices::registerValue(int port, uint32_t address)
{
    std::lock_guard<std::mutex> guard(mutex_);
    Port* p = portLocked(port);
    return p ? p->bridge->registerValue(address) : 0;
}

// An unknown port gives a view with only the device number set. plugged ignores the port's USB
// status, so a device whose enumeration failed is plugged but not connected.
DeviceView BenchDevices::viewLocked(int device)
{
    DeviceView v;
    v.device = device;
    if (device == kSystemDisk) {
        v.connected = v.plugged = true;
        v.physicalDrive = 0;
        v.attachment = Attachment::Sata;
        v.disk = systemDisk_;
        // Inquiry texts are cut to the 16-character product and 4-character revision fields of
        // SCSI INQUIRY data.
        v.inquiry = {"ATA", systemDisk_.model.substr(0, 16), systemDisk_.firmware.substr(0, 4)};
        return v;
    }
    if (device == kUsbDisk) {
        v.connected = v.plugged = usbDisk_.present;
        v.generation = usbDisk_.generation;
        v.physicalDrive = usbDisk_.physicalDrive;
        v.attachment = Attachment::Usb;
        v.usb = plainUsbDiskIdentity();
        v.disk = usbDisk_.identity;
        v.inquiry = {"BENCH", usbDisk_.identity.model.substr(0, 16), usbDisk_.identity.firmware.substr(0, 4)};
        return v;
    }
    Port* p = portLocked(device);
    if (!p)
        return v;
    const Bridge& bridge = *p->bridge;
    const PortState& s = bridge.state();
    v.connected = onBusLocked(*p);
    v.plugged = p->present && !p->away && s.connection == Connection::OnBus;
    v.usbStatus = bridge.settings().usbStatus;
    v.generation = p->generation;
    v.physicalDrive = s.physicalDrive;
    v.cdrom = s.cdrom;
    v.disk = s.disk;
    v.chip = std::string(bridge.chip().name);
    v.revision = static_cast<uint8_t>(bridge.settings().revision);
    ChipIdentity id = identityOf(bridge.chip(), bridge.link());
    if (bridge.onUsb()) {
        v.attachment = Attachment::Usb;
        v.usb = usbIdentityLocked(*p);
        v.inquiry = bridge.inquiryTexts();
        v.serialTaken = p->serialTaken;
        v.unitSerial = bridge.unitSerialNumber();
        v.storageDriver = bridge.settings().storageDriver;
        v.unitsListed = bridge.settings().storageUnit != StorageUnit::Silent;
        v.storageSerial = bridge.settings().storageSerial;
        v.busType = bridge.settings().busType;
    } else {
        v.attachment = Attachment::Pcie;
        v.pcieDeviceId = id.pcieDeviceId.value_or(bridge.chip().pcieDeviceId);
        v.inquiry = {"NVMe", s.disk.model.substr(0, 16), s.disk.firmware.substr(0, 4)};
    }
    return v;
}

// The identity is kept in fields of the const Port and rebuilt only when the running USB 3
// configuration or the disk serial differs from the ones it was built from.
const UsbIdentity& BenchDevices::usbIdentityLocked(const Port& p) const
{
    const Bridge& bridge = *p.bridge;
    const Bytes& config = bridge.runningUsb3Config();
    if (!p.usbKnown || p.usbFromConfig != config || p.usbFromDiskSerial != bridge.state().disk.serial) {
        p.usb = bridgeUsbIdentity(bridge);
        p.usbFromConfig = config;
        p.usbFromDiskSerial = bridge.state().disk.serial;
        p.usbKnown = true;
    }
    return p.usb;
}

void BenchDevices::decideSerialLocked(Port& p)
{
    // Factory-fresh bridges share one serial number. The host keeps it for
    // the device that had it first and names one arriving while that device
    // is on the bus by its place; a name does not change while its device
    // stays, whoever leaves or comes meanwhile.
    p.serialTaken = false;
    // Off-bus and PCIe devices never count as taken, and neither does an empty serial.
    if (!onBusLocked(p) || !p.bridge->onUsb())
        return;
    const UsbIdentity& usb = usbIdentityLocked(p);
    if (usb.serial.empty())
        return;
    // Compares only with other on-bus USB ports that are not taken themselves. A device that was
    // named by its place therefore never blocks a newcomer.
    for (const Port& other : ports_) {
        if (&other == &p || other.serialTaken || !onBusLocked(other) || !other.bridge->onUsb())
            continue;
        const UsbIdentity& o = usbIdentityLocked(other);
        // Whatever the product IDs: the storage unit's name carries the
        // serial without them.
        if (o.serial == usb.serial) {
            p.serialTaken = true;
            return;
        }
    }
}

void BenchDevices::arrivedLocked(int device, uint64_t atMs)
{
    DeviceView now = viewLocked(device);
    // The disks are told of an arrival only when the device has a drive number. The change is
    // queued with the view as it is after the arrival.
    if (now.physicalDrive >= 0)
        disks_->arrived(device, now.physicalDrive);
    changes_.push_back(PresenceChange{std::move(now), true, atMs});
}

void BenchDevices::leftLocked(const DeviceView& before, uint64_t atMs)
{
    // The queued change carries the view from before the device left, with its old numbers.
    disks_->left(before.device);
    changes_.push_back(PresenceChange{before, false, atMs});
}

namespace {
// Set while a thread hands changes to the listener, so that a listener that
// looks at the devices after all does not deadlock on the delivery (what it
// notices then goes out with the next delivery).
thread_local bool t_delivering = false;
}  // namespace

void BenchDevices::deliverChanges()
{
    // A listener that calls back into the bench on the same thread returns here at once, and its
    // changes go out with the next delivery.
    if (t_delivering)
        return;
    // deliveryMutex_ keeps batches from different threads in order. changes_ is emptied under the
    // main lock, and the listener runs without that lock held.
    std::lock_guard<std::mutex> order(deliveryMutex_);
    std::vector<PresenceChange> batch;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        batch.swap(changes_);
    }
    // A batch that arrives while no listener is set is dropped, not kept.
    if (batch.empty() || !listener_)
        return;
    t_delivering = true;
    listener_(batch);
    t_delivering = false;
}

void BenchDevices::setChangeListener(std::function<void(const std::vector<PresenceChange>&)> listener)
{
    // Taking deliveryMutex_ makes the swap wait for any delivery in progress.
    std::lock_guard<std::mutex> order(deliveryMutex_);
    listener_ = std::move(listener);
}

std::vector<DeviceView> BenchDevices::views()
{
    Delivery delivery(*this);
    std::lock_guard<std::mutex> guard(mutex_);
    if (!closed_)
        advanceLocked(clock_.monotonicMs());
    // Order: the system disk, then ports 1 to n, then the USB disk if it exists. After close,
    // every view reports not connected.
    std::vector<DeviceView> list;
    list.push_back(viewLocked(kSystemDisk));
    for (size_t i = 0; i < ports_.size(); ++i)
        list.push_back(viewLocked(static_cast<int>(i + 1)));
    if (usbDisk_.exists)
        list.push_back(viewLocked(kUsbDisk));
    if (closed_)
        for (auto& v : list)
            v.connected = false;
    return list;
}

std::optional<DeviceView> BenchDevices::view(int device)
{
    Delivery delivery(*this);
    std::lock_guard<std::mutex> guard(mutex_);
    if (!closed_)
        advanceLocked(clock_.monotonicMs());
    // Gives nullopt for a number that names no port and is neither the system disk nor an existing
    // USB disk.
    if (device != kSystemDisk && !(device == kUsbDisk && usbDisk_.exists) && !portLocked(device))
        return std::nullopt;
    return viewLocked(device);
}

void BenchDevices::poll()
{
    Delivery delivery(*this);
    std::lock_guard<std::mutex> guard(mutex_);
    if (!closed_)
        advanceLocked(clock_.monotonicMs());
}

std::optional<BenchDevices::DiskTarget> BenchDevices::openDisk(int number)
{
    Delivery delivery(*this);
    std::lock_guard<std::mutex> guard(mutex_);
    if (!closed_) {
        advanceLocked(clock_.monotonicMs());
        if (auto target = diskAtLocked(number))
            return target;
    }
    setLastError(winerr::kFileNotFound);
    return std::nullopt;
}

// Resolves numbers in the same order as open: drive 0, the USB disk, then ports by live or stale
// drive number.
std::optional<BenchDevices::DiskTarget> BenchDevices::diskAtLocked(int number)
{
    if (number < 0)
        return std::nullopt;
    if (number == 0)
        return DiskTarget{kSystemDisk, 0};
    if (usbDisk_.present && usbDisk_.physicalDrive == number)
        return DiskTarget{kUsbDisk, usbDisk_.generation};
    if (int port = portOfDriveLocked(number))
        return DiskTarget{port, ports_[static_cast<size_t>(port - 1)].generation};
    return std::nullopt;
}

// Present only while the device is on the bus under the same generation as when the target was
// opened.
bool BenchDevices::diskPresent(const DiskTarget& target)
{
    Delivery delivery(*this);
    std::lock_guard<std::mutex> guard(mutex_);
    if (closed_)
        return false;
    advanceLocked(clock_.monotonicMs());
    if (target.device == kSystemDisk)
        return true;
    if (target.device == kUsbDisk)
        return usbDisk_.present && usbDisk_.generation == target.generation;
    Port* p = portLocked(target.device);
    return p && onBusLocked(*p) && p->generation == target.generation;
}

namespace {

constexpr uint32_t kSectorNotFound = 27;     // ERROR_SECTOR_NOT_FOUND
constexpr uint64_t kDiskTimeoutMs = 60'000;  // the disk class driver's time-out

// The command the storage stack sends for a transfer: READ(16) or WRITE(16).
std::array<uint8_t, 16> transferCdb(bool write, uint64_t offset, size_t length, uint32_t sectorSize)
{
    // Opcode 0x88 is READ(16) and 0x8A is WRITE(16). The LBA goes big-endian in bytes 2 to 9 and
    // the block count in bytes 10 to 13. Offset 1048576 with 512-byte sectors gives LBA 2048, so
    // byte 8 is 0x08. A length of 4096 gives 8 blocks; partial sectors are dropped.
    std::array<uint8_t, 16> cdb{};
    cdb[0] = write ? 0x8A : 0x88;
    uint64_t lba = offset / sectorSize;
    uint32_t blocks = static_cast<uint32_t>(length / sectorSize);
    for (int i = 0; i < 8; ++i)
        cdb[2 + i] = static_cast<uint8_t>(lba >> (56 - 8 * i));
    for (int i = 0; i < 4; ++i)
        cdb[10 + i] = static_cast<uint8_t>(blocks >> (24 - 8 * i));
    return cdb;
}

}  // namespace

bool BenchDevices::diskTransfer(const DiskTarget& target, uint64_t offset, void* buffer, size_t length, bool write)
{
    return transfer(target, offset, buffer, length, write, false);
}

BenchDevices::DiskTarget BenchDevices::fileTarget(int port)
{
    // The generation is read now. A number outside 1..kMaxPorts keeps generation 0.
    DiskTarget target{port, 0};
    std::lock_guard<std::mutex> guard(mutex_);
    if (Port* p = port >= 1 && port <= kMaxPorts ? portLocked(port) : nullptr)
        target.generation = p->generation;
    return target;
}

bool BenchDevices::fileRead(int port, uint8_t* data, size_t length)
{
    return transfer(fileTarget(port), 0, data, length, false, true);
}

bool BenchDevices::fileWrite(int port, const uint8_t* data, size_t length, std::vector<uint8_t>& stored)
{
    stored.clear();
    // File data moves no sectors and, given `stored`, the transfer only
    // reads the caller's bytes.
    return transfer(fileTarget(port), 0, const_cast<uint8_t*>(data), length, true, true, &stored);
}

// Checks and logging happen under the lock, while the data moves and the waits happen outside it.
// Only ports, not the system or USB disk, get faults and log entries. With fileData set, no image
// bytes move and the caller handles the data.
bool BenchDevices::transfer(const DiskTarget& target, uint64_t offset, void* buffer, size_t length, bool write,
                            bool fileData, std::vector<uint8_t>* stored, const StopSource* stop)
{
    Delivery delivery(*this);
    if (const uint64_t latencyMs = commandLatencyMs(target.device)) {
        if (latencyMs >= kDiskTimeoutMs) {
            clock_.sleepMs(kDiskTimeoutMs, stop);
            setLastError(transport::kSemaphoreTimeout);
            return false;
        }
        if (!clock_.sleepMs(latencyMs, stop)) {
            setLastError(transport::kSemaphoreTimeout);
            return false;
        }
    }
    const DiskImage* image = nullptr;
    std::optional<Fault> fault;
    uint64_t crossedAtUs = 0;   // when the data has crossed the port's line
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (closed_) {
            setLastError(transport::kInvalidHandle);
            return false;
        }
        uint64_t now = clock_.monotonicMs();
        advanceLocked(now);
        Port* p = target.device >= 1 && target.device <= kMaxPorts ? portLocked(target.device) : nullptr;
        bool there = target.device == kSystemDisk ||
                     (target.device == kUsbDisk && usbDisk_.present && usbDisk_.generation == target.generation) ||
                     (p && onBusLocked(*p) && p->generation == target.generation);
        image = disks_->image(target.device);
        const std::array<uint8_t, 16> cdb = transferCdb(write, offset, length, disks_->sectorSize(target.device));
        LogEntry entry;
        entry.ms = now;
        entry.cdb.assign(cdb.begin(), cdb.end());
        entry.direction = write ? DataDirection::Out : DataDirection::In;
        entry.dataLength = static_cast<uint32_t>(std::min<size_t>(length, UINT32_MAX));
        // What the log says of the entry, marked when it carries file data.
        auto noted = [&](std::string why) { return fileData ? why + (why.empty() ? "" : ", ") + "file data" : why; };
        entry.note = noted("");
        // refuse logs only for ports; the system and USB disks just set the last error.
        auto refuse = [&](uint32_t error, const char* why) {
            if (p) {
                failTransport(entry, error, noted(why));
                recordLocked(*p, std::move(entry));
            }
            setLastError(error);
            return false;
        };
        if (!there || !image)
            return refuse(transport::kDeviceNotConnected, "the device is not on the bus");
        // The check is written as length > size - offset, so it cannot overflow. A 1000-byte image
        // with offset 900 and length 200 is refused because 200 > 100.
        if (!fileData && (offset > image->size() || length > image->size() - offset))
            return refuse(kSectorNotFound, "past the end of the disk");
        if (write && target.device == kSystemDisk)
            return refuse(winerr::kAccessDenied, "the system disk is not written");
        if (p) {
            fault = p->bridge->state().faults.hit(
                cdb.data(), cdb.size(), !write && length > 0, write && length > 0,
                fileData ? std::nullopt : std::make_optional(std::make_pair(offset, uint64_t{length})), fileData);
            // Check faults have no sense data to return here, so they fail like Fail.
            if (fault && (fault->kind == FaultKind::Fail || fault->kind == FaultKind::Check))
                return refuse(transport::kIoDeviceError, "fault: the transfer fails");
            if (fault && fault->kind == FaultKind::Drop) {
                refuse(transport::kDeviceNotConnected, "fault: drop");
                dropLocked(*p, now, "fault at a transfer");
                setLastError(transport::kDeviceNotConnected);
                return false;
            }
            if (fault && fault->kind == FaultKind::Timeout) {
                failTransport(entry, transport::kSemaphoreTimeout, noted("fault: timeout"));
                recordLocked(*p, std::move(entry));
            } else {
                entry.result = LogEntry::Result::Good;
                entry.transferred = entry.dataLength;
                // The drive stores while the line carries: a write is done
                // when the slower of the two is.
                const uint64_t handedAtUs = nowUs();
                crossedAtUs = p->line.carry(handedAtUs, length);
                if (write)
                    crossedAtUs = std::max(crossedAtUs, p->flash.carry(handedAtUs, length));
                if (fault && (fault->kind == FaultKind::Corrupt || fault->kind == FaultKind::CorruptStore))
                    entry.note = noted("fault: " + std::string(faultKindName(fault->kind)) + " byte " +
                                       std::to_string(fault->byteIndex % length));
                recordLocked(*p, std::move(entry));
            }
        }
    }
    if (fault && fault->kind == FaultKind::Timeout) {
        clock_.sleepMs(kDiskTimeoutMs, stop);
        setLastError(transport::kSemaphoreTimeout);
        return false;
    }
    // The sectors move outside the lock, so the ports' transfers overlap.
    // File data is in the volume's folder: the caller moves it.
    bool moved = fileData || (write ? image->write(offset, buffer, length) : image->read(offset, buffer, length));
    if (!moved) {
        setLastError(transport::kIoDeviceError);
        return false;
    }
    // Corrupt applies only to reads and CorruptStore only to writes. When stored is given, the
    // copy gets the flipped byte and the caller's buffer stays as it was.
    const bool corrupts = fault && length > 0 &&
                          ((fault->kind == FaultKind::Corrupt && !write) || (fault->kind == FaultKind::CorruptStore && write));
    if (corrupts) {
        uint8_t* bytes = static_cast<uint8_t*>(buffer);
        if (stored && write) {
            stored->assign(bytes, bytes + length);
            bytes = stored->data();
        }
        bytes[fault->byteIndex % length] ^= 0xFF;
    }
    // The bytes moved meanwhile: the caller waits only for what the line
    // takes beyond that.
    if (const uint64_t now = nowUs(); crossedAtUs > now)
        clock_.sleepUs(crossedAtUs - now);
    return true;
}

uint64_t BenchDevices::nowUs()
{
    // Converts clock ticks to µs. At 10 MHz or more, integer division is used: ticks / 10 for 10
    // MHz. Lower frequencies go through floating point, and a zero frequency falls back to the
    // millisecond clock.
    const uint64_t frequency = clock_.tickFrequency();
    const uint64_t ticks = clock_.ticks();
    if (frequency >= 1'000'000)
        return ticks / (frequency / 1'000'000);
    return frequency ? static_cast<uint64_t>(static_cast<double>(ticks) * 1e6 / static_cast<double>(frequency))
                     : clock_.monotonicMs() * 1000;
}

}  // namespace krv::bench
