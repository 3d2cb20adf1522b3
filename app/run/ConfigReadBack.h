#pragma once
// The read-back of the configuration images an update has just written, the
// same over USB and over the PCIe mailbox: each written image's USB-3 and
// USB4 table is read back and compared with what was written, past the
// 4-byte header the bridge keeps for itself.
#include <cstdint>
#include <functional>

#include "app/run/PortWork.h"
#include "device/DevList.h"

struct SConfigReadBack {
    // Passes, each after a pause of dwPauseMs that a stop request ends (and
    // with it the read-back, failed); the first pass that finds every table
    // as written ends it.
    int nTries = 1;
    uint32_t dwPauseMs = 0;
    // Reads one table of one image into the zeroed buffer; false when the
    // read failed, which fails the pass without a comparison.
    std::function<bool(uint8_t ucImage, uint8_t ucConfigType, uint8_t (&ucReadBack)[DEV_CONFIG_SIZE])> bRead;
    // The debug line of a table that failed, by image and by table (USB-3,
    // USB4).
    const char* pszFail[2][2] = {};
};

// 1 when a pass read back every table of the images ucImages marks as
// written in `dev`, else 0.
uint8_t ucReadBackConfigs(const CPortWork& work, const DevInfo& dev, const uint8_t (&ucImages)[2],
                          const SConfigReadBack& readBack);
