/*
 * Turns a hold or release command line into a bench command carrying the port, the verb and, for
 * hold, the disk use and an optional place, then hands it to carryOut to apply or queue. Options
 * and positionals are read in one pass, in any order, and counted and checked only afterwards.
 * Every command-line error returns through usageError before the bench folder is asked whether the
 * port exists.
 */
#include <ostream>

#include "platform/bench/Bench.h"
#include "tools/krvbench/Arguments.h"
#include "tools/krvbench/Commands.h"
#include "tools/krvbench/OwnerHandOff.h"

namespace krv::tool {

// Another program on the bench's host takes up a port's disk (a desktop
// automount, swap, LUKS or LVM, a partitioning tool's lock), or lets go of it.
int runHold(const Args& args, bool hold, std::ostream& out, std::ostream& err)
{
    const std::string verb = hold ? "hold" : "release";
    Arguments words(args);
    std::vector<std::string> positional;
    bench::BenchCommand command;
    command.verb = verb;
    bool wait = true;
    while (!words.done()) {
        if (!words.isOption()) {
            positional.push_back(words.take());
            continue;
        }
        std::string name = words.take();
        if (name == "--no-wait") {
            wait = false;
            continue;
        }
        // Only hold takes --at, so release --at is reported as an unknown option.
        if (name != "--at" || !hold)
            return usageError(err, verb + ": unknown option '" + name + "'");
        std::optional<std::string> value = words.value();
        if (!value || value->empty())
            return usageError(err, "hold: --at needs a value");
        // A repeated --at replaces the earlier value.
        command.fields["at"] = *value;
    }
    if (positional.size() != (hold ? 3u : 2u))
        return usageError(err, hold ? "hold: expected DIR PORT USE (USE: mounted, swap, held, locked, open, scsi-open)"
                                    : "release: expected DIR PORT");
    const std::string& folder = positional[0];
    if (!parsePortNumber(positional[1], command.port))
        return usageError(err, verb + ": bad port '" + positional[1] + "' (a number from 1)");
    std::string done = "port " + positional[1] + ": ";
    if (hold) {
        bench::DiskUse use = bench::DiskUse::None;
        // None is refused even when its name parses, since a hold must name some use.
        if (!bench::parseDiskUse(positional[2], use) || use == bench::DiskUse::None)
            return usageError(err, "hold: bad use '" + positional[2] + "' (mounted, swap, held, locked, open, scsi-open)");
        if (command.fields.count("at") && use != bench::DiskUse::Mounted && use != bench::DiskUse::Held)
            return usageError(err, "hold: --at names a mount point (mounted) or a device-mapper device (held)");
        command.fields["use"] = positional[2];
        done += "disk " + positional[2] + " by another program";
    } else {
        done += "disk let go of by the other program";
    }
    // This is checked only after the whole line is valid, so a bad line exits as a usage error
    // even when the port is also missing.
    if (!benchHasPort(folder, command.port, verb, err))
        return exitcode::kFailed;
    return carryOut(folder, command, wait, done, out, err);
}

}  // namespace krv::tool
