// The file system and label step: FAT32 by the class's own writer, NTFS and
// exFAT by format.com, then the label and the post-check that the volume
// carries what the settings ask.
#include <filesystem>

#include "device/DebugLog.h"
#include "device/KrvnUSBDev.h"
#include "device/TextUtil.h"
#include "device/USBUtility.h"
#include "format/Fat32Format.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/StopSource.h"

namespace {

// The loop in vLowLevelFormatTracks makes at most two attempts; after each failed one it asks the
// disk to refresh its properties before trying again.
constexpr int FORMAT_ATTEMPTS = 2;
// Slept once when the folder post-check fails, before that attempt returns false, so the volume
// has a moment before the next attempt.
constexpr uint64_t POST_CHECK_RETRY_MS = 1000;
// Compared with the disk size in whole MiB: 0x800000 MiB is 8 TiB, and a drive of exactly that
// size gives 8388608, which is not below it, so NTFS only.
constexpr uint64_t NTFS_ONLY_MIB = 0x800000;   // 8 TiB

// Last error as an int, for the %d of the trace lines.
int nLastError() { return static_cast<int>(krv::lastError()); }

// Only for trace text: drive 3 gives \\.\PhysicalDrive3; nothing is opened through it.
std::string strPhysical(uint8_t ucPhysicalAddress) { return "\\\\.\\PhysicalDrive" + std::to_string(ucPhysicalAddress); }

// With no current stop source the step counts as not stopped.
bool bStopRequested()
{
    const krv::StopSource* pStop = krv::StopSource::current();
    return pStop && pStop->stopRequested();
}

// The drive's sector size; 512 when it cannot be read, the size every drive
// that does not say otherwise has.
uint32_t dwDiskBytesPerSector(uint8_t ucPhysicalAddress)
{
    // Opened only to read its geometry; the handle closes when the function returns.
    std::unique_ptr<krv::BlockDevice> disk =
        krv::Platform::current().blockDevices().openDisk(ucPhysicalAddress, krv::BlockAccess::ReadWrite);
    krv::DiskGeometry geometry;
    // A geometry that reports a sector size of zero counts as unreadable too.
    if (!disk || !disk->geometry(geometry) || geometry.bytesPerSector == 0)
        return 512;
    return geometry.bytesPerSector;
}

}  // namespace

// Answers UNKNOWN when the disk cannot be opened, its geometry cannot be read or anything throws;
// otherwise ANY below 8 TiB and NTFS_ONLY from 8 TiB up.
int32_t CFat32Format::vCheckFileSystemCapacity(uint8_t ucPhysicalAddress)
{
    static const char* const kMethod = "CFat32Format::vCheckFileSystemCapacity";
    try {
        std::unique_ptr<krv::BlockDevice> disk =
            krv::Platform::current().blockDevices().openDisk(ucPhysicalAddress, krv::BlockAccess::ReadWrite);
        if (!disk) {
            vDEBUG_ERR_printf("%s:%d: vCheckFileSystemCapacity: CreateFile[%s] Fail, ErrorCode:%d", kMethod, __LINE__,
                              strPhysical(ucPhysicalAddress).c_str(), nLastError());
            return FS_CAPACITY_UNKNOWN;
        }
        krv::DiskGeometry geometry;
        if (!disk->geometry(geometry)) {
            vDEBUG_ERR_printf("%s:%d: vCheckFileSystemCapacity: [%s] not support  , ErrorCode:%d", kMethod, __LINE__,
                              strPhysical(ucPhysicalAddress).c_str(), nLastError());
            return FS_CAPACITY_UNKNOWN;
        }
        // Integer division rounds down: a drive of 4,000,787,030,016 bytes is 3,815,447 MiB, below
        // 8,388,608, so ANY.
        return geometry.diskSize / (1024 * 1024) < NTFS_ONLY_MIB ? FS_CAPACITY_ANY : FS_CAPACITY_NTFS_ONLY;
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: CFat32Format::vCheckFileSystemCapacity: dwErrorCode %d", kMethod, __LINE__,
                          nLastError());
        return FS_CAPACITY_UNKNOWN;
    }
}

// True only when the letter has at least one extent and every extent lies on this disk; disk
// number 0, letter C or c, and a volume spanning another disk all give false.
bool CFat32Format::bDriveOfLetterIs(char cDriveLetter, uint8_t ucPhysicalAddress)
{
    std::vector<krv::DiskExtent> extents;
    if (ucPhysicalAddress == 0 || cDriveLetter == 'C' || cDriveLetter == 'c' ||
        !krv::Platform::current().volumes().diskExtents(cDriveLetter, extents) || extents.empty())
        return false;
    for (const krv::DiskExtent& extent : extents)
        if (extent.diskNumber != ucPhysicalAddress)
            return false;
    return true;
}

// One attempt, in this order: claim check, file system, folder post-check, label for NTFS and
// exFAT, then read-back. Its trace lines carry the public method's name so they group with it.
bool CFat32Format::bFormatAttempt(uint8_t ucPhysicalAddress, const std::string& strFileSystem,
                                  const std::string& strLabel, uint8_t ucPartitionStyle, char cDriveLetter)
{
    static const char* const kMethod = "CFat32Format::vLowLevelFormatTracks";
    krv::Platform& platform = krv::Platform::current();
    const std::string strLogical = std::string(1, cDriveLetter) + ":\\";
    if (m_pClaim && !bClaimHoldsDisk(*m_pClaim, "format"))
        return false;
    // The writer's own result decides first: a volume whose writes failed
    // may still show, where they did not reach, an earlier volume of the same
    // name, which the post-check below would take for this one.
    if (strFileSystem == "FAT32") {
        // Cluster sectors come from the physical size in MiB: up to 0x22400 MiB is the 16-sector
        // row, up to 0x44800 the 32, up to 0x89400 the 64, larger the 128. The row is in 512-byte
        // sectors and is capped at FAT32_MAX_CLUSTER_BYTES, then divided by the drive's own sector
        // size.
        const uint32_t dwSpc = dwFat32ClusterSectorsForDisk(m_UsbDev.vGetDiskPhysicalSize(ucPhysicalAddress),
                                                            dwDiskBytesPerSector(ucPhysicalAddress));
        // A GPT disk sets the extended-partition-info flag. The label goes to bFormatVolume, which
        // is why the label step below is skipped for FAT32.
        if (!bSetFormatParam(cDriveLetter, static_cast<int32_t>(dwSpc), ucPartitionStyle == PARTITION_STYLE_GPT) ||
            !bFormatVolume(strLabel)) {
            vDEBUG_ERR_printf("%s:%d: vLowLevelFormatTracks: bFormatVolume Fail , ucPhysicalAddress:[%d] , "
                              "m_cDriveLetter:[%c] , dwErrorCode %d",
                              kMethod, __LINE__, ucPhysicalAddress, cDriveLetter, nLastError());
            return false;
        }
    } else {
        // Quick format with the chosen file system, /y answering its question; the current stop
        // source can end the wait early.
        const krv::ConsoleResult run = platform.consolePrograms().run(
            krv::ConsoleCommand("format.com", {std::string(1, cDriveLetter) + ":/Q", "/FS:" + strFileSystem, "/y"},
                                {}, FORMAT_WAIT_MS),
            krv::StopSource::current());
        if (!bConsoleRunPassed(run)) {
            // Kept as the step's failure in words, format.com's closing paragraph on one line.
            m_strFailure = "format.com: " + strConsoleFailure(run);
            vDEBUG_ERR_printf("%s:%d: vLowLevelFormatTracks: format.com Fail , ucPhysicalAddress:[%d] , "
                              "m_cDriveLetter:[%c] , bStarted %d , bFinished %d , dwExitCode %u , %s",
                              kMethod, __LINE__, ucPhysicalAddress, cDriveLetter, run.started ? 1 : 0,
                              run.finished ? 1 : 0, run.exitCode, m_strFailure.c_str());
            return false;
        }
    }

    // The volume takes a folder: it is mounted and carries a file system.
    const std::string strMount = platform.volumes().mountPath(cDriveLetter);
    const std::string strTestDirectory = std::string(1, cDriveLetter) + ":\\tmp";
    std::error_code ec;
    // create_directory also returns false with no error when tmp already exists, so a leftover tmp
    // folder fails the post-check.
    if (strMount.empty() || !std::filesystem::create_directory(strMount + "/tmp", ec)) {
        // Only a file-system error sets access denied; an empty mount path leaves the last error
        // as it was.
        if (ec)
            krv::setLastError(krv::winerr::kAccessDenied);
        platform.clock().sleepMs(POST_CHECK_RETRY_MS, krv::StopSource::current());
        vDEBUG_ERR_printf("%s:%d: vLowLevelFormatTracks: Post-Check (CreateDirectory) Fail , ucPhysicalAddress:[%d] , "
                          "m_cDriveLetter:[%c] ,  strTestDirectory : %s , dwErrorCode %d",
                          kMethod, __LINE__, ucPhysicalAddress, cDriveLetter, strTestDirectory.c_str(), nLastError());
        return false;
    }
    // The removal's outcome is not checked; ec is only reused.
    std::filesystem::remove(strMount + "/tmp", ec);

    if (strFileSystem != "FAT32") {
        // Checked again here because format.com may have run for a long time, during which the
        // drive may have left.
        if (m_pClaim && !bClaimHoldsDisk(*m_pClaim, "label"))
            return false;
        bool bResult = platform.volumes().setVolumeLabel(cDriveLetter, strLabel);
        if (!bResult) {
            vDEBUG_ERR_printf("%s:%d: vLowLevelFormatTracks: SetVolumeLabel Fail , strLogicalAddress: %s , "
                              "strDriveLabelName %s , bResult %d",
                              kMethod, __LINE__, strLogical.c_str(), strLabel.c_str(), 0);
            // When the platform call fails, label.exe gets one try; its pass decides bResult.
            const krv::ConsoleResult run = platform.consolePrograms().run(
                krv::ConsoleCommand("label.exe", {std::string(1, cDriveLetter) + ":", strLabel}, {}, LABEL_WAIT_MS),
                krv::StopSource::current());
            bResult = bConsoleRunPassed(run);
        }
        vDEBUG_MSG_printf("%s:%d: vLowLevelFormatTracks: SetVolumeLabel , strLogicalAddress: %s , strDriveLabelName "
                          "%s , bResult %d",
                          kMethod, __LINE__, strLogical.c_str(), strLabel.c_str(), bResult ? 1 : 0);
        // A label that was never written may still read back as asked from
        // an earlier volume's bytes.
        if (!bResult)
            return false;
    }

    // Read back through the letter, so what is compared is what the mounted volume reports now.
    krv::VolumeInformation info;
    if (!platform.volumes().volumeInformation(cDriveLetter, info)) {
        vDEBUG_ERR_printf("%s:%d: vLowLevelFormatTracks: GetVolumeInformation Fail , strLogicalAddress:[%s] , "
                          "dwErrorCode %d",
                          kMethod, __LINE__, strLogical.c_str(), nLastError());
        return false;
    }
    vDEBUG_MSG_printf("%s:%d: vLowLevelFormatTracks: GetVolumeInformation , strCheckFSType: %s strFileSystemParam %s , "
                      "strCheckDriveLabel %s , strDriveLabelName %s",
                      kMethod, __LINE__, info.fileSystem.c_str(), strFileSystem.c_str(), info.label.c_str(),
                      strLabel.c_str());
    // Both sides are uppercased, so exFAT read back matches the asked EXFAT, and a label differing
    // only in case passes.
    if (strUpper(info.fileSystem) == strUpper(strFileSystem) && strUpper(info.label) == strUpper(strLabel))
        return true;
    vDEBUG_ERR_printf("%s:%d: vLowLevelFormatTracks: Post-Check Fail , ucPhysicalAddress:[%d] , m_cDriveLetter:[%c] ,  "
                      "Cmp FSParam[%s] and CheckFSType[%s] , Cmp DriveLabelName[%s] and CheckDriveLabelName[%s] , "
                      "dwErrorCode %d",
                      kMethod, __LINE__, ucPhysicalAddress, cDriveLetter, strFileSystem.c_str(),
                      info.fileSystem.c_str(), strLabel.c_str(), info.label.c_str(), nLastError());
    return false;
}

// m_bOpen is 0 for the whole step and set back to 1 on every way out: the pre-check return, the
// normal end, and after an exception, since the catch falls through.
bool CFat32Format::vLowLevelFormatTracks(uint8_t ucPhysicalAddress, uint8_t ucFormatDriveType,
                                         const std::string& strLabel, uint8_t ucPartitionStyle, char cDriveLetter)
{
    static const char* const kMethod = "CFat32Format::vLowLevelFormatTracks";
    m_UsbDev.m_bOpen = 0;
    bool bResult = false;
    try {
        const int32_t iFSCapacity = vCheckFileSystemCapacity(ucPhysicalAddress);
        // The raw volume path, such as \\.\E: for letter E.
        const std::string strTestLogicalDrive = std::string("\\\\.\\") + cDriveLetter + ":";
        // Only a volume of this port's drive is ever formatted: never the
        // system's, never one another drive's letter points at.
        // The raw volume's path must not pass the file-access test; asked
        // quietly, as the answer expected is no (the file check's error
        // line for a missing path would stand in every passing run's trace).
        if (cDriveLetter == FORMAT_NO_DRIVE_LETTER || iFSCapacity == FS_CAPACITY_UNKNOWN ||
            krv::pathAccessible(krv::toNativeSeparators(strTestLogicalDrive), true, false) ||
            !bDriveOfLetterIs(cDriveLetter, ucPhysicalAddress)) {
            vDEBUG_ERR_printf("%s:%d: vLowLevelFormatTracks: Pre-Check Fail , ucPhysicalAddress:[%d] , "
                              "m_cDriveLetter:[%c] ,  strTestLogicalDrive: %s , iFSCapacity : %d ",
                              kMethod, __LINE__, ucPhysicalAddress, cDriveLetter, strTestLogicalDrive.c_str(),
                              iFSCapacity);
            // Set back before this early return, which skips the common reset at the end.
            m_UsbDev.m_bOpen = 1;
            return false;
        }
        // A stopped worker tries no more: its drive is left to the next run.
        for (int nAttempt = 0; nAttempt < FORMAT_ATTEMPTS && !bResult && !bStopRequested(); ++nAttempt) {
            // Chosen again on each attempt: NTFS_ONLY overrides the setting, and an unknown type
            // goes on as FAT32 after a trace line.
            std::string strFileSystem = "FAT32";
            if (iFSCapacity == FS_CAPACITY_NTFS_ONLY || ucFormatDriveType == FORMAT_TYPE_NTFS)
                strFileSystem = "NTFS";
            else if (ucFormatDriveType == FORMAT_TYPE_EXFAT)
                strFileSystem = "EXFAT";
            else if (ucFormatDriveType != FORMAT_TYPE_FAT32)
                vDEBUG_ERR_printf("%s:%d: vLowLevelFormatTracks: Pre-Set Format Param Impossible , "
                                  "ucPhysicalAddress:[%d] , m_cDriveLetter:[%c] ,  ucFormat_drive_type %d",
                                  kMethod, __LINE__, ucPhysicalAddress, cDriveLetter, ucFormatDriveType);
            bResult = bFormatAttempt(ucPhysicalAddress, strFileSystem, strLabel, ucPartitionStyle, cDriveLetter);
            if (!bResult) {
                // After a failed attempt the disk is asked to update its properties so the next
                // attempt sees the current layout; a failure here is only traced.
                std::unique_ptr<krv::BlockDevice> disk =
                    krv::Platform::current().blockDevices().openDisk(ucPhysicalAddress, krv::BlockAccess::ReadWrite);
                if (!disk || !disk->updateProperties())
                    vDEBUG_ERR_printf("%s:%d: [%c] IOCTL_DISK_UPDATE_PROPERTIES Fail , dwErrorCode %d", kMethod,
                                      __LINE__, cDriveLetter, nLastError());
            }
        }
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: CFat32Format::vLowLevelFormatTracks: dwErrorCode %d", kMethod, __LINE__,
                          nLastError());
        // A throw anywhere in the step counts as a failed format.
        bResult = false;
    }
    m_UsbDev.m_bOpen = 1;
    return bResult;
}
