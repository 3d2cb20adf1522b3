/*
 * Picks the backend from the KRV_BENCH environment variable: a set, non-empty value opens that
 * bench folder, and an unset or empty one builds the host backend, which alone receives the bridge
 * chip list.
 */
#include <cstdlib>

#include "platform/Platform.h"
#include "platform/bench/BenchPlatform.h"
#include "platform/host/HostPlatform.h"

namespace krv {

std::unique_ptr<Platform> createPlatform(const std::string& programName, const std::vector<std::string>& bridgeChips,
                                         std::string& error)
{
    const char* benchDir = std::getenv("KRV_BENCH");
    if (benchDir && *benchDir)
        return createBenchPlatform(benchDir, programName, error);
    return host::createHostPlatform(programName, bridgeChips, error);
}

}  // namespace krv
