// A served bench device over Bulk-Only, as a guest's usb-storage driver
// drives it: descriptors, the bench's own commands, faults and sense,
// sectors, malformed and mismatched command blocks, leaving and coming back.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/bench/BenchLayout.h"
#include "tests/serve/ServeFixture.h"

namespace krv::test {
namespace {

// Each CDB puts its allocation length in byte 4: 18 bytes of sense, 36 bytes of inquiry data.
const std::vector<uint8_t> kTestUnitReady = {0x00, 0, 0, 0, 0, 0};
const std::vector<uint8_t> kRequestSense = {0x03, 0, 0, 0, 18, 0};
const std::vector<uint8_t> kInquiry = {0x12, 0, 0, 0, 36, 0};

std::vector<uint8_t> read10(uint32_t lba, uint16_t blocks)
{
    // The LBA goes big-endian into bytes 2-5 and the block count into bytes 7-8. For example, lba
    // 2048 gives bytes 2-5 of 00 00 08 00.
    return {0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0,
            uint8_t(blocks >> 8), uint8_t(blocks), 0};
}

std::vector<uint8_t> write10(uint32_t lba, uint16_t blocks)
{
    std::vector<uint8_t> cdb = read10(lba, blocks);
    // WRITE(10) uses the same layout as READ(10), so only the opcode changes.
    cdb[0] = 0x2A;
    return cdb;
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

std::vector<uint8_t> diskBytes(bench::BenchDevices& devices, uint64_t offset, size_t size)
{
    std::vector<uint8_t> bytes(size);
    // Reads image 1 directly rather than through the served path, so a check sees what actually
    // reached the disk.
    devices.disks().image(1)->read(offset, bytes.data(), size);
    return bytes;
}

TEST(BotServe, DescriptorsAndPortsFileFollowThePortsIdentityAndSpeed)
{
    struct Case {
        const char* link;
        bool bot;
        const char* speed;
        const char* transport;
        uint8_t redirSpeed;
    };
    // A USB2 link is Bulk-Only at high speed. A USB3 link is UAS unless the bot flag forces
    // Bulk-Only.
    for (const Case& c : {Case{"USB2", false, "high", "bot", usb_redir_speed_high},
                          Case{"USB3", true, "super", "bot", usb_redir_speed_super},
                          Case{"USB3", false, "super", "uas", usb_redir_speed_super}}) {
        SCOPED_TRACE(std::string(c.link) + (c.bot ? " bot" : ""));
        Served served(onePort(c.link, c.bot));
        const bench::UsbIdentity identity = served.devices().view(1)->usb;
        auto guest = served.guest("1");
        EXPECT_EQ(guest->device->speed, c.redirSpeed);
        EXPECT_EQ(guest->device->vendor_id, identity.descriptor.idVendor);
        EXPECT_EQ(guest->device->product_id, identity.descriptor.idProduct);
        EXPECT_EQ(guest->device->device_version_bcd, identity.descriptor.bcdDevice);
        auto device = identity.descriptor.bytes();
        // The device descriptor must reach the guest byte for byte as the bench's identity builds
        // it.
        EXPECT_EQ(guest->descriptor(1), std::vector<uint8_t>(device.begin(), device.end()));
        std::vector<uint8_t> serial;
        ASSERT_TRUE(bench::usbStringDescriptor(identity, identity.descriptor.iSerialNumber, bench::kUsEnglish, serial));
        EXPECT_EQ(guest->descriptor(3, identity.descriptor.iSerialNumber, bench::kUsEnglish), serial);

        std::vector<uint8_t> config = guest->descriptor(2);
        ASSERT_GE(config.size(), 9u);
        // wTotalLength, little-endian in bytes 2-3, must equal the bytes received, so the whole
        // configuration came back.
        EXPECT_EQ(config.size(), size_t(config[2] | config[3] << 8));
        const bool super = std::string(c.speed) == "super";
        const bool uas = std::string(c.transport) == "uas";
        int alts = 0, companions = 0;
        // Steps from one descriptor to the next by its bLength. It stops at a zero length, which
        // would otherwise loop forever.
        for (size_t at = 0; at + 1 < config.size() && config[at] != 0; at += config[at]) {
            if (config[at + 1] == 4) {
                ++alts;
                EXPECT_EQ(config[at + 5], 0x08);
                // For interface descriptors (type 4), byte 5 must be class 0x08 (mass storage).
                // Byte 7 must be protocol 0x50 (Bulk-Only) for alternate setting 0 and 0x62 (UAS)
                // for any other.
                EXPECT_EQ(config[at + 7], config[at + 3] == 0 ? 0x50 : 0x62);
            }
            companions += config[at + 1] == 0x30;
        }
        EXPECT_EQ(alts, uas ? 2 : 1);
        // SuperSpeed endpoint companions (type 0x30) come one per endpoint: 2 for Bulk-Only, and 6
        // when the UAS alternate adds its four.
        EXPECT_EQ(companions, super ? (uas ? 6 : 2) : 0);
        // A BOS descriptor (type 15) is served only when bcdUSB is at least 0x0210.
        EXPECT_EQ(!guest->descriptor(15).empty(), identity.descriptor.bcdUSB >= 0x0210);

        std::ifstream file(served.socketDir() + "/ports.txt");
        std::stringstream text;
        text << file.rdbuf();
        // Each port gets one line naming its socket, speed, transport and location.
        EXPECT_EQ(text.str(), "port=1 socket=" + served.socket("1") + " speed=" + c.speed + " transport=" +
                                  c.transport + " location=0-1\n");
    }
}

TEST(BotServe, VendorCommandAndAtaPassThroughAnswerAsTheBenchAndAreLogged)
{
    Served served(onePort("USB2"));
    auto guest = served.guest("1");
    // E4: read 4 registers from C8FC.
    BotResult registers = botCommand(*guest, {0xE4, 4, 0x00, 0xC8, 0xFC, 0}, 4);
    ASSERT_EQ(registers.status, 0);
    ASSERT_EQ(registers.data.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(registers.data[i], served.devices().registerValue(1, 0xC8FC + i)) << i;
    EXPECT_EQ(served.devices().log(1).back().cdb, (std::vector<uint8_t>{0xE4, 4, 0x00, 0xC8, 0xFC, 0}));

    // An ATA PASS-THROUGH(12) carrying IDENTIFY DEVICE (0xEC), which returns 512 bytes in.
    const std::vector<uint8_t> identify = {0xA1, 0x08, 0x0E, 0, 1, 0, 0, 0, 0xA0, 0xEC, 0, 0};
    BotResult ata = botCommand(*guest, identify, 512);
    ASSERT_EQ(ata.status, 0);
    std::vector<uint8_t> direct(512);
    // The same CDB is run straight against the bench; the guest's data must match it, so the
    // served path alters nothing.
    ScsiCommand command;
    std::copy(identify.begin(), identify.end(), command.cdb);
    command.cdbLength = 12;
    command.direction = DataDirection::In;
    command.data = direct.data();
    command.dataLength = 512;
    command.timeoutSeconds = 10;
    auto target = served.devices().open(DriveKind::PhysicalDrive, served.devices().view(1)->physicalDrive);
    ASSERT_TRUE(target && served.devices().execute(*target, command));
    EXPECT_EQ(ata.data, direct);
}

TEST(BotServe, FaultGivesCheckConditionWithTheBenchSenseThroughRequestSense)
{
    Served served(onePort("USB2"));
    auto guest = served.guest("1");
    // The fault shows on the next INQUIRY only: the later INQUIRY in this test succeeds.
    served.failNextInquiry();

    BotResult inquiry = botCommand(*guest, kInquiry, 36);
    EXPECT_EQ(inquiry.dataStatus, usb_redir_success);
    EXPECT_TRUE(inquiry.data.empty());   // a zero-length data phase
    EXPECT_EQ(inquiry.status, 1);
    // The residue is the whole 36 bytes asked for, since none were sent.
    EXPECT_EQ(inquiry.residue, 36u);
    BotResult sense = botCommand(*guest, kRequestSense, 18);
    ASSERT_EQ(sense.status, 0);
    ASSERT_EQ(sense.data.size(), 18u);
    EXPECT_EQ(sense.data[2], 0x02);
    // Sense key 0x02 (NOT READY), with the additional sense code in byte 12.
    EXPECT_EQ(sense.data[12], 0x3A);
    // The sense was read: the next REQUEST SENSE finds none, and INQUIRY works again.
    EXPECT_EQ(botCommand(*guest, kRequestSense, 18).data[2], 0x00);
    BotResult again = botCommand(*guest, kInquiry, 36);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.data.size(), 36u);
    EXPECT_EQ(again.residue, 0u);
}

// What a host's driver makes of a fault depends on what reaches the wire:
// a transfer that failed is a phase error (the host resets the device and
// fails the command), a refusal is a CHECK CONDITION whose sense the host
// reads (and may act on: usb-storage resends on HARDWARE ERROR).
TEST(BotServe, AFailedTransferIsAPhaseErrorARefusalCarriesSense)
{
    const std::vector<uint8_t> firmwareWrite = {0xE3, 0x50, 0x00, 0x00, 0x02, 0x00};
    struct Case {
        bench::FaultKind kind;
        uint8_t status;
        uint8_t senseKey;
    };
    // A Fail fault gives CSW status 2 (phase error). A Check fault gives status 1 with sense key
    // 0x04 (HARDWARE ERROR).
    for (const Case& c : {Case{bench::FaultKind::Fail, 2, 0}, Case{bench::FaultKind::Check, 1, 0x04}}) {
        SCOPED_TRACE(bench::faultKindName(c.kind));
        Served served(onePort("USB2"));
        auto guest = served.guest("1");
        bench::Fault fault;
        fault.kind = c.kind;
        // The fault applies to any CDB whose first byte is 0xE3.
        fault.cdbPrefix = {0xE3};
        std::string outcome;
        ASSERT_TRUE(served.devices().addFault(1, fault, outcome));
        BotResult write = botCommand(*guest, firmwareWrite, 0, pattern(512, 3));
        EXPECT_EQ(write.status, c.status);
        // In both cases none of the 512 bytes sent count as taken.
        EXPECT_EQ(write.residue, 512u);
        if (c.status == 1) {
            // Only a refusal leaves sense to read; after a phase error the host resets instead.
            EXPECT_EQ(botCommand(*guest, kRequestSense, 18).data[2], c.senseKey);
        }
    }
}

TEST(BotServe, ReadAndWriteReachTheDiskImage)
{
    Served served(onePort("USB2"));
    auto guest = served.guest("1");
    BotResult capacity = botCommand(*guest, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    ASSERT_EQ(capacity.status, 0);
    // READ CAPACITY(10) returns the last LBA big-endian in bytes 0-3.
    const uint64_t lastLba = uint64_t{capacity.data[0]} << 24 | capacity.data[1] << 16 | capacity.data[2] << 8 |
                             capacity.data[3];
    // Capacity is last LBA + 1 blocks of 512 bytes. For example, a last LBA of 131071 means a 64
    // MiB image.
    EXPECT_EQ((lastLba + 1) * 512, served.devices().disks().image(1)->size());

    const std::vector<uint8_t> sectors = pattern(1024, 3);
    BotResult write = botCommand(*guest, write10(2048, 2), 0, sectors);
    EXPECT_EQ(write.status, 0);
    EXPECT_EQ(write.residue, 0u);
    // Block 2048 starts at byte 1048576 of the image.
    EXPECT_EQ(diskBytes(served.devices(), 2048 * 512, 1024), sectors);
    EXPECT_EQ(served.devices().log(1).back().cdb[0], 0x8A);   // logged as the bench's WRITE(16)

    BotResult read = botCommand(*guest, read10(2048, 2), 1024);
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.data, sectors);
    // Past the end: LOGICAL BLOCK ADDRESS OUT OF RANGE.
    BotResult beyond = botCommand(*guest, read10(static_cast<uint32_t>(lastLba), 2), 1024);
    EXPECT_EQ(beyond.status, 1);
    EXPECT_EQ(botCommand(*guest, kRequestSense, 18).data[12], 0x21);
}

TEST(BotServe, DataOutLengthComesFromTheCommandBlock)
{
    Served served(onePort("USB2"));
    auto guest = served.guest("1");
    const std::vector<uint8_t> before = diskBytes(served.devices(), 100 * 512, 512);
    // The host sends 8 bytes for a one-block WRITE: nothing is written.
    BotResult shortWrite = botCommand(*guest, write10(100, 1), 0, pattern(8, 1));
    // Status 1 with a residue of 8: none of the short data was taken.
    EXPECT_EQ(shortWrite.status, 1);
    EXPECT_EQ(shortWrite.residue, 8u);
    EXPECT_EQ(diskBytes(served.devices(), 100 * 512, 512), before);
    // The host sends 1024 bytes for one block: one block is written, 512 left over.
    const std::vector<uint8_t> data = pattern(1024, 9);
    BotResult longWrite = botCommand(*guest, write10(100, 1), 0, data);
    EXPECT_EQ(longWrite.status, 0);
    // 1024 sent minus the 512 that one block needs.
    EXPECT_EQ(longWrite.residue, 512u);
    EXPECT_EQ(diskBytes(served.devices(), 100 * 512, 512), std::vector<uint8_t>(data.begin(), data.begin() + 512));
    // A host asking for more data in than a command has gets what there is and the residue.
    BotResult inquiry = botCommand(*guest, kInquiry, 96);
    EXPECT_EQ(inquiry.status, 0);
    EXPECT_EQ(inquiry.data.size(), 36u);
    // 96 asked for minus 36 sent.
    EXPECT_EQ(inquiry.residue, 60u);
}

TEST(BotServe, MalformedCommandBlockHaltsBothPipesUntilResetRecovery)
{
    Served served(onePort("USB2"));
    auto guest = served.guest("1");
    // A command block one byte short of its full length.
    std::vector<uint8_t> shortBlock = commandBlock(7, 0, false, kTestUnitReady);
    shortBlock.pop_back();
    std::vector<uint8_t> badSignature = commandBlock(7, 0, false, kTestUnitReady);
    // Clears the first byte of the CBW signature.
    badSignature[0] = 0;
    std::vector<uint8_t> badLength = commandBlock(7, 0, false, kTestUnitReady);
    // Byte 14 is the CDB length; 17 exceeds the 16 a CBW can carry.
    badLength[14] = 17;
    for (const auto& block : {shortBlock, badSignature, badLength}) {
        // Both the bulk-out and bulk-in pipes are halted.
        EXPECT_EQ(guest->bulkOut(0x02, block).status, usb_redir_stall);
        EXPECT_EQ(guest->bulkIn(0x81, 13).status, usb_redir_stall);
        // Clearing the halts alone does not help: the reset must come first.
        guest->control(0x02, 1, 0, 0x81, 0);
        guest->control(0x02, 1, 0, 0x02, 0);
        EXPECT_EQ(guest->bulkOut(0x02, commandBlock(8, 0, false, kTestUnitReady)).status, usb_redir_stall);
        // Class request 0xFF to the interface, the Bulk-Only Mass Storage Reset.
        EXPECT_EQ(guest->control(0x21, 0xFF, 0, 0, 0).status, usb_redir_success);
        // After the reset, both halts are cleared, and only then does a command succeed.
        guest->control(0x02, 1, 0, 0x81, 0);
        guest->control(0x02, 1, 0, 0x02, 0);
        EXPECT_EQ(botCommand(*guest, kTestUnitReady, 0).status, 0);
    }
    // Garbage on the socket itself neither crashes nor stops the server.
    guest->sendRaw(std::vector<uint8_t>(64, 0xEE));
    // A new peer can still connect and is offered the device, so the server kept running.
    RedirGuest fresh(served.server(), served.socket("1"));
    EXPECT_TRUE(fresh.pumpUntil([&] { return fresh.device.has_value(); }));
}

TEST(BotServe, CpuResetAndUnplugDisconnectAndReconnectTheGuestsDevice)
{
    Served served(onePort("USB2"));
    auto guest = served.guest("1");
    const uint64_t first = served.devices().view(1)->generation;
    // The bench answers this vendor command by dropping the device and bringing it back under a
    // new generation.
    BotResult reset = botCommand(*guest, {0xE8, 0x50, 0, 0, 0, 0}, 0);
    EXPECT_EQ(reset.status, 0);
    // The fixture's clock moves on 20 s, then refresh lets the server act on the bench's change.
    served.fixture().clock().sleepMs(20'000);
    served.server().refresh();
    // One disconnect, then a second connect for the same guest.
    ASSERT_TRUE(guest->pumpUntil([&] { return guest->disconnects == 1 && guest->connects == 2; }));
    EXPECT_NE(served.devices().view(1)->generation, first);
    // The device came back unconfigured, so the guest sets its configuration again before sending
    // commands.
    EXPECT_EQ(guest->setConfiguration(1), usb_redir_success);
    EXPECT_EQ(botCommand(*guest, kTestUnitReady, 0).status, 0);

    served.post("unplug", 1);
    served.server().refresh();
    // The inbox's unplug drops the device, and plug brings a third connect.
    ASSERT_TRUE(guest->pumpUntil([&] { return guest->disconnects == 2; }));
    EXPECT_FALSE(guest->device);
    served.post("plug", 1);
    served.server().refresh();
    ASSERT_TRUE(guest->pumpUntil([&] { return guest->connects == 3; }));
}

// The host asks for the reset's status only after its command block went
// out; the bench has the bridge gone by then. The status still comes, good,
// and only then does the device leave.
TEST(BotServe, ACpuResetsStatusReachesAHostThatAsksForItLate)
{
    Served served(onePort("USB2"));
    auto guest = served.guest("1");
    // Only the CBW goes out; the CSW is not asked for yet.
    EXPECT_EQ(guest->bulkOut(0x02, commandBlock(77, 0, false, {0xE8, 0x50, 0, 0, 0, 0})).status, usb_redir_success);
    served.server().refresh();
    guest->pump();
    // The device is still there, since its status has not been read.
    EXPECT_EQ(guest->disconnects, 0);
    Completion csw = guest->bulkIn(0x81, 13);
    ASSERT_EQ(csw.status, usb_redir_success);
    ASSERT_EQ(csw.data.size(), 13u);
    // Byte 12 of the CSW is the status: 0, good.
    EXPECT_EQ(csw.data[12], 0);
    ASSERT_TRUE(guest->pumpUntil([&] { return guest->disconnects == 1; }));
}

TEST(BotServe, APeerThatReconnectsGetsTheDeviceAgain)
{
    Served served(onePort("USB2"));
    {
        auto guest = served.guest("1");
        EXPECT_EQ(botCommand(*guest, kTestUnitReady, 0).status, 0);
    }
    {
        // This one goes away in the middle of a command, its data unread.
        auto guest = served.guest("1");
        // Asks for 512 bytes in but leaves before reading them, so this peer disconnects
        // mid-command.
        EXPECT_EQ(guest->bulkOut(0x02, commandBlock(40, 512, true, read10(0, 1))).status, usb_redir_success);
        guest->sendBulk(0x81, 0, {}, 512);
    }
    auto again = served.guest("1");
    EXPECT_EQ(botCommand(*again, kInquiry, 36).status, 0);
    // The new peer sees exactly one connect, and nothing left over from the abandoned command
    // disturbs it.
    EXPECT_EQ(again->connects, 1);
}

}  // namespace
}  // namespace krv::test

namespace krv::test {
namespace {

TEST(BotServe, UsbDiskWithoutBridgeAnswersAsTheBenchsPlainDisk)
{
    bench::BenchSettings settings = onePort("USB2");
    // Adds the plain USB disk, served on its own socket named usbdisk.
    settings.usbDisk = bench::UsbDiskSettings{};
    Served served(settings);
    auto guest = served.guest("usbdisk");
    BotResult inquiry = botCommand(*guest, {0x12, 0, 0, 0, 36, 0}, 36);
    ASSERT_EQ(inquiry.status, 0);
    // Bytes 8-15 of INQUIRY data are the vendor id.
    EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.begin() + 13), "BENCH");
    // The bridge's vendor commands are unknown to it.
    EXPECT_EQ(botCommand(*guest, {0xE4, 1, 0, 0xC8, 0xFC, 0}, 1).status, 1);

    std::vector<uint8_t> sector(512, 0x5A);
    // WRITE(10) of one block at LBA 64.
    const std::vector<uint8_t> write = {0x2A, 0, 0, 0, 0, 64, 0, 0, 1, 0};
    EXPECT_EQ(botCommand(*guest, write, 0, sector).status, 0);
    std::vector<uint8_t> stored(512);
    // LBA 64 is at byte offset 32768 of the USB disk's image.
    served.devices().disks().image(bench::kUsbDisk)->read(64 * 512, stored.data(), stored.size());
    EXPECT_EQ(stored, sector);

    served.post("unplug", bench::kUsbDisk);
    served.server().refresh();
    EXPECT_TRUE(guest->pumpUntil([&] { return guest->disconnects == 1; }));
}

TEST(BotServe, TheSystemsOwnPassThroughStillFindsNoBlockCommands)
{
    Served served(onePort("USB2"));
    auto target = served.devices().open(DriveKind::PhysicalDrive, served.devices().view(1)->physicalDrive);
    ASSERT_TRUE(target);
    for (bool host : {false, true}) {
        ScsiCommand command;
        command.cdbLength = 6;   // TEST UNIT READY
        command.timeoutSeconds = 10;
        ASSERT_TRUE(host ? served.devices().executeHost(*target, command) : served.devices().execute(*target, command));
        // Through execute, TEST UNIT READY gets CHECK CONDITION (2) with additional sense code
        // 0x20. Through executeHost, it gets status 0 with no sense.
        EXPECT_EQ(command.scsiStatus, host ? 0 : 2) << host;
        EXPECT_EQ(command.sense[12], host ? 0x00 : 0x20) << host;
    }
}

}  // namespace
}  // namespace krv::test
