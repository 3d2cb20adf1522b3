// The serial numbers the window's texts would become after a run of so many
// ports, and why a run cannot count them (Start's check). The run stores
// them (app/run/RunSerials.cpp).
#include <algorithm>
#include <string>

#include "app/Sprintf127.h"
#include "app/VIVadeDlg.h"
#include "app/settings/Ini.h"
#include "device/DebugLog.h"
#include "device/USBUtility.h"

namespace {

// Function name printed in the wrap-around log line.
const char* const kWho = "CVIVadeDlg::MainThreadFun";

}  // namespace

// Computes the texts the serial number and USB4 Component ID edits would hold after ucCount more
// ports, without writing them to the window. It returns false and leaves every output untouched
// when firmware update is off, or when neither the SN edit type nor the Component ID edit type is
// 1 or 2.
bool CVIVadeDlg::bNextSerialNumbers(uint8_t ucCount, std::string& strSerial, std::string& strComponentID,
                                    bool* pbWrapped, bool* pbIDWrapped)
{
    const IniRecord& ini = pIni.m_pINI;
    const bool bAdvance = m_DevList.m_bUpdateFW == 1 &&
                          (ini.SN_EditType == 1 || ini.SN_EditType == 2 || ini.USB4_ComponentID_EditType == 1 ||
                           ini.USB4_ComponentID_EditType == 2);
    if (!bAdvance)
        return false;
    strSerial = controlText(IDC_EDIT_SERIAL_NUMBER);
    std::string strKept;
    // A kept prefix is split off and left uncounted. The length is clamped: a negative value
    // counts as 0, and a value past the text's end counts as the whole text. For example, "AB0099"
    // with length 2 keeps "AB" and counts "0099".
    if (ini.SN_remain_value_enable != 0) {
        const size_t nKeep = std::min(strSerial.size(), static_cast<size_t>(std::max(ini.SN_remain_value_length, 0)));
        strKept = strSerial.substr(0, nKeep);
        strSerial.erase(0, nKeep);
    }
    bool bWrapped = false;
    // vAddLimitSN receives 1 for edit type 1 and 0 for every other type. The kept prefix is then
    // put back in front of the counted part.
    strSerial = strKept + pUtility.vAddLimitSN(strSerial, ucCount, ini.SN_EditType == 1 ? 1 : 0, &bWrapped);
    if (bWrapped)
        vDEBUG_ERR_printf("%s:%d: the serial number wrapped around: [%s]", kWho, __LINE__, strSerial.c_str());
    // Cleared first, so an empty ID means the ID was not advanced. vShowSerialNumbers then leaves
    // the ID field alone.
    strComponentID.clear();
    bool bIDWrapped = false;
    if (m_pProfile->bAdvanceComponentID &&
        (ini.USB4_ComponentID_EditType == 1 || ini.USB4_ComponentID_EditType == 2))
        strComponentID = pUtility.vAddLimitSN(controlText(IDC_EDIT_U4_COMPONENT_ID), ucCount,
                                              ini.USB4_ComponentID_EditType == 1 ? 1 : 0, &bIDWrapped);
    // A serial wrap is reported only when the SN edit type actually counts.
    if (pbWrapped)
        *pbWrapped = bWrapped && (ini.SN_EditType == 1 || ini.SN_EditType == 2);
    if (pbIDWrapped)
        *pbIDWrapped = bIDWrapped;
    return true;
}

// Returns an empty string when Start may go on, otherwise the reason to refuse. Nothing is refused
// while firmware update is off.
std::string CVIVadeDlg::strSerialCountRefusal(uint8_t ucCount)
{
    const IniRecord& ini = pIni.m_pINI;
    if (m_DevList.m_bUpdateFW != 1)
        return {};
    const std::string strWindow = controlText(IDC_EDIT_SERIAL_NUMBER);
    const bool bCounted = ini.SN_EditType == 1 || ini.SN_EditType == 2;
    // A kept prefix as long as the serial number leaves nothing to count:
    // every port, and the next run, would get the same number.
    if (bCounted && ini.SN_remain_value_enable != 0 &&
        static_cast<int64_t>(ini.SN_remain_value_length) >= static_cast<int64_t>(strWindow.size()))
        return vSprintf127("SN_remain_value_length [%d] keeps all of SN [%s]: no digit is left to count up",
                           ini.SN_remain_value_length, strWindow.c_str());
    std::string strSerial;
    std::string strComponentID;
    bool bWrapped = false;
    bool bIDWrapped = false;
    // A false result means neither number counts, so ucCount ports cannot wrap anything.
    if (!bNextSerialNumbers(ucCount, strSerial, strComponentID, &bWrapped, &bIDWrapped))
        return {};
    // The ports' own numbers may fit while the next run would start over.
    if (bWrapped)
        return vSprintf127("SN [%s] cannot count up %d more without wrapping around: the next run would start at [%s]",
                           strWindow.c_str(), ucCount, strSerial.c_str());
    if (bIDWrapped)
        return vSprintf127("USB4 Component ID [%s] cannot count up %d more without wrapping around",
                           controlText(IDC_EDIT_U4_COMPONENT_ID).c_str(), ucCount);
    return {};
}

void CVIVadeDlg::vShowSerialNumbers(const std::string& strSerial, const std::string& strComponentID)
{
    setControlText(IDC_EDIT_SERIAL_NUMBER, strSerial);
    // The member is kept equal to the field, so both hold the new serial.
    m_strEditDeviceConfigurationSerialNumber = strSerial;
    if (!strComponentID.empty())
        setControlText(IDC_EDIT_U4_COMPONENT_ID, strComponentID);
}
