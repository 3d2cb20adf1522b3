#pragma once
// A fake machine for the host backend's disk services: a sysfs folder per
// disk (diskseq, removable, sector size) and a regular image file standing
// in for each disk node, with the real partitioning and file-system tools
// writing the images.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/LastError.h"
#include "platform/host/HostDiskCatalog.h"
#include "platform/host/HostRoots.h"
#include "tests/support/TestPlatform.h"

namespace krv::test {

inline void runTool(const std::string& command)
{
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

class FixtureCatalog : public HostDiskCatalog {
public:
    std::vector<HostDisk> present;
    std::optional<HostRootVolume> root;

    std::vector<HostDisk> disks() override { return present; }
    std::optional<HostRootVolume> rootVolume() override { return root; }
    bool descriptor(const HostDisk& disk, StorageDeviceDescriptor& d) override
    {
        d = StorageDeviceDescriptor{};
        d.busType = disk.system ? bustype::kNvme : bustype::kUsb;
        d.serialNumber = "SER" + std::to_string(disk.number);
        return true;
    }
};

class HostDiskTree {
public:
    HostDiskTree() : catalog(std::make_shared<FixtureCatalog>())
    {
        std::filesystem::create_directories(dir_.file("proc/self"));
        write(proc() + "/self/mountinfo", "");
    }

    // A zero-filled disk `name` of `mib` MiB, numbered `number`. A bridge
    // disk sits behind a USB device and names a bridge chip, so the write
    // guard lets it be written.
    HostDisk& addDisk(const std::string& name, int number, uint64_t mib, bool bridge = true, bool system = false,
                      uint32_t sectorSize = 512)
    {
        std::filesystem::create_directories(dir_.file("sys/block/" + name + "/queue"));
        std::filesystem::create_directories(dir_.file("dev"));
        write(sysBlock(name) + "/diskseq", std::to_string(++seq_) + "\n");
        write(sysBlock(name) + "/dev", "8:" + std::to_string(16 * number) + "\n");
        write(sysBlock(name) + "/removable", "0\n");
        write(sysBlock(name) + "/queue/logical_block_size", std::to_string(sectorSize) + "\n");
        std::filesystem::resize_file(create(node(name)), mib << 20);
        HostDisk d;
        d.number = number;
        d.node = node(name);
        d.sysBlock = sysBlock(name);
        d.bridge = bridge;
        d.system = system;
        if (bridge) {
            d.usbSysPath = usbDevice(name);
            std::filesystem::create_directories(d.usbSysPath);
            write(d.usbSysPath + "/busnum", "2\n");
            write(d.usbSysPath + "/devnum", std::to_string(10 + number) + "\n");
            write(d.usbSysPath + "/serial", "SER" + std::to_string(number) + "\n");
            d.chip = "8574";
        }
        catalog->present.push_back(d);
        return catalog->present.back();
    }
    HostDisk& diskOf(const std::string& name)
    {
        for (HostDisk& d : catalog->present)
            if (d.node == node(name))
                return d;
        throw std::runtime_error("no disk " + name);
    }
    // The USB device's sysfs attribute (busnum, devnum, serial) changes.
    void setUsb(const std::string& name, const std::string& attribute, const std::string& value)
    {
        write(usbDevice(name) + "/" + attribute, value + "\n");
    }
    // The kernel shows partition device `name` + number (sysfs and a node
    // file of its own standing in for the device); its dev is 8:(16*disk+number).
    std::string addPartitionNode(const std::string& name, int number, uint64_t startSector, uint64_t sectors)
    {
        const std::string part = name + std::to_string(number);
        const std::string folder = sysBlock(name) + "/" + part;
        std::filesystem::create_directories(folder);
        write(folder + "/partition", std::to_string(number) + "\n");
        write(folder + "/start", std::to_string(startSector) + "\n");
        write(folder + "/size", std::to_string(sectors) + "\n");
        write(folder + "/dev", "8:" + std::to_string(16 * diskOf(name).number + number) + "\n");
        std::filesystem::resize_file(create(node(part)), sectors * 512);
        return node(part);
    }
    // A line of the mount table: major:minor mounted on `mountPoint`.
    void mount(const std::string& devNumbers, const std::string& mountPoint)
    {
        std::ofstream(proc() + "/self/mountinfo", std::ios::app)
            << "40 1 " << devNumbers << " / " << mountPoint << " rw,relatime - ntfs /dev/x rw\n";
    }
    std::string proc() const { return dir_.file("proc"); }
    // The tree's /proc, /sys, /dev and /run.
    host::HostRoots roots() const { return host::HostRoots::under(dir_.path()); }
    std::string mountRoot() const { return dir_.file("run/krv/volumes"); }
    std::string file(const std::string& name) const { return dir_.file(name); }
    std::vector<uint8_t> bytes(const std::string& name, uint64_t offset, size_t length) const
    {
        std::ifstream in(node(name), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::vector<uint8_t> out(length);
        in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(length));
        return out;
    }
    void removeDisk(int number)
    {
        std::erase_if(catalog->present, [number](const HostDisk& d) { return d.number == number; });
    }
    // The kernel gave the name to a new device.
    void bumpDiskseq(const std::string& name) { write(sysBlock(name) + "/diskseq", std::to_string(++seq_) + "\n"); }

    // sfdisk script, e.g. "label: dos\nstart=2048, size=4096, type=c\n".
    void partition(const std::string& name, const std::string& script)
    {
        std::string file = dir_.file(name + ".sfdisk");
        write(file, script);
        runTool("sfdisk --no-reread --no-tell-kernel " + node(name) + " < " + file);
    }
    // Runs `mkfs` (with "%s" for the image) on a fresh image of `sectors`
    // 512-byte sectors and copies it into the disk at `startSector`.
    void format(const std::string& name, uint64_t startSector, uint64_t sectors, const std::string& mkfs)
    {
        std::string image = dir_.file(name + ".fs");
        std::filesystem::remove(image);
        std::filesystem::resize_file(create(image), sectors * 512);
        std::string command = mkfs;
        command.replace(command.find("%s"), 2, image);
        runTool(command);
        std::ifstream in(image, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        std::fstream out(node(name), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(startSector * 512));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void poke(const std::string& name, uint64_t offset, const std::string& bytes)
    {
        std::fstream out(node(name), std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::string node(const std::string& name) const { return dir_.file("dev/" + name); }
    std::string sysBlock(const std::string& name) const { return dir_.file("sys/block/" + name); }
    std::string usbDevice(const std::string& name) const { return dir_.file("sys/usb/" + name + "-usb"); }

    std::shared_ptr<FixtureCatalog> catalog;

private:
    static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    static std::string create(const std::string& path)
    {
        std::ofstream(path, std::ios::binary);
        return path;
    }

    TempDir dir_;
    int seq_ = 0;
};

}  // namespace krv::test
