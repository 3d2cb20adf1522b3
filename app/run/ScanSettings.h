#pragma once
// What a scan reads of the settings and the window, copied on the GUI thread
// when the scan is requested: the scan thread and a run's re-link rescans
// work from the copy, never from the window.
#include <cstdint>
#include <string>

// SN_EditType "3.From Barcode": the serial number is typed or scanned for
// the drives that arrive.
constexpr uint8_t SN_EDIT_TYPE_FROM_BARCODE = 3;

struct CScanSettings {
    int32_t iPcieScan = 0;
    uint8_t ucAutoMp = 0;
    uint8_t ucAutoMpDevNum = 0;
    int32_t iCmdLineNoDevRetryMax = 0;
    int32_t iCmdLineNoDevDelayms = 0;
    uint8_t ucCDROMMode = 0;
    uint8_t ucSNEditType = 0;
    std::string strTargetChipCode;
    std::string strPcieVendorID;
    std::string strPcieDeviceID;
    std::string strVendorID;  // the USB identity the run writes into its bridges
    std::string strProductID;
    uint8_t ucExtUpdateFW = 0;  // the external PD/MCU update switch
    uint8_t ucPDFwEnable = 0;
    uint8_t ucMCUFwEnable = 0;
};
