/*
 * Checks after an update that each image marked as written holds the USB-3 and USB4 tables
 * recorded in the device's record. It reads through the caller's bRead callback, pausing before
 * each pass. The first pass that matches every table ends the check with 1.
 */
#include "app/run/ConfigReadBack.h"

#include <cstring>

#include "device/DebugLog.h"
#include "device/KrvnUSBDev.h"
#include "platform/Platform.h"

namespace {

const char* const kWho = "CVIVadeDlg::ChildThreadFun";

}  // namespace

uint8_t ucReadBackConfigs(const CPortWork& work, const DevInfo& dev, const uint8_t (&ucImages)[2],
                          const SConfigReadBack& readBack)
{
    const struct {
        uint8_t ucType;
        const uint8_t* pExpected;
    } kTables[] = {{CONFIG_TYPE_U3, dev.m_ucU3Config}, {CONFIG_TYPE_U4, dev.m_ucU4Config}};
    uint8_t ucOK = 0;
    // A later pass runs only after a failed one, so when the loop runs out of passes the result is
    // 0.
    for (int nTry = 0; nTry < readBack.nTries && !ucOK; ++nTry) {
        // The pause comes before every pass, the first included; a stop ends the check at once
        // with the current result, which is 0.
        if (!krv::Platform::current().clock().sleepMs(readBack.dwPauseMs, &work.m_Stop))
            break;
        ucOK = 1;
        for (uint8_t ucImage = 0; ucImage < 2 && ucOK; ++ucImage) {
            // When neither image is marked, the first pass finds nothing to compare and returns 1.
            if (!ucImages[ucImage])
                continue;
            for (int nTable = 0; nTable < 2 && ucOK; ++nTable) {
                uint8_t ucReadBack[DEV_CONFIG_SIZE] = {};
                if (!readBack.bRead(ucImage, kTables[nTable].ucType, ucReadBack) ||
                    std::memcmp(ucReadBack + 4, kTables[nTable].pExpected + 4, DEV_CONFIG_SIZE - 4) != 0) {
                    vDEBUG_MSG_printf("%s:%d: %s", kWho, __LINE__, readBack.pszFail[ucImage][nTable]);
                    ucOK = 0;
                }
            }
        }
    }
    return ucOK;
}
