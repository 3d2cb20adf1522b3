#pragma once
// The bridge chips the programs hand the host backend, for tests that make
// the backend's pieces themselves.
#include "device/BridgeChips.h"
#include "platform/host/HostInquiryChip.h"

namespace krv::test {

inline host::BridgeChips hostBridgeChips() { return host::BridgeChips(vecBridgeChipTexts()); }

}  // namespace krv::test
