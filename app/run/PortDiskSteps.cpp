// The disk steps of a port worker, after the configuration check: partition
// and format (with the partition barrier between the two), the write/read
// test with the speed test, and the preload copy.
//
// A step does device work only while every earlier step of the port passed;
// otherwise it still writes its result and its FAIL cell. Every drive letter
// a step works on is looked up from the port's own drive, so a step never
// reaches a volume of another drive, of the system's disk, or C:. From the
// first step that writes to the end of the disk steps the port holds a claim
// on its drive, and each step checks the claim and the drive under its own
// lock right before it writes. The claim is exclusive: the system refuses
// every other program's exclusive open of the disk or its partitions, from
// any namespace and through any node, while the port's own partition,
// format, label and mounts step it aside only for as long as they need the
// disk themselves.
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "app/GUIText.h"
#include "app/run/PortWork.h"
#include "app/run/ProductionRun.h"
#include "app/settings/Ini.h"
#include "device/DebugLog.h"
#include "device/KrvnUSBDev.h"
#include "device/SectorBuffer.h"
#include "device/USBUtility.h"
#include "device/UsbPortText.h"
#include "format/Fat32Format.h"
#include "platform/LastError.h"
#include "platform/Paths.h"
#include "platform/Platform.h"
#include "platform/StopAwareLock.h"
#include "platform/WaitableMutex.h"

namespace {

const char* const kWho = "CVIVadeDlg::ChildThreadFun";

constexpr uint32_t PARTITION_BARRIER_POLL_MS = 100;
// Free space the write/read test wants, in test-file sizes.
constexpr uint64_t WR_TEST_FREE_SPACE_FACTOR = 10;
constexpr int SPEED_TEST_TRIES = 3;
constexpr uint32_t SPEED_TEST_SIZE_MIB = 1;
// The preload source is handed on in a 127-byte text.
constexpr size_t PRELOAD_PATH_MAX = 126;
constexpr uint64_t PRELOAD_SETTLE_MS = 500;

int nLastError() { return static_cast<int>(krv::lastError()); }

// A port that has no letter takes the first free one and assigns it with its
// partition. Both happen under this lock, so two ports never take the same
// free letter (the second partition would fail on it). diskpart runs one at
// a time anyway (m_PartitionCriticalSection, taken inside the partition).
krv::WaitableMutex g_PartitionLetterMutex;

// The letter search opens every volume in turn, while the format needs its
// volume to itself: a search of another port that holds the volume open at
// the moment the format opens it fails that format (the handle is shared,
// the format's is exclusive). So every search, and every format from its own
// search to its end, holds this lock. It is taken last, after any step's
// lock, and nothing else is taken under it.
krv::WaitableMutex g_PortVolumeMutex;

// The port's drive number as the table holds it now, looked up by the
// drive's key (its hub and hub port) under the scan lock, into the port's
// record; the slot of that record becomes the port's. False when the port's
// device holds no slot (it did not come back from its reset) or no record is
// on its hub place. A bridge without a hub place (a PCIe target) keeps its
// slot.
bool bRefreshPortDrive(CPortWork& work, const DevList& devList)
{
    if (!work.m_bHoldsSlot)
        return false;
    DevInfo& own = work.m_Run.m_Device;
    if (!work.bHasHubPlace())
        return true;
    krv::StopAwareLock scanLock(pUtility.m_ScanCriticalSection, &work.m_Stop);
    if (!scanLock)
        return false;
    const int nCount = std::clamp<int>(devList.DevNums.load(), 0, MAX_DEV_SLOTS);
    for (int slot = 0; slot < nCount; ++slot) {
        const DevInfo& dev = devList.Devs[slot];
        if (!work.bOnHubPlace(dev))
            continue;
        work.m_ucSlot = static_cast<uint8_t>(slot);
        own.m_ucPhysicalAddress = dev.m_ucPhysicalAddress;
        return true;
    }
    vDEBUG_ERR_printf("%s:%d: ChildThreadFun: [%d] no drive on %s port %u any more", kWho, __LINE__,
                      work.m_Param.m_ucPort, own.m_strHubName.c_str(), own.m_ulPortIndex);
    work.vWhy("no drive on " + strUsbPortText(own.m_strHubName, own.m_ulPortIndex) + " any more");
    return false;
}

// Whether the port's drive number still reaches the port's own bridge: the
// drive of the USB device on the port's hub place, which reports the serial
// the port last found it with. A drive that left the bus for a while (its
// reset, a loose cable) may have given its number to another disk, which
// must never be partitioned, formatted or written.
bool bDriveAtNumberIsOwn(CPortWork& work, const char* pszStep)
{
    // A bridge without a hub place (a PCIe target) has no USB device to ask.
    if (!work.bHasHubPlace())
        return true;
    const DevInfo& own = work.m_Run.m_Device;
    if (CKrvnUSBDev::bDriveOnHubPort(own.m_strHubName, own.m_ulPortIndex, krv::DriveKind::PhysicalDrive,
                                     own.m_ucPhysicalAddress, own.m_strSerialNumber))
        return true;
    vDEBUG_ERR_printf("%s:%d: ChildThreadFun: [%d] %s: PhysicalDrive%d is not the drive of the bridge [%s] on %s "
                      "port %u any more",
                      kWho, __LINE__, work.m_Param.m_ucPort, pszStep, own.m_ucPhysicalAddress,
                      own.m_strSerialNumber.c_str(), own.m_strHubName.c_str(), own.m_ulPortIndex);
    work.vWhy("PhysicalDrive" + std::to_string(own.m_ucPhysicalAddress) + " is not the drive of the port's bridge any more");
    return false;
}

// As above, with the number refreshed from the drive's key first.
bool bPortDriveIsOwn(CPortWork& work, const DevList& devList, const char* pszStep)
{
    return bRefreshPortDrive(work, devList) && bDriveAtNumberIsOwn(work, pszStep);
}

// Right before a disk step writes, under the step's own lock: the drive at
// the port's number is its own bridge's, and the port holds a claim that
// still holds that disk. The claim is taken when the drive is back from its
// reset (vHoldDriveAgain) or else at the port's first disk step that
// writes, right after the drive was found to be its own; the first disk
// step fails the port with the reason when another program uses the drive. A number that
// passed to another disk while the port waited for its lock (a USB stick
// plugged where the port's bridge was) is refused here.
bool bPortHoldsOwnDrive(CProductionRun& production, CPortWork& work, const char* pszStep)
{
    const DevInfo& own = work.m_Run.m_Device;
    if (!bDriveAtNumberIsOwn(work, pszStep))
        return false;
    const bool bNewClaim = !work.m_pClaim;
    // Asked at the first disk step even under a claim held since the
    // re-link: the block-device lock keeps no mount away.
    if (bNewClaim || !work.m_bDiskUseAsked) {
        if (!production.bPortDriveFree(work, pszStep))
            return false;
        work.m_bDiskUseAsked = true;
    }
    if (bNewClaim) {
        work.m_pClaim =
            krv::Platform::current().blockDevices().claimDisk(own.m_ucPhysicalAddress, krv::DiskClaimHold::Exclusive);
        if (!work.m_pClaim) {
            vDEBUG_ERR_printf("%s:%d: ChildThreadFun: [%d] %s: PhysicalDrive%d cannot be claimed , dwErrorCode %d", kWho,
                              __LINE__, work.m_Param.m_ucPort, pszStep, own.m_ucPhysicalAddress, nLastError());
            work.vWhy("PhysicalDrive" + std::to_string(own.m_ucPhysicalAddress) + " could not be claimed, " +
                      krv::errorInWords(krv::lastError()));
            return false;
        }
    }
    const bool bSameNumber = work.m_pClaim->number() == own.m_ucPhysicalAddress;
    if (!bSameNumber || !work.m_pClaim->stillHeld()) {
        vDEBUG_ERR_printf("%s:%d: ChildThreadFun: [%d] %s: the claim on PhysicalDrive%d no longer holds the port's "
                          "drive , dwErrorCode %d",
                          kWho, __LINE__, work.m_Param.m_ucPort, pszStep, work.m_pClaim->number(), nLastError());
        // The claim stepped aside for the tool's own partition, format,
        // label or mount, and another program took the disk meanwhile.
        if (bSameNumber && krv::lastError() == krv::winerr::kSharingViolation)
            work.vWhy("another program took the drive while the port's own partition or format program had it, "
                      "nothing more is written to it");
        else
            work.vWhy("the drive left the bus since the port claimed it");
        return false;
    }
    // A claim held from an earlier step still holding its disk after the
    // drive was found to be the port's: that disk is the port's. A claim
    // just taken may have caught a disk that arrived between the look and
    // the claim: the disk it holds is looked at once more.
    return !bNewClaim || bDriveAtNumberIsOwn(work, pszStep);
}

}  // namespace

void CProductionRun::vHoldDriveAgain(CPortWork& work)
{
    const DevList& devList = m_DevList;
    if (!(devList.m_bDoFormat || devList.m_bDoWrRdTest || devList.m_bDoPreload || devList.m_bDoSpeedTest) ||
        work.m_pClaim || !work.bHasHubPlace())
        return;
    if (!bRefreshPortDrive(work, devList))
        return;
    const DevInfo& own = work.m_Run.m_Device;
    auto claim =
        krv::Platform::current().blockDevices().claimDisk(own.m_ucPhysicalAddress, krv::DiskClaimHold::Exclusive);
    // Held only once the number is seen to reach the port's own bridge with
    // the claim in place: a disk that took the number meanwhile is let go.
    if (claim && CKrvnUSBDev::bDriveOnHubPort(own.m_strHubName, own.m_ulPortIndex, krv::DriveKind::PhysicalDrive,
                                              own.m_ucPhysicalAddress, own.m_strSerialNumber))
        work.m_pClaim = std::move(claim);
}

namespace {

// The letter of the volume on the port's drive (waiting for it to show up),
// also kept in the record; DEV_DRIVE_LETTER_NONE when there is none, or when
// the drive is the one the system runs from. The caller holds
// g_PortVolumeMutex.
char cFindPortLetterLocked(DevInfo& dev)
{
    char cLetter = g_UsbDev.vGetLogicalAddressFromPhysicalAddress(dev.m_ucPhysicalAddress, 1);
    for (char c : krv::Platform::current().volumes().lettersOfDisk(dev.m_ucPhysicalAddress))
        if (c == 'C') {
            vDEBUG_ERR_printf("%s:%d: ChildThreadFun: PhysicalDrive%d holds C:, never a port's drive", kWho, __LINE__,
                              dev.m_ucPhysicalAddress);
            cLetter = DEV_DRIVE_LETTER_NONE;
        }
    dev.m_cDriveLetter = cLetter;
    return cLetter;
}

// As above, with the lock taken here, for a step that writes to the
// volume: none when the worker is stopped first, or when the drive is no
// longer the port's own, claimed one (checked under the lock).
char cFindPortLetter(CProductionRun& production, CPortWork& work, const char* pszStep)
{
    krv::StopAwareLock lock(g_PortVolumeMutex, &work.m_Stop);
    if (!lock || !bPortHoldsOwnDrive(production, work, pszStep))
        return DEV_DRIVE_LETTER_NONE;
    return cFindPortLetterLocked(work.m_Run.m_Device);
}

// The folder through which the letter's volume takes files; empty when it
// takes none.
std::string strVolumeRoot(char cLetter)
{
    if (cLetter == DEV_DRIVE_LETTER_NONE)
        return {};
    return krv::Platform::current().volumes().mountPath(cLetter);
}

// "X:\name" as a path of this system; empty when the volume takes no files
// or the name would lead out of the volume.
std::string strOnVolume(char cLetter, const std::string& strName)
{
    const std::string strRoot = strVolumeRoot(cLetter);
    if (strRoot.empty())
        return {};
    for (const auto& part : std::filesystem::path(krv::toNativeSeparators(strName)))
        if (part == "..")
            return {};
    return krv::joinPath(strRoot, strName);
}

void vDeleteFile(const std::string& strPath)
{
    std::error_code ec;
    std::filesystem::remove(strPath, ec);
}

// The port's drive is checked to be its own before the partition lock (its
// number refreshed from its key) and again under it, where the port then
// claims it: partitions run one at a time, and while the port waited its
// drive may have left and another disk taken its number. diskpart works on
// the claimed disk only.
bool bPartitionPortDrive(CProductionRun& production, CPortWork& work, const DevList& devList, CFat32Format& format)
{
    DevInfo& dev = work.m_Run.m_Device;
    if (!bPortDriveIsOwn(work, devList, "partition"))
        return false;
    krv::StopAwareLock lock(g_PartitionLetterMutex, &work.m_Stop);
    if (!lock || !bPortHoldsOwnDrive(production, work, "partition"))
        return false;
    if (g_UsbDev.vGetDiskPhysicalSize(dev.m_ucPhysicalAddress) == DISK_SIZE_FAILED) {
        work.vWhy("the drive's size could not be read, " + krv::errorInWords(krv::lastError()));
        return false;
    }
    if (dev.m_cDriveLetter == DEV_DRIVE_LETTER_NONE)
        dev.m_cDriveLetter = pUtility.cGetFreeDriveLetter();
    if (format.vCreatePartition(dev.m_cDriveLetter, *work.m_pClaim, pIni.m_pINI.partition_drive_type,
                                dev.m_dwDiskInfo[2], 0))
        return true;
    work.vWhy(format.m_strFailure);
    return false;
}

bool bFormatPortDrive(CProductionRun& production, CPortWork& work, CFat32Format& format)
{
    DevInfo& dev = work.m_Run.m_Device;
    krv::StopAwareLock lock(pUtility.m_ChildThreadFormatUtilityCriticalSection, &work.m_Stop);
    if (!lock)
        return false;
    krv::StopAwareLock volumeLock(g_PortVolumeMutex, &work.m_Stop);
    if (!volumeLock || !bPortHoldsOwnDrive(production, work, "format"))
        return false;
    const char cLetter = cFindPortLetterLocked(dev);
    if (cLetter == DEV_DRIVE_LETTER_NONE) {
        work.vWhy("the new partition has no volume");
        return false;
    }
    // Its file system and label go out only while the claim holds the disk.
    format.m_pClaim = work.m_pClaim.get();
    const IniRecord& ini = pIni.m_pINI;
    if (format.vLowLevelFormatTracks(dev.m_ucPhysicalAddress, ini.format_drive_type, ini.drive_label_name.str(),
                                     ini.partition_drive_type, cLetter))
        return true;
    work.vWhy(format.m_strFailure);
    return false;
}

// Reads the file into the whole buffer, cleared first: a read that did
// nothing, or a file shorter than the test (a truncated copy), leaves no
// bytes of an earlier pass to compare equal, and fails.
bool bReadWholeBuffer(uint8_t ucSlot, int nCount, const std::string& strPath, CSectorVector& buffer)
{
    const uint32_t dwSize = static_cast<uint32_t>(buffer.size());
    std::fill(buffer.begin(), buffer.end(), 0);
    uint32_t dwRead = 0;
    if (pUtility.vReadFile(strPath, buffer.data(), dwSize, &dwRead) && dwRead == dwSize)
        return true;
    vDEBUG_ERR_printf("%s:%d: ChildThreadFun: [%d] TestCount[%d] vReadFile[%s] Len[%u] Fail", kWho, __LINE__, ucSlot,
                      nCount, strPath.c_str(), dwSize);
    return false;
}

// One repetition: the source into one buffer, a copy of it onto the volume
// and back into the other, both compared; the volume's copy is deleted.
bool bWrRdTestOnce(uint8_t ucSlot, int nCount, const std::string& strSource, const std::string& strTarget,
                   CSectorVector& write, CSectorVector& read)
{
    const uint32_t dwSize = static_cast<uint32_t>(write.size());
    if (!bReadWholeBuffer(ucSlot, nCount, strSource, write))
        return false;
    read = write;
    vDeleteFile(strTarget);
    bool bResult = pUtility.vWriteFile(strTarget, read.data(), dwSize);
    if (!bResult)
        vDEBUG_ERR_printf("%s:%d: ChildThreadFun: [%d] TestCount[%d] vWriteFile[%s] Len[%u] Fail", kWho, __LINE__,
                          ucSlot, nCount, strTarget.c_str(), dwSize);
    else
        bResult = bReadWholeBuffer(ucSlot, nCount, strTarget, write);
    if (bResult && write != read) {
        const auto diff = std::mismatch(write.begin(), write.end(), read.begin());
        vDEBUG_ERR_printf("%s:%d: ChildThreadFun: [%d] TestCount[%d] Cmp m_ucpWriteBuffer[%p] and m_ucpReadBuffer[%p] "
                          "Size[%u] Invalid [%d]",
                          kWho, __LINE__, ucSlot, nCount, static_cast<void*>(write.data()),
                          static_cast<void*>(read.data()), dwSize, static_cast<int>(diff.first - write.begin()));
        bResult = false;
    }
    vDeleteFile(strTarget);
    return bResult;
}

bool bWrRdTestPortDrive(CProductionRun& production, CPortWork& work)
{
    DevInfo& dev = work.m_Run.m_Device;
    const uint8_t ucSlot = work.m_ucSlot;
    const IniRecord& ini = pIni.m_pINI;
    const std::string strName = ini.wr_test_binary_name.str();
    const char cLetter = cFindPortLetter(production, work, "write/read test");
    const std::string strSource = krv::joinPath(pUtility.m_szProgramFolder, strName);
    const std::string strTarget = strOnVolume(cLetter, strName);
    if (cLetter == DEV_DRIVE_LETTER_NONE || strTarget.empty() || !pUtility.vCheckFilePathExists(strSource, 0)) {
        vDEBUG_ERR_printf("%s:%d: ChildThreadFun: Pre-WrRdTest Check Fail , [%d] m_cDriveLetter = [%c] , "
                          "strWrRdTestSourceFilePath [%s]",
                          kWho, __LINE__, ucSlot, cLetter, strSource.c_str());
        work.vWhy(strTarget.empty() ? "the drive has no volume that takes files"
                                    : "the test file " + strSource + " cannot be read");
        return false;
    }
    vDEBUG_MSG_printf("%s:%d: ChildThreadFun: Test , ucTargetNumber %d , strWrRdTestSourceFilePath %s", kWho, __LINE__,
                      ucSlot, strSource.c_str());
    const uint32_t dwSize = dev.m_dwWrRdTestSize;
    const uint64_t ullFreeMiB = g_UsbDev.vGetDiskFreeSpace(cLetter);
    if (ullFreeMiB != DISK_FREE_SPACE_FAILED && ullFreeMiB < ((uint64_t{dwSize} * WR_TEST_FREE_SPACE_FACTOR) >> 20)) {
        vDEBUG_ERR_printf("%s:%d: ChildThreadFun: DiskFreeSpace too small , [%d] m_cDriveLetter = [%c]", kWho, __LINE__,
                          ucSlot, cLetter);
        work.vWhy("the volume has too little free space for the test");
        return false;
    }
    // The buffers live only for the test; page-aligned, so the read-back of
    // a file the cache no longer holds comes straight from the drive.
    CSectorVector write(dwSize);
    CSectorVector read(dwSize);
    for (int nCount = 0; nCount < ini.wr_test_count; ++nCount)
        if (!bWrRdTestOnce(ucSlot, nCount, strSource, strTarget, write, read)) {
            work.vWhy("pass " + std::to_string(nCount + 1) + " did not read back what it wrote to " + strTarget +
                      ", " + krv::errorInWords(krv::lastError()));
            return false;
        }
    return true;
}

// Up to three tries; the first that measures both limits passes.
bool bSpeedTestPortDrive(const DevInfo& dev, uint8_t ucSlot, long lReadLimit, long lWriteLimit)
{
    double dReadSpeed = 0.0;
    double dWriteSpeed = 0.0;
    bool bResult = false;
    for (int nTry = 0; nTry < SPEED_TEST_TRIES && !bResult; ++nTry) {
        const int iResult = g_UsbDev.vReadWriteSpeedTest(dev.m_cDriveLetter, DiskInfoBlock::of(dev), dReadSpeed,
                                                         dWriteSpeed, static_cast<uint8_t>(nTry), SPEED_TEST_SIZE_MIB);
        bResult = iResult == SPEED_TEST_OK && dReadSpeed >= static_cast<double>(lReadLimit) &&
                  dWriteSpeed >= static_cast<double>(lWriteLimit);
    }
    vDEBUG_MSG_printf("%s:%d: DEV[%d] SPEED TEST RESULT:: dReadSpeed %.2f; dWriteSpeed %.2f", kWho, __LINE__, ucSlot,
                      dReadSpeed, dWriteSpeed);
    return bResult;
}

// The drive lets go of its volume once the copy is done, so what the copy
// wrote is on the disk and the volume is seen afresh.
void vReleasePortVolume(uint8_t ucPhysicalAddress, char cLetter)
{
    const std::string strPhysicalAddress = "\\\\.\\PHYSICALDRIVE" + std::to_string(ucPhysicalAddress);
    std::unique_ptr<krv::BlockDevice> disk = krv::Platform::current().blockDevices().openDisk(
        ucPhysicalAddress, krv::BlockAccess::ReadWrite, krv::BlockShare::None);
    if (!disk) {
        vDEBUG_ERR_printf("%s:%d: Do Preload: CreateFile Fail, strPhysicalAddress=%s, dwErrorCode %d", kWho, __LINE__,
                          strPhysicalAddress.c_str(), nLastError());
        return;
    }
    if (!disk->lock())
        vDEBUG_ERR_printf("%s:%d: Do Preload: FSCTL_LOCK_VOLUME Failed... , dwErrorCode %d", kWho, __LINE__,
                          nLastError());
    if (!disk->dismount())
        vDEBUG_ERR_printf("%s:%d: Do Preload: FSCTL_DISMOUNT_VOLUME Failed... , dwErrorCode %d", kWho, __LINE__,
                          nLastError());
    if (!disk->unlock())
        vDEBUG_ERR_printf("%s:%d: Do Preload: FSCTL_UNLOCK_VOLUME Failed... , dwErrorCode %d", kWho, __LINE__,
                          nLastError());
    if (!disk->updateProperties())
        vDEBUG_ERR_printf("%s:%d: ChildThreadFun: Do Preload,: %c IOCTL_DISK_UPDATE_PROPERTIES Fail , dwErrorCode %d",
                          kWho, __LINE__, cLetter, nLastError());
}

std::string strWithoutTrailingSeparator(std::string strPath)
{
    if (strPath.size() > 1 && (strPath.back() == '\\' || strPath.back() == '/'))
        strPath.pop_back();
    return strPath;
}

bool bPreloadPortDrive(CProductionRun& production, CPortWork& work, const std::string& strPreloadPath)
{
    DevInfo& dev = work.m_Run.m_Device;
    const uint8_t ucSlot = work.m_ucSlot;
    const krv::StopSource& stop = work.m_Stop;
    vDEBUG_MSG_printf("%s:%d: Do Preload[%d]", kWho, __LINE__, work.ucRow());
    const char cLetter = cFindPortLetter(production, work, "preload");
    const std::string strTarget = strVolumeRoot(cLetter);
    if (strTarget.empty() || !pUtility.vCheckFilePathExists(strPreloadPath, 0)) {
        vDEBUG_ERR_printf("%s:%d: ChildThreadFun: Preload folder Check Fail , [%d] m_cDriveLetter = [%c] , "
                          "strPreloadSourceFilePath [%s]",
                          kWho, __LINE__, ucSlot, cLetter, strPreloadPath.c_str());
        work.vWhy(strTarget.empty() ? "the drive has no volume that takes files"
                                    : "the preload folder " + strPreloadPath + " cannot be read");
        return false;
    }
    const double dFolderBytes = pUtility.dGetFolderSize(strPreloadPath, 0);
    const uint64_t ullFreeMiB = g_UsbDev.vGetDiskFreeSpace(cLetter);
    if (ullFreeMiB != DISK_FREE_SPACE_FAILED && static_cast<double>(ullFreeMiB) < dFolderBytes / 1024 / 1024) {
        vDEBUG_ERR_printf("%s:%d: ChildThreadFun: Do Preload, [%d], Freespace is not enough [%lld]. m_cDriveLetter = "
                          "[%c]",
                          kWho, __LINE__, ucSlot, static_cast<long long>(ullFreeMiB), cLetter);
        work.vWhy("the volume has too little free space for the preload folder");
        return false;
    }
    const std::string strSource = strWithoutTrailingSeparator(strPreloadPath);
    if (strSource.size() > PRELOAD_PATH_MAX) {
        vDEBUG_ERR_printf("%s:%d: ChildThreadFun: Do Preload, [%d], strPreloadSourceFilePath [%s] is longer than %d "
                          "characters",
                          kWho, __LINE__, ucSlot, strSource.c_str(), static_cast<int>(PRELOAD_PATH_MAX));
        return false;
    }
    const bool bResult = pUtility.Dir_Copy(strSource, strWithoutTrailingSeparator(strTarget), ucSlot);
    if (!bResult)
        work.vWhy("the copy of " + strSource + " onto the drive failed, " + krv::errorInWords(krv::lastError()));
    krv::Platform::current().clock().sleepMs(PRELOAD_SETTLE_MS, &stop);
    vReleasePortVolume(dev.m_ucPhysicalAddress, cLetter);
    return bResult;
}

}  // namespace

void CProductionRun::vChildStepFormat(CPortWork& work)
{
    if (!m_DevList.m_bDoFormat) {
        m_View.vUpdateMainResultItemTable(work.ucRow(), RESULT_COL_PARTITION, "", CELL_MODE_PLAIN);
        work.vSetResult(m_DevList, &DevResults::m_bFormatDone, 1);
        return;
    }
    CFat32Format format(g_UsbDev);
    // The port's own record of its drive, never a slot of the table.
    DevInfo& dev = work.m_Run.m_Device;
    if (dev.m_bPCIE || dev.m_bIsCDROM) {
        work.m_ucResult = 0;
        work.vTraceFail(g_GUIText.m_strColPartition, dev.m_bPCIE ? "a PCIe target's drive is not partitioned here"
                                                                   : "a CD-ROM unit has no disk to partition");
    }
    if (work.m_ucResult == 1 && !bPartitionPortDrive(*this, work, m_DevList, format)) {
        work.m_ucResult = 0;
        work.vTraceFail(g_GUIText.m_strColPartition, "the drive was not partitioned");
    }
    work.vSetResult(m_DevList, &DevResults::m_bPartitionResult, work.m_ucResult);
    vSetStepCell(work, RESULT_COL_PARTITION, work.m_ucResult);
    work.vAddShare();

    // Every port partitions before any port formats. A port that failed
    // arrives all the same, so it never holds the others.
    work.vSetResult(m_DevList, &DevResults::m_bPartitionDone, 1);
    const bool bAllArrived = bWaitForPorts(work, PARTITION_BARRIER_POLL_MS, [](const ChildThreadParam& param) {
        return param.m_Results.m_bPartitionDone == 1;
    });
    if (!bAllArrived) {
        vDEBUG_ERR_printf("%s:%d: ChildThreadFun: [%d] stopped at the partition barrier", kWho, __LINE__, work.ucRow());
        if (work.m_ucResult != 0)
            work.vTraceFail(g_GUIText.m_strColPartition, "stopped while the ports waited for each other's partitions");
        work.m_ucResult = 0;
    }
    if (work.m_ucResult != 0) {
        work.m_ucResult = bPortDriveIsOwn(work, m_DevList, "format") && bFormatPortDrive(*this, work, format) ? 1 : 0;
        if (work.m_ucResult != 1)
            work.vTraceFail(g_GUIText.m_strColPartition, "the new volume was not formatted");
        work.vSetResult(m_DevList, &DevResults::m_bFormatResult, work.m_ucResult);
        vSetStepCell(work, RESULT_COL_PARTITION, work.m_ucResult);
        work.vAddShare();
    } else {
        work.vSetResult(m_DevList, &DevResults::m_bFormatResult, 0);
        vSetStepCell(work, RESULT_COL_PARTITION, 0);
    }
    work.vSetSlotLetter(m_DevList);
    work.vSetResult(m_DevList, &DevResults::m_bFormatDone, 1);
}

void CProductionRun::vChildStepWrRdTest(CPortWork& work)
{
    if (!m_DevList.m_bDoWrRdTest) {
        m_View.vUpdateMainResultItemTable(work.ucRow(), RESULT_COL_RW_TEST, "", CELL_MODE_PLAIN);
        return;
    }
    DevInfo& dev = work.m_Run.m_Device;
    if (dev.m_bIsCDROM)
        work.m_ucResult = 0;
    if (work.m_ucResult == 1) {
        const bool bOwn = bPortDriveIsOwn(work, m_DevList, "write/read test");
        work.m_ucResult = bOwn && bWrRdTestPortDrive(*this, work) ? 1 : 0;
    }
    // The speed test writes through the volume too.
    if (work.m_ucResult == 1 && m_DevList.m_bDoSpeedTest && !bPortHoldsOwnDrive(*this, work, "speed test"))
        work.m_ucResult = 0;
    if (work.m_ucResult == 1 && m_DevList.m_bDoSpeedTest) {
        const CPortRunInputs& inputs = work.m_Run.m_Inputs;
        work.m_ucResult =
            bSpeedTestPortDrive(dev, work.m_ucSlot, inputs.lReadSpeedLimit, inputs.lWriteSpeedLimit) ? 1 : 0;
        if (work.m_ucResult != 1)
            work.vWhy("the speed test did not reach " + std::to_string(inputs.lReadSpeedLimit) + " MB/s reading and " +
                      std::to_string(inputs.lWriteSpeedLimit) + " MB/s writing in " +
                      std::to_string(SPEED_TEST_TRIES) + " tries");
    }
    if (work.m_ucResult != 1)
        work.vTraceFail(g_GUIText.m_strColRWTest, dev.m_bIsCDROM ? "a CD-ROM unit has no disk to test" : "");
    work.vSetSlotLetter(m_DevList);
    work.vSetResult(m_DevList, &DevResults::m_bWrRdTestResult, work.m_ucResult);
    vSetStepCell(work, RESULT_COL_RW_TEST, work.m_ucResult);
    work.vAddShare();
}

void CProductionRun::vChildStepPreload(CPortWork& work)
{
    DevInfo& dev = work.m_Run.m_Device;
    if (!m_DevList.m_bDoPreload || dev.m_bIsCDROM) {
        m_View.vUpdateMainResultItemTable(work.ucRow(), RESULT_COL_PRELOAD, "", CELL_MODE_PLAIN);
        return;
    }
    if (dev.m_bPCIE) {
        work.m_ucResult = 0;
        work.vTraceFail(g_GUIText.m_strColPreload, "a PCIe target's drive is not preloaded here");
    }
    if (work.m_ucResult == 1) {
        // One preload copy at a time.
        krv::StopAwareLock lock(pUtility.m_ChildThreadPreloadCriticalSection, &work.m_Stop);
        work.m_ucResult = lock && bPortDriveIsOwn(work, m_DevList, "preload") &&
                                  bPreloadPortDrive(*this, work, work.m_Run.m_Inputs.strPreloadPath)
                              ? 1
                              : 0;
        if (work.m_ucResult != 1)
            work.vTraceFail(g_GUIText.m_strColPreload, lock ? "" : "stopped before the copy began");
    } else {
        // The port as the window numbers it: after a failed re-link its old
        // slot may hold another port's drive. The step never ran: the
        // failure is the earlier step's, whose line says why.
        vDEBUG_MSG_printf("%s:%d: ChildThreadFun: Do Preload Fail[%d] ", kWho, __LINE__, work.ucRow());
    }
    work.vSetSlotLetter(m_DevList);
    work.vSetResult(m_DevList, &DevResults::m_bPreloadResult, work.m_ucResult);
    vSetStepCell(work, RESULT_COL_PRELOAD, work.m_ucResult);
    work.vAddShare();
}
