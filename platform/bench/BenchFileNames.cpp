#include "platform/bench/BenchFileNames.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace krv::bench {

namespace {

// A long name is at most 255 UTF-16 units.
constexpr size_t kMaxNameUnits = 255;

// The next code point of UTF-8 text at `at`, which moves past it; false for
// bytes that are no UTF-8 (a stray or missing continuation byte, an overlong
// form, a surrogate, past U+10FFFF), which the drivers refuse.
bool nextCodePoint(std::string_view text, size_t& at, uint32_t& cp)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80) {
        cp = lead;
        ++at;
        return true;
    }
    // A lead byte gives the sequence's length, its own bits of the code
    // point, and the least code point that needs that length.
    struct Form {
        uint8_t mask, value, bits;
        size_t length;
        uint32_t least;
    };
    static constexpr Form kForms[] = {{0xE0, 0xC0, 0x1F, 2, 0x80}, {0xF0, 0xE0, 0x0F, 3, 0x800},
                                      {0xF8, 0xF0, 0x07, 4, 0x10000}};
    const Form* form = nullptr;
    for (const Form& f : kForms)
        if ((lead & f.mask) == f.value)
            form = &f;
    if (!form)
        return false;
    const size_t length = form->length;
    cp = lead & form->bits;
    if (text.size() - at < length)
        return false;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    if (cp < form->least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    at += length;
    return true;
}

// The characters a FAT or exFAT directory entry never holds, besides the
// control characters.
constexpr std::string_view kForbiddenOnFat = "\"*/:<>?\\|";

bool forbiddenOnFat(uint32_t cp)
{
    return cp < 0x20 || (cp < 0x80 && kForbiddenOnFat.find(static_cast<char>(cp)) != std::string_view::npos);
}

}  // namespace

int newNameError(FileSystemKind kind, std::string_view name)
{
    const bool fat = kind == FileSystemKind::Fat12 || kind == FileSystemKind::Fat16 || kind == FileSystemKind::Fat32;
    // NTFS, mounted as the line's host mounts it, stores any name the host
    // folder can (the characters Windows refuses included).
    if (!fat && kind != FileSystemKind::ExFat)
        return 0;
    // "name." and "name" are one file there: the dots at the end are never
    // stored.
    while (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    if (name.empty())
        return ENOENT;
    size_t units = 0;
    bool forbidden = false;
    for (size_t at = 0; at < name.size();) {
        uint32_t cp = 0;
        if (!nextCodePoint(name, at, cp))
            return fat ? EINVAL : EILSEQ;
        units += cp >= 0x10000 ? 2 : 1;
        forbidden = forbidden || forbiddenOnFat(cp);
    }
    // Too long is found before a character is looked at, as the drivers
    // convert the whole name first.
    if (units > kMaxNameUnits)
        return ENAMETOOLONG;
    if (forbidden || (fat && name.back() == ' '))
        return EINVAL;
    return 0;
}

int newPathError(FileSystemKind kind, std::string_view path)
{
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view name = path.substr(0, slash);
        // "." and ".." are the path's own steps, never a name the driver sees.
        if (!name.empty() && name != "." && name != "..") {
            if (const int error = newNameError(kind, name))
                return error;
        }
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    return 0;
}

}  // namespace krv::bench
