#pragma once
// The KrvIo driver's wire contract: its device path, its control codes and
// the records its physical-memory requests carry. Whoever plays the driver
// answers these; the user-mode library sends them.
#include <cstdint>
#include <cstring>

namespace krv::krvio {

constexpr char kDevicePath[] = "\\\\.\\KrvIO";

constexpr uint32_t kMapPhysical = 0x80002000;
constexpr uint32_t kUnmapPhysical = 0x80002004;
constexpr uint32_t kReadPort = 0x80002008;
constexpr uint32_t kWritePort = 0x8000200C;
constexpr uint32_t kCommandWrite = 0x80002018;
constexpr uint32_t kCommandRead = 0x8000201C;
constexpr uint32_t kCommandWriteAll = 0x80002020;
constexpr uint32_t kCommandReadAll = 0x80002024;
constexpr uint32_t kReadMemory = 0x80002028;
constexpr uint32_t kWriteMemory = 0x8000202C;
constexpr uint32_t kDebugLevel = 0x80002030;

// The driver's answer for physical memory where nothing decodes.
constexpr uint32_t kInvalidAddress = 487;

// A map, unmap or memory-read request: a 32-bit address, a length and a
// spare word (12 bytes), or the address as low and high words (16 bytes).
struct PhysicalRequest {
    uint64_t address = 0;
    uint32_t length = 0;
};

inline uint32_t requestWord(const void* in, uint32_t i)
{
    uint32_t w;
    std::memcpy(&w, static_cast<const uint8_t*>(in) + 4 * i, 4);
    return w;
}

// False when the record is neither form.
inline bool parsePhysicalRequest(const void* in, uint32_t inLength, PhysicalRequest& out)
{
    if (!in || (inLength != 12 && inLength != 16))
        return false;
    if (inLength == 16) {
        out.address = uint64_t{requestWord(in, 1)} << 32 | requestWord(in, 0);
        out.length = requestWord(in, 2);
    } else {
        out.address = requestWord(in, 0);
        out.length = requestWord(in, 1);
    }
    return true;
}

}  // namespace krv::krvio
