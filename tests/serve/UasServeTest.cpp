// A served SuperSpeed bench device over UAS, as a guest's uas driver drives
// it: status and data queued per stream before the Command IU, sense in the
// Sense IU, sectors both ways, and task management for a task the device
// never answers.
#include <gtest/gtest.h>

#include "tests/serve/ServeFixture.h"

namespace krv::test {
namespace {

// The command endpoint is OUT 0x04; status and data-in are IN endpoints 0x83 and 0x81, data-out is
// 0x02.
constexpr uint8_t kCommand = 0x04, kStatus = 0x83, kDataIn = 0x81, kDataOut = 0x02;

std::unique_ptr<RedirGuest> uasGuest(Served& served)
{
    auto guest = served.guest("1");
    // The mask holds one bit per streamed endpoint, an IN endpoint's bit being 16 plus its number:
    // 0x83 is bit 19, 0x81 bit 17, 0x02 bit 2. The command endpoint gets no streams.
    EXPECT_EQ(guest->allocStreams(1u << 19 | 1u << 17 | 1u << 2, 32), usb_redir_success);
    EXPECT_EQ(guest->setAltSetting(1), usb_redir_success);
    // After switching to alt setting 1, interface 0 must report protocol 0x62.
    EXPECT_EQ(guest->interfaces->interface_protocol[0], 0x62);
    return guest;
}

struct UasResult {
    std::optional<Completion> data;
    std::optional<Completion> status;
};

// Queues status and data for `tag` as the uas driver does, then the Command IU.
UasResult uasCommand(RedirGuest& guest, uint16_t tag, const std::vector<uint8_t>& cdb, uint32_t inLength,
                     const std::vector<uint8_t>& out = {})
{
    // Status and data packets go out before the Command IU, each on the stream numbered by the
    // tag, so the device has somewhere to answer as soon as it reads the command.
    const uint64_t status = guest.sendBulk(kStatus, tag, {}, 64);
    std::optional<uint64_t> data;
    if (inLength)
        data = guest.sendBulk(kDataIn, tag, {}, inLength);
    else if (!out.empty())
        data = guest.sendBulk(kDataOut, tag, out);
    // The command endpoint takes stream 0, the default of bulkOut.
    EXPECT_EQ(guest.bulkOut(kCommand, commandIu(tag, cdb)).status, usb_redir_success);
    UasResult result;
    if (data)
        result.data = guest.await(*data);
    result.status = guest.await(status);
    return result;
}

TEST(UasServe, InquiryComesAsDataThenASenseIuOnTheCommandsStream)
{
    Served served(onePort("USB3"));
    auto guest = uasGuest(served);
    UasResult inquiry = uasCommand(*guest, 1, {0x12, 0, 0, 0, 36, 0}, 36);
    ASSERT_TRUE(inquiry.data && inquiry.status);
    EXPECT_EQ(inquiry.data->data.size(), 36u);
    EXPECT_EQ(inquiry.data->data[0], 0x00);   // direct access
    ASSERT_GE(inquiry.status->data.size(), 16u);
    // 0x03 is the Sense IU; its tag is big-endian in bytes 2 and 3, so tag 1 shows in byte 3 and
    // the SCSI status in byte 6.
    EXPECT_EQ(inquiry.status->data[0], 0x03);
    EXPECT_EQ(inquiry.status->data[3], 1);   // the tag
    EXPECT_EQ(inquiry.status->data[6], 0);   // GOOD
    // A vendor command of the bridge's own six bytes, through the same path.
    UasResult registers = uasCommand(*guest, 2, {0xE4, 2, 0x00, 0xC8, 0xFC, 0}, 2);
    ASSERT_TRUE(registers.data && registers.status);
    EXPECT_EQ(registers.status->data[6], 0);
    EXPECT_EQ(registers.data->data, (std::vector<uint8_t>{served.devices().registerValue(1, 0xC8FC),
                                                          served.devices().registerValue(1, 0xC8FD)}));
}

TEST(UasServe, FaultGivesCheckConditionWithTheBenchSenseInTheSenseIu)
{
    Served served(onePort("USB3"));
    auto guest = uasGuest(served);
    served.failNextInquiry();
    UasResult inquiry = uasCommand(*guest, 3, {0x12, 0, 0, 0, 36, 0}, 36);
    ASSERT_TRUE(inquiry.data && inquiry.status);
    EXPECT_TRUE(inquiry.data->data.empty());
    const std::vector<uint8_t>& iu = inquiry.status->data;
    // A 16-byte Sense IU header followed by 18 bytes of sense, the length given in byte 15.
    ASSERT_EQ(iu.size(), 16u + 18u);
    EXPECT_EQ(iu[6], 0x02);    // CHECK CONDITION
    EXPECT_EQ(iu[15], 18);     // sense length
    // Sense byte 2 and byte 12 must carry 02 and 3A from failNextInquiry.
    EXPECT_EQ(iu[16 + 2], 0x02);
    EXPECT_EQ(iu[16 + 12], 0x3A);
}

// A transfer that failed comes as a Response IU, which the host's driver
// takes as a transport error; a refusal as a Sense IU with the sense.
TEST(UasServe, AFailedTransferIsAResponseIuARefusalASenseIu)
{
    const std::vector<uint8_t> firmwareWrite = {0xE3, 0x50, 0x00, 0x00, 0x02, 0x00};
    struct Case {
        bench::FaultKind kind;
        uint8_t iuId;
    };
    // The same Write command with a Fail fault and with a Check fault; only the IU id of the
    // answer is expected to differ.
    for (const Case& c : {Case{bench::FaultKind::Fail, 0x04}, Case{bench::FaultKind::Check, 0x03}}) {
        SCOPED_TRACE(bench::faultKindName(c.kind));
        Served served(onePort("USB3"));
        auto guest = uasGuest(served);
        bench::Fault fault;
        fault.kind = c.kind;
        fault.cdbPrefix = {0xE3};
        std::string outcome;
        ASSERT_TRUE(served.devices().addFault(1, fault, outcome));
        UasResult write = uasCommand(*guest, 4, firmwareWrite, 0, std::vector<uint8_t>(512, 0x11));
        ASSERT_TRUE(write.status);
        const std::vector<uint8_t>& iu = write.status->data;
        ASSERT_GE(iu.size(), 8u);
        EXPECT_EQ(iu[0], c.iuId);
        if (c.iuId == 0x03) {
            ASSERT_GE(iu.size(), 16u + 3u);
            EXPECT_EQ(iu[6], 0x02);   // CHECK CONDITION
            EXPECT_EQ(iu[16 + 2], 0x04);
        }
    }
}

TEST(UasServe, WriteAndReadReachTheDiskImage)
{
    Served served(onePort("USB3"));
    auto guest = uasGuest(served);
    std::vector<uint8_t> sectors(4096);
    for (size_t i = 0; i < sectors.size(); ++i)
        sectors[i] = static_cast<uint8_t>(i * 13 + 5);
    // LBA 0x1000 in bytes 2 to 9 and a count of 8 in bytes 10 to 13: 8 blocks of 512 bytes, 4096
    // at byte offset 0x1000 × 512.
    const std::vector<uint8_t> write16 = {0x8A, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 8, 0, 0};
    UasResult write = uasCommand(*guest, 4, write16, 0, sectors);
    ASSERT_TRUE(write.data && write.status);
    EXPECT_EQ(write.data->length, sectors.size());
    EXPECT_EQ(write.status->data[6], 0);
    std::vector<uint8_t> stored(sectors.size());
    // Reads the disk image directly to see the write landed at that offset.
    served.devices().disks().image(1)->read(0x1000 * 512, stored.data(), stored.size());
    EXPECT_EQ(stored, sectors);

    std::vector<uint8_t> read16 = write16;
    // Same LBA and count, opcode changed to READ(16).
    read16[0] = 0x88;
    UasResult read = uasCommand(*guest, 5, read16, 4096);
    ASSERT_TRUE(read.data && read.status);
    EXPECT_EQ(read.data->data, sectors);
}

TEST(UasServe, TaskManagementDropsATaskTheDeviceNeverAnswered)
{
    struct Case {
        uint8_t function;
        const char* name;
    };
    for (const Case& c : {Case{0x01, "abort task"}, Case{0x08, "logical unit reset"}}) {
        SCOPED_TRACE(c.name);
        Served served(onePort("USB3"));
        auto guest = uasGuest(served);
        bench::Fault fault;
        fault.kind = bench::FaultKind::Timeout;
        // The fault matches CDBs starting with 0x00, so TEST UNIT READY on tag 6 gets no answer.
        fault.cdbPrefix = {0x00};
        std::string outcome;
        ASSERT_TRUE(served.devices().addFault(1, fault, outcome));
        const uint64_t hung = guest->sendBulk(kStatus, 6, {}, 64);
        EXPECT_EQ(guest->bulkOut(kCommand, commandIu(6, {0x00, 0, 0, 0, 0, 0})).status, usb_redir_success);
        guest->pump(10);
        // Ten rounds with no Sense IU on stream 6 show the command is still held.
        EXPECT_FALSE(guest->done(hung));   // timed out: no Sense IU

        const uint64_t response = guest->sendBulk(kStatus, 7, {}, 64);
        std::vector<uint8_t> tm(16, 0);
        // Task Management IU (0x05) with its own tag 7 at byte 3, the function at byte 4 and the
        // tag of the task it acts on in bytes 6 and 7.
        tm[0] = 0x05;
        tm[3] = 7;
        tm[4] = c.function;
        tm[7] = 6;   // the task
        EXPECT_EQ(guest->bulkOut(kCommand, tm).status, usb_redir_success);
        auto answer = guest->await(response);
        ASSERT_TRUE(answer);
        // A Response IU for tag 7 with response code 0 in byte 7.
        EXPECT_EQ(answer->data, (std::vector<uint8_t>{0x04, 0, 0, 7, 0, 0, 0, 0x00}));
        auto dropped = guest->await(hung);
        ASSERT_TRUE(dropped);
        // The status packet queued for the dropped task is answered as cancelled.
        EXPECT_EQ(dropped->status, usb_redir_cancelled);
        // The tag is free again.
        UasResult ready = uasCommand(*guest, 6, {0x00, 0, 0, 0, 0, 0}, 0);
        ASSERT_TRUE(ready.status);
        EXPECT_EQ(ready.status->data[6], 0);
    }
}

TEST(UasServe, UnknownInformationUnitGetsAnInvalidIuResponse)
{
    Served served(onePort("USB3"));
    auto guest = uasGuest(served);
    const uint64_t status = guest->sendBulk(kStatus, 9, {}, 64);
    std::vector<uint8_t> iu(16, 0);
    // IU id 0x7F is one the device does not know; it still answers on the stream of the tag in
    // byte 3.
    iu[0] = 0x7F;
    iu[3] = 9;
    EXPECT_EQ(guest->bulkOut(kCommand, iu).status, usb_redir_success);
    auto answer = guest->await(status);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->data[0], 0x04);
    // Response code 0x02 in byte 7 of the Response IU.
    EXPECT_EQ(answer->data[7], 0x02);
}

}  // namespace
}  // namespace krv::test
