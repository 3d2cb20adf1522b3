#include "platform/host/HostPlatform.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/RealClock.h"
#include "platform/Volumes.h"
#include "platform/DeviceNames.h"
#include "platform/host/HostDeviceEvents.h"
#include "platform/host/HostDeviceSetup.h"
#include "platform/host/HostInquiryChip.h"
#include "platform/host/HostKernelIo.h"
#include "platform/host/HostMachineCatalog.h"
#include "platform/host/HostNames.h"
#include "platform/host/HostScsi.h"
#include "platform/host/HostSystemInfo.h"
#include "platform/host/HostUsbTree.h"
#include "platform/linux/LinuxDebugOutput.h"
#include "platform/linux/LinuxProcesses.h"
#include "platform/linux/SyslogJournal.h"

namespace krv::host {

std::vector<std::string> nodesWithoutAccess(const HostInventory& inventory,
                                            const std::function<bool(const std::string&)>& readWrite,
                                            const std::function<std::string(const DiskEntry&)>& chipOf,
                                            const BridgeChips& bridgeChips)
{
    constexpr uint16_t kChipMakerVendor = 0x2C4B;
    std::vector<std::string> missing;
    for (const DiskEntry& d : inventory.disks) {
        if (!d.onUsb() || d.system || d.isVirtual)
            continue;
        const std::string& node = d.sgNode.empty() ? d.devNode : d.sgNode;
        if (readWrite(node))
            continue;
        const std::string chip = chipOf(d);
        const bool maker =
            inventory.usbDevices[static_cast<size_t>(d.usbDevice)].descriptor.idVendor == kChipMakerVendor;
        if (bridgeChips.contains(chip) || (chip.empty() && maker))
            missing.push_back(node);
    }
    return missing;
}

PlatformServices hostServices(std::shared_ptr<HostMachine> machine, std::unique_ptr<DebugOutput> debugOutput)
{
    PlatformServices s;
    s.clock = std::make_unique<RealClock>();
    s.debugOutput = std::move(debugOutput);
    s.processes = std::make_unique<LinuxProcesses>();
    DebugOutput* output = s.debugOutput.get();
    HostDiskServices disks =
        makeHostDiskServices(machine, [output](const std::string& text) { output->write(text); });
    s.scsi = std::make_unique<HostScsi>(machine, kernelSgIo(), disks.removal);
    s.usbTree = std::make_unique<HostUsbTree>(machine);
    s.deviceSetup = std::make_unique<HostDeviceSetup>(machine);
    s.blockDevices = std::move(disks.blockDevices);
    s.volumes = std::move(disks.volumes);
    s.consolePrograms = std::move(disks.consolePrograms);
    // The machine's PCIe functions through its sysfs, as far as this
    // process may reach them.
    s.kernelIo = std::make_unique<HostKernelIo>(machine->roots().sys, processReadsWholeConfigSpace());
    // One instance per machine: two programs would send vendor commands to
    // the same bridges and take each other's volumes for their own.
    s.systemInfo = std::make_unique<HostSystemInfo>(machine->roots().run);
    // A notice names its device by the interface path the device-node tree
    // gives, so the system's look-ups after a notice find the same node.
    HostInterfaceNamer namer = [machine](const Guid& interfaceClass, const std::string& sysPath) -> std::string {
        HostInventory inventory = machine->inventory();
        for (const UsbDeviceEntry& d : inventory.usbDevices)
            if (d.sysPath == sysPath)
                return interfacePath(usbDeviceInstance(inventory, d), interfaceClass);
        for (const DiskEntry& d : inventory.disks)
            if (d.sysPath == sysPath)
                return interfacePath(diskInstance(inventory, d), interfaceClass);
        return {};
    };
    Clock* clock = s.clock.get();
    // The kernel's notices are of this machine's own devices: a test's tree
    // (other roots) changes without them, so it is read at every look-up.
    HostChangeHooks hooks;
    if (machine->roots().sys == HostRoots{}.sys) {
        hooks.listening = [machine](bool heard, int socket) { machine->followChanges(heard, socket); };
        hooks.changed = [machine] { machine->changed(); };
    }
    s.deviceEvents = std::make_unique<HostDeviceEvents>(machine->roots().sys, std::move(namer),
                                                        [clock] { return clock->monotonicMs(); }, std::move(hooks));
    return s;
}

std::unique_ptr<Platform> createHostPlatform(const std::string& programName, const std::vector<std::string>& bridgeChips,
                                             std::string& error)
{
    auto machine = std::make_shared<HostMachine>(HostRoots::fromEnvironment(), BridgeChips(bridgeChips));
    HostInventory inventory = machine->inventory();
    if (::geteuid() != 0) {
        std::vector<std::string> missing = nodesWithoutAccess(
            inventory,
            [](const std::string& node) { return ::faccessat(AT_FDCWD, node.c_str(), R_OK | W_OK, AT_EACCESS) == 0; },
            [&](const DiskEntry& disk) { return machine->chipOf(inventory, disk); }, machine->bridgeChips());
        if (!missing.empty()) {
            error = "no read-write access to the bridge drives' SCSI nodes:";
            for (const std::string& node : missing)
                error += " " + node;
            error += ". Run as root, or give your group read-write on them (README, \"Real bridge drives\").";
            return nullptr;
        }
    }
    auto output = std::make_unique<LinuxDebugOutput>(programName, std::make_unique<SyslogJournal>());
    // The refusal itself is the disk-use test's (HostDiskUse), asked before
    // each change; the log says why from the start.
    for (const std::string& mount : inventory.untracedSystemMounts)
        output->write("host: the machine runs from " + mount +
                      ", which leads to no block device: no disk is changed while the system disks cannot be "
                      "told apart\n");
    return std::make_unique<Platform>("host", hostServices(std::move(machine), std::move(output)));
}

}  // namespace krv::host
