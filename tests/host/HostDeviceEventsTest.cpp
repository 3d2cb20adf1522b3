// Device notices from kernel uevents: the message bytes as the kernel sends
// them, which devices count, and the notices' names for arrivals and for
// removals whose sysfs folder is already gone.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/DeviceClasses.h"
#include "platform/host/HostDeviceEvents.h"
#include "tests/support/TestPlatform.h"
#include "tests/support/HangGuard.h"

namespace krv::test {
namespace {

// The disk's devpath lies under the bridge's, so deleting the bridge folder from the fake sysfs
// also deletes the disk's folder and the partition's.
const std::string kBridge = "/devices/pci0000:00/0000:00:14.0/usb2/2-1";
const std::string kBridgeDisk = kBridge + "/2-1:1.0/host0/target0:0:0/0:0:0:0/block/sdb";

// Builds one uevent datagram: an "action@devpath" header, then ACTION, DEVPATH, SUBSYSTEM, an
// optional DEVTYPE, `extra` and SEQNUM=42, each ending in a NUL byte.
std::string message(const std::string& action, const std::string& devpath, const std::string& subsystem,
                    const std::string& devtype, const std::string& extra = {})
{
    std::string m = action + "@" + devpath;
    // Appending the char adds a real NUL byte; appending the literal "\0" would add nothing,
    // because it reads as an empty C string.
    m += '\0';
    // Blank entries (no devtype or no extra) are skipped, so the message never holds an empty
    // NUL-terminated field.
    for (std::string pair : {"ACTION=" + action, "DEVPATH=" + devpath, "SUBSYSTEM=" + subsystem,
                             devtype.empty() ? std::string{} : "DEVTYPE=" + devtype, extra, std::string("SEQNUM=42")})
        if (!pair.empty()) {
            m += pair;
            m += '\0';
        }
    return m;
}

TEST(HostUeventTest, ParsesTheKernelsMessagesAndNothingElse)
{
    std::string disk = message("add", kBridgeDisk, "block", "disk", "DEVNAME=sdb\0DISKSEQ=4");
    auto event = parseUevent(disk.data(), disk.size());
    ASSERT_TRUE(event);
    EXPECT_EQ(event->action, "add");
    EXPECT_EQ(event->devpath, kBridgeDisk);
    EXPECT_EQ(event->subsystem, "block");
    EXPECT_EQ(event->devtype, "disk");
    EXPECT_EQ(event->devname, "sdb");
    // `values` keeps every key of the message, including ones with no field of their own, such as
    // SEQNUM.
    EXPECT_EQ(event->values.at("SEQNUM"), "42");

    // A message that begins with "libudev" instead of an action@devpath header; the explicit
    // length keeps the bytes after the embedded NUL.
    std::string udev("libudev\0\xfe\xed\xca\xfe", 12);
    // The header uses a space where the '@' belongs; the explicit length of 44 keeps the embedded
    // NULs.
    std::string noAt = std::string("add /devices/x\0ACTION=add\0DEVPATH=/devices/x\0", 44);
    std::string mismatch = message("add", "/devices/x", "block", "disk");
    // 18 is the length of "DEVPATH=/devices/x", so the header still names x while the DEVPATH pair
    // names y.
    mismatch.replace(mismatch.find("DEVPATH=/devices/x"), 18, "DEVPATH=/devices/y");
    // A header with no NUL and no pairs; together with the empty string, each of these five inputs
    // must be rejected.
    std::string headerOnly = "remove@/devices/x";
    for (const std::string& bad : {udev, noAt, mismatch, headerOnly, std::string()})
        EXPECT_FALSE(parseUevent(bad.data(), bad.size())) << bad;
}

// `pair[1]` is the test's sending end and `pair[0]` is handed to HostDeviceEvents, which reads
// uevents from it against the fake sysfs root `sys`.
struct EventRig {
    TempDir dir;
    std::string sys = dir.file("sys");
    int pair[2] = {-1, -1};
    std::unique_ptr<HostDeviceEvents> events;

    void folder(const std::string& devpath, const std::map<std::string, std::string>& files = {})
    {
        std::filesystem::create_directories(sys + devpath);
        for (const auto& [name, text] : files)
            std::ofstream(sys + devpath + "/" + name) << text;
    }
    // The namer strips the fake root and prefixes the class GUID, so each event's devicePath reads
    // "<guid> <devpath>". The clock always returns 77, so every atMs can be checked.
    void start(bool kernelOnly = false)
    {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
        auto namer = [this](const Guid& c, const std::string& sysPath) {
            return guidText(c) + " " + sysPath.substr(sys.size());
        };
        events = std::make_unique<HostDeviceEvents>(pair[0], kernelOnly, sys, namer, [] { return uint64_t{77}; });
        for (const Guid& c : {interfaceclass::kUsbDevice, interfaceclass::kUsbHub, interfaceclass::kDisk,
                              interfaceclass::kCdRom, interfaceclass::kVolume})
            events->registerClass(c);
    }
    // Each call is one datagram, and so one uevent; a short send fails the test.
    void send(const std::string& bytes) { ASSERT_EQ(::send(pair[1], bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
    ~EventRig()
    {
        // The reader is destroyed before its peer socket is closed.
        events.reset();
        if (pair[1] >= 0)
            ::close(pair[1]);
    }
};

TEST(HostDeviceEventsTest, ArrivalsAndRemovalsOfTheDevicesThatCount)
{
    EventRig rig;
    // A bDeviceClass of 00 makes this a plain USB device, while 09 on 2-2 makes that one a hub.
    rig.folder(kBridge, {{"bDeviceClass", "00\n"}});
    rig.folder("/devices/pci0000:00/0000:00:14.0/usb2/2-2", {{"bDeviceClass", "09\n"}});
    rig.folder(kBridgeDisk);
    rig.start();
    ASSERT_TRUE(rig.events->listening());

    rig.send(message("add", kBridge, "usb", "usb_device"));
    rig.send(message("add", "/devices/pci0000:00/0000:00:14.0/usb2/2-2", "usb", "usb_device"));
    rig.send(message("bind", kBridge, "usb", "usb_device"));
    rig.send(message("add", kBridge + "/2-1:1.0", "usb", "usb_interface"));
    rig.send(message("add", kBridgeDisk, "block", "disk"));
    rig.send(message("add", kBridgeDisk + "/sdb1", "block", "partition"));
    rig.send(message("add", "/devices/virtual/block/loop0", "block", "disk"));
    rig.send(message("add", "/devices/pci0000:00/0000:00:03.0/virtio1/block/vda", "block", "disk"));
    // Gone from sysfs before the removals arrive, as the kernel does it.
    std::filesystem::remove_all(rig.sys + kBridge);
    rig.send(message("remove", kBridgeDisk + "/sdb1", "block", "partition"));
    rig.send(message("remove", kBridgeDisk, "block", "disk"));
    rig.send(message("remove", kBridge, "usb", "usb_device"));
    // 2-7 had no folder and no arrival, so its removal must produce no event.
    rig.send(message("remove", "/devices/pci0000:00/0000:00:14.0/usb2/2-7", "usb", "usb_device"));

    struct Expected { DeviceEventKind kind; Guid cls; std::string devpath; };
    const DeviceEventKind A = DeviceEventKind::Arrival, R = DeviceEventKind::RemoveComplete;
    // Only 4 of the 8 adds count. The bind, the usb_interface, the virtual loop0 and the virtio
    // vda produce nothing. The 3 known removals keep their classes although their folders are
    // gone.
    for (const Expected& e : {Expected{A, interfaceclass::kUsbDevice, kBridge},
                              Expected{A, interfaceclass::kUsbHub, "/devices/pci0000:00/0000:00:14.0/usb2/2-2"},
                              Expected{A, interfaceclass::kDisk, kBridgeDisk},
                              Expected{A, interfaceclass::kVolume, kBridgeDisk + "/sdb1"},
                              Expected{R, interfaceclass::kVolume, kBridgeDisk + "/sdb1"},
                              Expected{R, interfaceclass::kDisk, kBridgeDisk},
                              Expected{R, interfaceclass::kUsbDevice, kBridge}}) {
        DeviceEvent got;
        ASSERT_TRUE(rig.events->take(got, krv::test::kHangGuardMs)) << e.devpath;
        EXPECT_EQ(got.kind, e.kind) << e.devpath;
        EXPECT_EQ(got.devicePath, guidText(e.cls) + " " + e.devpath);
        EXPECT_EQ(got.atMs, 77u);
    }
    DeviceEvent extra;
    // No eighth event may arrive within 200 ms.
    EXPECT_FALSE(rig.events->take(extra, 200));
}

TEST(HostDeviceEventsTest, DevicesPresentAtStartAreNamedWhenTheyLeave)
{
    EventRig rig;
    const std::string hub = "/devices/pci0000:00/0000:00:14.0/usb2/2-3";
    // No add message is sent for this hub, so the test expects its class to come from the sysfs
    // tree as it was when start ran.
    rig.folder(hub, {{"bDeviceClass", "09\n"}, {"uevent", "MAJOR=189\nDEVTYPE=usb_device\nDRIVER=usb\n"}});
    rig.folder("/bus/usb");
    std::filesystem::create_directories(rig.sys + "/bus/usb/devices");
    std::filesystem::create_directory_symlink("../../../bus/usb", rig.sys + hub + "/subsystem");
    // Mirrors the bus listing in sysfs: a link under bus/usb/devices back to the device folder.
    std::filesystem::create_directory_symlink("../../.." + hub, rig.sys + "/bus/usb/devices/2-3");
    rig.start();
    std::filesystem::remove_all(rig.sys + hub);
    rig.send(message("remove", hub, "usb", "usb_device"));
    DeviceEvent got;
    ASSERT_TRUE(rig.events->take(got, krv::test::kHangGuardMs));
    EXPECT_EQ(got.kind, DeviceEventKind::RemoveComplete);
    EXPECT_EQ(got.interfaceClass, interfaceclass::kUsbHub);
    EXPECT_EQ(got.devicePath, guidText(interfaceclass::kUsbHub) + " " + hub);
}

TEST(HostDeviceEventsTest, OnlyTheKernelIsHeardOnTheKernelSocket)
{
    EventRig rig;
    rig.folder(kBridge, {{"bDeviceClass", "00\n"}});
    // In kernel-only mode, a datagram from an ordinary socket peer such as the test must be
    // ignored.
    rig.start(/*kernelOnly=*/true);
    rig.send(message("add", kBridge, "usb", "usb_device"));
    DeviceEvent got;
    EXPECT_FALSE(rig.events->take(got, 300));
    // The real kernel socket: listening, and stopped at once when destroyed.
    HostDeviceEvents kernel("/sys", {}, {});
    EXPECT_TRUE(kernel.listening());
}

}  // namespace
}  // namespace krv::test
