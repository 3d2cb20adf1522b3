/*
 * Builds the USB identities the bench reports, as a device descriptor, speed and string texts, for
 * a bridge, a plain flash disk and a hub, and answers string-descriptor requests from them. A
 * bridge takes its names and IDs from its running USB 3 config when that config is intact, else
 * from its firmware and chip. Every builder sets speed through setSpeed and string indexes through
 * setIndexes last.
 */
#include "platform/bench/BenchUsbIdentity.h"

#include <cctype>

#include "platform/bench/ChipCatalog.h"
#include "platform/bench/bridge/Images.h"

namespace krv::bench {

namespace {

std::string textAt(const Bytes& config, size_t offset, size_t width)
{
    std::string text;
    // Takes at most width bytes, stopping early at the config's end or at a 0xFF byte.
    for (size_t i = 0; i < width && offset + i < config.size() && config[offset + i] != 0xFF; ++i)
        text += static_cast<char>(config[offset + i]);
    return text;
}

uint16_t word(const Bytes& config, size_t offset)
{
    // Little-endian: bytes 0x34 then 0x12 give 0x1234.
    return static_cast<uint16_t>(config[offset] | config[offset + 1] << 8);
}

// The serial as the firmware writes it into its serial-number string.
std::string usbSerialText(const std::string& serial, UsbSerialForm form)
{
    switch (form) {
    case UsbSerialForm::Text: return serial;
    case UsbSerialForm::Lower: {
        std::string text = serial;
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    case UsbSerialForm::Hex: return toHex(reinterpret_cast<const uint8_t*>(serial.data()), serial.size());
    }
    return serial;
}

// The names a bridge's firmware carries of its own.
const char* const kFirmwareManufacturer = "KRV";
std::string firmwareProduct(const ChipModel& chip) { return std::string(chip.name) + " Bridge"; }

void setIndexes(UsbIdentity& id)
{
    // Fixed indexes, 1 manufacturer, 2 product, 3 serial; an empty text, or NoSerial for the
    // serial, gets 0, meaning no string.
    id.descriptor.iManufacturer = id.manufacturer.empty() ? 0 : 1;
    id.descriptor.iProduct = id.product.empty() ? 0 : 2;
    id.descriptor.iSerialNumber = id.serial.empty() || id.strings == UsbStrings::NoSerial ? 0 : 3;
}

void setSpeed(UsbIdentity& id, UsbDeviceSpeed speed, bool plus)
{
    id.speed = speed;
    id.superSpeedPlus = plus;
    bool super = speed == UsbDeviceSpeed::Super;
    // Super speed reports bcdUSB 3.2 and bMaxPacketSize0 9, that is 2^9 = 512 bytes; other speeds
    // report 2.1 and 64 bytes.
    id.descriptor.bcdUSB = super ? 0x0320 : 0x0210;
    id.descriptor.bMaxPacketSize0 = super ? 9 : 64;
}

}  // namespace

UsbIdentity bridgeUsbIdentity(const Bridge& bridge)
{
    UsbIdentity id;
    const UsbStrings strings = bridge.settings().usbStrings;
    // Firmware strings answer as any do; only their texts are other.
    id.strings = strings == UsbStrings::Firmware ? UsbStrings::Normal : strings;
    id.descriptor.bNumConfigurations = 1;
    const LinkModel& link = bridge.link();
    const std::string& speed = bridge.settings().speed;
    // A USB 2 link runs at Full only when the speed setting says so, else High; any other link
    // kind is Super, and SuperSpeedPlus unless it is a Usb3 link at Gen1x1.
    if (link.kind == LinkKind::Usb2)
        setSpeed(id, speed == "Full" ? UsbDeviceSpeed::Full : UsbDeviceSpeed::High, false);
    else
        setSpeed(id, UsbDeviceSpeed::Super, !(link.kind == LinkKind::Usb3 && speed == "Gen1x1"));
    const Bytes& config = bridge.runningUsb3Config();
    // An intact config supplies the manufacturer at offset 24 (36 bytes), the product at 68 (32
    // bytes), and vendor, product and release words at 116, 118 and 120; the Firmware setting
    // swaps in the firmware's own names.
    if (configIntact(config, image::kUsb3Mark)) {
        id.serial = usbSerialText(bridge.serialNumber(), bridge.settings().usbSerial);
        id.manufacturer = strings == UsbStrings::Firmware ? kFirmwareManufacturer : textAt(config, 24, 36);
        id.product = strings == UsbStrings::Firmware ? firmwareProduct(bridge.chip()) : textAt(config, 68, 32);
        id.descriptor.idVendor = word(config, 116);
        id.descriptor.idProduct = word(config, 118);
        id.descriptor.bcdDevice = word(config, 120);
    } else {
        const ChipModel& chip = bridge.chip();
        id.manufacturer = kFirmwareManufacturer;
        id.product = firmwareProduct(chip);
        id.descriptor.idVendor = kPcieVendorId;
        // The chip's own PCIe device ID when nonzero, else a fixed ID by family.
        id.descriptor.idProduct = chip.pcieDeviceId ? chip.pcieDeviceId
                                : chip.family == ChipFamily::Krv752x ? 0x7520 : 0x6390;
        id.descriptor.bcdDevice = 0x0100;
    }
    // Must follow the texts, since each index depends on whether its text is empty.
    setIndexes(id);
    return id;
}

UsbIdentity plainUsbDiskIdentity()
{
    UsbIdentity id;
    id.manufacturer = "Bench Media";
    id.product = "USB Flash Disk";
    id.serial = "BM20240601A0C3F9";
    id.descriptor.idVendor = 0x3A5F;
    id.descriptor.idProduct = 0x5581;
    id.descriptor.bcdDevice = 0x0100;
    id.descriptor.bNumConfigurations = 1;
    setSpeed(id, UsbDeviceSpeed::Super, false);
    setIndexes(id);
    return id;
}

UsbIdentity hubUsbIdentity()
{
    UsbIdentity id;
    id.manufacturer = "Bench Hubs";
    id.product = "USB3.2 Hub";
    id.descriptor.idVendor = 0x3A5F;
    id.descriptor.idProduct = 0x0626;
    id.descriptor.bcdDevice = 0x9223;
    id.descriptor.bDeviceClass = 0x09;  // hub
    id.descriptor.bDeviceProtocol = 0x03;
    id.descriptor.bNumConfigurations = 1;
    setSpeed(id, UsbDeviceSpeed::Super, true);
    setIndexes(id);
    return id;
}

bool usbStringDescriptor(const UsbIdentity& id, uint8_t index, uint16_t language, std::vector<uint8_t>& out)
{
    if (id.strings == UsbStrings::NoLanguages)
        return false;
    if (index == 0) {
        // Index 0 is the language table: bLength 4, then US English as one little-endian LANGID.
        out = {4, usbdesc::kString, static_cast<uint8_t>(kUsEnglish), static_cast<uint8_t>(kUsEnglish >> 8)};
        return true;
    }
    if (id.strings == UsbStrings::Unreadable || language != kUsEnglish)
        return false;
    // Index 0 returned above, so a string whose descriptor index is 0 can never be fetched.
    const std::string* text = index == id.descriptor.iManufacturer && index ? &id.manufacturer
                            : index == id.descriptor.iProduct && index      ? &id.product
                            : index == id.descriptor.iSerialNumber && index ? &id.serial
                                                                            : nullptr;
    if (!text)
        return false;
    // Each character becomes one UTF-16LE unit with a zero high byte; capping at 126 units keeps
    // bLength at most 2 + 252 = 254.
    size_t units = std::min<size_t>(text->size(), 126);
    out.assign(2 + 2 * units, 0);
    out[0] = static_cast<uint8_t>(out.size());
    out[1] = usbdesc::kString;
    for (size_t i = 0; i < units; ++i)
        out[2 + 2 * i] = static_cast<uint8_t>((*text)[i]);
    return true;
}

}  // namespace krv::bench
