// SCSI pass-through on the host: the SG_IO request a command becomes, how
// the kernel's answer is judged, and which drive a handle reaches.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "platform/LastError.h"
#include "platform/host/HostScsi.h"
#include "tests/host/HostDiskFixture.h"
#include "tests/support/FakeMachine.h"
#include "tests/support/HostBridgeChips.h"

namespace krv::test {
namespace {

using host::HostMachine;

TEST(HostSgIo, RequestCarriesDirectionLengthsAndTimeoutInMilliseconds)
{
    // One shared 64-byte buffer serves every case; only the direction, the pointer and the asked
    // length change from case to case.
    uint8_t buffer[64] = {};
    struct Case {
        DataDirection direction;
        uint8_t* data;
        uint32_t length;
        int wantDirection;
        unsigned wantLength;
    };
    // The last case asks for data in but gives no buffer, so buildSgIo must turn it into a
    // transfer of nothing (SG_DXFER_NONE, length 0) rather than hand the kernel a null pointer
    // with a length of 36. A command with DataDirection::None likewise moves 0 bytes whatever its
    // length says.
    const Case cases[] = {
        {DataDirection::In, buffer, 36, SG_DXFER_FROM_DEV, 36},
        {DataDirection::Out, buffer, 64, SG_DXFER_TO_DEV, 64},
        {DataDirection::None, buffer, 64, SG_DXFER_NONE, 0},
        {DataDirection::In, nullptr, 36, SG_DXFER_NONE, 0},  // nothing to move data into
    };
    for (const Case& c : cases) {
        ScsiCommand cmd;
        cmd.cdb[0] = 0x12;
        cmd.cdbLength = 6;
        cmd.direction = c.direction;
        cmd.data = c.data;
        cmd.dataLength = c.length;
        cmd.timeoutSeconds = 20;
        // Left uninitialised on purpose: every field checked below must come from buildSgIo, not
        // from a zeroed header.
        sg_io_hdr_t h;
        host::buildSgIo(cmd, h);
        EXPECT_EQ(h.interface_id, 'S');
        EXPECT_EQ(h.cmd_len, 6);
        // The header points straight into the command's own CDB and sense arrays, so the kernel
        // writes sense data into cmd.sense with no copy afterwards.
        EXPECT_EQ(h.cmdp, cmd.cdb);
        EXPECT_EQ(h.dxfer_direction, c.wantDirection);
        EXPECT_EQ(h.dxfer_len, c.wantLength);
        // The command's time-out is in seconds and SG_IO wants milliseconds: 20 s becomes 20 *
        // 1000 = 20000.
        EXPECT_EQ(h.timeout, 20000u);
        EXPECT_EQ(h.sbp, cmd.sense);
        EXPECT_EQ(h.mx_sb_len, 32);
    }
}

// How long a command may take is the caller's choice, whatever the command:
// the kernel is handed each command's own time-out, the bridge's image
// writes' minute included, and the record keeps it.
TEST(HostSgIo, EveryCommandHandsTheKernelItsOwnTimeOut)
{
    // Large enough for the longest case, 65280 bytes; cases with length 0 get a null pointer
    // instead.
    uint8_t image[65280] = {};
    struct Case {
        const char* what;
        uint8_t opcode;
        DataDirection direction;
        uint32_t length;
        uint32_t callerSeconds;
        unsigned wantMs;
    };
    // Each wanted value is the caller's seconds times 1000 whatever the opcode or direction: 1 s
    // gives 1000 ms, 60 s gives 60000 ms. No command class gets a floor or a cap of its own.
    const Case cases[] = {
        {"firmware part", 0xE3, DataDirection::Out, 65280, 60, 60000},
        {"configuration image", 0xE1, DataDirection::Out, 128, 60, 60000},
        {"a short time-out of the caller", 0xE3, DataDirection::Out, 512, 1, 1000},
        {"firmware read back", 0xE2, DataDirection::In, 65280, 3, 3000},
        {"register write", 0xE5, DataDirection::None, 0, 60, 60000},
        {"cpu reset", 0xE8, DataDirection::In, 0, 6, 6000},
        {"block write", 0x2A, DataDirection::Out, 512, 60, 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScsiCommand cmd;
        cmd.cdb[0] = c.opcode;
        cmd.cdbLength = 6;
        cmd.direction = c.direction;
        cmd.data = c.length ? image : nullptr;
        cmd.dataLength = c.length;
        cmd.timeoutSeconds = c.callerSeconds;
        sg_io_hdr_t h;
        host::buildSgIo(cmd, h);
        EXPECT_EQ(h.timeout, c.wantMs);
        // buildSgIo reads the time-out but leaves the command's own seconds as they were.
        EXPECT_EQ(cmd.timeoutSeconds, c.callerSeconds);
    }
}

TEST(HostSgIo, AnswersJudged)
{
    struct Case {
        const char* what;
        int error;
        uint16_t hostStatus;
        uint16_t driverStatus;
        uint8_t status;
        uint8_t senseWritten;
        int resid;
        bool ok;
        uint32_t lastError;
        uint32_t transferred;
    };
    // Transferred is the asked length minus the kernel's residue: 512 - 200 = 312. A residue
    // larger than the length, such as 9999, gives 0 rather than a wrapped count. A check condition
    // with its sense data is still a good answer at this level: the call succeeds and hands status
    // 2 and the 18 sense bytes on to the caller. Kernel errno values and host or driver statuses
    // instead fail the call, each mapped to the error listed.
    const Case cases[] = {
        {"good, all moved", 0, 0, 0, 0, 0, 0, true, 0, 512},
        {"good, short read", 0, 0, 0, 0, 0, 200, true, 0, 312},
        {"residue beyond the length", 0, 0, 0, 0, 0, 9999, true, 0, 0},
        {"check condition with sense", 0, 0, 0x08, 2, 18, 512, true, 0, 0},
        {"device gone (ioctl)", ENODEV, 0, 0, 0, 0, 0, false, winerr::kDeviceNotConnected, 0},
        {"no such device address", ENXIO, 0, 0, 0, 0, 0, false, winerr::kDeviceNotConnected, 0},
        {"not permitted", EPERM, 0, 0, 0, 0, 0, false, winerr::kAccessDenied, 0},
        {"DID_NO_CONNECT", 0, 0x01, 0, 0, 0, 0, false, winerr::kDeviceNotConnected, 0},
        {"DID_BAD_TARGET", 0, 0x04, 0, 0, 0, 0, false, winerr::kDeviceNotConnected, 0},
        {"DID_TIME_OUT", 0, 0x03, 0, 0, 0, 0, false, 121, 0},
        {"driver time-out", 0, 0, 0x06, 0, 0, 0, false, 121, 0},
        {"DID_ERROR", 0, 0x07, 0, 0, 0, 0, false, winerr::kIoDevice, 0},
        {"DID_RESET", 0, 0x08, 0, 0, 0, 0, false, winerr::kIoDevice, 0},
        {"driver error", 0, 0, 0x04, 0, 0, 0, false, winerr::kIoDevice, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t data[512];
        ScsiCommand cmd;
        cmd.cdbLength = 10;
        cmd.direction = DataDirection::In;
        cmd.data = data;
        cmd.dataLength = sizeof data;
        sg_io_hdr_t h;
        host::buildSgIo(cmd, h);
        // Sense bytes are written through cmd.sense, which h.sbp points to, as the kernel would;
        // the check on sense[0] below shows they are left in place for the caller.
        for (int i = 0; i < c.senseWritten; ++i)
            cmd.sense[i] = static_cast<uint8_t>(0x70 + i);
        h.host_status = c.hostStatus;
        h.driver_status = c.driverStatus;
        h.status = c.status;
        h.sb_len_wr = c.senseWritten;
        h.resid = c.resid;
        // Cleared first so that a good answer can be shown to leave the last error at 0.
        setLastError(0);
        EXPECT_EQ(host::finishSgIo(c.error, h, cmd), c.ok);
        EXPECT_EQ(lastError(), c.lastError);
        EXPECT_EQ(cmd.transferred, c.transferred);
        if (c.ok) {
            EXPECT_EQ(cmd.scsiStatus, c.status);
            EXPECT_EQ(cmd.senseLength, c.senseWritten);
            EXPECT_TRUE(!c.senseWritten || cmd.sense[0] == 0x70);
        }
    }
}

// A machine with its system disk (vda, PhysicalDrive 0), a bridge (sdb,
// PhysicalDrive 1) and a bridge's CD-ROM unit (sr0, CdRom 0).
struct ScsiMachine {
    FakeMachine m;
    std::shared_ptr<HostMachine> machine;
    std::vector<std::string> calls;   // node flags and CDB op of each SG_IO
    // Stands in for the kernel's SG_IO. It records the node's open mode ("rw"/"ro") and the CDB's
    // first byte in decimal, so INQUIRY (0x12) shows as 18. Every command succeeds with good
    // status and no residue.
    host::SgIoCall fake = [this](int fd, sg_io_hdr_t& h) {
        int mode = ::fcntl(fd, F_GETFL) & O_ACCMODE;
        calls.push_back(std::string(mode == O_RDWR ? "rw " : "ro ") + std::to_string(h.cmdp[0]));
        h.status = 0;
        h.resid = 0;
        return 0;
    };

    ScsiMachine()
    {
        m.pciFunction("0000:00:02.0");
        m.rootHub("0000:00:02.0", 1, "480", 2);
        m.rootHub("0000:00:02.0", 2, "5000", 2);
        FakeDisk vda = fakeDisk("vda", 254, 0, 1);
        vda.serial = "SYS-SERIAL";
        m.pciDisk("devices/pci0000:00/0000:00:05.0/virtio1", vda);
        m.partition(vda, 1, 1, 2048, 100);
        m.mount(254, 1, "/", "/dev/vda1");
        // The bridge's USB device carries this serial string; the descriptor test later expects it
        // as the drive's serial number.
        m.usbDevice("usb2", 1, fakeUsb("KRV000000000001"));
        m.usbDisk("2-1", fakeDisk("sdb", 8, 16, 5, "sg1"), 0);
        // This USB device has an empty serial string, so the CD-ROM unit under it reports no
        // serial at all.
        m.usbDevice("usb2", 2, fakeUsb(""));
        m.usbDisk("2-2", fakeDisk("sr0", 11, 0, 6, "sg2", 5), 1);
        machine = std::make_shared<HostMachine>(m.roots(), hostBridgeChips());
    }

    // A plain 36-byte INQUIRY, a command that only reads, used to see whether a handle reaches the
    // kernel and with which open mode.
    bool inquiry(ScsiDevice& d)
    {
        uint8_t data[36];
        ScsiCommand cmd;
        cmd.cdb[0] = 0x12;
        cmd.cdbLength = 6;
        cmd.direction = DataDirection::In;
        cmd.data = data;
        cmd.dataLength = sizeof data;
        return d.execute(cmd);
    }
};

// A disk whose INQUIRY data the kernel kept too short to name a chip is
// asked once more, through the same request every command of the backend
// becomes: the chip the answer names decides whether the disk is a bridge
// (the list the programs hand in), and a failed or short answer names none.
// The caller's last error is left as it was.
TEST(HostInquiryChip, AskedThroughTheOneRequestAndJudgedByTheBridgeList)
{
    struct Case {
        const char* what;
        uint8_t byte37, byte36;
        uint16_t hostStatus;
        int resid;
        std::string chip;
        bool bridge;
    };
    const Case cases[] = {
        {"a bridge", 0x85, 0x74, 0, 0, "8574", true},
        {"the same bridge on a tunnel", 0x85, 0x76, 0, 0, "8576", true},
        {"another maker's chip", 0x05, 0x78, 0, 0, "0578", false},
        {"the device left (DID_NO_CONNECT)", 0x85, 0x74, 0x01, 0, "", false},
        {"a short answer", 0x85, 0x74, 0, 2, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeMachine m;
        m.pciFunction("0000:00:02.0");
        m.rootHub("0000:00:02.0", 2, "5000", 2);
        m.usbDevice("usb2", 1, fakeUsb("KRV000000000001"));
        FakeDisk disk = fakeDisk("sdb", 8, 16, 5, "sg1");
        // Without the chip bytes in the kept INQUIRY data, chipOf has to ask the drive again
        // through the SgIoCall given to HostMachine.
        disk.chip = 0;   // the kernel kept 36 bytes
        m.usbDisk("2-1", disk, 0);
        std::vector<std::string> requests;
        // Writes the case's bytes at offsets 36 and 37 of the answer buffer and records the CDB in
        // hex, the transfer length, the time-out, and a " wrong way" suffix for any direction
        // other than from the device.
        host::SgIoCall kernel = [&](int, sg_io_hdr_t& h) {
            std::string cdb;
            for (int i = 0; i < h.cmd_len; ++i) {
                char byte[4];
                std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", h.cmdp[i]);
                cdb += byte;
            }
            requests.push_back(cdb + " in " + std::to_string(h.dxfer_len) + " t/o " +
                               std::to_string(h.timeout) + (h.dxfer_direction == SG_DXFER_FROM_DEV ? "" : " wrong way"));
            // The chip name is the hex of byte 37 then byte 36: 0x85, 0x74 gives "8574". When the
            // host status reports a failure, or the residue leaves those two bytes unmoved (38 - 2
            // = 36 bytes), no chip is named even though the bytes are in the buffer.
            auto* answer = static_cast<uint8_t*>(h.dxferp);
            answer[37] = c.byte37;
            answer[36] = c.byte36;
            h.host_status = c.hostStatus;
            h.resid = c.resid;
            return 0;
        };
        HostMachine machine(m.roots(), hostBridgeChips(), kernel);
        host::HostInventory inv = machine.inventory();
        // A value that no case produces, so the check at the end shows chipOf restores the
        // caller's last error even when its own request fails.
        setLastError(1234);
        const std::string chip = machine.chipOf(inv, *inv.disk("sdb"));
        EXPECT_EQ(chip, c.chip);
        EXPECT_EQ(machine.bridgeChips().contains(chip), c.bridge);
        EXPECT_EQ(lastError(), 1234u);
        // Exactly one request per disk: a 6-byte INQUIRY whose allocation length 0x26 asks for 38
        // bytes, the two past the kept 36 holding the chip. It has a 5000 ms time-out and moves
        // data from the device.
        EXPECT_EQ(requests, std::vector<std::string>{"12 00 00 00 26 00 in 38 t/o 5000"});
    }
}

TEST(HostScsi, BridgeOpenedReadWriteOthersReadOnlyUnknownNumbersFail)
{
    ScsiMachine t;
    // The fake SG_IO call is injected here, so no real device node is sent a command; the open
    // mode seen comes from the node HostScsi opened.
    host::HostScsi scsi(t.machine, t.fake);
    auto bridge = scsi.open(DriveKind::PhysicalDrive, 1);
    ASSERT_NE(bridge, nullptr);
    EXPECT_TRUE(t.inquiry(*bridge));
    auto system = scsi.open(DriveKind::PhysicalDrive, 0);
    ASSERT_NE(system, nullptr);
    EXPECT_TRUE(t.inquiry(*system));
    auto cd = scsi.open(DriveKind::CdRom, 0);
    ASSERT_NE(cd, nullptr);
    EXPECT_TRUE(t.inquiry(*cd));
    // The bridge and its CD-ROM unit are opened read-write; the system disk is opened read-only,
    // yet a command that only reads still reaches it.
    EXPECT_EQ(t.calls, (std::vector<std::string>{"rw 18", "ro 18", "rw 18"}));

    // Numbers with no drive behind them fail at open with kFileNotFound and no handle: a third
    // disk, a second CD-ROM unit, and a negative number.
    for (auto [kind, number] : {std::pair{DriveKind::PhysicalDrive, 2}, std::pair{DriveKind::CdRom, 1},
                                std::pair{DriveKind::PhysicalDrive, -1}}) {
        setLastError(0);
        EXPECT_EQ(scsi.open(kind, number), nullptr);
        EXPECT_EQ(lastError(), winerr::kFileNotFound);
    }
}

TEST(HostScsi, AHandleNeverReachesAnotherDisk)
{
    struct Case {
        const char* what;
        void (*change)(FakeMachine&);
    };
    const Case cases[] = {
        {"the bridge left", [](FakeMachine& m) {
             m.remove("sys/devices/pci0000:00/0000:00:02.0/usb2/2-1");
             m.remove("sys/class/block/sdb");
             m.remove("sys/bus/usb/devices/2-1");
         }},
        {"another disk took its name",
         [](FakeMachine& m) {
             m.remove("sys/devices/pci0000:00/0000:00:02.0/usb2/2-1");
             m.remove("sys/bus/usb/devices/2-1");
             m.usbDevice("usb2", 1, fakeUsb("OTHER"));
             m.usbDisk("2-1", fakeDisk("sdb", 8, 16, 9, "sg1"), 3);
         }},
        {"its USB device was enumerated again",
         [](FakeMachine& m) { m.file("sys/devices/pci0000:00/0000:00:02.0/usb2/2-1/devnum", "77\n"); }},
    };
    // Each case changes the fake machine after the handle is open; the handle checks before every
    // command that it still reaches the same USB device.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScsiMachine t;
        host::HostScsi scsi(t.machine, t.fake);
        auto bridge = scsi.open(DriveKind::PhysicalDrive, 1);
        ASSERT_NE(bridge, nullptr);
        c.change(t.m);
        setLastError(0);
        EXPECT_FALSE(t.inquiry(*bridge));
        EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
        // Nothing reached the fake kernel: the stale handle is refused before SG_IO is issued.
        EXPECT_TRUE(t.calls.empty());
        StorageDeviceNumber n;
        EXPECT_FALSE(bridge->deviceNumber(n));
        EXPECT_EQ(lastError(), winerr::kDeviceNotConnected);
        StorageDeviceDescriptor d;
        // The descriptor query fails too, so no stale data about another disk comes back.
        EXPECT_FALSE(bridge->deviceDescriptor(d));
    }
}

TEST(HostScsi, DeviceNumberAndDescriptorAsTheStorageStackReportsThem)
{
    ScsiMachine t;
    host::HostScsi scsi(t.machine, t.fake);
    auto bridge = scsi.open(DriveKind::PhysicalDrive, 1);
    ASSERT_NE(bridge, nullptr);
    StorageDeviceNumber n;
    ASSERT_TRUE(bridge->deviceNumber(n));
    // The bridge reports as a disk with its PhysicalDrive number and partition 0, the whole disk.
    EXPECT_EQ(n.deviceType, devicetype::kDisk);
    EXPECT_EQ(n.deviceNumber, 1u);
    EXPECT_EQ(n.partitionNumber, 0u);
    StorageDeviceDescriptor d;
    ASSERT_TRUE(bridge->deviceDescriptor(d));
    EXPECT_EQ(d.busType, bustype::kUsb);
    // Vendor and product are space-padded to INQUIRY's fixed widths of 8 and 16 characters.
    EXPECT_EQ(d.vendorId, "KRV     ");
    EXPECT_EQ(d.productId, "Bridge Drive    ");
    EXPECT_EQ(d.productRevision, "2306");
    EXPECT_EQ(d.serialNumber, "KRV000000000001");
    EXPECT_EQ(d.scsiDeviceType, 0);

    auto cd = scsi.open(DriveKind::CdRom, 0);
    ASSERT_TRUE(cd->deviceNumber(n));
    EXPECT_EQ(n.deviceType, devicetype::kCdRom);
    // The CD-ROM unit's partition number is all ones rather than 0.
    EXPECT_EQ(n.partitionNumber, 0xFFFFFFFFu);
    ASSERT_TRUE(cd->deviceDescriptor(d));
    EXPECT_EQ(d.scsiDeviceType, 5);
    EXPECT_TRUE(d.removableMedia);
    EXPECT_FALSE(d.serialNumber.has_value());  // its USB device has no serial string

    auto system = scsi.open(DriveKind::PhysicalDrive, 0);
    ASSERT_TRUE(system->deviceDescriptor(d));
    // The system disk sits on virtio, not USB, and its serial comes from its block device.
    EXPECT_NE(d.busType, bustype::kUsb);
    EXPECT_EQ(d.serialNumber, "SYS-SERIAL");
}

}  // namespace
}  // namespace krv::test

namespace krv::test {
namespace {

// The bridge's disconnect through an open handle: on a PhysicalDrive it
// becomes the safe removal (eject first, then the bridge's command, then
// the USB device's `remove`); a CD-ROM unit's handle sends it as it is.
TEST(HostScsi, TheBridgesDisconnectOnADriveHandleIsASafeRemoval)
{
    ScsiMachine t;
    // A separate disk tree of its own carries the USB device's sysfs folder and its `remove`
    // attribute, which the removal writes.
    HostDiskTree disks;
    disks.addDisk("sdb", 1, 4);
    const std::string usb = disks.usbDevice("sdb");
    // Created empty, so its size shows whether anything was written to it.
    std::ofstream(usb + "/remove");
    auto guard = std::make_shared<HostWriteGuard>(disks.roots(), hostBridgeChips());
    auto table = std::make_shared<HostVolumeTable>(disks.catalog);
    // The removal gets no notes callback here, unlike the one the removal tests build.
    auto removal = std::make_shared<HostSafeRemoval>(
        table, guard, std::make_shared<HostVolumeMounts>(guard, disks.proc(), disks.mountRoot()));
    // Passing the removal makes disconnects on PhysicalDrive handles go through it.
    host::HostScsi scsi(t.machine, t.fake, removal);
    ScsiCommand disconnect;
    disconnect.cdb[0] = 0xE8;
    disconnect.cdb[1] = 0x51;
    disconnect.cdbLength = 6;

    auto cd = scsi.open(DriveKind::CdRom, 0);
    ASSERT_NE(cd, nullptr);
    ScsiCommand c = disconnect;
    ASSERT_TRUE(cd->execute(c));
    // Sent as it is (232 is 0xE8), and `remove` stays empty.
    EXPECT_EQ(t.calls, (std::vector<std::string>{"rw 232"}));
    EXPECT_EQ(std::filesystem::file_size(usb + "/remove"), 0u);

    t.calls.clear();
    auto drive = scsi.open(DriveKind::PhysicalDrive, 1);
    ASSERT_NE(drive, nullptr);
    c = disconnect;
    ASSERT_TRUE(drive->execute(c));
    // START STOP UNIT (27) goes out first to eject, then the disconnect; after both, "1" is
    // written to `remove`.
    EXPECT_EQ(t.calls, (std::vector<std::string>{"rw 27", "rw 232"}));
    std::ifstream in(usb + "/remove");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1");
}

}  // namespace
}  // namespace krv::test

namespace krv::test {
namespace {

// What can change a drive (a vendor write with its data, a register write
// carried in its CDB, the bridge's CPU reset and disconnect) reaches only a
// drive that is no system disk and that nothing else uses, asked right
// before each command; reads always go.
TEST(HostScsi, ChangingCommandsReachOnlyADriveNobodyElseUses)
{
    uint8_t image[128] = {}, answer[64] = {};
    // Data commands write from `image` and read into `answer`, so no case needs a buffer of its
    // own.
    auto command = [&](std::initializer_list<uint8_t> cdb, DataDirection direction, uint32_t length) {
        ScsiCommand c;
        std::copy(cdb.begin(), cdb.end(), c.cdb);
        c.cdbLength = static_cast<uint8_t>(cdb.size());
        c.direction = direction;
        c.data = direction == DataDirection::Out ? image : answer;
        c.dataLength = length;
        return c;
    };
    // Each command here could change the drive or its bridge's state, so it is checked before it
    // is sent.
    const std::vector<ScsiCommand> changing = {
        command({0xE1, 0x50, 0, 0, 0, 0}, DataDirection::Out, sizeof image),  // configuration write
        command({0xE5, 0x12, 0x50, 0x00, 0x10, 0}, DataDirection::None, 0),  // register write
        command({0xE8, 0x50, 0, 0, 0, 0}, DataDirection::In, 0),             // CPU reset
        command({0xE8, 0x51, 0, 0, 0, 0}, DataDirection::In, 0),             // disconnect
    };
    const std::vector<ScsiCommand> reading = {
        command({0x12, 0, 0, 0, 38, 0}, DataDirection::In, 38),
        command({0xE0, 0x50, 0, 0, 0, 0}, DataDirection::In, sizeof answer),
    };
    struct Case {
        const char* what;
        int drive;
        std::function<void(FakeMachine&)> setUp;
        bool refused;
    };
    // The drive is refused when it is the system disk, when a partition of it is mounted or used
    // as swap, or when the root sits on a ZFS dataset. A dataset names no block device, so no disk
    // can be shown not to be a system disk and every drive is refused.
    const std::vector<Case> cases = {
        {"a bridge nobody else uses", 1, nullptr, false},
        {"the system disk", 0, nullptr, true},
        {"a volume mounted by the desktop",
         1,
         [](FakeMachine& m) {
             m.partition(fakeDisk("sdb", 8, 16, 5), 1, 17, 2048, 100);
             m.mount(8, 17, "/run/media/user/DRIVE", "/dev/sdb1", "vfat");
         },
         true},
        {"active swap",
         1,
         [](FakeMachine& m) {
             m.partition(fakeDisk("sdb", 8, 16, 5), 2, 18, 2048, 100);
             m.swap("/dev/sdb2");
         },
         true},
        {"the system disks cannot be told apart",
         1,
         [](FakeMachine& m) { m.mount(0, 40, "/", "rpool/ROOT/debian", "zfs"); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScsiMachine t;
        host::HostScsi scsi(t.machine, t.fake);
        auto drive = scsi.open(DriveKind::PhysicalDrive, c.drive);
        ASSERT_NE(drive, nullptr);
        // In use only after the open: the check is made before each command.
        if (c.setUp)
            c.setUp(t.m);
        // Each changing command is refused with kAccessDenied before SG_IO, so the fake records no
        // call; on the free bridge each one reaches the kernel.
        for (ScsiCommand cmd : changing) {
            SCOPED_TRACE(static_cast<int>(cmd.cdb[0]));
            t.calls.clear();
            setLastError(0);
            EXPECT_EQ(drive->execute(cmd), !c.refused);
            EXPECT_EQ(t.calls.empty(), c.refused);
            if (c.refused) {
                EXPECT_EQ(lastError(), winerr::kAccessDenied);
            }
        }
        // The same handle still passes commands that only read, refused case or not.
        for (ScsiCommand cmd : reading) {
            t.calls.clear();
            EXPECT_TRUE(drive->execute(cmd));
            EXPECT_EQ(t.calls.size(), 1u);
        }
    }

    // A bridge's CD-ROM unit resets the bridge as well: not while its disk is in use.
    ScsiMachine t;
    // A second unit under the bridge's own USB device ("2-1"), so it shares the bridge with sdb.
    // inventory() is read at call time and finds it, even though the machine was built first.
    t.m.usbDisk("2-1", fakeDisk("sr1", 11, 1, 7, "sg3", 5), 1);
    host::HostScsi scsi(t.machine, t.fake);
    auto unit = scsi.open(DriveKind::CdRom, t.machine->inventory().disk("sr1")->cdromNumber);
    ASSERT_NE(unit, nullptr);
    ScsiCommand reset = changing[2];
    // Allowed while sdb is free.
    EXPECT_TRUE(unit->execute(reset));
    t.m.partition(fakeDisk("sdb", 8, 16, 5), 1, 17, 2048, 100);
    t.m.mount(8, 17, "/run/media/user/DRIVE", "/dev/sdb1", "vfat");
    t.calls.clear();
    reset = changing[2];
    setLastError(0);
    // Once sdb has a mounted partition, the unit's reset is refused as well: it would reset the
    // bridge under the mounted disk.
    EXPECT_FALSE(unit->execute(reset));
    EXPECT_EQ(lastError(), winerr::kAccessDenied);
    EXPECT_TRUE(t.calls.empty());
}

}  // namespace
}  // namespace krv::test

namespace krv::test {
namespace {

// A USB disk whose INQUIRY names no bridge chip (a stick, another maker's
// enclosure) is opened read-only, and what could change it is refused
// before it is sent, even to root; what only reads, as the discovery's
// INQUIRY, still goes.
TEST(HostScsi, AUsbDiskThatIsNoBridgeOnlyReads)
{
    struct Case {
        const char* what;
        uint16_t chip;
    };
    const Case cases[] = {
        {"36 bytes of INQUIRY data, no chip", 0},
        {"another chip", 0x1234},
    };
    uint8_t image[128] = {}, answer[64] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScsiMachine t;
        FakeUsb stick = fakeUsb("STICK01", "480");
        // A vendor ID other than the bridges' own, so a missing chip cannot be taken for a bridge
        // by its vendor ID.
        stick.vendor = 0x3A5F;
        stick.product = 0x5581;
        t.m.usbDevice("usb1", 1, stick);
        FakeDisk disk = fakeDisk("sdc", 8, 32, 7, "sg4");
        disk.chip = c.chip;
        t.m.usbDisk("1-1", disk, 2);
        host::HostScsi scsi(t.machine, t.fake);
        auto drive = scsi.open(DriveKind::PhysicalDrive, t.machine->inventory().disk("sdc")->physicalDrive);
        ASSERT_NE(drive, nullptr);
        EXPECT_TRUE(t.inquiry(*drive));
        // Opened read-only ("ro"), even under root, and the discovery's INQUIRY still goes
        // through.
        EXPECT_EQ(t.calls, (std::vector<std::string>{"ro 18"}));
        struct Changing {
            std::vector<uint8_t> cdb;
            DataDirection direction;
            uint32_t length;
        };
        // Standard writes and FORMAT UNIT are refused alongside the bridge's vendor commands.
        const Changing changing[] = {
            {{0xE1, 0x50, 0, 0, 0, 0}, DataDirection::Out, sizeof image},      // vendor write
            {{0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, DataDirection::Out, 512},     // WRITE(10)
            {{0x04, 0, 0, 0, 0, 0}, DataDirection::None, 0},                   // FORMAT UNIT
            {{0xE8, 0x50, 0, 0, 0, 0}, DataDirection::None, 0},                // the bridge's CPU reset
        };
        for (const Changing& ch : changing) {
            SCOPED_TRACE(static_cast<int>(ch.cdb[0]));
            ScsiCommand cmd;
            std::copy(ch.cdb.begin(), ch.cdb.end(), cmd.cdb);
            cmd.cdbLength = static_cast<uint8_t>(ch.cdb.size());
            cmd.direction = ch.direction;
            cmd.data = ch.direction == DataDirection::Out ? image : answer;
            // Capped at 128, the size of both buffers, so the 512 asked by WRITE(10) never goes
            // past a buffer.
            cmd.dataLength = std::min<uint32_t>(ch.length, sizeof image);
            t.calls.clear();
            setLastError(0);
            EXPECT_FALSE(drive->execute(cmd));
            EXPECT_EQ(lastError(), winerr::kAccessDenied);
            // Refused before SG_IO: the fake kernel saw nothing.
            EXPECT_TRUE(t.calls.empty());
        }
    }
}

}  // namespace
}  // namespace krv::test
