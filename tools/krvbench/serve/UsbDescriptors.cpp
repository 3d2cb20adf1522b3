/*
 * Answers GET_DESCRIPTOR for a served device by building each descriptor as raw little-endian
 * bytes. The configuration is assembled from the interface and endpoint helpers, whose output
 * depends on speed and transport, and its total length is patched in at the end. descriptor()
 * picks a builder by type and returns nothing wherever the device should stall.
 */
#include "tools/krvbench/serve/UsbDescriptors.h"

namespace krv::serve {

namespace {

constexpr uint8_t kDeviceType = 1;
constexpr uint8_t kConfigurationType = 2;
constexpr uint8_t kStringType = 3;
constexpr uint8_t kQualifierType = 6;
constexpr uint8_t kBosType = 15;

// The companion descriptor carries the stream count as a power of two, so this exponent, not 32,
// goes into its attributes byte; endpoints without streams get 0.
constexpr uint8_t kStreamsExponent = 5;   // 2^5 = kUasStreams
static_assert(1u << kStreamsExponent == kUasStreams);

// Low byte first, as USB fields are little-endian: 1024 gives 0x00 then 0x04.
void add16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void interface(std::vector<uint8_t>& out, uint8_t alt, uint8_t endpoints, uint8_t protocol)
{
    // Always interface 0 with the given alternate setting; class 0x08 and subclass 0x06 are mass
    // storage with SCSI commands, and the protocol byte tells Bulk-Only (0x50) from UAS (0x62).
    out.insert(out.end(), {9, 4, 0, alt, endpoints, 0x08, 0x06, protocol, 0});
}

// A bulk endpoint, its SuperSpeed companion, and (UAS) its pipe usage.
void endpoint(std::vector<uint8_t>& out, const ServedDevice& device, uint8_t address, bool streams, uint8_t pipe)
{
    out.insert(out.end(), {7, 5, address, 0x02});
    add16(out, device.bulkPacketSize());
    out.push_back(0);
    if (device.superSpeed())
        out.insert(out.end(), {6, 0x30, 15, static_cast<uint8_t>(streams ? kStreamsExponent : 0), 0, 0});
    if (pipe)
        out.insert(out.end(), {4, 0x24, pipe, 0});
}

}  // namespace

uint16_t ServedDevice::bulkPacketSize() const
{
    switch (identity.speed) {
    case UsbDeviceSpeed::Super: return 1024;
    case UsbDeviceSpeed::High: return 512;
    default: return 64;
    }
}

std::vector<uint8_t> ServedDevice::deviceDescriptor() const
{
    auto bytes = identity.descriptor.bytes();
    return {bytes.begin(), bytes.end()};
}

std::vector<uint8_t> ServedDevice::configuration() const
{
    std::vector<uint8_t> out = {9, kConfigurationType, 0, 0, 1, 1, 0, 0x80,
                                static_cast<uint8_t>(superSpeed() ? 112 : 250)};   // 896 mA / 500 mA
    interface(out, 0, 2, 0x50);
    endpoint(out, *this, 0x81, false, 0);
    endpoint(out, *this, 0x02, false, 0);
    if (transport == Transport::Uas) {
        interface(out, 1, 4, 0x62);
        // The UAS setting reuses the Bulk-Only addresses 0x81 and 0x02 for its data pipes and adds
        // the command and status pipes; only the status and data pipes carry streams.
        endpoint(out, *this, kUasCommandOut, false, 1);
        endpoint(out, *this, kUasStatusIn, true, 2);
        endpoint(out, *this, kUasDataIn, true, 3);
        endpoint(out, *this, kUasDataOut, true, 4);
    }
    // The length is known only now: at SuperSpeed with UAS it is 9 + 9 + 2×13 + 9 + 4×17 = 121
    // bytes, at high speed Bulk-Only alone 9 + 9 + 2×7 = 32.
    out[2] = static_cast<uint8_t>(out.size());
    out[3] = static_cast<uint8_t>(out.size() >> 8);
    return out;
}

std::vector<uint8_t> ServedDevice::bos() const
{
    std::vector<uint8_t> out = {5, kBosType, 0, 0, 0};
    out.insert(out.end(), {7, 0x10, 0x02, 0x02, 0, 0, 0});   // USB 2.0 extension: LPM
    uint8_t count = 1;
    if (superSpeed()) {
        // SuperSpeed capability: full, high and super speed; U1 and U2 exit latencies.
        out.insert(out.end(), {10, 0x10, 0x03, 0, 0x0E, 0, 1, 0x0A, 0xFF, 0x07});
        ++count;
    }
    // The BOS is 12 or 22 bytes, so only the low length byte is written.
    out[2] = static_cast<uint8_t>(out.size());
    out[4] = count;
    return out;
}

std::optional<std::vector<uint8_t>> ServedDevice::qualifier() const
{
    if (superSpeed() || identity.descriptor.bcdUSB < 0x0200)
        return std::nullopt;
    std::vector<uint8_t> out = {10, kQualifierType};
    add16(out, identity.descriptor.bcdUSB);
    out.insert(out.end(), {0, 0, 0, 64, 1, 0});
    return out;
}

std::optional<std::vector<uint8_t>> ServedDevice::descriptor(uint8_t type, uint8_t index, uint16_t language) const
{
    switch (type) {
    case kDeviceType: return deviceDescriptor();
    case kConfigurationType:
        if (index != 0)
            return std::nullopt;
        return configuration();
    case kStringType: {
        std::vector<uint8_t> out;
        if (!bench::usbStringDescriptor(identity, index, language, out))
            return std::nullopt;
        return out;
    }
    case kQualifierType: return qualifier();
    case kBosType:
        // Offered only from bcdUSB 2.10 up: a 0x0200 device stalls the request, while 0x0210 and
        // 0x0300 devices get the BOS.
        if (identity.descriptor.bcdUSB < 0x0210)
            return std::nullopt;
        return bos();
    default: return std::nullopt;
    }
}

}  // namespace krv::serve
