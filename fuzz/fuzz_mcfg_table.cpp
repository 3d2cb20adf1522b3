// Fuzz target: the firmware's MCFG table as the host reads it. Whatever the
// bytes, no window reaches past the table or wraps the address space, and
// every address a window decodes names a register of one of its buses.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzPlatform.h"
#include "platform/host/HostPciConfig.h"

using fuzz::vCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t nSize)
{
    const std::vector<uint8_t> table(pucData, pucData + nSize);
    const std::vector<krv::host::EcamAllocation> windows = krv::host::parseMcfg(table);
    vCheck(nSize >= 44 ? windows.size() <= (nSize - 44) / 16 : windows.empty());
    for (const krv::host::EcamAllocation& w : windows) {
        vCheck(w.startBus <= w.endBus);
        const uint64_t last = w.base + (uint64_t{w.endBus} << 20) + 0xFFFFF;
        vCheck(last > w.base);
        for (uint64_t address : {w.base + (uint64_t{w.startBus} << 20), last}) {
            vCheck(krv::host::locateEcam(windows, address).has_value());
            // Alone, the window decodes it as one of its own buses.
            auto at = krv::host::locateEcam({w}, address);
            vCheck(at && at->bus >= w.startBus && at->bus <= w.endBus && at->segment == w.segment &&
                   at->offset == ((address - w.base) & 0xFFF));
        }
    }
    return 0;
}
