#pragma once
// The USB walk into the device table, as every scan makes it: the bridges of
// the target chip the device layer finds, then each drive's disk details.
// The caller holds the scan lock.
#include "app/run/ScanSettings.h"
#include "device/DevList.h"

// The walk with the settings a scan read; the number of drives it put into
// the table (at most its slots).
int nWalkUsbIntoDevList(DevList& devList, const CScanSettings& settings);
