/*
 * Reads and writes the bench's sectioned `key = value` settings text. parseBenchSettings runs a
 * Parser in two stages: line by line it checks each key's value against its section and keeps the
 * raw text with its line number, then finish turns the kept entries into a BenchSettings, with
 * checkPort judging each port as a whole. formatBenchSettings writes the same form back, leaving
 * out most values that equal their defaults. loadBenchSettings and saveBenchSettings wrap the two
 * around reading and writing the file. Each word-choice key shares one table per enum type, used
 * by choiceName, parseChoice and choiceList.
 */
#include "platform/bench/BenchSettings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include "platform/bench/BenchFiles.h"
#include "platform/bench/BenchLayout.h"
#include "platform/bench/ChipCatalog.h"

namespace krv::bench {

namespace {

// Keys later bench versions will read per port; refused by name until then.
constexpr std::array kReservedPortKeys = {"firmware", "config", "usb4_config", "serial"};

// Strips only spaces, tabs, CR and LF from both ends; other whitespace such as a form feed stays.
// The result views the caller's storage, so it lives only as long as that text does.
std::string_view trim(std::string_view s)
{
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// The cast to unsigned char keeps std::tolower defined for bytes above 0x7F.
std::string lower(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Succeeds only when from_chars consumes the whole non-empty text, so "12x", " 12", "+12" and ""
// all fail. A number too big for T fails too, and on any failure `value` keeps what it held.
template <typename T>
bool parseWhole(std::string_view text, T& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The USB tree's counts: controllers 1..4, root and hub ports 1..255,
// chained hubs 0..5.
bool parseCount(const std::string& key, std::string_view text, int& value, std::string& why)
{
    // hubs and other_disks may be 0, every other count starts at 1. root_ports and hub_ports, and
    // any other key, fall to the kMaxHubPorts bound.
    int lowest = key == "hubs" || key == "other_disks" ? 0 : 1;
    int highest = key == "controllers"   ? kMaxControllers
                  : key == "hubs"        ? kMaxHubTiers
                  : key == "other_disks" ? kMaxOtherDisks
                                         : kMaxHubPorts;
    int n = 0;
    // The text is trimmed for parsing but quoted untrimmed in the message.
    if (!parseWhole(trim(text), n) || n < lowest || n > highest) {
        // Only hubs mentions "auto", because checkKeyAndValue accepts that word before calling
        // here.
        why = "bad " + key + " '" + std::string(text) + "' (" + std::to_string(lowest) + ".." +
              std::to_string(highest) + (key == "hubs" ? " or auto)" : ")");
        return false;
    }
    value = n;
    return true;
}

// The port keys that take one of a few words.
struct PortChoiceKey {
    // Captureless lambdas from choiceKey fill these plain function pointers, so the table needs no
    // allocation or state.
    const char* key;
    bool (*set)(std::string_view text, PortSettings& port);
    std::string (*list)();
    std::string_view (*nameUnlessDefault)(const PortSettings& port);  // empty: the default
};

// Binds an enum type and a PortSettings member pointer into one table row. nameUnlessDefault
// compares the field with a default-constructed PortSettings and returns an empty view when they
// match, which tells formatBenchSettings to leave the key out.
template <typename Choice, Choice PortSettings::*field>
PortChoiceKey choiceKey(const char* key)
{
    return {key, [](std::string_view text, PortSettings& port) { return parseChoice(text, port.*field); },
            [] { return choiceList<Choice>(); },
            [](const PortSettings& port) {
                return port.*field == PortSettings{}.*field ? std::string_view() : choiceName(port.*field);
            }};
}

// Built once, on the first call. The order of the rows is the order in which portFrom applies
// these keys and formatBenchSettings writes them. The size 10 must match the rows listed, since
// missing rows would hold null key pointers.
const std::array<PortChoiceKey, 10>& portChoiceKeys()
{
    static const std::array<PortChoiceKey, 10> keys = {
        choiceKey<UsbStrings, &PortSettings::usbStrings>("usb_strings"),
        choiceKey<UsbPortStatus, &PortSettings::usbStatus>("usb_status"),
        choiceKey<UsbSerialForm, &PortSettings::usbSerial>("usb_serial"),
        choiceKey<UnitSerial, &PortSettings::unitSerial>("unit_serial"),
        choiceKey<StorageDriver, &PortSettings::storageDriver>("storage_driver"),
        choiceKey<StorageSerialForm, &PortSettings::storageSerial>("storage_serial"),
        choiceKey<StorageBus, &PortSettings::busType>("bus_type"),
        choiceKey<StorageUnit, &PortSettings::storageUnit>("storage_unit"),
        choiceKey<PdChip, &PortSettings::pd>("pd"),
        choiceKey<McuChip, &PortSettings::mcu>("mcu"),
    };
    return keys;
}

// Linear search by the already lowercased key. Null means the key is not a word-choice key, and
// checkKeyAndValue goes on to its other branches.
const PortChoiceKey* findPortChoiceKey(const std::string& key)
{
    for (const PortChoiceKey& choice : portChoiceKeys())
        if (key == choice.key)
            return &choice;
    return nullptr;
}

// A value's raw text and the line it came from. finish and portFrom re-parse the text and cite the
// line when a whole-port check fails.
struct Entry {
    std::string value;
    int line = 0;
};

// `line` is the header's line, used for errors about a missing key. find returns null when the key
// was not given.
struct Section {
    int line = 0;
    std::map<std::string, Entry> keys;

    const Entry* find(const std::string& key) const
    {
        auto it = keys.find(key);
        return it == keys.end() ? nullptr : &it->second;
    }
};

// One Parser per parse call. current_ points at the section being filled and currentPort_ tells
// its kind: 0 for [bench], a port number, or a negative sentinel for a disk section. current_
// stays valid because std::map nodes never move and each optional section is emplaced at most
// once, since duplicates are refused.
class Parser {
public:
    explicit Parser(const std::string& label) : label_(label) {}

    // Lines are split on '\n' alone, and a trailing CR is removed by trim. A final newline adds no
    // extra line because the loop stops once the text is empty. The first bad line ends the parse,
    // and `out` is written only by a successful finish.
    bool parse(std::string_view text, BenchSettings& out, std::string& error)
    {
        int lineNo = 0;
        while (!text.empty()) {
            auto nl = text.find('\n');
            std::string_view raw = text.substr(0, nl);
            text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
            ++lineNo;
            if (!parseLine(trim(raw), lineNo))
                return fail(error);
        }
        if (!finish(out))
            return fail(error);
        return true;
    }

private:
    bool fail(std::string& error)
    {
        error = message_;
        return false;
    }

    // Messages read "label:line: why". Returning false lets every caller return the call directly.
    bool errorAt(int line, const std::string& why)
    {
        message_ = label_ + ":" + std::to_string(line) + ": " + why;
        return false;
    }

    // For problems tied to no single line, such as a missing section.
    bool errorInFile(const std::string& why)
    {
        message_ = label_ + ": " + why;
        return false;
    }

    // A comment must start the line after trimming, so a '#' after the '=' is part of the value.
    // The split is at the first '=', so a value may itself contain '='. Keys are lowercased, but
    // values keep their case, and each value parser lowers the text itself where it needs to.
    bool parseLine(std::string_view line, int lineNo)
    {
        if (line.empty() || line.front() == '#' || line.front() == ';')
            return true;
        if (line.front() == '[')
            return parseSectionHeader(line, lineNo);
        auto eq = line.find('=');
        if (eq == std::string_view::npos)
            return errorAt(lineNo, "expected 'key = value' or a [section], got '" + std::string(line) + "'");
        std::string key = lower(trim(line.substr(0, eq)));
        std::string value(trim(line.substr(eq + 1)));
        if (key.empty())
            return errorAt(lineNo, "missing key before '='");
        if (!current_)
            return errorAt(lineNo, "key '" + key + "' outside a section (start with [bench])");
        return addKey(key, value, lineNo);
    }

    // parseLine already ensured the line is non-empty and starts with '[', so back() is safe. A
    // lone "[" fails the ']' test, and "[]" becomes an empty name and is reported as unknown.
    bool parseSectionHeader(std::string_view line, int lineNo)
    {
        if (line.back() != ']')
            return errorAt(lineNo, "section header '" + std::string(line) + "' lacks its closing ']'");
        std::string name = lower(trim(line.substr(1, line.size() - 2)));
        if (name == "bench") {
            if (bench_)
                return errorAt(lineNo, "duplicate section [bench] (first on line " + std::to_string(bench_->line) + ")");
            bench_.emplace();
            bench_->line = lineNo;
            current_ = &*bench_;
            currentPort_ = 0;
            return true;
        }
        if (name == "system disk" || name == "usb disk") {
            std::optional<Section>& section = name == "system disk" ? systemDisk_ : usbDisk_;
            if (section)
                return errorAt(lineNo, "duplicate section [" + name + "] (first on line " +
                                           std::to_string(section->line) + ")");
            section.emplace();
            section->line = lineNo;
            current_ = &*section;
            // The disk sentinels are negative, so they never collide with [bench] at 0 or with
            // ports 1..kMaxPorts.
            currentPort_ = name == "system disk" ? kSystemDiskSection : kUsbDiskSection;
            return true;
        }
        // "[port3]", "[Port 3]" and "[ port 3 ]" all name port 3. "[port]" and "[portable]" fail
        // parseWhole and are reported as bad port sections.
        if (name.rfind("port", 0) == 0) {
            std::string_view number = trim(std::string_view(name).substr(4));
            int port = 0;
            if (!parseWhole(number, port) || port < 1 || port > kMaxPorts)
                return errorAt(lineNo, "bad port section [" + name + "]: ports are numbered 1.." +
                                           std::to_string(kMaxPorts));
            auto [it, inserted] = ports_.try_emplace(port);
            if (!inserted)
                return errorAt(lineNo, "duplicate section [port " + std::to_string(port) + "] (first on line " +
                                           std::to_string(it->second.line) + ")");
            it->second.line = lineNo;
            current_ = &it->second;
            currentPort_ = port;
            return true;
        }
        return errorAt(lineNo, "unknown section [" + name +
                                   "] (expected [bench], [port N], [system disk] or [usb disk])");
    }

    // The value is checked before the duplicate test, so a bad repeated key reports its bad value
    // first.
    bool addKey(const std::string& key, const std::string& value, int lineNo)
    {
        if (!checkKeyAndValue(key, value, lineNo))
            return false;
        auto [it, inserted] = current_->keys.try_emplace(key, Entry{value, lineNo});
        if (!inserted)
            return errorAt(lineNo, "duplicate key '" + key + "' (first on line " + std::to_string(it->second.line) + ")");
        return true;
    }

    // Only validates. Each parsed result lands in a local and is dropped, and finish re-parses the
    // stored text later. Because every stored value passed here, the later parses can ignore their
    // return values.
    bool checkKeyAndValue(const std::string& key, const std::string& value, int lineNo)
    {
        std::string why;
        if (currentPort_ == 0) {
            // Versions 1..kSettingsVersion pass. finish never reads the key, so a file without it
            // is also accepted.
            if (key == "version") {
                int v = 0;
                if (!parseWhole(std::string_view(value), v) || v < 1)
                    return errorAt(lineNo, "bad version '" + value + "'");
                if (v > kSettingsVersion)
                    return errorAt(lineNo, "settings version " + value + " is newer than this build reads (" +
                                               std::to_string(kSettingsVersion) + ")");
                return true;
            }
            if (key == "ports") {
                int n = 0;
                if (!parseWhole(std::string_view(value), n) || n < 1 || n > kMaxPorts)
                    return errorAt(lineNo, "bad port count '" + value + "' (1.." + std::to_string(kMaxPorts) + ")");
                return true;
            }
            if (key == "time_scale") {
                double scale = 0;
                if (!parseTimeScale(value, scale, why))
                    return errorAt(lineNo, why);
                return true;
            }
            if (key == "controllers" || key == "root_ports" || key == "hub_ports" || key == "hubs") {
                int n = 0;
                // "auto", in any case, passes without a count and later leaves topology.hubs at
                // its default.
                if (key == "hubs" && lower(value) == "auto")
                    return true;
                if (!parseCount(key, value, n, why))
                    return errorAt(lineNo, why);
                return true;
            }
            return errorAt(lineNo, "unknown key '" + key +
                                       "' in [bench] (known: version, ports, time_scale, controllers, root_ports, "
                                       "hubs, hub_ports)");
        }
        // [system disk] takes disk_size and other_disks, and [usb disk] takes disk_size, location
        // and present.
        if (currentPort_ == kSystemDiskSection || currentPort_ == kUsbDiskSection) {
            bool usb = currentPort_ == kUsbDiskSection;
            if (key == "disk_size") {
                uint64_t bytes = 0;
                if (!parseDiskSize(value, bytes, why))
                    return errorAt(lineNo, why);
                return true;
            }
            if (usb && key == "location") {
                UsbLocation location;
                if (!parseUsbLocation(value, location, why))
                    return errorAt(lineNo, why);
                return true;
            }
            if (!usb && key == "other_disks") {
                int n = 0;
                if (!parseCount(key, value, n, why))
                    return errorAt(lineNo, why);
                return true;
            }
            if (usb && key == "present") {
                bool b = false;
                if (!parseYesNo(value, b))
                    return errorAt(lineNo, "bad value '" + value + "' for present (yes or no)");
                return true;
            }
            return errorAt(lineNo, "unknown key '" + key + "' in [" + (usb ? "usb disk" : "system disk") +
                                       "] (known: disk_size" + (usb ? ", location, present)" : ", other_disks)"));
        }
        if (key == "location") {
            UsbLocation location;
            if (!parseUsbLocation(value, location, why))
                return errorAt(lineNo, why);
            return true;
        }
        // Parsed into a throwaway PortSettings only to test the word. portFrom applies it for
        // real.
        if (const PortChoiceKey* choice = findPortChoiceKey(key)) {
            PortSettings scratch;
            if (!choice->set(value, scratch))
                return errorAt(lineNo, "bad value '" + value + "' for " + key + " (" + choice->list() + ")");
            return true;
        }
        // Checked here for an early line-accurate message. checkPort looks the chip up again and
        // keeps the catalog's own name.
        if (key == "chip") {
            if (!findChip(value))
                return errorAt(lineNo, "unknown chip '" + value + "' (known: " + chipNameList() + ")");
            return true;
        }
        if (key == "link") {
            if (!findLink(value))
                return errorAt(lineNo, "unknown link '" + value + "' (known: " + linkNameList() + ")");
            return true;
        }
        // Valid speeds depend on the link, and the link may come later in the section.
        if (key == "speed")
            return true;  // judged against the link once the section is complete
        if (key == "disk_size") {
            uint64_t bytes = 0;
            if (!parseDiskSize(value, bytes, why))
                return errorAt(lineNo, why);
            return true;
        }
        if (key == "renumber") {
            bool renumber = false, staleName = false;
            if (!parseRenumber(value, renumber, staleName))
                return errorAt(lineNo, "bad value '" + value + "' for renumber (yes, no or stale-name)");
            return true;
        }
        if (key == "present" || key == "cdrom") {
            bool b = false;
            if (!parseYesNo(value, b))
                return errorAt(lineNo, "bad value '" + value + "' for " + key + " (yes or no)");
            return true;
        }
        if (key == "revision") {
            int revision = 0;
            if (!parseRevision(value, revision, why))
                return errorAt(lineNo, why);
            return true;
        }
        if (key == "registers") {
            std::map<uint32_t, uint8_t> registers;
            if (!parseRegisterList(value, registers, why))
                return errorAt(lineNo, why);
            return true;
        }
        // Each delay is range-checked alone here. checkPort later requires drop_ms not to exceed
        // relink_ms.
        if (key == "relink_ms" || key == "drop_ms" || key == "command_ms") {
            uint32_t ms = 0;
            if (!parseDelayMs(value, key.c_str(), ms, why))
                return errorAt(lineNo, why);
            return true;
        }
        if (key == "link_mbps" || key == "write_mbps") {
            uint32_t mbps = 0;
            if (!parseLinkMbps(value, key.c_str(), mbps, why))
                return errorAt(lineNo, why);
            return true;
        }
        if (key == "max_transfer") {
            uint32_t bytes = 0;
            if (!parseMaxTransfer(value, bytes, why))
                return errorAt(lineNo, why);
            return true;
        }
        if (key == "sector_size") {
            uint32_t bytes = 0;
            if (!parseSectorSize(value, bytes, why))
                return errorAt(lineNo, why);
            return true;
        }
        // Reserved names get their own message instead of the unknown-key list.
        if (std::find(kReservedPortKeys.begin(), kReservedPortKeys.end(), key) != kReservedPortKeys.end())
            return errorAt(lineNo, "key '" + key + "' is reserved for a later bench version and not supported yet");
        // This list of known keys must be kept in step with the branches above.
        return errorAt(lineNo, "unknown key '" + key + "' in [port " + std::to_string(currentPort_) +
                                   "] (known: chip, link, speed, disk_size, present, revision, registers, cdrom, "
                                   "renumber, relink_ms, drop_ms, command_ms, link_mbps, write_mbps, location, usb_strings, usb_status, max_transfer, "
                                   "sector_size, usb_serial, unit_serial, storage_driver, storage_serial, bus_type, storage_unit, pd, mcu)");
    }

    // Keys left unset keep BenchSettings' defaults. Port sections above the count are refused
    // before missing ones are sought. For example, ports = 2 with [port 1] and [port 3] reports
    // [port 3]'s line rather than the absent [port 2].
    bool finish(BenchSettings& out)
    {
        if (!bench_)
            return errorInFile("no [bench] section");
        const Entry* portsEntry = bench_->find("ports");
        if (!portsEntry)
            return errorAt(bench_->line, "[bench] has no 'ports' key");
        int count = 0;
        // Already validated by checkKeyAndValue, so the result is not checked.
        parseWhole(std::string_view(portsEntry->value), count);
        std::string why;
        BenchSettings result;
        if (const Entry* scale = bench_->find("time_scale"))
            parseTimeScale(scale->value, result.timeScale, why);
        auto readCount = [&](const char* key, int& value) {
            if (const Entry* e = bench_->find(key))
                parseCount(key, e->value, value, why);
        };
        readCount("controllers", result.topology.controllers);
        readCount("root_ports", result.topology.rootPorts);
        readCount("hub_ports", result.topology.hubPorts);
        if (const Entry* hubs = bench_->find("hubs"); hubs && lower(hubs->value) != "auto")
            parseCount("hubs", hubs->value, result.topology.hubs, why);
        if (systemDisk_) {
            if (const Entry* size = systemDisk_->find("disk_size"))
                parseDiskSize(size->value, result.systemDiskSize, why);
            if (const Entry* others = systemDisk_->find("other_disks"))
                parseCount("other_disks", others->value, result.otherDisks, why);
        }
        if (usbDisk_) {
            UsbDiskSettings usb;
            if (const Entry* size = usbDisk_->find("disk_size"))
                parseDiskSize(size->value, usb.diskSize, why);
            // Emplacing first makes the mere presence of the key what gives the location a value.
            if (const Entry* location = usbDisk_->find("location")) {
                usb.location.emplace();
                parseUsbLocation(location->value, *usb.location, why);
            }
            if (const Entry* present = usbDisk_->find("present"))
                parseYesNo(present->value, usb.present);
            // A [usb disk] section, even an empty one, sets usbDisk with default size and
            // presence.
            result.usbDisk = usb;
        }
        for (const auto& [number, section] : ports_)
            if (number > count)
                return errorAt(section.line, "[port " + std::to_string(number) + "] but the bench has " +
                                                 std::to_string(count) + " port" + (count == 1 ? "" : "s"));
        for (int number = 1; number <= count; ++number) {
            auto it = ports_.find(number);
            if (it == ports_.end())
                return errorInFile("no [port " + std::to_string(number) + "] section (the bench has " +
                                   std::to_string(count) + " ports)");
            PortSettings port;
            if (!portFrom(number, it->second, port))
                return false;
            result.ports.push_back(std::move(port));
        }
        out = std::move(result);
        return true;
    }

    // chip, link and disk_size are required, and their absence is reported at the section header's
    // line. An empty speed means the link's default, which checkPort resolves.
    bool portFrom(int number, const Section& section, PortSettings& port)
    {
        for (const char* required : {"chip", "link", "disk_size"})
            if (!section.find(required))
                return errorAt(section.line,
                               "[port " + std::to_string(number) + "] has no '" + required + "' key");
        std::string why;
        port.chip = section.find("chip")->value;
        port.link = section.find("link")->value;
        const Entry* speed = section.find("speed");
        port.speed = speed ? speed->value : std::string();
        parseDiskSize(section.find("disk_size")->value, port.diskSize, why);
        if (const Entry* present = section.find("present"))
            parseYesNo(present->value, port.present);
        if (const Entry* cdrom = section.find("cdrom"))
            parseYesNo(cdrom->value, port.cdrom);
        if (const Entry* renumber = section.find("renumber"))
            parseRenumber(renumber->value, port.renumber, port.staleName);
        const Entry* revision = section.find("revision");
        if (revision)
            parseRevision(revision->value, port.revision, why);
        if (const Entry* registers = section.find("registers"))
            parseRegisterList(registers->value, port.registers, why);
        if (const Entry* relink = section.find("relink_ms"))
            parseDelayMs(relink->value, "relink_ms", port.relinkMs, why);
        if (const Entry* drop = section.find("drop_ms"))
            parseDelayMs(drop->value, "drop_ms", port.dropMs, why);
        if (const Entry* latency = section.find("command_ms"))
            parseDelayMs(latency->value, "command_ms", port.commandMs, why);
        if (const Entry* line = section.find("link_mbps"))
            parseLinkMbps(line->value, "link_mbps", port.linkMbps, why);
        if (const Entry* write = section.find("write_mbps"))
            parseLinkMbps(write->value, "write_mbps", port.writeMbps, why);
        if (const Entry* most = section.find("max_transfer"))
            parseMaxTransfer(most->value, port.maxTransfer, why);
        const Entry* sector = section.find("sector_size");
        if (sector)
            parseSectorSize(sector->value, port.sectorSize, why);
        if (const Entry* location = section.find("location")) {
            port.location.emplace();
            parseUsbLocation(location->value, *port.location, why);
        }
        for (const PortChoiceKey& choice : portChoiceKeys())
            if (const Entry* entry = section.find(choice.key))
                choice.set(entry->value, port);
        // Records that storage_driver was written even when it names the default, so
        // formatBenchSettings writes it back.
        port.storageDriverGiven = section.find("storage_driver") != nullptr;
        PortField culprit = PortField::Chip;
        // checkPort fills the port with normalised values on success. On failure, culprit picks
        // the key whose line is cited.
        why = checkPort(port, &culprit);
        if (why.empty())
            return true;
        // A delay failure cites drop_ms when given, otherwise relink_ms.
        const Entry* delay = section.find("drop_ms") ? section.find("drop_ms") : section.find("relink_ms");
        // A culprit whose key was not given falls back to the link line, which is always present.
        // For example, disk_size 1025K with sector_size 4096 leaves 1024 bytes over and cites the
        // sector_size line, while a chip-default revision the chip refuses cites the link line.
        const Entry* at = culprit == PortField::Speed && speed             ? speed
                        : culprit == PortField::Revision && revision       ? revision
                        : culprit == PortField::Delay && delay             ? delay
                        : culprit == PortField::SectorSize && sector     ? sector
                        : culprit == PortField::Chip                       ? section.find("chip")
                        : culprit == PortField::StorageDriver              ? section.find("storage_driver")
                        : culprit == PortField::StorageUnit                ? section.find("storage_unit")
                                                                           : section.find("link");
        return errorAt(at->line, why);
    }

    std::string label_;
    std::string message_;
    static constexpr int kSystemDiskSection = -1;
    static constexpr int kUsbDiskSection = -2;

    std::optional<Section> bench_;
    std::optional<Section> systemDisk_;
    std::optional<Section> usbDisk_;
    std::map<int, Section> ports_;
    Section* current_ = nullptr;
    int currentPort_ = 0;
};

}  // namespace

// The form is controller-port[.port...], with a 0-based controller and 1-based ports. For example,
// "0-8.7.2" gives controller 0 and path {8, 7, 2}. Blanks are not allowed inside, so "0 - 3"
// fails, and an empty piece as in "0-8..2" or "0-8." fails parseWhole.
bool parseUsbLocation(std::string_view text, UsbLocation& location, std::string& why)
{
    std::string_view t = trim(text);
    auto bad = [&](const std::string& reason) {
        why = "bad USB location '" + std::string(text) + "': " + reason +
              " (controller-port[.port...], such as 0-3 or 0-8.7.2)";
        return false;
    };
    auto dash = t.find('-');
    if (dash == std::string_view::npos)
        return bad("no '-'");
    UsbLocation result;
    if (!parseWhole(t.substr(0, dash), result.controller) || result.controller < 0 ||
        result.controller >= kMaxControllers)
        return bad("the controller is not 0.." + std::to_string(kMaxControllers - 1));
    std::string_view rest = t.substr(dash + 1);
    while (true) {
        auto dot = rest.find('.');
        int port = 0;
        if (!parseWhole(rest.substr(0, dot), port) || port < 1 || port > kMaxHubPorts)
            return bad("a port is not 1.." + std::to_string(kMaxHubPorts));
        result.path.push_back(port);
        if (dot == std::string_view::npos)
            break;
        rest = rest.substr(dot + 1);
    }
    // The first port is a root port, and each further one is a hub port, so up to kMaxHubTiers + 1
    // entries are allowed.
    if (result.path.size() > static_cast<size_t>(kMaxHubTiers) + 1)
        return bad("more than " + std::to_string(kMaxHubTiers) + " hubs deep");
    // `location` is changed only on success.
    location = std::move(result);
    return true;
}

// The inverse of parseUsbLocation: {0, {8, 7, 2}} becomes "0-8.7.2".
std::string formatUsbLocation(const UsbLocation& location)
{
    std::string text = std::to_string(location.controller) + "-";
    for (size_t i = 0; i < location.path.size(); ++i) {
        if (i)
            text += '.';
        text += std::to_string(location.path[i]);
    }
    return text;
}

namespace {

template <typename Choice>
struct Named {
    Choice value;
    std::string_view name;
};

// Declared only, so using a choice type without a specialisation fails to compile. Names must be
// lowercase because parseChoice compares against lowered text.
template <typename Choice>
struct ChoiceTable;

template <>
struct ChoiceTable<UsbStrings> {
    static constexpr Named<UsbStrings> entries[] = {{UsbStrings::Normal, "normal"},
                                                    {UsbStrings::NoSerial, "no-serial"},
                                                    {UsbStrings::Unreadable, "unreadable"},
                                                    {UsbStrings::NoLanguages, "no-languages"},
                                                    {UsbStrings::Firmware, "firmware"}};
};
template <>
struct ChoiceTable<UsbPortStatus> {
    static constexpr Named<UsbPortStatus> entries[] = {{UsbPortStatus::Connected, "connected"},
                                                       {UsbPortStatus::FailedEnumeration, "failed-enumeration"},
                                                       {UsbPortStatus::GeneralFailure, "general-failure"},
                                                       {UsbPortStatus::Overcurrent, "overcurrent"},
                                                       {UsbPortStatus::NotEnoughPower, "not-enough-power"}};
};
template <>
struct ChoiceTable<UsbSerialForm> {
    static constexpr Named<UsbSerialForm> entries[] = {
        {UsbSerialForm::Text, "text"}, {UsbSerialForm::Lower, "lower"}, {UsbSerialForm::Hex, "hex"}};
};
template <>
struct ChoiceTable<UnitSerial> {
    static constexpr Named<UnitSerial> entries[] = {{UnitSerial::Serial, "serial"},
                                                    {UnitSerial::Disk, "disk"},
                                                    {UnitSerial::Reversed, "reversed"},
                                                    {UnitSerial::None, "none"}};
};
template <>
struct ChoiceTable<StorageDriver> {
    static constexpr Named<StorageDriver> entries[] = {{StorageDriver::Bot, "bot"}, {StorageDriver::Uas, "uas"}};
};
template <>
struct ChoiceTable<StorageSerialForm> {
    static constexpr Named<StorageSerialForm> entries[] = {{StorageSerialForm::Text, "text"},
                                                           {StorageSerialForm::Hex, "hex"}};
};
template <>
struct ChoiceTable<StorageBus> {
    static constexpr Named<StorageBus> entries[] = {
        {StorageBus::Usb, "usb"}, {StorageBus::Scsi, "scsi"}, {StorageBus::Sata, "sata"}, {StorageBus::Spaces, "spaces"}};
};
template <>
struct ChoiceTable<StorageUnit> {
    static constexpr Named<StorageUnit> entries[] = {{StorageUnit::Ready, "ready"}, {StorageUnit::Silent, "silent"}};
};
template <>
struct ChoiceTable<PdChip> {
    static constexpr Named<PdChip> entries[] = {{PdChip::None, "none"},       {PdChip::Richtek, "richtek"},
                                                {PdChip::Cypress, "cypress"}, {PdChip::Ccg3, "ccg3"},
                                                {PdChip::Ccg, "ccg"},         {PdChip::Ite, "ite"}};
};
template <>
struct ChoiceTable<McuChip> {
    static constexpr Named<McuChip> entries[] = {{McuChip::None, "none"}, {McuChip::Stm, "stm"}};
};

}  // namespace

// A value missing from its table is named by the table's first entry.
template <typename Choice>
std::string_view choiceName(Choice value)
{
    for (const auto& entry : ChoiceTable<Choice>::entries)
        if (entry.value == value)
            return entry.name;
    return ChoiceTable<Choice>::entries[0].name;
}

// Trimmed and case-insensitive, so " UAS " matches "uas". On no match, `value` is left as it was.
template <typename Choice>
bool parseChoice(std::string_view text, Choice& value)
{
    const std::string t = lower(trim(text));
    for (const auto& entry : ChoiceTable<Choice>::entries)
        if (t == entry.name) {
            value = entry.value;
            return true;
        }
    return false;
}

// Joins with commas and a final "or": StorageDriver gives "bot or uas", and UsbSerialForm gives
// "text, lower or hex". A one-entry table would give just its name.
template <typename Choice>
std::string choiceList()
{
    const auto& entries = ChoiceTable<Choice>::entries;
    const size_t count = std::size(entries);
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + std::string(entries[i].name);
    return text;
}

// The templates are defined in this file, so each choice type is explicitly instantiated here for
// other translation units to link against. A new choice type needs a ChoiceTable and a line below.
#define KRV_BENCH_CHOICE(Choice)                                  \
    template std::string_view choiceName<Choice>(Choice);        \
    template bool parseChoice<Choice>(std::string_view, Choice&); \
    template std::string choiceList<Choice>();
KRV_BENCH_CHOICE(UsbStrings)
KRV_BENCH_CHOICE(UsbPortStatus)
KRV_BENCH_CHOICE(UsbSerialForm)
KRV_BENCH_CHOICE(UnitSerial)
KRV_BENCH_CHOICE(StorageDriver)
KRV_BENCH_CHOICE(StorageSerialForm)
KRV_BENCH_CHOICE(StorageBus)
KRV_BENCH_CHOICE(StorageUnit)
KRV_BENCH_CHOICE(PdChip)
KRV_BENCH_CHOICE(McuChip)
#undef KRV_BENCH_CHOICE

std::string_view usbStringsName(UsbStrings strings) { return choiceName(strings); }
bool parseUsbStrings(std::string_view text, UsbStrings& strings) { return parseChoice(text, strings); }
std::string_view usbPortStatusName(UsbPortStatus status) { return choiceName(status); }
bool parseUsbPortStatus(std::string_view text, UsbPortStatus& status) { return parseChoice(text, status); }

// "stale-name" sets both flags, and a yes/no word sets renumber and clears staleName. On a bad
// word neither flag changes.
bool parseRenumber(std::string_view text, bool& renumber, bool& staleName)
{
    if (lower(trim(text)) == "stale-name") {
        renumber = staleName = true;
        return true;
    }
    if (!parseYesNo(text, renumber))
        return false;
    staleName = false;
    return true;
}

// A decimal number with an optional binary suffix K, M, G or T, which may be followed by B or iB,
// in any case. For example, "4G" is 4 << 30 = 4294967296 bytes. "1.5G" and "4 G" fail because the
// suffix starts with '.' or a space.
bool parseDiskSize(std::string_view text, uint64_t& bytes, std::string& why)
{
    std::string_view t = trim(text);
    size_t digits = 0;
    while (digits < t.size() && std::isdigit(static_cast<unsigned char>(t[digits])))
        ++digits;
    uint64_t number = 0;
    std::string suffix = lower(t.substr(digits));
    if (digits == 0 || !parseWhole(t.substr(0, digits), number)) {
        why = "bad disk size '" + std::string(text) + "' (bytes, or a number with K, M, G or T)";
        return false;
    }
    unsigned shift = 0;
    if (!suffix.empty()) {
        static const std::map<char, unsigned> shifts = {{'k', 10}, {'m', 20}, {'g', 30}, {'t', 40}};
        auto it = shifts.find(suffix[0]);
        std::string rest = suffix.substr(1);
        if (it == shifts.end() || !(rest.empty() || rest == "b" || rest == "ib")) {
            why = "bad disk size '" + std::string(text) + "' (bytes, or a number with K, M, G or T)";
            return false;
        }
        shift = it->second;
    }
    // Comparing with the limit shifted down keeps the later `number << shift` from overflowing.
    if (number > (kMaxDiskSize >> shift)) {
        why = "disk size '" + std::string(text) + "' is larger than the bench's limit of " + formatDiskSize(kMaxDiskSize);
        return false;
    }
    uint64_t value = number << shift;
    if (value < kMinDiskSize) {
        why = "disk size '" + std::string(text) + "' is smaller than the bench's minimum of " +
              formatDiskSize(kMinDiskSize);
        return false;
    }
    if (value % 512 != 0) {
        why = "disk size '" + std::string(text) + "' is not a whole number of 512-byte sectors";
        return false;
    }
    bytes = value;
    return true;
}

// Uses the largest unit that divides exactly: 1610612736 is not a whole number of G, so it becomes
// "1536M". Zero and sizes not divisible by 1K stay plain bytes, and parseDiskSize reads each form
// back.
std::string formatDiskSize(uint64_t bytes)
{
    static const std::pair<unsigned, char> units[] = {{40, 'T'}, {30, 'G'}, {20, 'M'}, {10, 'K'}};
    for (auto [shift, unit] : units)
        if (bytes != 0 && bytes % (1ULL << shift) == 0)
            return std::to_string(bytes >> shift) + unit;
    return std::to_string(bytes);
}

// Takes a decimal or exponent form such as "20", "0.5" or "2e1". "inf" and "nan" parse, so
// isfinite refuses them, and "+20" fails parseWhole.
bool parseTimeScale(std::string_view text, double& scale, std::string& why)
{
    std::string_view t = trim(text);
    double value = 0;
    if (!parseWhole(t, value) || !std::isfinite(value)) {
        why = "bad time scale '" + std::string(text) + "' (a number such as 20)";
        return false;
    }
    if (value < kMinTimeScale || value > kMaxTimeScale) {
        why = "time scale " + std::string(t) + " out of range " + formatTimeScale(kMinTimeScale) + ".." +
              formatTimeScale(kMaxTimeScale);
        return false;
    }
    scale = value;
    return true;
}

// to_chars without a format gives the shortest text that reads back to the same double, such as
// "20" or "0.5". The result is "1" should it fail.
std::string formatTimeScale(double scale)
{
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, scale);
    return ec == std::errc() ? std::string(buf, end) : std::string("1");
}

// Hex with an optional 0x prefix: "10" is 16 and "0x1F" is 31. "0x" alone is too short to have its
// prefix stripped, so it parses as "0" with "x" left over and fails.
bool parseRevision(std::string_view text, int& revision, std::string& why)
{
    std::string_view t = trim(text);
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        t.remove_prefix(2);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value, 16);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || value > 0xFF) {
        why = "bad revision '" + std::string(text) + "' (the revision register byte in hex, such as 10)";
        return false;
    }
    revision = static_cast<int>(value);
    return true;
}

// Items are split at commas, spaces or tabs, and empty items are skipped, so "C895:02, 1A:FF"
// gives {0xC895: 0x02, 0x1A: 0xFF}. Blanks around the ':' break an item apart, so "C895 : 02"
// fails for lack of a ':'. `out` is replaced only when every item is good.
bool parseRegisterList(std::string_view text, std::map<uint32_t, uint8_t>& out, std::string& why)
{
    std::map<uint32_t, uint8_t> result;
    std::string_view rest = text;
    auto bad = [&](std::string_view item, const std::string& reason) {
        why = "bad register preset '" + std::string(item) + "': " + reason +
              " (ADDR:VALUE in hex, such as C895:02, separated by commas)";
        return false;
    };
    while (!rest.empty()) {
        size_t cut = rest.find_first_of(", \t");
        std::string_view item = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        if (item.empty())
            continue;
        auto colon = item.find(':');
        if (colon == std::string_view::npos)
            return bad(item, "no ':'");
        uint32_t address = 0;
        unsigned value = 0;
        std::string_view a = item.substr(0, colon), v = item.substr(colon + 1);
        auto ra = std::from_chars(a.data(), a.data() + a.size(), address, 16);
        auto rv = std::from_chars(v.data(), v.data() + v.size(), value, 16);
        if (a.empty() || ra.ec != std::errc() || ra.ptr != a.data() + a.size() || address > 0x2FFFF)
            return bad(item, "the address is not a hex number up to 2FFFF");
        if (v.empty() || rv.ec != std::errc() || rv.ptr != v.data() + v.size() || value > 0xFF)
            return bad(item, "the value is not a hex byte");
        if (!result.emplace(address, static_cast<uint8_t>(value)).second)
            return bad(item, "the register is given twice");
    }
    out = std::move(result);
    return true;
}

// Writes the map in ascending address order, with at least four uppercase address digits and two
// value digits: {0x1A: 0xFF} gives "001A:FF". parseRegisterList reads this form back.
std::string formatRegisterList(const std::map<uint32_t, uint8_t>& registers)
{
    std::string text;
    for (const auto& [address, value] : registers) {
        char item[24];
        std::snprintf(item, sizeof item, "%s%04X:%02X", text.empty() ? "" : ", ", address, value);
        text += item;
    }
    return text;
}

bool parseDelayMs(std::string_view text, const char* what, uint32_t& ms, std::string& why)
{
    std::string_view t = trim(text);
    uint32_t value = 0;
    if (!parseWhole(t, value) || value > kMaxDelayMs) {
        why = "bad " + std::string(what) + " '" + std::string(text) + "' (whole milliseconds of bench time, 0.." +
              std::to_string(kMaxDelayMs) + ")";
        return false;
    }
    ms = value;
    return true;
}

// "none" stores kNoLine, which formatBenchSettings writes back as "none". Other values must be
// whole numbers within the Mbit/s bounds.
bool parseLinkMbps(std::string_view text, const char* what, uint32_t& mbps, std::string& why)
{
    if (lower(trim(text)) == "none") {
        mbps = kNoLine;
        return true;
    }
    uint32_t value = 0;
    if (!parseWhole(trim(text), value) || value < kMinLinkMbps || value > kMaxLinkMbps) {
        why = "bad " + std::string(what) + " '" + std::string(text) + "' (whole Mbit/s of payload, " +
              std::to_string(kMinLinkMbps) + ".." + std::to_string(kMaxLinkMbps) + ", or none)";
        return false;
    }
    mbps = value;
    return true;
}

// The same whole-text rule as parseWhole. Any value from 512 up to the uint32_t limit passes.
bool parseMaxTransfer(std::string_view text, uint32_t& bytes, std::string& why)
{
    uint32_t n = 0;
    const std::string_view t = trim(text);
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec != std::errc() || end != t.data() + t.size() || t.empty() || n < 512) {
        why = "bad max_transfer '" + std::string(text) + "' (bytes, at least 512)";
        return false;
    }
    bytes = n;
    return true;
}

bool parseSectorSize(std::string_view text, uint32_t& bytes, std::string& why)
{
    uint32_t n = 0;
    if (!parseWhole(trim(text), n) || (n != 512 && n != 4096)) {
        why = "bad sector_size '" + std::string(text) + "' (512 or 4096)";
        return false;
    }
    bytes = n;
    return true;
}

// On an unknown word `value` is left as it was.
bool parseYesNo(std::string_view text, bool& value)
{
    std::string t = lower(trim(text));
    if (t == "yes" || t == "true" || t == "1" || t == "on") {
        value = true;
        return true;
    }
    if (t == "no" || t == "false" || t == "0" || t == "off") {
        value = false;
        return true;
    }
    return false;
}

// The checks run in a fixed order and the first failure is returned, with culprit set when a
// pointer was given. Only after every check passes is the port normalised: an unset (negative)
// revision takes the chip's default, the chip and link take the catalog's names, and an empty
// speed becomes the link's default. An empty string means success.
std::string checkPort(PortSettings& port, PortField* culprit)
{
    auto blame = [&](PortField f, std::string why) {
        if (culprit)
            *culprit = f;
        return why;
    };
    const ChipModel* chip = findChip(port.chip);
    if (!chip)
        return blame(PortField::Chip, "unknown chip '" + port.chip + "' (known: " + chipNameList() + ")");
    const LinkModel* link = findLink(port.link);
    if (!link)
        return blame(PortField::Link, "unknown link '" + port.link + "' (known: " + linkNameList() + ")");
    if (auto why = linkRefusal(*chip, *link); !why.empty())
        return blame(PortField::Link, why);
    std::string_view speed = port.speed.empty() ? link->defaultSpeed : findSpeed(*link, port.speed);
    if (speed.empty())
        return blame(PortField::Speed, "unknown speed '" + port.speed + "' for link " + std::string(link->name) +
                                           " (known: " + speedNameList(*link) + ")");
    if (auto why = speedRefusal(*chip, *link, speed); !why.empty())
        return blame(PortField::Speed, why);
    int revision = port.revision < 0 ? chip->defaultRevision : port.revision;
    if (revision > 0xFF)
        return blame(PortField::Revision, "revision " + std::to_string(revision) + " is not a byte");
    if (auto why = revisionRefusal(*chip, static_cast<uint8_t>(revision)); !why.empty())
        return blame(PortField::Revision, "chip " + std::string(chip->name) + ": " + why);
    if (port.relinkMs > kMaxDelayMs || port.dropMs > kMaxDelayMs)
        return blame(PortField::Delay, "delays are 0.." + std::to_string(kMaxDelayMs) + " ms");
    // For example, drop_ms 300 with relink_ms 200 is refused.
    if (port.dropMs > port.relinkMs)
        return blame(PortField::Delay, "drop_ms " + std::to_string(port.dropMs) + " is later than relink_ms " +
                                          std::to_string(port.relinkMs) + ": a device leaves before it comes back");
    if (port.sectorSize != 512 && port.sectorSize != 4096)
        return blame(PortField::SectorSize, "sector size " + std::to_string(port.sectorSize) + " is not 512 or 4096");
    // For example, 1025K is 1049600 bytes, which leaves 1024 over at 4096-byte sectors.
    if (port.diskSize % port.sectorSize)
        return blame(PortField::SectorSize, "disk size " + std::to_string(port.diskSize) +
                                                " is not a whole number of " + std::to_string(port.sectorSize) +
                                                "-byte sectors");
    // A UAS driver needs the bridge to offer UAS, which it does on USB 3 only.
    if (port.storageDriver == StorageDriver::Uas && link->kind == LinkKind::Usb2)
        return blame(PortField::StorageDriver, "storage_driver uas needs a USB 3 link: on " +
                                                   std::string(link->name) + " the bridge runs bulk-only");
    // A PCIe tunnel has no USB storage unit: its disk is the NVMe drive's.
    if (port.storageUnit == StorageUnit::Silent &&
        (link->kind == LinkKind::Usb4PcieTunnel || link->kind == LinkKind::Tbt3))
        return blame(PortField::StorageUnit, "storage_unit silent needs a USB link: on " + std::string(link->name) +
                                                 " the drive is a PCIe function");
    // staleName only counts together with renumber, so it is cleared when renumber is off.
    port.staleName = port.staleName && port.renumber;
    port.revision = revision;
    port.chip = chip->name;
    port.link = link->name;
    port.speed = speed;
    return {};
}

// `label` starts every error message. A fresh Parser per call means no state carries between
// calls.
bool parseBenchSettings(std::string_view text, const std::string& label, BenchSettings& out, std::string& error)
{
    return Parser(label).parse(text, out, error);
}

// Writes text that parseBenchSettings reads back. version, ports and time_scale are always
// written, and topology counts only when they differ from TopologySettings' defaults, so "auto"
// hubs are never written. Port sections are numbered by their position in `ports`.
std::string formatBenchSettings(const BenchSettings& settings)
{
    std::string text;
    text += "# KRV857x bench settings. Change them with krvbench, or edit by hand while no\n";
    text += "# program owns the bench (see bench.lock).\n";
    text += "[bench]\n";
    text += "version = " + std::to_string(kSettingsVersion) + "\n";
    text += "ports = " + std::to_string(settings.ports.size()) + "\n";
    text += "time_scale = " + formatTimeScale(settings.timeScale) + "\n";
    const TopologySettings defaults;
    const TopologySettings& t = settings.topology;
    if (t.controllers != defaults.controllers)
        text += "controllers = " + std::to_string(t.controllers) + "\n";
    if (t.rootPorts != defaults.rootPorts)
        text += "root_ports = " + std::to_string(t.rootPorts) + "\n";
    if (t.hubs != defaults.hubs)
        text += "hubs = " + std::to_string(t.hubs) + "\n";
    if (t.hubPorts != defaults.hubPorts)
        text += "hub_ports = " + std::to_string(t.hubPorts) + "\n";
    for (size_t i = 0; i < settings.ports.size(); ++i) {
        const PortSettings& p = settings.ports[i];
        text += "\n[port " + std::to_string(i + 1) + "]\n";
        text += "chip = " + p.chip + "\n";
        text += "link = " + p.link + "\n";
        if (!p.speed.empty())
            text += "speed = " + p.speed + "\n";
        text += "disk_size = " + formatDiskSize(p.diskSize) + "\n";
        text += std::string("present = ") + (p.present ? "yes" : "no") + "\n";
        // The rest only where it differs from the chip's and the bench's defaults.
        const ChipModel* chip = findChip(p.chip);
        // Written when given and different from the chip's default, or whenever the chip is
        // unknown. It is written as two or more uppercase hex digits, which parseRevision reads as
        // hex: 16 becomes "10".
        if (p.revision >= 0 && (!chip || p.revision != chip->defaultRevision)) {
            char revision[12];
            std::snprintf(revision, sizeof revision, "%02X", p.revision);
            text += std::string("revision = ") + revision + "\n";
        }
        if (!p.registers.empty())
            text += "registers = " + formatRegisterList(p.registers) + "\n";
        if (p.cdrom)
            text += "cdrom = yes\n";
        if (p.renumber)
            text += std::string("renumber = ") + (p.staleName ? "stale-name" : "yes") + "\n";
        if (p.relinkMs != kDefaultRelinkMs)
            text += "relink_ms = " + std::to_string(p.relinkMs) + "\n";
        if (p.dropMs != 0)
            text += "drop_ms = " + std::to_string(p.dropMs) + "\n";
        if (p.commandMs != 0)
            text += "command_ms = " + std::to_string(p.commandMs) + "\n";
        // 0 means unset and is left out, while kNoLine is written as "none".
        if (p.linkMbps == kNoLine)
            text += "link_mbps = none\n";
        else if (p.linkMbps != 0)
            text += "link_mbps = " + std::to_string(p.linkMbps) + "\n";
        if (p.writeMbps == kNoLine)
            text += "write_mbps = none\n";
        else if (p.writeMbps != 0)
            text += "write_mbps = " + std::to_string(p.writeMbps) + "\n";
        if (p.maxTransfer != 0)
            text += "max_transfer = " + std::to_string(p.maxTransfer) + "\n";
        if (p.sectorSize != kDefaultSectorSize)
            text += "sector_size = " + std::to_string(p.sectorSize) + "\n";
        if (p.location)
            text += "location = " + formatUsbLocation(*p.location) + "\n";
        // Word-choice keys are written only when they differ from the default. storage_driver is
        // also written at its default when it was given, so that choice survives a round trip.
        for (const PortChoiceKey& choice : portChoiceKeys())
            if (std::string_view name = choice.nameUnlessDefault(p); !name.empty())
                text += std::string(choice.key) + " = " + std::string(name) + "\n";
            else if (p.storageDriverGiven && std::string_view(choice.key) == "storage_driver")
                text += "storage_driver = " + std::string(choiceName(p.storageDriver)) + "\n";
    }
    // The section appears only when either value differs from its default, and it then always
    // carries disk_size.
    if (settings.systemDiskSize != kDefaultSystemDiskSize || settings.otherDisks != 0) {
        text += "\n[system disk]\ndisk_size = " + formatDiskSize(settings.systemDiskSize) + "\n";
        if (settings.otherDisks != 0)
            text += "other_disks = " + std::to_string(settings.otherDisks) + "\n";
    }
    // Written whenever usbDisk is set, so an empty [usb disk] read in comes back with its defaults
    // filled.
    if (settings.usbDisk) {
        text += "\n[usb disk]\ndisk_size = " + formatDiskSize(settings.usbDisk->diskSize) + "\n";
        if (settings.usbDisk->location)
            text += "location = " + formatUsbLocation(*settings.usbDisk->location) + "\n";
        text += std::string("present = ") + (settings.usbDisk->present ? "yes" : "no") + "\n";
    }
    return text;
}

// The path is the label, so errors read "path:line: why".
bool loadBenchSettings(const std::string& path, BenchSettings& out, std::string& error)
{
    std::string text;
    if (!readTextFile(path, text, error))
        return false;
    return parseBenchSettings(text, path, out, error);
}

// The whole text is formatted first and then handed to writeFileAtomically in one call.
bool saveBenchSettings(const std::string& path, const BenchSettings& settings, std::string& error)
{
    return writeFileAtomically(path, formatBenchSettings(settings), error);
}

}  // namespace krv::bench
