// Partitioning: the diskpart script, its runs and the adjustment of the
// MBR's first entry.
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "device/DebugLog.h"
#include "device/KrvnUSBDev.h"
#include "device/USBUtility.h"
#include "format/Fat32Format.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/Platform.h"
#include "platform/StopSource.h"

namespace {

// diskpart is run at most this many times per partitioning; a stop request ends the tries sooner.
constexpr int DISKPART_TRIES = 3;
// Pause after a failed diskpart run, before the next try.
constexpr uint64_t DISKPART_START_RETRY_MS = 500;
// Pause after a run that passed, before the partition count is read, so the system has taken in
// the new table.
constexpr uint64_t DISKPART_SETTLE_MS = 1500;
constexpr int LOCK_TRIES = 5;
constexpr uint64_t LOCK_RETRY_MS = 200;
// Largest sector size vCreatePartition accepts; it must also be a multiple of 512.
constexpr uint32_t MBR_SECTOR_MAX = 4096;
// Offset of the first of the four 16-byte partition entries in the MBR.
constexpr size_t MBR_ENTRY = 0x1BE;
// Partition type that marks a GPT disk's protective MBR.
constexpr uint8_t MBR_PROTECTIVE_TYPE = 0xEE;

int nLastError() { return static_cast<int>(krv::lastError()); }

// Reads a little-endian 32-bit value at `at`; the caller keeps at + 3 inside the vector. Bytes 00
// 08 00 00 give 2048.
uint32_t dwGet32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// Writes v little-endian, low byte first, into b[at] to b[at + 3].
void vPut32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Clears the device-access object's open flag for the step, so a device walk
// that the drive's changes set off leaves the device table alone.
class COpenFlagCleared {
public:
    // Sets the flag back to 1 on destruction whatever it held before, also when the step returns
    // early or throws.
    explicit COpenFlagCleared(CKrvnUSBDev& usbDev) : m_UsbDev(usbDev) { m_UsbDev.m_bOpen = 0; }
    ~COpenFlagCleared() { m_UsbDev.m_bOpen = 1; }
    COpenFlagCleared(const COpenFlagCleared&) = delete;
    COpenFlagCleared& operator=(const COpenFlagCleared&) = delete;

private:
    CKrvnUSBDev& m_UsbDev;
};

}  // namespace

// Builds one of four diskpart scripts: GPT or MBR, each with or without an offset. GPT scripts
// select partition 2 and MBR scripts partition 1 before assigning the letter. Only the MBR scripts
// clear the read-only attribute. An offset of 1 MB is written as offset=1024; zero leaves the
// offset out. snprintf keeps the text within the 512-byte buffer.
std::string strDiskPartScript(int nPhysicalDrive, char cDriveLetter, uint8_t ucPartitionStyle, uint32_t dwOffsetMB)
{
    // The offset is given in MB and written in KB.
    const unsigned uOffsetKB = dwOffsetMB * 1024;
    char szScript[512];
    if (ucPartitionStyle == PARTITION_STYLE_GPT && dwOffsetMB)
        std::snprintf(szScript, sizeof szScript,
                      " list disk\n select disk %d\n online disk noerr \n clean \n convert gpt\ncreate partition "
                      "primary offset=%u \n select partition 2\n assign letter=%c\n",
                      nPhysicalDrive, uOffsetKB, cDriveLetter);
    else if (ucPartitionStyle == PARTITION_STYLE_GPT)
        std::snprintf(szScript, sizeof szScript,
                      " list disk\n select disk %d\n online disk noerr \n clean \n convert gpt\ncreate partition "
                      "primary \n select partition 2\n assign letter=%c\n",
                      nPhysicalDrive, cDriveLetter);
    else if (dwOffsetMB)
        std::snprintf(szScript, sizeof szScript,
                      " list disk\n select disk %d\n online disk noerr \n attributes disk clear readonly noerr \n "
                      "clean \nconvert mbr \ncreate partition primary offset=%u \n select partition 1\n assign "
                      "letter=%c\n",
                      nPhysicalDrive, uOffsetKB, cDriveLetter);
    else
        std::snprintf(szScript, sizeof szScript,
                      " list disk\n select disk %d\n online disk noerr \n attributes disk clear readonly noerr \n "
                      "clean \nconvert mbr \ncreate partition primary \n select partition 1\n assign letter=%c\n",
                      nPhysicalDrive, cDriveLetter);
    return szScript;
}

// Returns true only when it changed the sector. The sector must hold at least 512 bytes, since
// bytes 510 and 511 are read. Neither case applies to a protective MBR.
bool bAdjustMbrSector(std::vector<uint8_t>& sector, uint64_t ullDiskSize, uint32_t dwBytesPerSector)
{
    if (sector.size() < 512 || dwBytesPerSector == 0)
        return false;
    uint8_t* e = &sector[MBR_ENTRY];
    // A protective MBR stands for a GPT disk and is never rewritten.
    if (e[4] == MBR_PROTECTIVE_TYPE)
        return false;
    // First case: a valid signature, an active first entry and 0x3F in the low byte of its
    // starting sector. The start moves to 0x40 and the count shrinks to a multiple of 64, e.g.
    // 1000000 becomes 999999 & ~63 = 999936. This case is tried first, so a disk over 2 TiB that
    // also matches it gets only this change.
    if (sector[510] == 0x55 && sector[511] == 0xAA && e[0] == 0x80 && e[8] == 0x3F) {
        e[8] = 0x40;
        const uint32_t dwCount = dwGet32(sector, MBR_ENTRY + 12);
        vPut32(sector, MBR_ENTRY + 12, (dwCount - 1) & ~63u);
        return true;
    }
    // Second case: a disk over 2^41 bytes (2 TiB). The count becomes what lies after the start,
    // rounded down to a multiple of 64.
    if (ullDiskSize > (1ull << 41)) {
        const uint64_t ullStart = dwGet32(sector, MBR_ENTRY + 8);
        const uint64_t ullSectors = ullDiskSize / dwBytesPerSector;
        if (ullSectors <= ullStart)
            return false;
        // Beyond what 32 bits count, the entry keeps the most it can hold.
        const uint64_t ullCount = std::min<uint64_t>((ullSectors - ullStart) & ~63ull, 0xFFFFFFFFull & ~63ull);
        vPut32(sector, MBR_ENTRY + 12, static_cast<uint32_t>(ullCount));
        return true;
    }
    return false;
}

// Reads the last error here, so it must be called before any other call changes that error.
void CFat32Format::vScriptFailure(const std::string& strName, const char* pszWhat)
{
    // The port's line names the script's own fault (a full or read-only
    // folder), not only that no partition came of it.
    m_strFailure = "its diskpart script " + strName + " " + pszWhat + ", " + krv::errorInWords(krv::lastError());
}

// Returns a bool despite its prefix. Disk number 0 is refused before anything is written. The
// script is written, synced and closed under strDiskPartScriptName's name; bRunDiskPart runs that
// file later.
bool CFat32Format::vSetDiskPartSetupInfo(char cDriveLetter, uint8_t ucPhysicalAddress, uint8_t ucPartitionStyle,
                                         uint32_t dwOffsetMB)
{
    static const char* const kMethod = "CFat32Format::vSetDiskPartSetupInfo";
    try {
        if (ucPhysicalAddress == 0) {
            vDEBUG_ERR_printf("%s:%d:  ucPhysicalAddress is invalid, m_ucPhysicalAddress : %d , dwErrorCode %d",
                              kMethod, __LINE__, ucPhysicalAddress, nLastError());
            return false;
        }
        const std::string strScript = strDiskPartScript(ucPhysicalAddress, cDriveLetter, ucPartitionStyle, dwOffsetMB);
        const std::string strName = strDiskPartScriptName(ucPhysicalAddress);
        std::error_code ec;
        // A stale script that cannot be deleted is only logged; CreateTruncate below overwrites it
        // anyway.
        if (std::filesystem::exists(strName, ec) && !std::filesystem::remove(strName, ec))
            vDEBUG_ERR_printf("%s:%d: vSetDiskPartSetupInfo: No strDiskPartFileName[%s] to Delete  ", kMethod, __LINE__,
                              strName.c_str());
        krv::File file;
        size_t nDone = 0;
        // The four calls short-circuit, so the first one that fails skips the rest and sets the
        // error that vScriptFailure reports.
        if (!file.openShared(strName, krv::File::Mode::CreateTruncate) ||
            !file.write(strScript.data(), strScript.size(), nDone) || !file.sync() || !file.close()) {
            vDEBUG_ERR_printf("%s:%d: ucPhysicalAddress[%d] CreateFile[%s] Script Fail, ErrorCode:%d", kMethod,
                              __LINE__, ucPhysicalAddress, strName.c_str(), nLastError());
            vScriptFailure(strName, "could not be written");
            return false;
        }
        // A last check that the closed file can still be reached under its name before diskpart is
        // told to read it.
        if (!krv::pathAccessible(strName, true, false)) {
            vDEBUG_ERR_printf("%s:%d: ucPhysicalAddress[%d] ScriptFile[%s] Not Exist, ErrorCode:%d", kMethod, __LINE__,
                              ucPhysicalAddress, strName.c_str(), nLastError());
            vScriptFailure(strName, "is gone after it was written");
            return false;
        }
        return true;
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: CFat32Format::vSetDiskPartSetupInfo: dwErrorCode %d", kMethod, __LINE__,
                          nLastError());
        return false;
    }
}

// pszBefore names the step that has not yet started. True while the claim still holds the disk;
// otherwise the failure is logged.
bool bClaimHoldsDisk(krv::DiskClaim& claim, const char* pszBefore)
{
    if (claim.stillHeld())
        return true;
    // 32: the claim made room for this program's own partition or format,
    // and another program took the disk meanwhile.
    vDEBUG_ERR_printf("%s:%d: PhysicalDrive%d %s since it was claimed: no %s, dwErrorCode %d", "CFat32Format", __LINE__,
                      claim.number(),
                      nLastError() == static_cast<int>(krv::winerr::kSharingViolation) ? "was taken by another program"
                                                                                         : "has left the bus",
                      pszBefore, nLastError());
    return false;
}

// Writes the partition count it read into iCount only on a run that passed. It returns false when
// the claim is lost, the tries run out or a stop is requested. m_strFailure then holds the last
// failed run's text. A count that cannot be read does not set it.
bool CFat32Format::bRunDiskPart(krv::DiskClaim& claim, int32_t& iCount)
{
    static const char* const kMethod = "CFat32Format::vCreatePartition";
    krv::Platform& platform = krv::Platform::current();
    const uint8_t ucPhysicalAddress = static_cast<uint8_t>(claim.number());
    // Used only in the log lines; the run itself builds its arguments separately.
    const std::string strParam = " /s " + strDiskPartScriptName(ucPhysicalAddress);
    // A stopped worker starts no further try: the stop ends the one under way.
    const krv::StopSource* pStop = krv::StopSource::current();
    for (int nTry = 0; nTry < DISKPART_TRIES && !(pStop && pStop->stopRequested()); ++nTry) {
        // The claim is checked before every try, so a disk taken between tries gets no more
        // diskpart runs.
        if (!bClaimHoldsDisk(claim, "diskpart"))
            return false;
        // diskpart reads the script written by vSetDiskPartSetupInfo and gets at most
        // DISKPART_WAIT_MS to finish. The stop source goes along with the run.
        const krv::ConsoleResult run = platform.consolePrograms().run(
            krv::ConsoleCommand("diskpart.exe", {"/s", strDiskPartScriptName(ucPhysicalAddress)}, {}, DISKPART_WAIT_MS),
            pStop);
        vDEBUG_MSG_printf("%s:%d: vCreatePartition000: bResult:%d, ErrorCode:%d ", kMethod, __LINE__,
                          run.started ? 1 : 0, run.started ? 0 : nLastError());
        vDEBUG_MSG_printf("%s:%d: vCreatePartition111: ErrorCode:%d ", kMethod, __LINE__,
                          run.finished ? static_cast<int>(run.exitCode) : nLastError());
        // A run that did not end, or ended with an error, may have left the
        // old partitions in place: that try failed, whatever the count says.
        if (!bConsoleRunPassed(run)) {
            // diskpart's own words say why (a disk in use, a letter taken);
            // its exit code alone does not.
            m_strFailure = "diskpart: " + strConsoleFailure(run);
            platform.clock().sleepMs(DISKPART_START_RETRY_MS, pStop);
            vDEBUG_ERR_printf("%s:%d: vCreatePartition: ucPhysicalAddress[%d] PartitionParam:%s Fail, ErrorCode:%d , %s",
                              kMethod, __LINE__, ucPhysicalAddress, strParam.c_str(),
                              run.started && run.finished ? static_cast<int>(run.exitCode) : nLastError(),
                              m_strFailure.c_str());
            continue;
        }
        platform.clock().sleepMs(DISKPART_SETTLE_MS, pStop);
        // PARTITION_COUNT_NONE means the count could not be read; that try is then repeated like a
        // failed run, except there is no pause.
        iCount = m_UsbDev.vGetPartitionCount(ucPhysicalAddress);
        if (iCount == PARTITION_COUNT_NONE) {
            vDEBUG_ERR_printf("%s:%d: vCreatePartition: Fail ucPhysicalAddress [%d] Check Partition Count %d", kMethod,
                              __LINE__, ucPhysicalAddress, iCount);
            continue;
        }
        vDEBUG_MSG_printf("%s:%d: vCreatePartition: [%d] Check Partition Count %d", kMethod, __LINE__,
                          ucPhysicalAddress, iCount);
        return true;
    }
    return false;
}

// Reads sector 0, lets bAdjustMbrSector change it and writes it back. The sector is written even
// when nothing was changed. If the geometry cannot be read, the size is 0, so only the first case
// of bAdjustMbrSector can apply.
bool CFat32Format::bAdjustMbr(krv::BlockDevice& disk, krv::DiskClaim& claim, uint32_t dwBytesPerSector)
{
    static const char* const kMethod = "CFat32Format::vCreatePartition";
    const uint8_t ucPhysicalAddress = static_cast<uint8_t>(claim.number());
    krv::Platform& platform = krv::Platform::current();
    // dwBytesPerSector was checked by vCreatePartition to lie between 512 and 4096.
    std::vector<uint8_t> sector(dwBytesPerSector);
    size_t nDone = 0;
    if (!disk.read(0, sector.data(), sector.size(), nDone) || nDone != sector.size()) {
        vDEBUG_ERR_printf("%s:%d: m_ucPhysicalAddress= %d, Get MBR  Fail , dwErrorCode %d", kMethod, __LINE__,
                          ucPhysicalAddress,
                          nLastError());
        return false;
    }
    krv::DiskGeometry geometry;
    const uint64_t ullDiskSize = disk.geometry(geometry) ? geometry.diskSize : 0;
    bAdjustMbrSector(sector, ullDiskSize, dwBytesPerSector);
    const std::string strPhysical = "\\\\.\\PhysicalDrive" + std::to_string(ucPhysicalAddress);
    bool bLocked = false;
    // Each try waits LOCK_RETRY_MS first, so even a first lock that succeeds costs 200 ms. Five
    // failures cost about 1 s.
    for (int i = 0; i < LOCK_TRIES && !bLocked; ++i) {
        platform.clock().sleepMs(LOCK_RETRY_MS);
        bLocked = disk.lock();
    }
    if (!bLocked)
        vDEBUG_ERR_printf("%s:%d: FSCTL_LOCK_VOLUME Fail , strPhysicalAddress %s , dwErrorCode:%d", kMethod, __LINE__,
                          strPhysical.c_str(), nLastError());
    // A failed lock is only logged. The write still goes ahead as long as the claim holds.
    bool bResult = bClaimHoldsDisk(claim, "MBR write") && disk.write(0, sector.data(), sector.size(), nDone) &&
                   nDone == sector.size();
    if (!bResult)
        vDEBUG_ERR_printf("%s:%d: m_ucPhysicalAddress= %d, Write MBR  Fail , dwErrorCode %d", kMethod, __LINE__,
                          ucPhysicalAddress,
                          nLastError());
    // The dismount runs on every path after the write, whether it succeeded or not. The unlock
    // runs only if a lock was taken.
    if (!disk.dismount())
        vDEBUG_ERR_printf("%s:%d:  FSCTL_DISMOUNT_VOLUME Fail , strLogicalAddress= %s,  dwErrorCode %d", kMethod,
                          __LINE__, strPhysical.c_str(), nLastError());
    if (bLocked && !disk.unlock())
        vDEBUG_ERR_printf("%s:%d:  FSCTL_UNLOCK_VOLUME Fail , strLogicalAddress =%s dwErrorCode %d", kMethod, __LINE__,
                          strPhysical.c_str(), nLastError());
    // The system reads the table again, so the volume is the adjusted one.
    if (bResult && !disk.updateProperties())
        vDEBUG_ERR_printf("%s:%d: vCreatePartition: %d IOCTL_DISK_UPDATE_PROPERTIES Fail , dwErrorCode %d", kMethod,
                          __LINE__, ucPhysicalAddress, nLastError());
    return bResult;
}

// The partition mutex is held and the open flag cleared for the whole call. On return the flag is
// restored before the mutex is released. The returns before the script is run also skip the script
// deletion at the end.
bool CFat32Format::vCreatePartition(char cDriveLetter, krv::DiskClaim& claim, uint8_t ucPartitionStyle,
                                    uint32_t dwBytesPerSector, uint32_t dwOffsetMB)
{
    static const char* const kMethod = "CFat32Format::vCreatePartition";
    const uint8_t ucPhysicalAddress = static_cast<uint8_t>(claim.number());
    std::lock_guard guard(pUtility.m_PartitionCriticalSection);
    COpenFlagCleared openFlag(m_UsbDev);
    bool bResult = false;
    try {
        krv::Platform& platform = krv::Platform::current();
        // Never the disk the system runs from, whatever its number.
        for (char c : platform.volumes().lettersOfDisk(ucPhysicalAddress))
            if (c == 'C') {
                vDEBUG_ERR_printf("%s:%d:  ucPhysicalAddress is invalid, m_ucPhysicalAddress : %d , dwErrorCode %d",
                                  kMethod, __LINE__, ucPhysicalAddress, nLastError());
                return false;
            }
        // Sizes allowed: 512, 1024 … 4096 in steps of 512. Others set invalid-parameter as the
        // last error.
        if (dwBytesPerSector == 0 || dwBytesPerSector > MBR_SECTOR_MAX || dwBytesPerSector % 512 != 0) {
            krv::setLastError(krv::winerr::kInvalidParameter);
            vDEBUG_ERR_printf("%s:%d: m_ucPhysicalAddress= %d, Get MBR  Fail , dwErrorCode %d", kMethod, __LINE__,
                              ucPhysicalAddress, nLastError());
            return false;
        }
        if (!vSetDiskPartSetupInfo(cDriveLetter, ucPhysicalAddress, ucPartitionStyle, dwOffsetMB)) {
            vDEBUG_ERR_printf("%s:%d: vCreatePartition: [%d] Script File Not Exist , ErrorCode:%d", kMethod, __LINE__,
                              ucPhysicalAddress, nLastError());
            return false;
        }
        int32_t iCount = PARTITION_COUNT_NONE;
        // Success of diskpart alone makes the result true; only the MBR adjustment can turn it
        // false again.
        if (bRunDiskPart(claim, iCount)) {
            bResult = true;
            std::unique_ptr<krv::BlockDevice> disk =
                platform.blockDevices().openDisk(ucPhysicalAddress, krv::BlockAccess::ReadWrite);
            // A disk that cannot be opened only costs the update and the MBR adjustment; the
            // result stays true.
            if (!disk || !disk->updateProperties())
                vDEBUG_ERR_printf("%s:%d: vCreatePartition: %c IOCTL_DISK_UPDATE_PROPERTIES Fail , dwErrorCode %d",
                                  kMethod, __LINE__, cDriveLetter, nLastError());
            // Only a disk left with exactly one partition has its MBR adjusted.
            if (iCount == 1 && disk)
                bResult = bAdjustMbr(*disk, claim, dwBytesPerSector);
        }
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: CFat32Format::vCreatePartition: dwErrorCode %d", kMethod, __LINE__, nLastError());
        bResult = false;
    }
    // Runs after the try block, even after an exception. A script that cannot be removed fails the
    // whole call.
    if (!pUtility.vDelDiskPartSetupInfo(ucPhysicalAddress))
        bResult = false;
    return bResult;
}
