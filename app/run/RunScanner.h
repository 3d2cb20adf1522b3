#pragma once
// The scan as a production run uses it: the re-link rescans of the ports
// whose bridges were reset, and the rescan after a PCIe target's update.
// The window implements it with its own scan; the caller of the two walks
// holds the scan lock, as the scan thread does.
#include "app/run/ScanSettings.h"

class IRunScanner {
public:
    virtual ~IRunScanner() = default;

    // What a scan would read of the settings now (GUI thread).
    virtual CScanSettings stScanSettings() const = 0;
    // The USB walk that refills the device table, and the PCIe walk after it.
    virtual int vScanUSBPort(const CScanSettings& settings) = 0;
    virtual void vScanPcie(const CScanSettings& settings) = 0;
    // The device tree enumerated again (a PCIe target's reset changes it).
    virtual bool ScanForHardwareChanges() = 0;
};
