#pragma once
// A drive of an earlier batch put into a bench port in place of the drive a
// run programmed there: the bridge's USB-3 images get another serial number
// through the vendor write any host can send, and what the run must leave
// alone (the disk's bytes, the stored images) can be compared afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bench/BenchLayout.h"
#include "tests/support/BenchFixture.h"

namespace krv::test {

// A hash of the whole disk image of a bench port: every byte the disk steps
// could write (partition table, file system) is in it.
inline size_t diskImageHash(BenchFixture& fixture, int port)
{
    std::ifstream in(bench::diskImagePath(fixture.portFolder(port)), std::ios::binary);
    std::vector<char> chunk(1 << 20);
    size_t hash = 0;
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        const size_t chunkHash = std::hash<std::string_view>()(std::string_view(chunk.data(), size_t(in.gcount())));
        hash = hash * 1000003u ^ chunkHash;
    }
    return hash;
}

// One configuration-image command (E0 read, E1 write) of bank `bank` on the
// device of `port`, as any host can send it.
inline void configImageCommand(BenchFixture& fixture, int port, uint8_t opcode, uint8_t bank, std::vector<uint8_t>& image)
{
    bench::BenchDevices& devices = fixture.devices();
    const std::optional<bench::DeviceTarget> target =
        devices.open(DriveKind::PhysicalDrive, fixture.physicalDrive(port));
    ASSERT_TRUE(target);
    ScsiCommand command;
    const uint8_t cdb[] = {opcode, bank, 0x00, 0x00, 0x00, 0x00};
    std::copy(std::begin(cdb), std::end(cdb), command.cdb);
    command.cdbLength = 6;
    command.direction = opcode == 0xE1 ? DataDirection::Out : DataDirection::In;
    command.data = image.data();
    command.dataLength = static_cast<uint32_t>(image.size());
    ASSERT_TRUE(devices.execute(*target, command));
    ASSERT_EQ(command.scsiStatus, 0);
}

// The bridge's own USB-3 images of both banks get another serial number, as
// a drive of an earlier batch carries (with its checksum).
inline void writeStrangerSerial(BenchFixture& fixture, int port, const std::string& serial)
{
    for (const uint8_t bank : {uint8_t{0x50}, uint8_t{0x51}}) {
        std::vector<uint8_t> image(128);
        configImageCommand(fixture, port, 0xE0, bank, image);
        for (size_t i = 0; i < 20; ++i)
            image[4 + i] = i < serial.size() ? static_cast<uint8_t>(serial[i]) : 0xFF;
        unsigned sum = 0;
        for (size_t i = 4; i < 127; ++i)
            sum += image[i];
        image[127] = static_cast<uint8_t>(sum);
        configImageCommand(fixture, port, 0xE1, bank, image);
    }
}

// The operator takes the drive out of `port` and puts in one of an earlier
// batch, programmed in the same slot (so with the same re-link signature):
// with another USB serial number (`serial`), or the same one with another
// NVMe drive (`diskSerial`); empty: as before. It is on the bus again when
// the bench's relink time has passed.
inline void swapInStranger(BenchFixture& fixture, int port, const std::string& serial, const std::string& diskSerial)
{
    if (!serial.empty())
        writeStrangerSerial(fixture, port, serial);
    bench::BenchCommand cycle{"power-cycle", port, {}};
    if (!diskSerial.empty())
        cycle.fields["disk-serial"] = diskSerial;
    std::string outcome;
    EXPECT_TRUE(fixture.bench().apply(cycle, outcome)) << outcome;
}

// Whether the device on `port` is on the bus with a disk, in another
// appearance than `generation`.
inline bool backOnTheBus(BenchFixture& fixture, int port, uint64_t generation)
{
    const std::optional<bench::DeviceView> view = fixture.devices().view(port);
    return view && view->connected && view->generation != generation && fixture.physicalDrive(port) >= 0;
}

// The stored configuration images of both banks, both types.
inline std::vector<std::vector<uint8_t>> storedImages(BenchFixture& fixture, int port)
{
    std::vector<std::vector<uint8_t>> images;
    for (const auto& bankImages : fixture.devices().state(port).stored.config)
        for (const auto& image : bankImages)
            images.push_back(image);
    return images;
}

}  // namespace krv::test
