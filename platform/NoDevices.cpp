/*
 * Provides the device services of a machine with nothing attached. Every open or claim returns
 * null with the last error set to 2, the device list holds only the root node, and diskInUse
 * answers with a sentence.
 */
#include "platform/NoDevices.h"

#include "platform/DeviceClasses.h"
#include "platform/LastError.h"

namespace krv {

namespace {
// Sets the error before returning null, so a caller that gets null finds 2 in lastError().
template <typename T>
std::unique_ptr<T> notFound()
{
    setLastError(winerr::kFileNotFound);
    return nullptr;
}
}  // namespace

std::unique_ptr<UsbHostController> NoUsbTree::openHostController(const std::string&)
{
    return notFound<UsbHostController>();
}

std::unique_ptr<UsbHub> NoUsbTree::openHub(const std::string&) { return notFound<UsbHub>(); }

// The "HTREE\ROOT\0" instance under the System class, enumerated by HTREE.
DeviceNode rootDeviceNode()
{
    DeviceNode root;
    root.instanceId = "HTREE\\ROOT\\0";
    root.classGuid = setupclass::kSystem;
    root.className = "System";
    root.description = "Computer";
    root.enumeratorName = "HTREE";
    return root;
}

std::vector<DeviceNode> NoDeviceSetup::devices() { return {rootDeviceNode()}; }

std::unique_ptr<StorageHandle> NoDeviceSetup::openInterface(const std::string&) { return notFound<StorageHandle>(); }

std::unique_ptr<BlockDevice> NoBlockDevices::openDisk(int, BlockAccess, BlockShare) { return notFound<BlockDevice>(); }

std::unique_ptr<BlockDevice> NoBlockDevices::openVolume(char, BlockAccess, BlockShare)
{
    return notFound<BlockDevice>();
}

std::unique_ptr<BlockDevice> NoBlockDevices::open(const std::string&, BlockAccess, BlockShare)
{
    return notFound<BlockDevice>();
}

// Sets no last error and returns text: 3 gives "PhysicalDrive3 does not exist".
std::string NoBlockDevices::diskInUse(int number) { return "PhysicalDrive" + std::to_string(number) + " does not exist"; }

std::unique_ptr<DiskClaim> NoBlockDevices::claimDisk(int, DiskClaimHold) { return notFound<DiskClaim>(); }

}  // namespace krv
