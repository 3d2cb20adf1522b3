/*
 * Reads format's and PnPUtil's arguments and builds the text these programs answer with.
 * parseFormatCommandLine first splits the arguments into tokens, then fills a FormatCommandLine
 * and stops at the first token it does not know. The size, cluster and field helpers are pure
 * functions of their inputs.
 */
#include "platform/ConsoleCommandLines.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace krv {

namespace {

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool parseFormatCommandLine(const std::vector<std::string>& args, FormatCommandLine& request, std::string& why)
{
    std::vector<std::string> tokens;
    for (const std::string& arg : args) {
        std::string token;
        for (char c : arg) {
            // A blank ends a token, and a '/' inside a token starts a new one that begins with
            // '/'. So "E:/Q/Y" gives "E:", "/Q", "/Y", and a label cannot hold a blank or a '/'.
            if (c == ' ' || c == '\t' || (c == '/' && !token.empty())) {
                if (!token.empty())
                    tokens.push_back(token);
                token = c == '/' ? "/" : "";
            } else {
                token += c;
            }
        }
        if (!token.empty())
            tokens.push_back(token);
    }
    for (const std::string& token : tokens) {
        const std::string u = upper(token);
        // Only the first drive token is taken; a second one ("F:") matches no branch and is
        // rejected. The label is cut from the original token so that it keeps its case.
        if (u.size() == 2 && std::isalpha(static_cast<unsigned char>(u[0])) && u[1] == ':' && !request.letter)
            request.letter = u[0];
        else if (u == "/Q")
            request.quick = true;
        else if (u == "/Y")
            request.yes = true;
        else if (u.rfind("/FS:", 0) == 0 && (u.substr(4) == "NTFS" || u.substr(4) == "EXFAT"))
            request.fileSystem = u.substr(4);
        else if (u.rfind("/V:", 0) == 0)
            request.label = token.substr(3);
        else
            return why = "Invalid parameter - " + token, false;
    }
    // The switches alone are not enough: a command without a drive is refused even when they are
    // all valid.
    if (!request.letter)
        return why = "Required parameter missing -", false;
    return true;
}

std::string formatSizeText(uint64_t bytes)
{
    constexpr uint64_t kMiB = 1ull << 20, kGiB = 1ull << 30, kTiB = 1ull << 40;
    char text[32];
    // 1610612736 bytes is 1.5 GiB, which gives "1.5 GB". Anything under 1 GiB is shown in MB, so 0
    // gives "0.0 MB".
    if (bytes >= kTiB)
        std::snprintf(text, sizeof text, "%.1f TB", static_cast<double>(bytes) / static_cast<double>(kTiB));
    else if (bytes >= kGiB)
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
    else
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / static_cast<double>(kMiB));
    return text;
}

uint64_t formatNtfsClusterBytes(uint64_t bytes, uint32_t sectorSize)
{
    constexpr uint64_t kTiB = 1ull << 40;
    // A 100 GiB volume with 512-byte sectors gets 4096. With 8192-byte sectors it gets 8192,
    // because the cluster is never below a sector.
    const uint64_t cluster = bytes <= 16 * kTiB ? 4096 : bytes <= 32 * kTiB ? 8192 : 16384;
    return std::max<uint64_t>(cluster, sectorSize);
}

uint64_t formatExfatClusterBytes(uint64_t bytes)
{
    constexpr uint64_t kMiB = 1ull << 20, kGiB = 1ull << 30;
    // 64 GiB is above 32 GiB, so it gets 131072.
    return bytes <= 256 * kMiB ? 4096 : bytes <= 32 * kGiB ? 32768 : 131072;
}

bool pnpUtilEnumerates(const std::vector<std::string>& args)
{
    bool enumerate = false;
    for (const std::string& arg : args) {
        // '/' and '-' are both accepted and case is ignored. A bare word becomes "" and fails the
        // "connected" test, and an empty argument list returns false.
        const std::string what = arg.size() > 1 && (arg[0] == '/' || arg[0] == '-') ? lower(arg.substr(1)) : "";
        if (what == "enum-devices")
            enumerate = true;
        else if (what != "connected")
            return false;
    }
    return enumerate;
}

std::string pnpUtilField(const char* name, const std::string& value)
{
    std::string line = std::string(name) + ":";
    // The name and colon are padded to 28 columns, for example "Status:" plus 21 spaces. A name of
    // 28 or more characters is cut to 28.
    line.resize(28, ' ');
    return line + value + "\r\n";
}

}  // namespace krv
