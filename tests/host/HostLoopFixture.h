#pragma once
// A loop device over an image file in a test folder, standing in for a
// bridge drive where only a real block device shows the behaviour (direct
// I/O, the kernel's partition devices, exclusive opens). Needs root and loop
// support; tests skip without them. The device is always detached at the end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/host/HostDiskCatalog.h"
#include "tests/support/TestPlatform.h"

namespace krv::test {

inline std::string commandOutput(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return out;
    std::array<char, 256> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe.get()))
        out += chunk.data();
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

class HostLoopDisk {
public:
    // An image of `mib` MiB attached to a free loop device of `sectorSize`
    // byte sectors; empty device() when that is not possible here.
    explicit HostLoopDisk(uint64_t mib, uint32_t sectorSize = 512)
    {
        image_ = dir_.file("disk.img");
        std::ofstream(image_, std::ios::binary).close();
        std::filesystem::resize_file(image_, mib << 20);
        if (::geteuid() != 0)
            return;
        std::string dev = commandOutput("losetup --find --show --sector-size " + std::to_string(sectorSize) + " " +
                                        image_ + " 2>/dev/null");
        if (dev.rfind("/dev/loop", 0) == 0)
            device_ = dev;
    }
    ~HostLoopDisk()
    {
        if (!device_.empty()) {
            // Partition devices first, so the detach is not held up by them.
            std::system(("partx -d " + device_ + " >/dev/null 2>&1").c_str());
            std::system(("losetup -d " + device_ + " >/dev/null 2>&1").c_str());
        }
    }
    HostLoopDisk(const HostLoopDisk&) = delete;
    HostLoopDisk& operator=(const HostLoopDisk&) = delete;

    const std::string& device() const { return device_; }
    const std::string& image() const { return image_; }
    std::string name() const { return std::filesystem::path(device_).filename(); }
    std::string sysBlock() const { return "/sys/block/" + name(); }
    std::string file(const std::string& name) const { return dir_.file(name); }

    // The catalog's entry for it as a bridge drive numbered `number`, behind a
    // fake USB device folder of this test.
    HostDisk disk(int number) const
    {
        const std::string usb = dir_.file("usb");
        std::filesystem::create_directories(usb);
        for (auto [attribute, value] : {std::pair{"busnum", "3"}, std::pair{"devnum", "7"}, std::pair{"serial", "LOOP"}})
            std::ofstream(usb + "/" + attribute) << value << "\n";
        HostDisk d;
        d.number = number;
        d.node = device_;
        d.sysBlock = sysBlock();
        d.bridge = true;
        d.usbSysPath = usb;
        d.chip = "8574";
        return d;
    }

private:
    TempDir dir_;
    std::string image_;
    std::string device_;
};

#define KRV_NEED_LOOP(loop)                                                        \
    if ((loop).device().empty())                                                   \
    GTEST_SKIP() << "no loop device here (needs root and loop support)"

}  // namespace krv::test
