/*
 * Keeps the bench's disk images and turns their partition tables into volumes with drive letters,
 * files folders and open handles. initialise creates the images and starting layouts of a new
 * bench, and open maps each device's image and reads the remembered letters. arrived, left and
 * reread follow a disk on and off the bus: they read its table again and let volumes, keyed by
 * device name and partition offset, arrive or leave. Each arrival gets a fresh counter value that
 * handles record, so a handle goes stale once its volume leaves or arrives again. One mutex guards
 * disks, volumes, handles and remembered letters; probing a file system takes it only through
 * image(), so callers probe without holding it.
 */
#include "platform/bench/BenchDisks.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/LastError.h"
#include "platform/bench/BenchFiles.h"
#include "platform/bench/BenchLayout.h"
#include "platform/bench/disk/Fat32Writer.h"
#include "platform/bench/disk/PartitionTable.h"

namespace krv::bench {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kErrorNotLocked = 158;

std::vector<int> devicesOf(const BenchSettings& settings)
{
    // The system disk comes first, then ports numbered from 1 up to the count of configured ports,
    // then the USB disk if one is configured.
    std::vector<int> devices = {kSystemDisk};
    for (size_t i = 0; i < settings.ports.size(); ++i)
        devices.push_back(static_cast<int>(i + 1));
    if (settings.usbDisk)
        devices.push_back(kUsbDisk);
    return devices;
}

uint64_t sizeOf(const BenchSettings& settings, int device)
{
    if (device == kSystemDisk)
        return settings.systemDiskSize;
    if (device == kUsbDisk)
        return settings.usbDisk ? settings.usbDisk->diskSize : 0;
    // Port devices index the ports from 1, so device 1 reads ports[0].
    return settings.ports[static_cast<size_t>(device - 1)].diskSize;
}

uint32_t sectorSizeOf(const BenchSettings& settings, int device)
{
    // Only port disks may set their own sector size; the system and USB disks use the default.
    return device >= 1 && static_cast<size_t>(device) <= settings.ports.size()
               ? settings.ports[static_cast<size_t>(device - 1)].sectorSize
               : kDefaultSectorSize;
}

DiskLayoutPlan defaultSystemLayout(uint64_t size)
{
    DiskLayoutPlan spec;
    Fat32Layout fat;
    // size >> 9 counts 512-byte sectors, less 2048 for the first MiB; for example, a 64 MiB disk
    // gives 131072 - 2048 = 129024. If fat32Layout accepts that count, the volume is FAT32
    // labelled SYSTEM; otherwise it is raw, with no label.
    spec.volumes.push_back(VolumeSpec{fat32Layout((size >> 9) - 2048, fat) ? "fat32" : "raw", 0,
                                      fat32Layout((size >> 9) - 2048, fat) ? "SYSTEM" : "", 0});
    return spec;
}

std::string hex(uint64_t value)
{
    char text[24];
    // Upper-case hex without a prefix; for example, 1048576 gives "100000".
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
    return text;
}

// A volume's files folder: one per partition offset and volume serial, so a
// new format starts with none.
std::string filesFolderName(const BenchVolume& volume, const FileSystemView& view)
{
    // For example, offset 1048576 with serial 0x1234ABCD gives "100000-1234ABCD".
    return hex(volume.partition.startingOffset) + "-" + hex(view.serialNumber);
}

bool sameExtent(const PartitionInfo& a, const PartitionInfo& b)
{
    // A new type byte alone keeps the volume (as setting a partition's type
    // does not make its volume leave).
    return a.startingOffset == b.startingOffset && a.length == b.length && a.style == b.style;
}

}  // namespace

BenchDisks::BenchDisks(std::string benchFolder, bool readOnly) : folder_(std::move(benchFolder)), readOnly_(readOnly) {}

BenchDisks::~BenchDisks() = default;

bool BenchDisks::initialise(const std::string& benchFolder, const BenchSettings& settings,
                            const std::map<int, DiskLayoutPlan>& layouts, std::string& error)
{
    for (int device : devicesOf(settings)) {
        std::string folder = deviceFolderPath(benchFolder, device);
        std::error_code ec;
        fs::create_directories(folder, ec);
        DiskImage image;
        if (!image.open(diskImagePath(folder), sizeOf(settings, device), error))
            return false;
        auto it = layouts.find(device);
        // A starting layout is accepted only on a disk with the default sector size.
        if (it != layouts.end() && sectorSizeOf(settings, device) != kDefaultSectorSize) {
            error = deviceName(device) + ": a disk layout to start from is written in 512-byte sectors";
            return false;
        }
        DiskLayoutPlan spec = it != layouts.end() ? it->second
                            : device == kSystemDisk ? defaultSystemLayout(image.size())
                                                    : DiskLayoutPlan{};
        // A device without a given layout still goes through applyDiskLayout, with an empty plan
        // unless it is the system disk.
        if (!applyDiskLayout(image, spec, benchFolder + "/" + deviceName(device), error)) {
            error = deviceName(device) + ": " + error;
            return false;
        }
    }
    return true;
}

bool BenchDisks::open(const BenchSettings& settings, std::string& error)
{
    std::lock_guard<std::mutex> guard(mutex_);
    for (int device : devicesOf(settings)) {
        Disk disk;
        disk.folder = deviceFolderPath(folder_, device);
        // Normalised and ending in a slash, so the later plain prefix tests cannot match a sibling
        // folder whose name merely begins the same way.
        disk.volumesPrefix = fs::path(volumesPath(disk.folder)).lexically_normal().string() + "/";
        std::error_code ec;
        if (!readOnly_)
            fs::create_directories(disk.folder, ec);
        disk.image = std::make_unique<DiskImage>();
        disk.sectorSize = sectorSizeOf(settings, device);
        // Checked before the image is opened, so it tells whether the image file existed
        // beforehand; a read-only bench is never fresh.
        bool fresh = !readOnly_ && !fs::exists(diskImagePath(disk.folder), ec);
        if (!disk.image->open(diskImagePath(disk.folder), sizeOf(settings, device), error, readOnly_))
            return false;
        // A bench made before it had disks gets them now, the system disk
        // with its C: volume, as a new bench would.
        if (fresh && device == kSystemDisk &&
            !applyDiskLayout(*disk.image, defaultSystemLayout(disk.image->size()), folder_ + "/" + deviceName(device),
                             error))
            return false;
        disks_[device] = std::move(disk);
    }
    std::string text, why;
    // A missing or unreadable letters file leaves no letters remembered.
    if (readTextFile(lettersPath(folder_), text, why)) {
        size_t at = 0;
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            at = nl == std::string::npos ? text.size() : nl + 1;
            // rfind takes the last '='. eq < 2 skips lines too short to hold a key before " =".
            auto eq = line.rfind('=');
            if (line.empty() || line[0] == '#' || eq == std::string::npos || eq < 2)
                continue;
            // Drops the space written before '='. For example, "KEY = E" has eq at 4, giving key
            // "KEY" and, once leading spaces go, value "E".
            std::string key = line.substr(0, eq - 1);
            std::string value = line.substr(eq + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            // Only D to Z is remembered; the first character is taken and anything after it is
            // ignored.
            if (value.size() >= 1 && value[0] >= 'D' && value[0] <= 'Z')
                remembered_[key] = value[0];
        }
    }
    return true;
}

BenchDisks::Disk* BenchDisks::diskLocked(int device)
{
    auto it = disks_.find(device);
    return it == disks_.end() ? nullptr : &it->second;
}

const DiskImage* BenchDisks::image(int device) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = disks_.find(device);
    return it == disks_.end() ? nullptr : it->second.image.get();
}

uint32_t BenchDisks::sectorSize(int device) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = disks_.find(device);
    return it == disks_.end() ? kDefaultSectorSize : it->second.sectorSize;
}

uint64_t BenchDisks::size(int device) const
{
    const DiskImage* i = image(device);
    return i ? i->size() : 0;
}

ByteSource BenchDisks::diskSource(int device) const
{
    const DiskImage* disk = image(device);
    ByteSource source;
    if (!disk)
        return source;
    source.size = disk->size();
    source.read = [disk](uint64_t offset, void* buffer, size_t length) { return disk->read(offset, buffer, length); };
    source.nextData = [disk](uint64_t from) { return disk->nextData(from); };
    return source;
}

ByteSource BenchDisks::volumeSource(const BenchVolume& volume) const
{
    const DiskImage* disk = image(volume.device);
    ByteSource source;
    if (!disk)
        return source;
    uint64_t base = volume.partition.startingOffset;
    // Size is clamped to the bytes the image has past the start. For example, a 100 MiB image with
    // a partition at 99 MiB of length 10 MiB gives 1 MiB.
    source.size = std::min(volume.partition.length, disk->size() > base ? disk->size() - base : 0);
    source.read = [disk, base](uint64_t offset, void* buffer, size_t length) {
        return disk->read(base + offset, buffer, length);
    };
    // Offsets go to the disk shifted up by the partition start and come back shifted down, so the
    // volume sees offsets from 0.
    source.nextData = [disk, base](uint64_t from) { return disk->nextData(base + from) - base; };
    return source;
}

void BenchDisks::readLayoutLocked(int device, Disk& disk)
{
    ByteSource source;
    const DiskImage* image = disk.image.get();
    source.size = image->size();
    source.read = [image](uint64_t offset, void* buffer, size_t length) { return image->read(offset, buffer, length); };
    // The layout is read from the image's bytes with the disk's own sector size.
    disk.layout = readDriveLayout(source, disk.sectorSize);
    (void)device;
}

char BenchDisks::pickLetterLocked(const std::string& key, bool systemFirst)
{
    bool used[26] = {};
    used['C' - 'A'] = true;  // the system's, whether or not its disk shows it
    // Letters held by volumes count as taken.
    for (const auto& [k, v] : volumes_)
        if (v.letter)
            used[v.letter - 'A'] = true;
    // The system disk's first volume takes C without looking at remembered letters.
    if (systemFirst)
        return 'C';
    auto it = remembered_.find(key);
    // A remembered letter is reused only when no volume holds it now.
    if (it != remembered_.end() && !used[it->second - 'A'])
        return it->second;
    // Otherwise the lowest free letter from D is used. It is 0 when D to Z are all taken, and the
    // volume goes without a letter.
    for (char c = 'D'; c <= 'Z'; ++c)
        if (!used[c - 'A'])
            return c;
    return 0;
}

void BenchDisks::volumesArriveLocked(int device, Disk& disk)
{
    bool first = true, changed = false;
    for (const PartitionInfo& p : disk.layout.partitions) {
        if (!carriesVolume(p))
            continue;
        std::string key = deviceName(device) + "@" + std::to_string(p.startingOffset);
        auto existing = volumes_.find(key);
        // An existing volume with the same start, length and style keeps its arrival value and
        // letter, so its open handles stay valid.
        if (existing != volumes_.end() && sameExtent(existing->second.partition, p)) {
            existing->second.partition = p;  // its number may have changed
            first = false;
            continue;
        }
        BenchVolume v;
        v.device = device;
        v.diskNumber = disk.number;
        v.partition = p;
        v.key = key;
        // The GUID is made from the bench folder and the key alone, not from the arrival.
        v.volumeGuid = guidFromText(folder_ + "/volume/" + key);
        v.arrival = ++arrivals_;
        // Only the first volume-carrying partition of the system disk, in table order, asks for C;
        // a kept volume clears first too.
        v.letter = pickLetterLocked(key, device == kSystemDisk && first);
        // C is never remembered, and a volume left without a letter writes nothing.
        if (v.letter && v.letter != 'C' && remembered_[key] != v.letter) {
            remembered_[key] = v.letter;
            changed = true;
        }
        volumes_[key] = v;
        first = false;
    }
    // The letters file is rewritten only when a new letter was remembered.
    if (changed)
        saveLettersLocked();
}

void BenchDisks::volumesLeaveLocked(int device)
{
    for (auto it = volumes_.begin(); it != volumes_.end();)
        it = it->second.device == device ? volumes_.erase(it) : std::next(it);
}

void BenchDisks::saveLettersLocked()
{
    if (readOnly_)
        return;
    // Written as "key = L" per line, the form open parses back.
    std::string text = "# The drive letter each volume had, by device and partition offset.\n";
    for (const auto& [key, letter] : remembered_)
        text += key + " = " + std::string(1, letter) + "\n";
    std::string error;
    writeFileAtomically(lettersPath(folder_), text, error);
}

void BenchDisks::arrived(int device, int diskNumber)
{
    std::lock_guard<std::mutex> guard(mutex_);
    Disk* disk = diskLocked(device);
    if (!disk)
        return;
    disk->present = true;
    disk->number = diskNumber;
    readLayoutLocked(device, *disk);
    // Every volume of the device leaves before the table's volumes arrive. Each volume therefore
    // gets a new arrival value, and handles opened earlier go stale, unlike with reread.
    volumesLeaveLocked(device);
    volumesArriveLocked(device, *disk);
}

void BenchDisks::left(int device)
{
    std::lock_guard<std::mutex> guard(mutex_);
    Disk* disk = diskLocked(device);
    if (!disk)
        return;
    disk->present = false;
    // The disk keeps its image and only its volumes leave; layout reports nothing until the disk
    // arrives again.
    disk->number = -1;
    volumesLeaveLocked(device);
}

void BenchDisks::reread(int device)
{
    std::lock_guard<std::mutex> guard(mutex_);
    Disk* disk = diskLocked(device);
    if (!disk || !disk->present)
        return;
    readLayoutLocked(device, *disk);
    // Volumes whose partition is unchanged stay (their handles with them);
    // the others leave, and the new ones arrive.
    for (auto it = volumes_.begin(); it != volumes_.end();) {
        bool kept = false;
        if (it->second.device == device)
            for (const PartitionInfo& p : disk->layout.partitions)
                kept = kept || (carriesVolume(p) && sameExtent(p, it->second.partition));
        it = it->second.device == device && !kept ? volumes_.erase(it) : std::next(it);
    }
    volumesArriveLocked(device, *disk);
}

std::optional<DriveLayout> BenchDisks::layout(int device)
{
    std::lock_guard<std::mutex> guard(mutex_);
    Disk* disk = diskLocked(device);
    // A disk off the bus has no layout.
    if (!disk || !disk->present)
        return std::nullopt;
    return disk->layout;
}

std::vector<BenchVolume> BenchDisks::volumes()
{
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<BenchVolume> list;
    for (const auto& [key, v] : volumes_)
        list.push_back(v);
    // Volumes with a letter come first, in letter order, then those without one, ordered by key.
    std::sort(list.begin(), list.end(), [](const BenchVolume& a, const BenchVolume& b) {
        if ((a.letter == 0) != (b.letter == 0))
            return a.letter != 0;
        return a.letter != b.letter ? a.letter < b.letter : a.key < b.key;
    });
    return list;
}

std::optional<BenchVolume> BenchDisks::volumeByLetter(char letter)
{
    // Lower case is folded to upper; letter 0 matches no volume.
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& [key, v] : volumes_)
        if (letter && v.letter == letter)
            return v;
    return std::nullopt;
}

std::optional<BenchVolume> BenchDisks::volumeByGuid(const Guid& guid)
{
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& [key, v] : volumes_)
        if (v.volumeGuid == guid)
            return v;
    return std::nullopt;
}

std::optional<BenchVolume> BenchDisks::volumeByKey(const std::string& key)
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = volumes_.find(key);
    return it == volumes_.end() ? std::nullopt : std::optional<BenchVolume>(it->second);
}

// C counts as in use even when no volume holds it.
bool BenchDisks::letterInUse(char letter) { return letter == 'C' || letter == 'c' || volumeByLetter(letter).has_value(); }

bool BenchDisks::assignLetter(const std::string& key, char letter)
{
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = volumes_.find(key);
    // Only D to Z may be assigned; C and anything else are refused.
    if (it == volumes_.end() || letter < 'D' || letter > 'Z')
        return false;
    // A letter held by another volume is refused; giving a volume the letter it already has
    // succeeds.
    for (const auto& [k, v] : volumes_)
        if (k != key && v.letter == letter)
            return false;
    it->second.letter = letter;
    remembered_[key] = letter;
    saveLettersLocked();
    return true;
}

FileSystemView BenchDisks::fileSystem(const BenchVolume& volume, bool countFree)
{
    FileSystemView view;
    probeFileSystem(volumeSource(volume), view, countFree);
    return view;
}

std::string BenchDisks::filesFolder(const BenchVolume& volume, bool create)
{
    // Probed before mutex_ is taken, since fileSystem reads through image(), which takes mutex_
    // itself.
    FileSystemView view = fileSystem(volume, false);
    // A volume without a recognised file system has no files folder.
    if (view.kind == FileSystemKind::None)
        return {};
    std::string folder;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        Disk* disk = diskLocked(volume.device);
        if (!disk)
            return {};
        // A new format brings a new serial number, and with it an empty folder.
        folder = volumesPath(disk->folder) + "/" + filesFolderName(volume, view);
    }
    if (create) {
        std::error_code ec;
        fs::create_directories(folder, ec);
    }
    return folder;
}

int BenchDisks::deviceOfFilesPath(const std::string& path) const
{
    // Normalised the same way as volumesPrefix, so the prefix test compares like with like.
    const std::string file = fs::path(path).lexically_normal().string();
    std::lock_guard<std::mutex> guard(mutex_);
    for (const auto& [device, disk] : disks_)
        if (file.compare(0, disk.volumesPrefix.size(), disk.volumesPrefix) == 0)
            return device;
    // 0 when no disk's volumes folder holds the path.
    return 0;
}

std::optional<FileSystemKind> BenchDisks::fileSystemOfFilesPath(const std::string& path, std::string& inside)
{
    const std::string file = fs::path(path).lexically_normal().string();
    std::string folderName;
    std::vector<BenchVolume> candidates;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& [device, disk] : disks_) {
            if (file.compare(0, disk.volumesPrefix.size(), disk.volumesPrefix) != 0)
                continue;
            const size_t slash = file.find('/', disk.volumesPrefix.size());
            // For example, with prefix P/ and path P/100000-1234ABCD/docs/a.txt, folderName is
            // "100000-1234ABCD" and inside is "docs/a.txt". With no further slash, the rest of the
            // path is the folder name and inside is empty.
            folderName = file.substr(disk.volumesPrefix.size(), slash - disk.volumesPrefix.size());
            inside = slash == std::string::npos ? std::string() : file.substr(slash + 1);
            for (const auto& [key, volume] : volumes_)
                if (volume.device == device)
                    candidates.push_back(volume);
            // Only the first disk whose prefix matches is searched.
            break;
        }
    }
    // The file system is read from the volume's bytes (without the lock,
    // as every view of it is).
    for (const BenchVolume& volume : candidates) {
        const FileSystemView view = fileSystem(volume, false);
        // The folder name is rebuilt from each candidate's current serial, so a folder left by an
        // earlier format of the volume matches no candidate.
        if (view.kind != FileSystemKind::None && filesFolderName(volume, view) == folderName)
            return view.kind;
    }
    return std::nullopt;
}

bool BenchDisks::handleGoneLocked(const Handle& h) const
{
    auto it = volumes_.find(h.key);
    // A handle is gone once its volume has left, or has arrived again with a new arrival value.
    return it == volumes_.end() || it->second.arrival != h.arrival;
}

bool BenchDisks::openHandle(const std::string& key, uint64_t arrival, bool exclusive, uint64_t& handle)
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto v = volumes_.find(key);
    if (v == volumes_.end() || v->second.arrival != arrival) {
        setLastError(winerr::kDeviceNotConnected);
        return false;
    }
    for (const auto& [id, h] : handles_)
        if (h.key == key && h.arrival == arrival && (exclusive || h.exclusive)) {
            setLastError(winerr::kSharingViolation);
            return false;
        }
    handle = nextHandle_++;
    // New handles start unlocked; their ids come from nextHandle_, which only counts up.
    handles_[handle] = Handle{key, arrival, exclusive, false};
    return true;
}

void BenchDisks::closeHandle(uint64_t handle)
{
    std::lock_guard<std::mutex> guard(mutex_);
    handles_.erase(handle);
}

bool BenchDisks::lock(uint64_t handle)
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end() || handleGoneLocked(it->second)) {
        setLastError(winerr::kDeviceNotConnected);
        return false;
    }
    // Locking twice through the same handle succeeds.
    if (it->second.locked)
        return true;
    // The lock needs this to be the only handle open on this arrival of the volume.
    for (const auto& [id, h] : handles_)
        if (id != handle && h.key == it->second.key && h.arrival == it->second.arrival) {
            setLastError(winerr::kAccessDenied);  // another handle has the volume open
            return false;
        }
    it->second.locked = true;
    return true;
}

bool BenchDisks::unlock(uint64_t handle)
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = handles_.find(handle);
    // Unlocking works on a locked handle even after its volume has gone.
    if (it == handles_.end() || !it->second.locked) {
        setLastError(kErrorNotLocked);
        return false;
    }
    it->second.locked = false;
    return true;
}

bool BenchDisks::dismount(uint64_t handle)
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end() || handleGoneLocked(it->second)) {
        setLastError(winerr::kDeviceNotConnected);
        return false;
    }
    // Marks the volume, not the handle, so every handle on it may write until touch clears the
    // mark.
    volumes_[it->second.key].dismounted = true;
    return true;
}

bool BenchDisks::mayWrite(uint64_t handle)
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end() || handleGoneLocked(it->second))
        return false;
    // A write needs either this handle's lock or a dismounted volume.
    return it->second.locked || volumes_[it->second.key].dismounted;
}

void BenchDisks::touch(const std::string& key)
{
    std::lock_guard<std::mutex> guard(mutex_);
    auto v = volumes_.find(key);
    if (v == volumes_.end())
        return;
    for (const auto& [id, h] : handles_)
        if (h.key == key && h.locked)
            return;  // a locked volume stays as it is
    v->second.dismounted = false;
}

}  // namespace krv::bench
