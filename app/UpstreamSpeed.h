#pragma once
// The upstream speed index "/SPD" reports for a drive's USB4 mode and link
// speed.
#include <cstdint>

// The index when the mode and speed name none.
constexpr int32_t UPSTREAM_SPEED_UNKNOWN = 255;

int32_t iGetUpstreamSpeed(uint8_t ucU4Mode, uint8_t ucLinkSpeed);
