#include "app/UpstreamSpeed.h"

#include "device/DebugLog.h"

namespace {

// Upstream speed index by USB4 mode code (rows) and link speed code 1..7.
constexpr int32_t U = UPSTREAM_SPEED_UNKNOWN;
constexpr int32_t kUpstreamSpeed[4][7] = {
    {0, 1, 2, 3, 4, U, U},     // mode 0, legacy USB
    {U, U, U, 13, 14, 15, 16}, // mode 1, TBT3
    {U, U, U, 9, 10, 11, 12},  // mode 2, PCIe tunnel
    {U, U, U, 5, 6, 7, 8},     // mode 3, USB 3 tunnel
};

}  // namespace

int32_t iGetUpstreamSpeed(uint8_t ucU4Mode, uint8_t ucLinkSpeed)
{
    vDEBUG_MSG_printf("%s:%d: u4 mode:%d, spd:%d", "CVIVadeDlg::iGetUpstreamSpeed", __LINE__, ucU4Mode, ucLinkSpeed);
    if (ucU4Mode > 3 || ucLinkSpeed < 1 || ucLinkSpeed > 7)
        return UPSTREAM_SPEED_UNKNOWN;
    return kUpstreamSpeed[ucU4Mode][ucLinkSpeed - 1];
}
