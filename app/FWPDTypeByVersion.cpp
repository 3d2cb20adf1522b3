/*
 * Decides whether a firmware file's PD kind fits the devices found, reading the external bit from
 * one character of the file name and one character of each device's running version. The check
 * gives no answer when either cannot be read, an empty string on a fit and a refusal message
 * otherwise; the DevList wrapper then logs and refuses, passes, or logs and shows a message box.
 */
#include "app/FWPDTypeByVersion.h"

#include <algorithm>

#include "app/FWFileRules.h"
#include "app/Sprintf127.h"
#include "device/DebugLog.h"
#include "device/USBUtility.h"

namespace {

constexpr const char* kNamePrefix = "KV_USB4";
// The SS field's second character, counted from the prefix's start.
constexpr size_t kSSKindOffset = 16;
// The character of the running version that carries the device's PD kind.
constexpr size_t kVersionKindIndex = 7;
constexpr const char* kBlankSerial = "00000000000000000000";

// The bit is tested on the character's code: '2' is 0x32 and counts as external, while '0' is 0x30
// and does not.
bool bExternalBit(char c) { return (static_cast<unsigned char>(c) & FWFILE_PD_TYPE_EXTERNAL) != 0; }

}  // namespace

std::optional<std::string> strFWPDTypeByVersionMismatch(const std::string& strFWFileName,
                                                        const std::vector<FWPDTypeDevice>& devices)
{
    const size_t nPrefix = strFWFileName.find(kNamePrefix);
    // For "KV_USB4_230915_02_..." the prefix at 0 puts index 16 on the '2' of SS; a name ending
    // before that gives no answer.
    if (nPrefix == std::string::npos || nPrefix + kSSKindOffset >= strFWFileName.size())
        return std::nullopt;
    const bool bFWExternal = bExternalBit(strFWFileName[nPrefix + kSSKindOffset]);
    int nInternal = 0;
    int nExternal = 0;
    bool bBlank = false;
    for (const FWPDTypeDevice& device : devices) {
        // A device with the twenty-zero serial is not counted by kind, but it still lets the file
        // pass when no device of the other kind is found.
        if (device.strSerialNumber == kBlankSerial) {
            bBlank = true;
            continue;
        }
        if (device.strFWVersion.size() <= kVersionKindIndex)
            return std::nullopt;
        ++(bExternalBit(device.strFWVersion[kVersionKindIndex]) ? nExternal : nInternal);
    }
    // Every device judged must take the file's kind: one that fits does not
    // carry the others.
    const int nFitting = bFWExternal ? nExternal : nInternal;
    const int nOther = bFWExternal ? nInternal : nExternal;
    // With no devices at all, neither count nor the blank flag is set, so the file is refused with
    // every count zero.
    if (nOther == 0 && (nFitting > 0 || bBlank))
        return std::string();
    return vSprintf127(
        "please check the FW and device PD type\r\n FW ext PD:%d, internal PD device:%d, external PD device:%d",
        bFWExternal ? 1 : 0, nInternal, nExternal);
}

bool bIsFWmatchPDtypeByVersion(const std::string& strFWFileName, const DevList& devList, int nDeviceCount)
{
    static const char* const kWho = "CVIVadeDlg::bIsFWmatchPDtype";
    std::vector<FWPDTypeDevice> devices;
    for (int i = 0; i < std::clamp(nDeviceCount, 0, MAX_DEV_SLOTS); ++i)
        devices.push_back({devList.Devs[i].m_strSerialNumber, devList.Devs[i].m_strFWVersion});
    const std::optional<std::string> strMessage = strFWPDTypeByVersionMismatch(strFWFileName, devices);
    // A missing answer is logged but not shown, and it still refuses the file.
    if (!strMessage) {
        vDEBUG_ERR_printf("%s:%d: no PD type in [%s] or a device's firmware version", kWho, __LINE__,
                          strFWFileName.c_str());
        return false;
    }
    if (strMessage->empty())
        return true;
    vDEBUG_ERR_printf("%s:%d: %s", kWho, __LINE__, strMessage->c_str());
    pUtility.nShowProgramMessage(*strMessage, MSG_TYPE_INFORMATION, 0, CUSBUtility::EMessageTarget::eMessageBox);
    return false;
}
