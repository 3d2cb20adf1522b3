/*
 * Records each bench command and event as a LogEntry in memory and writes each one to a text file
 * as a single line, appending only entries not yet written. flushed_ counts the entries already in
 * the file, and sessionStart_ is the file offset where this process's lines begin. Together they
 * let session read this session back from the file and add what is still only in memory.
 * parseLogEntry reads back the lines formatLogEntry writes. flush writes a session header on its
 * first successful write and rewrites the file, cut to its last lines, once it would pass its size
 * bound.
 */
#include "platform/bench/bridge/CommandLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/bench/BenchFiles.h"
#include "platform/bench/bridge/Images.h"

namespace krv::bench {

namespace {

// A log file grows by appends; once it passes this size it is cut down to
// its last kKeepLines lines (older sessions fall off the top).
constexpr uint64_t kMaxFileBytes = 48ULL << 20;
constexpr size_t kKeepLines = 200'000;

const char* directionName(DataDirection direction)
{
    switch (direction) {
    case DataDirection::In: return "in";
    case DataDirection::Out: return "out";
    case DataDirection::None: break;
    }
    return "none";
}

// Counts newlines from the end, ignoring a final one, and cuts after the keep-th: "a\nb\nc\n" with
// keep 2 gives "b\nc\n"; text with fewer lines comes back whole.
std::string trimToLastLines(const std::string& text, size_t keep)
{
    size_t lines = 0;
    for (size_t pos = text.size(); pos > 0; --pos) {
        if (text[pos - 1] == '\n' && pos != text.size() && ++lines >= keep)
            return text.substr(pos);
    }
    return text;
}

// Local wall-clock time, used in the session header; entry times stay bench milliseconds.
std::string wallClockText()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Reads what follows "->": "good N" with the bytes moved, "failed E" with the transport error, or
// "check KK/AA/QQ" with the sense in hex; anything else fails the line.
bool parseResult(std::istringstream& in, LogEntry& entry)
{
    std::string word;
    in >> word;
    if (word == "good") {
        entry.result = LogEntry::Result::Good;
        return static_cast<bool>(in >> entry.transferred);
    }
    if (word == "failed") {
        entry.result = LogEntry::Result::TransportFailed;
        return static_cast<bool>(in >> entry.lastError);
    }
    unsigned key = 0, asc = 0, ascq = 0;
    if (word != "check" || !(in >> word) || std::sscanf(word.c_str(), "%2X/%2X/%2X", &key, &asc, &ascq) != 3)
        return false;
    entry.result = LogEntry::Result::CheckCondition;
    entry.sense.key = static_cast<uint8_t>(key);
    entry.sense.asc = static_cast<uint8_t>(asc);
    entry.sense.ascq = static_cast<uint8_t>(ascq);
    return true;
}

}  // namespace

bool parseLogEntry(const std::string& line, LogEntry& entry)
{
    // Resets the entry first so that no field survives from the previous line when entry is
    // reused.
    entry = LogEntry();
    std::istringstream in(line);
    std::string word;
    if (!(in >> entry.ms >> word))
        return false;
    // An event's note is the raw text after "event ", spaces kept.
    if (word == "event") {
        const size_t at = line.find("event ");
        entry.kind = LogEntry::Kind::Event;
        entry.note = line.substr(at + 6);
        return true;
    }
    if (word != "disk" && word != "cdrom")
        return false;
    entry.cdrom = word == "cdrom";
    // CDB bytes are the two-hex-digit words; the first word that is not one must be the direction.
    while (in >> word) {
        Bytes byte;
        if (word.size() != 2 || !fromHex(word, byte))
            break;
        entry.cdb.push_back(byte[0]);
    }
    if (word == "in")
        entry.direction = DataDirection::In;
    else if (word == "out")
        entry.direction = DataDirection::Out;
    else if (word != "none")
        return false;
    std::string timeout, arrow;
    // Then come the length, the literal t/o, the timeout and ->; a timeout such as "30s" parses as
    // 30 because strtoul stops at the s.
    if (!(in >> entry.dataLength >> word >> timeout >> arrow) || word != "t/o" || arrow != "->")
        return false;
    entry.timeoutSeconds = static_cast<uint32_t>(std::strtoul(timeout.c_str(), nullptr, 10));
    if (!parseResult(in, entry))
        return false;
    // The note is the rest of the line, in the parentheses the line gave it.
    std::string rest;
    std::getline(in, rest);
    if (rest.size() >= 3 && rest.compare(0, 2, " (") == 0 && rest.back() == ')')
        entry.note = rest.substr(2, rest.size() - 3);
    return true;
}

std::string formatLogEntry(const LogEntry& entry)
{
    char ms[24];
    // Milliseconds are right-aligned in eight columns and "disk " is padded to cdrom's width so
    // lines line up; the parser skips the extra spaces.
    std::snprintf(ms, sizeof ms, "%8llu ", static_cast<unsigned long long>(entry.ms));
    std::string line = ms;
    if (entry.kind == LogEntry::Kind::Event)
        return line + "event " + entry.note;
    line += entry.cdrom ? "cdrom" : "disk ";
    for (uint8_t b : entry.cdb)
        line += " " + toHex(&b, 1);
    line += std::string(" ") + directionName(entry.direction) + " " + std::to_string(entry.dataLength) + " t/o " +
            std::to_string(entry.timeoutSeconds) + "s -> ";
    switch (entry.result) {
    case LogEntry::Result::Good: line += "good " + std::to_string(entry.transferred); break;
    case LogEntry::Result::CheckCondition: {
        char sense[24];
        std::snprintf(sense, sizeof sense, "check %02X/%02X/%02X", entry.sense.key, entry.sense.asc, entry.sense.ascq);
        line += sense;
        break;
    }
    case LogEntry::Result::TransportFailed: line += "failed " + std::to_string(entry.lastError); break;
    }
    if (!entry.note.empty())
        line += " (" + entry.note + ")";
    return line;
}

void CommandLog::add(LogEntry entry)
{
    // When full, the oldest quarter is dropped; flushed_ shrinks with it because it counts from
    // the front.
    if (entries_.size() >= kMaxEntries) {
        size_t cut = kMaxEntries / 4;
        entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(cut));
        dropped_ += cut;
        flushed_ = flushed_ > cut ? flushed_ - cut : 0;
    }
    entries_.push_back(std::move(entry));
}

void CommandLog::event(uint64_t ms, std::string what)
{
    LogEntry entry;
    entry.kind = LogEntry::Kind::Event;
    entry.ms = ms;
    entry.note = std::move(what);
    add(std::move(entry));
}

void CommandLog::forgetFlushed()
{
    // Drops entries already in the file; session still finds them there.
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(flushed_));
    flushed_ = 0;
}

bool CommandLog::flush(const std::string& path, std::string& error)
{
    // With nothing new, the file is not touched and no header is written.
    if (flushed_ == entries_.size())
        return true;
    std::string text;
    if (!sessionOpened_)
        text += "# session of pid " + std::to_string(::getpid()) + ", opened " + wallClockText() +
                " (times are this session's bench milliseconds)\n";
    for (size_t i = flushed_; i < entries_.size(); ++i)
        text += formatLogEntry(entries_[i]) + "\n";
    // Appended, not rewritten: a long run's log costs what it adds. Only a
    // file grown past its bound is rewritten, cut to its last lines.
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    const uint64_t size = exists ? static_cast<uint64_t>(st.st_size) : 0;
    // A new session begins at the file's current end, where its header will land.
    const uint64_t start = sessionOpened_ ? sessionStart_ : size;
    uint64_t cut = 0;   // bytes that fell off the top
    // Past the bound, the file is read whole, the new text appended, the last kKeepLines lines
    // kept and the file rewritten; cut is how many bytes fell off the front.
    if (size + text.size() > kMaxFileBytes) {
        std::string whole;
        if (!readTextFile(path, whole, error))
            return false;
        whole += text;
        const std::string kept = trimToLastLines(whole, kKeepLines);
        if (!writeFileAtomically(path, kept, error))
            return false;
        cut = whole.size() - kept.size();
    } else if (!appendToTextFile(path, text, error)) {
        return false;
    }
    sessionOpened_ = true;
    // The session start moves back by cut, e.g. 1000 with a cut of 300 becomes 700; it clamps to 0
    // when the session's own first lines fell off too.
    sessionStart_ = start > cut ? start - cut : 0;
    flushed_ = entries_.size();
    return true;
}

std::vector<LogEntry> CommandLog::session(const std::string& path) const
{
    std::vector<LogEntry> out;
    std::ifstream file(path, std::ios::binary);
    // Before the first successful flush nothing of this session is in the file, so only memory is
    // used.
    if (sessionOpened_ && file) {
        file.seekg(0, std::ios::end);
        // A file shorter than where this session began was cut or replaced
        // by someone else: all of it is taken.
        const auto size = static_cast<uint64_t>(file.tellg());
        file.seekg(static_cast<std::streamoff>(sessionStart_ <= size ? sessionStart_ : 0));
        LogEntry entry;
        // The header line and any other line that fails to parse are skipped.
        for (std::string line; std::getline(file, line);)
            if (parseLogEntry(line, entry))
                out.push_back(std::move(entry));
    }
    // Entries not yet flushed come from memory, after the file's.
    out.insert(out.end(), entries_.begin() + static_cast<std::ptrdiff_t>(flushed_), entries_.end());
    return out;
}

}  // namespace krv::bench
