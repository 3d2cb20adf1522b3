/*
 * Answers each command a bench bridge receives by decoding its CDB bytes and then filling the data
 * buffer, storing what the host wrote, or ending with CHECK CONDITION. answer is the entry point.
 * On a PCIe tunnel it hands everything to answerPlainDisk. While the EEPROM is programming it
 * holds off everything but INQUIRY. Otherwise it checks each vendor opcode against the chip's
 * family or features before dispatching it to its handler. Write handlers change state_.stored,
 * save it through the image files, and put the old value back when saving fails, so memory and
 * files agree. Image reads answer from the stored state, while INQUIRY texts, serials and
 * registers come from the running state.
 */
#include "platform/bench/bridge/Bridge.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "platform/bench/bridge/CdbReader.h"
#include "platform/bench/bridge/Registers.h"

namespace krv::bench {

namespace {

// Opcodes the bridge answers; answer dispatches the E0..E9 vendor commands, each behind its chip
// check where one applies.
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kReadConfig = 0xE0;
constexpr uint8_t kWriteConfig = 0xE1;
constexpr uint8_t kReadFirmware = 0xE2;
constexpr uint8_t kWriteFirmware = 0xE3;
constexpr uint8_t kReadRegister = 0xE4;
constexpr uint8_t kWriteRegister = 0xE5;
constexpr uint8_t kNvmeIdentify = 0xE6;
constexpr uint8_t kCpuReset = 0xE8;
constexpr uint8_t kShaKey = 0xE9;
constexpr uint8_t kPowerConfig = 0xC3;
constexpr uint8_t kAtaPassThrough12 = 0xA1;

// VPD page codes for INQUIRY with EVPD, and where the serial sits in the configuration image and
// in the factory page.
constexpr uint8_t kSupportedPages = 0x00;
constexpr uint8_t kUnitSerialPage = 0x80;
constexpr uint8_t kFactoryPage = 0xC8;
constexpr size_t kConfigSerialOffset = 4;
constexpr size_t kConfigSerialLength = 20;
constexpr size_t kFactoryPageSize = 512;
constexpr size_t kFactorySerialOffset = 9;

constexpr uint8_t kBank0 = 0x50;          // first-part / bank selector of image 0
constexpr uint8_t kSecondPart = 0x80;     // set in the selector of a second part
constexpr uint8_t kRegisterPageLow = 0x50;
constexpr uint8_t kRegisterPageHigh = 0x51;
constexpr uint32_t kHighPageBase = 0x20000;
constexpr uint8_t kLegacyConfigTag = 0x5A;  // byte 3 of the KRV6390-form configuration commands

// The two values byte 1 of the E8 command may carry: reset the CPU, or disconnect from the bus.
constexpr uint8_t kResetCpu = 0x50;
constexpr uint8_t kResetDisconnect = 0x51;

// ATA PASS-THROUGH(12) as the bridges take it.
constexpr uint8_t kAtaNonData = 0x06;     // protocol 3
constexpr uint8_t kAtaPioIn = 0x08;       // protocol 4
constexpr uint8_t kAtaPioInFlags = 0x0E;  // to the host, in blocks, count in the sector count
constexpr uint8_t kAtaStandbyImmediate = 0xE0;
constexpr uint8_t kAtaFlushCache = 0xE7;
constexpr uint8_t kAtaIdentify = 0xEC;
constexpr uint8_t kAtaDevice = 0xA0;

// The header every power configuration block must start with.
const uint8_t kPowerConfigHeader[4] = {0x60, 0x01, 0x00, 0x00};

// True when the whole field lies inside the image, every byte is printable ASCII or FF padding,
// and the field does not start with FF; a blank field therefore falls back to the defaults in
// inquiryTexts.
bool printable(const Bytes& config, size_t offset, size_t width)
{
    if (config.size() < offset + width)
        return false;
    for (size_t i = 0; i < width; ++i) {
        uint8_t c = config[offset + i];
        if (c != 0xFF && (c < 0x20 || c > 0x7E))
            return false;
    }
    return config[offset] != 0xFF;
}

// Takes at most width bytes, stopping at the first FF pad byte; it does no bounds check, so
// callers test printable first.
std::string textOf(const Bytes& config, size_t offset, size_t width)
{
    std::string text;
    for (size_t i = 0; i < width && config[offset + i] != 0xFF; ++i)
        text += static_cast<char>(config[offset + i]);
    return text;
}

// Reads the identity's inquiry text as hexadecimal, e.g. "1A2B" gives 0x1A2B; if the text does not
// start with a hex digit, from_chars leaves value untouched and the id is 0.
uint16_t chipIdOf(const ChipModel& chip, const LinkModel& link)
{
    ChipIdentity id = identityOf(chip, link);
    unsigned value = 0;
    std::from_chars(id.inquiry.data(), id.inquiry.data() + id.inquiry.size(), value, 16);
    return static_cast<uint16_t>(value);
}

// Accepts the 6-byte INQUIRY, or a 12-byte one whose bytes 6 onward are zero, and in both cases
// requires control byte 5 to be zero.
bool validInquiryCdb(const CdbReader& cdb)
{
    return (cdb.length() == 6 || (cdb.length() == 12 && cdb.zeroFrom(6))) && cdb[5] == 0;
}

std::string hexByte(uint8_t b)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
}

}  // namespace

// Unknown chip or link names fall back to KRV8574 and USB3 before anything dereferences them; an
// empty speed or a negative revision takes the chosen models' defaults.
Bridge::Bridge(int port, PortSettings settings, PortState state, std::string folder)
    : port_(port),
      settings_(std::move(settings)),
      chip_(findChip(settings_.chip)),
      link_(findLink(settings_.link)),
      state_(std::move(state)),
      folder_(std::move(folder))
{
    if (!chip_)
        chip_ = findChip("KRV8574");
    if (!link_)
        link_ = findLink("USB3");
    if (settings_.speed.empty())
        settings_.speed = link_->defaultSpeed;
    if (settings_.revision < 0)
        settings_.revision = chip_->defaultRevision;
    // pd_ stays null unless a PD chip or an MCU is configured, and answer then refuses the PD and
    // I2C tunnel opcodes.
    if (settings_.pd != PdChip::None || settings_.mcu != McuChip::None)
        pd_ = std::make_unique<PdController>(settings_.pd, settings_.mcu, folder_);
}

void Bridge::powerUp()
{
    // Boots first, so the bridge runs from its stored images before the PD controller restarts
    // with the port's faults.
    boot();
    if (pd_)
        pd_->powerUp(state_.faults);
}

bool Bridge::onUsb() const { return !identityOf(*chip_, *link_).pcieDeviceId.has_value(); }

void Bridge::boot()
{
    bootFromStored(state_, settings_);
    // A boot ends any programming window, so commands right after a reset are not answered busy.
    busyUntilMs_ = 0;
}

const Bytes& Bridge::runningUsb3Config() const
{
    // A negative running bank counts as bank 0; slot 0 of that bank is the image serialNumber
    // checks for the USB 3 mark.
    int bank = state_.running.bank > 0 ? state_.running.bank : 0;
    return state_.running.config[bank][0];
}

InquiryTexts Bridge::inquiryTexts() const
{
    // The T10 texts come from the USB 3 image the bridge booted with.
    const Bytes& config = runningUsb3Config();
    InquiryTexts texts;
    // Vendor comes from bytes 60..67 and product from bytes 100..115, each only when printable.
    // Revision is the two running header bytes in hex, e.g. 0x01 and 0x2A give "012A".
    texts.vendor = printable(config, 60, 8) ? textOf(config, 60, 8) : "KRV";
    texts.product = printable(config, 100, 16) ? textOf(config, 100, 16) : "Bench Drive";
    texts.revision = hexByte(state_.running.header[0]) + hexByte(state_.running.header[1]);
    return texts;
}

uint8_t Bridge::registerValue(uint32_t address) const
{
    RegisterContext context{*chip_, *link_, settings_.speed, static_cast<uint8_t>(settings_.revision),
                            settings_.registers, state_.running};
    return readRegister(context, address);
}

// The top three opcode bits are the SCSI group: 0x28 (group 1) gives 10, 0x88 (group 4) gives 16
// and 0xA1 (group 5) gives 12. E6 is checked first because its group 7 would give 6. Groups 3, 6
// and 7 take the default.
uint8_t Bridge::commandLength(uint8_t opcode)
{
    if (opcode == kNvmeIdentify)
        return 16;
    switch (opcode >> 5) {
    case 0: return 6;
    case 1:
    case 2: return 10;
    case 4: return 16;
    case 5: return 12;
    default: return 6;   // the vendor commands E0..E9
    }
}

Bridge::Reaction Bridge::answer(ScsiCommand& command, Unit unit, uint64_t nowMs, std::string& note)
{
    // On a PCIe tunnel the host talks to the NVMe drive itself, so only INQUIRY is answered, with
    // vendor NVMe and no ATA pass-through.
    if (!onUsb()) {
        answerPlainDisk(command, state_.disk, false, "NVMe");
        return Reaction::None;
    }
    uint8_t opcode = command.cdb[0];
    // While nowMs is before busyUntilMs_, everything but INQUIRY gets the busy sense; e.g. a
    // firmware write at 1000 ms blocks other commands until 1300 ms.
    if (opcode != kInquiry && nowMs < busyUntilMs_) {
        endWithCheckCondition(command, kBusyProgramming);
        return Reaction::None;
    }
    // Opcodes the chip lacks end with INVALID OPCODE, the same as unknown ones.
    bool is857x = chip_->family == ChipFamily::Krv857x;
    bool is752x = chip_->family == ChipFamily::Krv752x;
    switch (opcode) {
    case kInquiry: inquiry(command, unit); break;
    case kReadConfig:
    case kWriteConfig: configImage(command, note); break;
    case kReadFirmware:
    case kWriteFirmware:
        if (!is857x)
            endWithCheckCondition(command, kInvalidOpcode);
        else
            firmwareImage(command, nowMs, note);
        break;
    case kReadRegister:
    case kWriteRegister: registers(command, note); break;
    case kNvmeIdentify:
        if (!chip_->nvme)
            endWithCheckCondition(command, kInvalidOpcode);
        else
            nvmeIdentify(command);
        break;
    // CPU reset returns its own reaction, so the caller resets or drops the bridge after the good
    // status.
    case kCpuReset: return cpuReset(command);
    case kShaKey:
        if (!chip_->sha256)
            endWithCheckCondition(command, kInvalidOpcode);
        else
            shaKey(command, note);
        break;
    case kPowerConfig:
        if (!is752x)
            endWithCheckCondition(command, kInvalidOpcode);
        else
            powerConfig(command, note);
        break;
    case kAtaPassThrough12: ataPassThrough(command); break;
    case PdController::kPdCommand:
    case PdController::kI2cTunnel:
        if (!pd_)
            endWithCheckCondition(command, kInvalidOpcode);
        else
            pd_->answer(command, state_.faults, note);
        break;
    default: endWithCheckCondition(command, kInvalidOpcode); break;
    }
    return Reaction::None;
}

void Bridge::inquiry(ScsiCommand& command, Unit unit)
{
    CdbReader cdb(command);
    if (!validInquiryCdb(cdb)) {
        endWithCheckCondition(command, kInvalidField);
        return;
    }
    // An EVPD byte of exactly 01 selects a VPD page; any other nonzero byte 1, or a page code
    // without EVPD, is an invalid field.
    if (cdb[1] == 0x01) {
        vitalProductData(command, unit);
        return;
    }
    if (cdb[1] != 0 || cdb[2] != 0) {
        endWithCheckCondition(command, kInvalidField);
        return;
    }
    // The allocation length is big-endian in bytes 3..4, e.g. 01 00 is 256. A nonzero length needs
    // a data-in phase from the host.
    size_t allocation = size_t{cdb[3]} << 8 | cdb[4];
    if (allocation && !cdb.readsData()) {
        endWithCheckCondition(command, kInvalidField);
        return;
    }
    InquiryTexts texts = inquiryTexts();
    // The peripheral type follows the unit the command was sent to, and the chip id goes into the
    // standard data.
    Bytes data = standardInquiry(unit == Unit::CdRom ? kCdRomUnit : kDirectAccess, texts.vendor, texts.product,
                                 texts.revision, chipIdOf(*chip_, *link_));
    answerWith(command, data, allocation);
}

void Bridge::vitalProductData(ScsiCommand& command, Unit unit)
{
    CdbReader cdb(command);
    const uint8_t page = cdb[2];
    const bool is752x = chip_->family == ChipFamily::Krv752x;
    // Only KRV752x chips serve the factory page, and only to the 6-byte form; otherwise page C8
    // falls through and is refused below as unsupported.
    if (page == kFactoryPage && is752x && cdb.length() == 6) {
        factoryPage(command);
        return;
    }
    // Page 80 exists only while there is a unit serial; page 00 is accepted in any case.
    const std::optional<std::string> unitSerial = unitSerialNumber();
    size_t allocation = size_t{cdb[3]} << 8 | cdb[4];
    if ((page != kSupportedPages && !(page == kUnitSerialPage && unitSerial)) || (allocation && !cdb.readsData())) {
        endWithCheckCondition(command, kInvalidField);
        return;
    }
    // Header bytes: peripheral type, page code, zero, then a one-byte page length at byte 3 that
    // is filled in after the body.
    Bytes data = {unit == Unit::CdRom ? kCdRomUnit : kDirectAccess, page, 0, 0};
    // The supported-pages list names 00, then 80 when a serial exists, then C8 on KRV752x,
    // matching what this method and factoryPage accept.
    if (page == kSupportedPages) {
        data.push_back(kSupportedPages);
        if (unitSerial)
            data.push_back(kUnitSerialPage);
        if (is752x)
            data.push_back(kFactoryPage);
    } else {
        data.insert(data.end(), unitSerial->begin(), unitSerial->end());
    }
    // E.g. a 12-character serial gives page length 12 and 16 bytes in all.
    data[3] = static_cast<uint8_t>(data.size() - 4);
    answerWith(command, data, allocation);
}

std::string Bridge::serialNumber() const
{
    const Bytes& config = runningUsb3Config();
    // An image that fails the USB 3 mark check yields no serial, which unitSerialNumber turns into
    // no page 80.
    if (!configIntact(config, image::kUsb3Mark))
        return {};
    const auto first = config.begin() + kConfigSerialOffset;
    const auto last = first + kConfigSerialLength;
    // All twenty bytes being 00 or FF counts as blank; otherwise the serial runs up to the first
    // FF.
    if (std::all_of(first, last, [](uint8_t b) { return b == 0x00 || b == 0xFF; }))
        return state_.disk.serial;
    return std::string(first, std::find(first, last, uint8_t{0xFF}));
}

std::optional<std::string> Bridge::unitSerialNumber() const
{
    std::string serial = serialNumber();
    // With Reversed, a running serial "AB12" is reported as "21BA"; Disk ignores the image and
    // uses the drive's serial.
    switch (settings_.unitSerial) {
    case UnitSerial::Serial: break;
    case UnitSerial::Disk: serial = state_.disk.serial; break;
    case UnitSerial::Reversed: std::reverse(serial.begin(), serial.end()); break;
    case UnitSerial::None: return std::nullopt;
    }
    // An empty serial, under any setting, means no page 80 at all.
    if (serial.empty())
        return std::nullopt;
    return serial;
}

void Bridge::factoryPage(ScsiCommand& command)
{
    CdbReader cdb(command);
    size_t allocation = size_t{cdb[3]} << 8 | cdb[4];
    if (allocation && !cdb.readsData()) {
        endWithCheckCondition(command, kInvalidField);
        return;
    }
    // A fixed 512-byte page: page length 508, big-endian, in bytes 2..3; fixed values in bytes
    // 4..5; the revision in byte 6.
    Bytes page(kFactoryPageSize, 0);
    page[1] = kFactoryPage;
    page[2] = static_cast<uint8_t>((kFactoryPageSize - 4) >> 8);
    page[3] = static_cast<uint8_t>(kFactoryPageSize - 4);
    page[4] = 0x75;
    page[5] = 0x20;
    page[6] = static_cast<uint8_t>(settings_.revision);
    // The factory serial is the serial the bridge runs with.
    std::string serial = serialNumber();
    // The serial fills bytes 9..28, cut to 20 characters and padded with spaces.
    for (size_t i = 0; i < 20; ++i)
        page[kFactorySerialOffset + i] = i < serial.size() ? static_cast<uint8_t>(serial[i]) : ' ';
    answerWith(command, page, allocation);
}

void Bridge::configImage(ScsiCommand& command, std::string& note)
{
    CdbReader cdb(command);
    bool write = cdb[0] == kWriteConfig;
    int imageIndex = 0, type = 0;
    // Both families take a 6-byte CDB with bytes 4 and 5 zero; they differ in how bytes 1..3 pick
    // the image.
    bool fieldsOk = cdb.length() == 6 && cdb.zeroFrom(4);
    if (chip_->family == ChipFamily::Krv857x) {
        // On KRV857x, byte 1 is 50 or 51 for image 0 or 1 and byte 2 is the type 0 or 1, so 51 01
        // addresses stored.config[1][1]. Other chips have only image 0 type 0, selected by the tag
        // in byte 3.
        fieldsOk = fieldsOk && (cdb[1] == kBank0 || cdb[1] == kBank0 + 1) && cdb[2] <= 1 && cdb[3] == 0;
        imageIndex = cdb[1] - kBank0;
        type = cdb[2];
    } else {
        fieldsOk = fieldsOk && cdb[1] == 0 && cdb[2] == 0 && cdb[3] == kLegacyConfigTag;
    }
    // A write must carry exactly one whole image; a read needs only a data-in phase.
    bool dataOk = write ? cdb.writesExactly(image::kConfigSize) : cdb.readsData();
    if (!fieldsOk || !dataOk) {
        endWithCheckCondition(command, kInvalidField);
        return;
    }
    Bytes& config = state_.stored.config[imageIndex][type];
    // Reads return the stored image, which can differ from the running one until the next boot.
    if (!write) {
        answerWith(command, config);
        return;
    }
    // Keeps the old image so that a failed save leaves memory matching the file.
    Bytes old = config;
    config.assign(command.data, command.data + image::kConfigSize);
    std::string error;
    if (!stored(command, saveConfigImage(folder_, state_, imageIndex, type, error), error, note)) {
        config = std::move(old);
        return;
    }
    note = "config image " + std::to_string(imageIndex) + " type " + std::to_string(type) + " stored";
    endGood(command, image::kConfigSize);
}

void Bridge::firmwareImage(ScsiCommand& command, uint64_t nowMs, std::string& note)
{
    CdbReader cdb(command);
    bool write = cdb[0] == kWriteFirmware;
    uint8_t selector = cdb[1];
    // Bit 7 of the selector picks the part, and the low seven bits minus 50 pick the bank: D1 is
    // bank 1, second part, while 42 gives a negative bank that fails the check.
    bool secondPart = (selector & kSecondPart) != 0;
    int bank = (selector & 0x7F) - kBank0;
    // The length is big-endian in bytes 2..5 and must be nonzero and within the part's limit; a
    // read needs at least that much data-in room.
    uint32_t length = cdb.be32(2);
    // The first-part address mode starts at the image's beginning and takes
    // up to the bridge's transfer buffer; the second starts at the second
    // region and ends with the image.
    size_t offset = secondPart ? image::kFirmwarePart0 : 0;
    size_t limit = secondPart ? image::kFirmwarePart1 : image::kFirmwareTransferMax;
    bool fieldsOk = cdb.length() == 6 && (bank == 0 || bank == 1) && length > 0 && length <= limit;
    bool dataOk = write ? cdb.writesExactly(length) : cdb.readsAtLeast(length);
    if (!fieldsOk || !dataOk) {
        endWithCheckCondition(command, kInvalidField);
        return;
    }
    // The erase region passed down is kFirmwarePart0 bytes for the first part and kFirmwarePart1
    // for the second.
    firmwareTransfer(command, write, bank, offset, secondPart ? image::kFirmwarePart1 : image::kFirmwarePart0, length,
                     nowMs, note);
    // On success, the transfer's note is replaced with one that also names the part.
    if (write && command.scsiStatus == scsi::kGood)
        note = "firmware bank " + std::to_string(bank) + " part " + (secondPart ? "1" : "0") + " stored";
}

void Bridge::firmwareTransfer(ScsiCommand& command, bool write, int bank, size_t offset, size_t region,
                              uint32_t length, uint64_t nowMs, std::string& note)
{
    Bytes& firmware = state_.stored.firmware[bank];
    if (!write) {
        // Reads copy length bytes from the stored bank at the part's offset; nothing is erased or
        // saved.
        answerWith(command, firmware.data() + offset, length);
        return;
    }
    // The region (and whatever more the transfer covers) is erased, then
    // programmed with what came.
    Bytes old = firmware;
    // Erases the larger of the region and the transfer to FF, then copies; a first-part write
    // shorter than kFirmwarePart0 leaves the rest of that region FF, not its old bytes.
    std::fill(firmware.begin() + offset, firmware.begin() + offset + std::max<size_t>(region, length), 0xFF);
    std::copy(command.data, command.data + length, firmware.begin() + offset);
    // The bank becomes active only if, after this write, the whole bank holds an image bootable
    // for this chip's major revision.
    int oldActive = state_.stored.activeBank;
    if (firmwareBootable(firmware, majorRevisionOf(settings_)))
        state_.stored.activeBank = bank;
    std::string error;
    // Both the bank file and the state file must save; on failure, the bank contents and the
    // active bank are both put back.
    bool saved = saveFirmwareBank(folder_, state_, bank, error) && saveStateFile(folder_, state_, error);
    if (!stored(command, saved, error, note)) {
        firmware = std::move(old);
        state_.stored.activeBank = oldActive;
        return;
    }
    // Only a successful write starts the busy window that answer enforces.
    busyUntilMs_ = nowMs + kFirmwareProgramMs;
    note = "firmware bank " + std::to_string(bank) + " stored";
    endGood(command, length);
}

void Bridge::registers(ScsiCommand& command, std::string& note)
{
    CdbReader cdb(command);
    bool write = cdb[0] == kWriteRegister;
    uint8_t page = cdb[2];
    // Page 00 works on every chip; pages 50 and 51 work only on KRV857x, with page 51 offset by
    // 0x20000.
    bool pageOk = page == 0 || (chip_->family == ChipFamily::Krv857x &&
                                (page == kRegisterPageLow || page == kRegisterPageHigh));
    uint32_t address = (page == kRegisterPageHigh ? kHighPageBase : 0) + (uint32_t{cdb[3]} << 8 | cdb[4]);
    uint32_t pageEnd = (page == kRegisterPageHigh ? kHighPageBase : 0) + 0xFFFF;
    // A read takes byte 1 as its count, with 00 meaning 256; a write sets one register to the
    // value in byte 1.
    uint32_t count = write ? 1 : (cdb[1] == 0 ? 256 : cdb[1]);
    // The run must stay on its page: page 51 at FFF0 with count 32 ends at 0x3000F, past 0x2FFFF,
    // and is refused.
    bool fieldsOk = cdb.length() == 6 && cdb[5] == 0 && pageOk && address + count - 1 <= pageEnd;
    bool dataOk = write ? cdb.movesNoData() : cdb.readsAtLeast(count);
    if (!fieldsOk || !dataOk) {
        endWithCheckCondition(command, kInvalidField);
        return;
    }
    if (write) {
        // Writes are recorded only in the running state, which registerValue hands to readRegister
        // through its context.
        state_.running.registerWrites[address] = cdb[1];
        endGood(command, 0);
        return;
    }
    Bytes values(count);
    for (uint32_t i = 0; i < count; ++i)
        values[i] = registerValue(address + i);
    answerWith(command, values);
    (void)note;
}

void Bridge::nvmeIdentify(ScsiCommand& command)
{
    CdbReader cdb(command);
    uint8_t cns = cdb[3];
    // Accepts only the 16-byte form with byte 1 = 06, byte 2 zero, CNS 0 or 1 in byte 3 and the
    // rest zero; CNS 1 returns controller data and 0 returns namespace data.
    if (cdb.length() != 16 || cdb[1] != 0x06 || cdb[2] != 0 || cns > 1 || !cdb.zeroFrom(4) || !cdb.readsData()) {
        endWithCheckCondition(command, kInvalidField);
        return;
    }
    answerWith(command, cns == 1 ? nvmeIdentifyController(state_.disk) : nvmeIdentifyNamespace(state_.disk));
}

Bridge::Reaction Bridge::cpuReset(ScsiCommand& command)
{
    CdbReader cdb(command);
    // Byte 1 picks reset (50) or disconnect (51); the rest must be zero and no data may move.
    if (cdb.length() != 6 || (cdb[1] != kResetCpu && cdb[1] != kResetDisconnect) || !cdb.zeroFrom(2) ||
        !cdb.movesNoData()) {
        endWithCheckCondition(command, kInvalidField);
        return Reaction::None;
    }
    // The bridge answers first, then leaves the bus.
    endGood(command, 0);
    return cdb[1] == kResetCpu ? Reaction::CpuReset : Reaction::Disconnect;
}

void Bridge::shaKey(ScsiCommand& command, std::string& note)
{
    CdbReader cdb(command);
    // Byte 1 = 00 stores the key: exactly kShaKeySize bytes out, with bytes 2 onward zero.
    if (cdb.length() == 6 && cdb[1] == 0x00 && cdb.zeroFrom(2) && cdb.writesExactly(image::kShaKeySize)) {
        // The old optional is kept, even when empty, so a failed save restores exactly what was
        // held.
        auto old = state_.stored.shaKey;
        state_.stored.shaKey.emplace();
        std::copy(command.data, command.data + image::kShaKeySize, state_.stored.shaKey->begin());
        std::string error;
        if (!stored(command, saveStateFile(folder_, state_, error), error, note)) {
            state_.stored.shaKey = old;
            return;
        }
        note = "SHA-256 key stored";
        endGood(command, image::kShaKeySize);
        return;
    }
    // Byte 1 = 01 with bank 0 or 1 in byte 2 asks for a one-byte verdict on that stored bank.
    if (cdb.length() == 6 && cdb[1] == 0x01 && cdb[2] <= 1 && cdb.zeroFrom(3) && cdb.readsData()) {
        // The image passes when the bridge holds the key it checks with and
        // the bank carries a whole image for this chip.
        int bank = cdb[2];
        bool keyOk = state_.stored.shaKey && *state_.stored.shaKey == sha256InitialKey();
        // The verdict is 1 only when both hold; a missing or different key gives 0 whatever the
        // bank holds.
        uint8_t verdict = keyOk && firmwareBootable(state_.stored.firmware[bank], majorRevisionOf(settings_)) ? 1 : 0;
        answerWith(command, &verdict, 1);
        return;
    }
    endWithCheckCondition(command, kInvalidField);
}

void Bridge::powerConfig(ScsiCommand& command, std::string& note)
{
    static const uint8_t kCdb[11] = {0xC3, 0x30, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x30, 0x00};
    CdbReader cdb(command);
    // The whole CDB must equal the fixed bytes, and exactly one power configuration block must
    // follow.
    if (cdb.length() != sizeof kCdb || !std::equal(kCdb, kCdb + sizeof kCdb, command.cdb) ||
        !cdb.writesExactly(image::kPowerConfigSize)) {
        endWithCheckCondition(command, kInvalidField);
        return;
    }
    // A wrong header is reported as a parameter-list error, not as a CDB field error.
    if (!std::equal(kPowerConfigHeader, kPowerConfigHeader + 4, command.data)) {
        endWithCheckCondition(command, kInvalidParameters);
        return;
    }
    Bytes old = state_.stored.powerConfig;
    state_.stored.powerConfig.assign(command.data, command.data + image::kPowerConfigSize);
    std::string error;
    if (!stored(command, saveStateFile(folder_, state_, error), error, note)) {
        state_.stored.powerConfig = std::move(old);
        return;
    }
    note = "power configuration stored";
    endGood(command, image::kPowerConfigSize);
}

// The plain-disk path with ATA enabled; vendor goes unused because answer sends INQUIRY to inquiry
// instead.
void Bridge::ataPassThrough(ScsiCommand& command) { answerPlainDisk(command, state_.disk, true, ""); }

bool Bridge::stored(ScsiCommand& command, bool saved, const std::string& error, std::string& note)
{
    // When this returns false, the command has already ended with INTERNAL FAILURE and the note
    // says why; callers then restore their old state.
    if (saved)
        return true;
    note = "EEPROM write failed: " + error;
    endWithCheckCondition(command, kInternalFailure);
    return false;
}

void answerPlainDisk(ScsiCommand& command, const DiskIdentity& disk, bool ata, std::string_view vendor)
{
    CdbReader cdb(command);
    if (cdb[0] == kInquiry) {
        size_t allocation = size_t{cdb[3]} << 8 | cdb[4];
        // The same INQUIRY checks as the bridge's, but with no VPD support: any nonzero byte 1 or
        // 2 is refused.
        if (!validInquiryCdb(cdb) || cdb[1] != 0 || cdb[2] != 0 || (allocation && !cdb.readsData())) {
            endWithCheckCondition(command, kInvalidField);
            return;
        }
        // Product is the model cut to 16 characters, revision is the firmware cut to 4, and the
        // chip id is 0.
        std::string product = disk.model.substr(0, 16);
        answerWith(command, standardInquiry(kDirectAccess, vendor, product, disk.firmware.substr(0, 4), 0), allocation);
        return;
    }
    // Anything other than INQUIRY, or ATA PASS-THROUGH(12) when ata is set, is an unknown opcode.
    if (cdb[0] != kAtaPassThrough12 || !ata) {
        endWithCheckCondition(command, kInvalidOpcode);
        return;
    }
    // The non-data form has all taskfile bytes zero and STANDBY IMMEDIATE or FLUSH CACHE as the
    // command; with no data phase it simply succeeds.
    bool nonData = cdb.length() == 12 && cdb[1] == kAtaNonData && cdb[2] == 0 &&
                   cdb[3] == 0 && cdb[4] == 0 && cdb[5] == 0 && cdb[6] == 0 && cdb[7] == 0 && cdb[8] == 0 &&
                   (cdb[9] == kAtaStandbyImmediate || cdb[9] == kAtaFlushCache) && cdb.zeroFrom(10);
    if (nonData && cdb.movesNoData()) {
        endGood(command, 0);
        return;
    }
    // The IDENTIFY DEVICE form is PIO data-in, one sector, device A0; with a data-in phase it
    // returns the drive's identify data.
    bool identify = cdb.length() == 12 && cdb[1] == kAtaPioIn && cdb[2] == kAtaPioInFlags && cdb[3] == 0 &&
                    cdb[4] == 1 && cdb[5] == 0 && cdb[6] == 0 && cdb[7] == 0 && cdb[8] == kAtaDevice &&
                    cdb[9] == kAtaIdentify && cdb.zeroFrom(10);
    if (identify && cdb.readsData()) {
        answerWith(command, ataIdentifyDevice(disk));
        return;
    }
    // Either form without its expected data phase, or any other ATA command, is an invalid field.
    endWithCheckCondition(command, kInvalidField);
}

}  // namespace krv::bench
