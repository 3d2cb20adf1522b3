#pragma once
// The process's view of the disks' partitions and volumes, shared by the
// block-device and volume services: each present disk's partition table as
// last read (at its arrival or at the last re-read), the drive letters (C
// for the volume holding "/", D.. for the volumes of identified bridge
// drives, the lowest free one at arrival, kept while the volume is there),
// the volume names, and which handles of this process hold a disk or volume
// open or locked.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/BlockDevices.h"
#include "platform/host/HostDiskCatalog.h"

namespace krv {

struct HostVolume {
    char letter = 0;             // 0: none (a volume of a disk that is neither system nor bridge)
    int diskNumber = -1;
    std::string diskseq;         // of the disk it lies on
    PartitionInfo partition;
    Guid guid;                   // its "\\?\Volume{GUID}" name
};

// A disk as the table knows it.
struct HostDiskView {
    HostDisk disk;
    std::string diskseq;
    DriveLayout layout;
};

class HostVolumeTable {
public:
    explicit HostVolumeTable(std::shared_ptr<HostDiskCatalog> catalog) : catalog_(std::move(catalog)) {}

    HostDiskCatalog& catalog() { return *catalog_; }

    // Looks at the disks present now: disks that left drop out with their
    // volumes and letters, new ones have their tables read and their volumes
    // lettered.
    void refresh();
    // Reads disk `number`'s table again; its volumes follow it (an unchanged
    // partition keeps its letter and name). False with the last error set.
    bool reread(int number);

    // Gives the volume of disk `number` starting at `startingOffset` the
    // letter (diskpart's assign): false (2) when there is no such volume,
    // (5) when another volume has the letter.
    bool assignLetter(int number, uint64_t startingOffset, char letter);

    std::optional<HostDiskView> disk(int number);
    // Why disk `number` is not in the table: 2 (not found) when the system
    // lists no such disk, the error of the last refresh's read when it lists
    // one that could not be read (5 for a node this user may not open).
    uint32_t missingDiskError(int number);
    std::vector<HostVolume> volumes();
    std::optional<HostVolume> volumeByLetter(char letter);
    std::optional<HostVolume> volumeByGuid(const Guid& guid);

    // Handle bookkeeping for sharing and locks. A target is a disk (start
    // ~0) or one of its volumes (its partition's start), on one diskseq.
    struct Target {
        int diskNumber = -1;
        std::string diskseq;
        uint64_t volumeStart = ~uint64_t{0};
        auto operator<=>(const Target&) const = default;
    };
    // Registers an open handle; false (32) when an exclusive one holds the
    // target or `exclusive` and others have it open.
    bool addHandle(const Target& target, uint64_t handle, bool exclusive);
    void removeHandle(const Target& target, uint64_t handle);
    // False (5) while another handle has the target open or locked.
    bool lock(const Target& target, uint64_t handle);
    // False (158) when `handle` holds no lock.
    bool unlock(const Target& target, uint64_t handle);
    uint64_t newHandleId();

private:
    bool readDisk(const HostDisk& disk, HostDiskView& view);
    void placeVolumes(const HostDiskView& view, const std::optional<HostRootVolume>& root);
    // `previous`: the disk's volumes before a re-read, by (start, length).
    void placeVolumes(const HostDiskView& view, const std::optional<HostRootVolume>& root,
                      const std::map<std::pair<uint64_t, uint64_t>, HostVolume>& previous);
    char lowestFreeLetter() const;
    bool guidTaken(const Guid& guid) const;

    struct Holders {
        std::vector<uint64_t> handles;
        bool exclusive = false;
        uint64_t lockedBy = 0;
    };

    std::shared_ptr<HostDiskCatalog> catalog_;
    std::mutex mutex_;
    std::map<int, HostDiskView> disks_;
    // Disks the system lists whose node the last refresh could not read,
    // with the error it gave.
    std::map<int, uint32_t> unread_;
    std::vector<HostVolume> volumes_;
    std::map<Target, Holders> holders_;
    uint64_t nextHandle_ = 1;
};

}  // namespace krv
