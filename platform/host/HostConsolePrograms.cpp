/*
 * Runs a console command by handing it to a host implementation picked by its program key.
 * diskpart goes to HostDiskPart, format and label go to HostFormat, each sharing the volume table,
 * write guard and mounts given at construction, and pnputil is answered here from sysfs. A stop
 * already requested before dispatch ends the command before any program runs. Any other key sets
 * "file not found" and returns an empty result.
 */
#include "platform/host/HostConsolePrograms.h"

#include <cctype>
#include <cstdio>

#include "platform/ConsoleCommandLines.h"
#include "platform/LastError.h"
#include "platform/StopSource.h"
#include "platform/host/HostDiskPart.h"
#include "platform/host/HostFormat.h"
#include "platform/host/Sysfs.h"

namespace krv {

namespace {

constexpr uint32_t kPnpUtilBadCommand = 87;

}  // namespace

ConsoleResult HostConsolePrograms::run(const ConsoleCommand& command, const StopSource* stop)
{
    const std::string key = consoleProgramKey(command.program);
    // A command timeout of 0 means the default. Only format and label receive this timeout and the
    // stop source; diskpart and pnputil run without either.
    const uint64_t timeout = command.timeoutMs ? command.timeoutMs : kConsoleDefaultTimeoutMs;
    if (stop && stop->stopRequested()) {
        // Asked to stop before it began: it is started and ended at once.
        ConsoleResult result;
        // Only `started` is set, so the caller sees a program that began but produced no output
        // and no exit code.
        result.started = true;
        return result;
    }
    if (key == "diskpart")
        return runHostDiskPart(*table_, *guard_, *mounts_, command.args);
    if (key == "format")
        return runHostFormat(*table_, *guard_, *mounts_, command.args, command.input, timeout, stop);
    if (key == "label")
        return runHostLabel(*table_, *guard_, *mounts_, command.args, timeout, stop);
    if (key == "pnputil")
        return pnputil(command.args);
    // Unknown keys, powercfg among them, return a default result with the last error set.
    setLastError(winerr::kFileNotFound);
    return {};
}

ConsoleResult HostConsolePrograms::pnputil(const std::vector<std::string>& args)
{
    ConsoleResult result;
    result.started = true;
    result.finished = true;
    result.output = "Microsoft PnP Utility\r\n\r\n";
    // The banner is written even for a rejected command line, followed by the error text and exit
    // code 87.
    if (!pnpUtilEnumerates(args)) {
        result.exitCode = kPnpUtilBadCommand;
        result.output += "Invalid command line.\r\n";
        return result;
    }
    const std::string folder = sys_ + "/bus/pci/devices";
    // Each entry of the sysfs PCI devices folder becomes one instance block; an empty or
    // unreadable folder leaves only the banner.
    for (const std::string& address : host::sysfs::list(folder)) {
        auto id = [&](const char* attribute) {
            // Each attribute is read in base 16; a missing or unparsable file counts as 0, which
            // prints as "0000" (or "00" for the revision).
            return static_cast<unsigned>(host::sysfs::readNumber(folder + "/" + address + "/" + attribute, 16).value_or(0));
        };
        char instance[160];
        // The subsystem device id is printed before the subsystem vendor id; a line longer than
        // 160 bytes is cut short by snprintf.
        std::snprintf(instance, sizeof instance, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X\\%s", id("vendor"),
                      id("device"), id("subsystem_device"), id("subsystem_vendor"), id("revision"), address.c_str());
        result.output += pnpUtilField("Instance ID", instance);
        result.output += pnpUtilField("Status", "Started");
        result.output += "\r\n";
    }
    return result;
}

}  // namespace krv
