/*
 * Builds, saves and reloads everything a bench port's device keeps. factoryState makes the images
 * its chip family carries and boots them; bootFromStored copies stored state into a fresh running
 * state. loadPortState starts from the factory state, then lays over it whatever config images,
 * firmware banks, state.ini and faults.ini the folder holds. state.ini is written by
 * formatStateFile as "key = value" lines and read back by StateFileReader, which refuses the whole
 * file at its first bad line, naming the file and line. savePortState writes the non-empty images,
 * then the state and fault files, stopping at the first failure.
 */
#include "platform/bench/bridge/PortState.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/bench/BenchFiles.h"

namespace krv::bench {

namespace {

// True only for a chip the catalog finds whose family is Krv857x; a chip name the catalog does not
// know counts as not KRV857x.
bool isBridge857x(const PortSettings& settings)
{
    const ChipModel* chip = findChip(settings.chip);
    return chip && chip->family == ChipFamily::Krv857x;
}

// The configuration images a family keeps: the KRV857x two banks of both
// types, the others a single image.
std::vector<std::pair<int, int>> configSlots(const PortSettings& settings)
{
    // Each pair is {image, type}, the indexes used for config[image][type] and for the
    // config-I-T.bin file names.
    if (isBridge857x(settings))
        return {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    return {{0, 0}};
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The file must hold exactly `expected` bytes; on any failure `out` is left as it was, so the
// caller keeps its factory image.
bool readBinary(const std::string& path, size_t expected, Bytes& out, std::string& error)
{
    std::string text;
    if (!readTextFile(path, text, error))
        return false;
    Bytes bytes(text.begin(), text.end());
    if (bytes.size() != expected) {
        error = path + " holds " + std::to_string(bytes.size()) + " bytes, not the " + std::to_string(expected) +
                " of its image";
        return false;
    }
    out = std::move(bytes);
    return true;
}

bool writeBinary(const std::string& path, const Bytes& bytes, std::string& error)
{
    return writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                               error);
}

// Strips spaces, tabs and carriage returns at both ends, so a state file with CRLF line ends reads
// the same as one with LF.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The whole text must be consumed: "12" parses, "12x" and "" do not; from_chars also takes a
// leading '-', so "-3" parses here.
bool parseInt(std::string_view text, int& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// Any negative value is written as "none", and parseNumberOrNone reads "none" back as -1, so -1
// round-trips while a written digit string never comes back negative.
std::string numberOrNone(int value) { return value < 0 ? "none" : std::to_string(value); }

bool parseNumberOrNone(std::string_view text, int& value)
{
    if (text == "none") {
        value = -1;
        return true;
    }
    return parseInt(text, value) && value >= 0;
}

std::string runningConfigKey(int image, int type)
{
    return "running_config_" + std::to_string(image) + "_" + std::to_string(type);
}

// Only what the .bin files do not hold goes here; running config keys appear just for non-empty
// slots and disk_use_at only when set, and the reader leaves an absent key at the value the state
// already has.
std::string formatStateFile(const PortState& state)
{
    const StoredState& s = state.stored;
    const RunningState& r = state.running;
    std::string text = "# Bench device state (stored and running); the images are in the .bin files.\n";
    auto line = [&](const std::string& key, const std::string& value) { text += key + " = " + value + "\n"; };
    line("connection", std::string(connectionName(state.connection)));
    line("physical_drive", numberOrNone(state.physicalDrive));
    line("cdrom", numberOrNone(state.cdrom));
    line("active_bank", numberOrNone(s.activeBank));
    line("rom_version", formatFirmwareVersion(s.romVersion));
    line("sha256_key", s.shaKey ? toHex(s.shaKey->data(), s.shaKey->size()) : "none");
    line("power_config", s.powerConfig.empty() ? "none" : toHex(s.powerConfig));
    line("running_bank", numberOrNone(r.bank));
    line("running_header", toHex(r.header.data(), r.header.size()));
    for (int image = 0; image < 2; ++image)
        for (int type = 0; type < 2; ++type)
            if (!r.config[image][type].empty())
                line(runningConfigKey(image, type), toHex(r.config[image][type]));
    line("register_writes", formatRegisterList(r.registerWrites));
    line("disk_serial", state.disk.serial);
    line("disk_model", state.disk.model);
    line("disk_firmware", state.disk.firmware);
    line("disk_use", std::string(diskUseName(state.hold.use)));
    if (!state.hold.at.empty())
        line("disk_use_at", state.hold.at);
    return text;
}

class StateFileReader {
public:
    StateFileReader(std::string path, PortState& state) : path_(std::move(path)), state_(state) {}

    // Lines are counted including blank and '#' lines, so the number in an error matches the line
    // in an editor; a last line without a newline is still read. Reading stops at the first bad
    // line with state_ partly updated, which is why loadPortState reads into a copy.
    bool read(std::string& error)
    {
        std::string text;
        if (!readTextFile(path_, text, error))
            return false;
        std::string_view rest = text;
        int lineNo = 0;
        while (!rest.empty()) {
            auto nl = rest.find('\n');
            std::string_view line = trim(rest.substr(0, nl));
            rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
            ++lineNo;
            if (line.empty() || line.front() == '#')
                continue;
            // Split at the first '=', so only the key must be free of '='; the value keeps any
            // later ones.
            auto eq = line.find('=');
            // The message used when the line has no '='; apply overwrites it with its own reason
            // when it refuses a key or value.
            std::string why = "expected 'key = value'";
            if (eq != std::string_view::npos && apply(std::string(trim(line.substr(0, eq))), trim(line.substr(eq + 1)), why))
                continue;
            error = path_ + ":" + std::to_string(lineNo) + ": " + why;
            return false;
        }
        return true;
    }

private:
    bool apply(const std::string& key, std::string_view value, std::string& why)
    {
        StoredState& s = state_.stored;
        RunningState& r = state_.running;
        Bytes bytes;
        if (key == "connection") {
            for (Connection c : {Connection::OnBus, Connection::Dropped, Connection::Disconnected})
                if (connectionName(c) == value) {
                    state_.connection = c;
                    return true;
                }
            return fail(why, key, value);
        }
        if (key == "physical_drive")
            return parseNumberOrNone(value, state_.physicalDrive) || fail(why, key, value);
        if (key == "cdrom")
            return parseNumberOrNone(value, state_.cdrom) || fail(why, key, value);
        // Accepts "none" (-1), 0 or 1; parseNumberOrNone already refuses negatives, and this bound
        // refuses 2 and up.
        if (key == "active_bank")
            return (parseNumberOrNone(value, s.activeBank) && s.activeBank < 2) || fail(why, key, value);
        if (key == "running_bank")
            return (parseNumberOrNone(value, r.bank) && r.bank < 2) || fail(why, key, value);
        // The reason for a bad version comes from parseFirmwareVersion itself, not from fail.
        if (key == "rom_version")
            return parseFirmwareVersion(value, s.romVersion, why);
        if (key == "sha256_key") {
            if (value == "none") {
                s.shaKey.reset();
                return true;
            }
            // The key must decode to exactly kShaKeySize bytes before it is copied into the
            // fixed-size array.
            if (!fromHex(value, bytes) || bytes.size() != image::kShaKeySize)
                return fail(why, key, value);
            s.shaKey.emplace();
            std::copy(bytes.begin(), bytes.end(), s.shaKey->begin());
            return true;
        }
        if (key == "power_config") {
            if (value == "none") {
                s.powerConfig.clear();
                return true;
            }
            if (!fromHex(value, bytes) || bytes.size() != image::kPowerConfigSize)
                return fail(why, key, value);
            s.powerConfig = std::move(bytes);
            return true;
        }
        // The hex must be exactly as long as the fixed header array, so a copy never runs short or
        // past it.
        if (key == "running_header") {
            if (!fromHex(value, bytes) || bytes.size() != r.header.size())
                return fail(why, key, value);
            std::copy(bytes.begin(), bytes.end(), r.header.begin());
            return true;
        }
        // Each of the four running_config_I_T names is built and compared, so a file may carry
        // keys for slots the chip family does not use and they are still accepted.
        for (int image = 0; image < 2; ++image)
            for (int type = 0; type < 2; ++type)
                if (key == runningConfigKey(image, type)) {
                    if (!fromHex(value, bytes) || bytes.size() != image::kConfigSize)
                        return fail(why, key, value);
                    r.config[image][type] = std::move(bytes);
                    return true;
                }
        if (key == "register_writes")
            return parseRegisterList(value, r.registerWrites, why);
        // Disk identity strings are taken as the trimmed text after '=', with no check; an empty
        // value gives an empty string.
        if (key == "disk_serial") {
            state_.disk.serial = value;
            return true;
        }
        if (key == "disk_model") {
            state_.disk.model = value;
            return true;
        }
        if (key == "disk_firmware") {
            state_.disk.firmware = value;
            return true;
        }
        if (key == "disk_use")
            return parseDiskUse(value, state_.hold.use) || fail(why, key, value);
        if (key == "disk_use_at") {
            state_.hold.at = value;
            return true;
        }
        // Any key not matched above refuses the file rather than being skipped.
        why = "unknown key '" + key + "'";
        return false;
    }

    // Returns false so callers can write `parse(...) || fail(...)`. The value is cut to its first
    // 40 characters with "..." added, so a 256-character hex string shows as 40 characters then
    // "...".
    static bool fail(std::string& why, const std::string& key, std::string_view value)
    {
        why = "bad " + key + " '" + std::string(value.substr(0, 40)) + (value.size() > 40 ? "...'" : "'");
        return false;
    }

    std::string path_;
    PortState& state_;
};

}  // namespace

// These strings are exactly what state.ini's connection key holds; StateFileReader matches them
// character for character.
std::string_view connectionName(Connection connection)
{
    switch (connection) {
    case Connection::OnBus: return "on-bus";
    case Connection::Dropped: return "dropped";
    case Connection::Disconnected: return "disconnected";
    }
    return "?";
}

std::string_view diskUseName(DiskUse use)
{
    switch (use) {
    case DiskUse::None: return "none";
    case DiskUse::Mounted: return "mounted";
    case DiskUse::Swap: return "swap";
    case DiskUse::Held: return "held";
    case DiskUse::Locked: return "locked";
    case DiskUse::Open: return "open";
    case DiskUse::ScsiOpen: return "scsi-open";
    }
    return "?";
}

// Inverse of diskUseName over all seven uses; "?" and any other text match none and return false
// with `use` untouched.
bool parseDiskUse(std::string_view name, DiskUse& use)
{
    for (DiskUse u : {DiskUse::None, DiskUse::Mounted, DiskUse::Swap, DiskUse::Held, DiskUse::Locked, DiskUse::Open,
                      DiskUse::ScsiOpen})
        if (diskUseName(u) == name) {
            use = u;
            return true;
        }
    return false;
}

// The major revision is bits 4 to 6 of the revision byte: 0x25 gives 2, and 0x95 gives 9 & 7 = 1.
// A negative port revision falls back to the chip's default, or 0 for a chip the catalog does not
// know.
int majorRevisionOf(const PortSettings& port)
{
    const ChipModel* chip = findChip(port.chip);
    int revision = port.revision >= 0 ? port.revision : chip ? chip->defaultRevision : 0;
    return (revision >> 4) & 7;
}

PortState factoryState(int port, const PortSettings& settings, const PortStart& start)
{
    const ChipModel* chip = findChip(settings.chip);
    PortState state;
    char serial[24];
    // "KRVBENCH" plus twelve zero-padded digits is 20 characters, which with its terminator fits
    // the 24-byte buffer; port 3 gives "KRVBENCH000000000003".
    std::snprintf(serial, sizeof serial, "KRVBENCH%012d", port);
    // The chip's PCIe device id when it has a non-zero one, else 0x7520 for the KRV752x family,
    // else 0x6390, which also covers a chip the catalog does not know.
    uint16_t productId = chip && chip->pcieDeviceId ? chip->pcieDeviceId
                       : chip && chip->family == ChipFamily::Krv752x ? 0x7520
                                                                     : 0x6390;
    std::string product = std::string(chip ? chip->name : "KRV") + " Bench Drive";
    // Images given at creation are used as they are; only a missing one is built, and the
    // generated serial is used only when no USB serial was given.
    Bytes usb3 = start.usb3Config ? *start.usb3Config : makeUsb3Config(start.serial.value_or(serial), productId, product);
    Bytes usb4 = start.usb4Config ? *start.usb4Config : makeUsb4Config(productId);
    FirmwareVersion version = start.firmware.value_or(kDefaultFirmwareVersion);
    // Type 0 slots get the USB 3 image and type 1 slots the USB4 image; outside KRV857x only slot
    // {0, 0} exists, so only the USB 3 image is stored.
    for (auto [imageIndex, type] : configSlots(settings))
        state.stored.config[imageIndex][type] = type == 0 ? usb3 : usb4;
    // On KRV857x both banks hold the same image built for the port's major revision and bank 0
    // boots first; other families keep no banks and mark none active.
    if (isBridge857x(settings)) {
        Bytes firmware = makeFirmwareImage(version, majorRevisionOf(settings));
        state.stored.firmware = {firmware, firmware};
        state.stored.activeBank = 0;
    } else {
        state.stored.activeBank = -1;
    }
    state.stored.romVersion = version;
    state.disk = benchDiskIdentity(port, settings.diskSize);
    if (start.diskSerial)
        state.disk.serial = *start.diskSerial;
    state.disk.sectorSize = settings.sectorSize;
    // Booting at once leaves the factory device running what it stores, as a freshly powered part
    // would.
    bootFromStored(state, settings);
    return state;
}

// The running state is rebuilt from nothing, so register writes are cleared and the bank stays -1
// unless a bootable bank is found.
void bootFromStored(PortState& state, const PortSettings& settings)
{
    RunningState running;
    running.config = state.stored.config;
    if (isBridge857x(settings)) {
        int major = majorRevisionOf(settings);
        // The active bank is tried first, then the other: with activeBank 1 and bank 1 not
        // bootable for this major revision, bank 0 runs; an activeBank of -1 tries bank 0 first.
        int first = state.stored.activeBank >= 0 ? state.stored.activeBank : 0;
        for (int bank : {first, 1 - first})
            if (firmwareBootable(state.stored.firmware[bank], major)) {
                running.bank = bank;
                running.header = firmwareHeaderOf(state.stored.firmware[bank]);
                break;
            }
        // With no bootable bank the boot ROM runs: it answers the vendor
        // commands so that firmware can be written, and reports version 0.
    } else {
        // Families without banks run their ROM version: the header begins with its bytes and the
        // rest stays zero.
        std::copy(state.stored.romVersion.begin(), state.stored.romVersion.end(), running.header.begin());
    }
    state.running = std::move(running);
}

std::string configImagePath(const std::string& folder, int image, int type)
{
    return folder + "/config-" + std::to_string(image) + "-" + std::to_string(type) + ".bin";
}
std::string firmwareBankPath(const std::string& folder, int bank)
{
    return folder + "/firmware-" + std::to_string(bank) + ".bin";
}
std::string stateFilePath(const std::string& folder) { return folder + "/state.ini"; }
std::string faultsFilePath(const std::string& folder) { return folder + "/faults.ini"; }
std::string commandLogPath(const std::string& folder) { return folder + "/commands.log"; }

// The base is the factory state with default start options, so what was given at creation comes
// back only through the files that hold it.
bool loadPortState(const std::string& folder, int port, const PortSettings& settings, PortState& state,
                   std::string& error)
{
    PortState loaded = factoryState(port, settings);
    for (auto [imageIndex, type] : configSlots(settings)) {
        std::string path = configImagePath(folder, imageIndex, type);
        // A missing image file keeps the factory image; one present with the wrong size refuses
        // the whole load.
        if (exists(path) && !readBinary(path, image::kConfigSize, loaded.stored.config[imageIndex][type], error))
            return false;
    }
    if (isBridge857x(settings))
        for (int bank = 0; bank < 2; ++bank) {
            std::string path = firmwareBankPath(folder, bank);
            if (exists(path) && !readBinary(path, image::kFirmwareSize, loaded.stored.firmware[bank], error))
                return false;
        }
    // With a state file the running state is taken from it, over the factory running state for
    // absent keys, and nothing is booted.
    if (exists(stateFilePath(folder))) {
        if (!StateFileReader(stateFilePath(folder), loaded).read(error))
            return false;
    } else {
        // Stored images without a state file: the device powers up on them.
        bootFromStored(loaded, settings);
    }
    std::string text;
    // Without faults.ini the factory state's fault list stands.
    if (exists(faultsFilePath(folder))) {
        if (!readTextFile(faultsFilePath(folder), text, error))
            return false;
        std::string why;
        if (!loaded.faults.parse(text, why)) {
            error = faultsFilePath(folder) + ": " + why;
            return false;
        }
    }
    // The caller's state is replaced only after every file has read cleanly.
    state = std::move(loaded);
    return true;
}

bool saveConfigImage(const std::string& folder, const PortState& state, int image, int type, std::string& error)
{
    return writeBinary(configImagePath(folder, image, type), state.stored.config[image][type], error);
}

bool saveFirmwareBank(const std::string& folder, const PortState& state, int bank, std::string& error)
{
    return writeBinary(firmwareBankPath(folder, bank), state.stored.firmware[bank], error);
}

bool saveStateFile(const std::string& folder, const PortState& state, std::string& error)
{
    return writeFileAtomically(stateFilePath(folder), formatStateFile(state), error);
}

bool saveFaults(const std::string& folder, const PortState& state, std::string& error)
{
    return writeFileAtomically(faultsFilePath(folder), state.faults.format(), error);
}

// All four config slots and both banks are tried whatever the family; empty ones are skipped, so a
// file already in the folder for such a slot is left as it was.
bool savePortState(const std::string& folder, const PortState& state, std::string& error)
{
    for (int image = 0; image < 2; ++image)
        for (int type = 0; type < 2; ++type)
            if (!state.stored.config[image][type].empty() && !saveConfigImage(folder, state, image, type, error))
                return false;
    for (int bank = 0; bank < 2; ++bank)
        if (!state.stored.firmware[bank].empty() && !saveFirmwareBank(folder, state, bank, error))
            return false;
    // The state file is written before faults.ini, and faults.ini is not written when the state
    // file fails.
    return saveStateFile(folder, state, error) && saveFaults(folder, state, error);
}

}  // namespace krv::bench
