// The settings as the operator edits them in the window: each edit filters
// what is typed and writes its settings key at once (the USB4 identity only
// at Save INI), each check box writes its key and the run switch it drives
// on the click, each combo its key on the selection. The window's own fills
// (start-up, Load INI) never pass through these handlers: only what the
// operator types or clicks does, so a fill that empties a field first can
// never write that empty text into the settings.
#include <algorithm>
#include <cstdlib>

#include <QComboBox>
#include <QLineEdit>

#include "app/GUIText.h"
#include "app/VIVadeDlg.h"
#include "app/settings/Ini.h"
#include "app/settings/SettingsValidation.h"
#include "device/DebugLog.h"
#include "device/USBUtility.h"
#include "platform/LastError.h"

namespace {

// Last platform error code, printed in each handler's catch log line.
int nLastError() { return static_cast<int>(krv::lastError()); }

// SN_EditType "1.Increase HEX": the only type whose counting needs the
// serial in upper case.
constexpr uint8_t SN_EDIT_TYPE_INCREASE_HEX = 1;
// Serial edit-type combo index at which the serial edit is disabled.
constexpr uint8_t SN_EDIT_TYPE_FROM_HDDSN = 4;
// Component ID type indexes below this keep the ID edit enabled; this one and later ones disable
// it.
constexpr int COMPONENT_ID_TYPE_FIRST_GENERATED = 3;
// Highest U4 mode index; a larger combo index is clamped to it.
constexpr int U4_MODE_MAX = 3;

// One filtered edit: its rule, the window's value member, the settings key
// written at every change (none for the USB4 identity), and the names its
// error line gives.
struct SettingsEdit {
    // Control id, matched against the id passed to the change handler.
    int id;
    ESettingsEdit eEdit;
    // Pointer to the window's string member, which receives the filtered text.
    std::string CVIVadeDlg::*pMember;
    // Settings key written on each change. It is null for the seconds edit, which writes a number
    // instead, and for the USB4 identity, which Save INI writes.
    IniText IniRecord::*pKey;
    // Handler and member names, used only in the catch log line.
    const char* pszHandler;
    const char* pszMember;
};

using D = CVIVadeDlg;
using E = ESettingsEdit;
using R = IniRecord;

// Looked up by control id. Entries with a null key never write text to the settings at edit time.
const SettingsEdit kSettingsEdits[] = {
    {IDC_EDIT_VENDOR_ID, E::eVendorID, &D::m_strEditDeviceConfigurationVendorID, &R::vendor_id,
     "OnEnChangeEditDevicedescriptorVendorid", "m_strEditDeviceConfigurationVendorID"},
    {IDC_EDIT_PRODUCT_ID, E::eProductID, &D::m_strEditDeviceConfigurationProductID, &R::product_id,
     "OnEnChangeEditDevicedescriptorProductid", "m_strEditDeviceConfigurationProductID"},
    {IDC_EDIT_DEVICE_REVISION, E::eDeviceRevision, &D::m_strEditDeviceConfigurationDeviceRevision,
     &R::device_revision, "OnEnChangeEditDevicedescriptorDevicerevision", "m_strEditDeviceConfigurationDeviceRevision"},
    {IDC_EDIT_SERIAL_NUMBER, E::eSerialNumber, &D::m_strEditDeviceConfigurationSerialNumber, &R::serial_number,
     "OnEnChangeEditDevicedescriptorSerialnumber", "m_strEditDeviceConfigurationSerialNumber"},
    {IDC_EDIT_EP0_MSTRING, E::eManufacturerString, &D::m_strEditDeviceConfigurationManufacturerString,
     &R::manufacturer_string, "OnEnChangeEditDevicedescriptorManufacturerstring",
     "m_strEditDeviceConfigurationManufacturerString"},
    {IDC_EDIT_EP0_PSTRING, E::eProductString, &D::m_strEditDeviceConfigurationProductString, &R::product_string,
     "OnEnChangeEditDevicedescriptorProductstring", "m_strEditDeviceConfigurationProductString"},
    {IDC_EDIT_T10_MSTRING, E::eT10ManufacturerString, &D::m_strEditDeviceConfigurationT10MString,
     &R::manufacturer_string_T10, "OnEnChangeEditDevicedescriptorT10mstring", "m_strEditDeviceConfigurationT10MString"},
    {IDC_EDIT_T10_PSTRING, E::eT10ProductString, &D::m_strEditDeviceConfigurationP10MString, &R::product_string_T10,
     "OnEnChangeEditDevicedescriptorT10pstring", "m_strEditDeviceConfigurationP10MString"},
    {IDC_EDIT_U4_VENDOR_NAME, E::eUSB4VendorName, &D::m_strEditU4VendorName, &R::USB4_VendorName,
     "OnEnChangeEditUsb4DevicedescriptorVendorName", "m_strEditU4VendorName"},
    {IDC_EDIT_U4_MODEL_NAME, E::eUSB4ModelName, &D::m_strEditU4ModelName, &R::USB4_ModelName,
     "OnEnChangeEditUsb4DevicedescriptorModelName", "m_strEditU4ModelName"},
    {IDC_EDIT_SECONDS, E::eSeconds, &D::m_strEditDeviceFunctionRemoveSeconds, nullptr, "OnEnChangeEditSeconds",
     "m_strEditDeviceFunctionRemoveSeconds"},
    {IDC_EDIT_READ_SPEED, E::eReadSpeed, &D::m_strEditReadSpeed, &R::read_speed, "OnEnChangeEditRead",
     "m_strEditReadSpeed"},
    {IDC_EDIT_WRITE_SPEED, E::eWriteSpeed, &D::m_strEditWriteSpeed, &R::write_speed, "OnEnChangeEditWrite",
     "m_strEditWriteSpeed"},
    {IDC_EDIT_DRIVE_LABEL, E::eDriveLabel, &D::m_strEditDeviceFunctionDriveLabelName, &R::drive_label_name,
     "OnEnChangeEditDevicefunctionDrivelabel", "m_strEditDeviceFunctionDriveLabelName"},
    // The USB4 identity: kept for Save INI only.
    {IDC_EDIT_U4_COMPONENT_ID, E::eUSB4ComponentID, &D::m_strEditU4ComponentID, nullptr, "OnUSB4EditChange",
     "m_strEditU4ComponentID"},
    {IDC_EDIT_U4_VENDOR_ID, E::eUSB4VendorID, &D::m_strEditU4VendorID, nullptr, "OnUSB4EditChange",
     "m_strEditU4VendorID"},
    {IDC_EDIT_U4_PRODUCT_ID, E::eUSB4ProductID, &D::m_strEditU4ProductID, nullptr, "OnUSB4EditChange",
     "m_strEditU4ProductID"},
    {IDC_EDIT_U4_TEST_ID, E::eUSB4TestID, &D::m_strEditU4TestID, nullptr, "OnUSB4EditChange", "m_strEditU4TestID"},
    {IDC_EDIT_U4_BCD_PRODUCT_FW, E::eUSB4BcdProductFWRevision, &D::m_strEditU4BcdProductFWRevision, nullptr,
     "OnUSB4EditChange", "m_strEditU4BcdProductFWRevision"},
    {IDC_EDIT_U4_PRODUCT_HW, E::eUSB4ProductHWRevision, &D::m_strEditU4ProductHWRevision, nullptr,
     "OnUSB4EditChange", "m_strEditU4ProductHWRevision"},
    {IDC_EDIT_U4_MIN_FW, E::eUSB4MinorFWVersion, &D::m_strEditU4MinFW, nullptr, "OnUSB4EditChange",
     "m_strEditU4MinFW"},
    {IDC_EDIT_TBT3_VENDOR_ID, E::eUSB4TBT3VendorID, &D::m_strEditTBT3VendorID, nullptr, "OnUSB4EditChange",
     "m_strEditTBT3VendorID"},
    {IDC_EDIT_TBT3_MODEL_ID, E::eUSB4TBT3ModelID, &D::m_strEditTBT3ModelID, nullptr, "OnUSB4EditChange",
     "m_strEditTBT3ModelID"},
    {IDC_EDIT_TBT3_MODEL_REV, E::eUSB4TBT3ModelRevision, &D::m_strEditTBT3ModelRevision, nullptr,
     "OnUSB4EditChange", "m_strEditTBT3ModelRevision"},
    {IDC_EDIT_PCI_VID, E::ePcieVendorID, &D::m_strEditPCIVID, nullptr, "OnUSB4EditChange", "m_strEditPCIVID"},
    {IDC_EDIT_PCI_DID, E::ePcieDeviceID, &D::m_strEditPCIDID, nullptr, "OnUSB4EditChange", "m_strEditPCIDID"},
};

// Linear search over the table. Returns nullptr for an id not in the table.
const SettingsEdit* pFindEdit(int id)
{
    for (const SettingsEdit& entry : kSettingsEdits)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

// The seconds entry also has a null key, so it is excluded by its rule. Every other null-key entry
// is part of the USB4 identity.
bool bIsUSB4IdentityEdit(const SettingsEdit& entry) { return entry.pKey == nullptr && entry.eEdit != E::eSeconds; }

// Combos whose operator selections reach vOnSettingsComboSelChange.
const int kSettingsCombos[] = {
    IDC_COMBO_AUTO_DEV_NUM, IDC_COMBO_SN_EDIT_TYPE, IDC_COMBO_U4_COMPONENT_ID_TYPE, IDC_COMBO_U4_MODE,
    IDC_COMBO_IDLE_TIMER,   IDC_COMBO_FORMAT_TYPE,  IDC_COMBO_PARTITION_TYPE,       IDC_COMBO_USB_STATUS,
    IDC_COMBO_FORMAT,       IDC_COMBO_SN_INCREASE,  IDC_COMBO_FW_PATH,              IDC_COMBO_PRELOAD_PATH};

// Check state as the 0/1 byte the settings fields hold.
uint8_t ucBox(bool bOn) { return bOn ? 1 : 0; }

}  // namespace

// Each edit in the table gets its textEdited signal connected, and each listed combo its activated
// signal. A control the window lacks is skipped. Every connected handler does nothing once
// shutdown has begun.
void CVIVadeDlg::vConnectSettingsHandlers()
{
    for (const SettingsEdit& entry : kSettingsEdits) {
        auto* edit = control<QLineEdit>(entry.id);
        if (!edit)
            continue;
        // Typing and pasting only; the window's own fills are not edits.
        const int id = entry.id;
        // The id is captured by value, so each lambda keeps its own control's id after the loop
        // moves on.
        connect(edit, &QLineEdit::textEdited, this, [this, id] {
            if (!isShuttingDown())
                vOnSettingsEditChange(id);
        });
    }
    for (int id : kSettingsCombos) {
        auto* combo = control<QComboBox>(id);
        if (!combo)
            continue;
        // The operator's choice only, as the window's own selections are
        // fills of what the settings already hold.
        connect(combo, &QComboBox::activated, this, [this, id] {
            if (!isShuttingDown())
                vOnSettingsComboSelChange(id);
        });
    }
}

// ---- edits ----------------------------------------------------------------------

void CVIVadeDlg::vOnSettingsEditChange(int id)
{
    // An unknown id or a missing edit leaves the member and the settings unchanged.
    const SettingsEdit* pEntry = pFindEdit(id);
    auto* edit = control<QLineEdit>(id);
    if (!pEntry || !edit)
        return;
    const SettingsEdit& entry = *pEntry;
    IniRecord& ini = pIni.m_pINI;
    // Reference into the window through the table's member pointer, so every write below lands in
    // that member.
    std::string& strValue = this->*entry.pMember;
    try {
        const QString qsTyped = edit->text();
        const std::string strTyped = qsTyped.toStdString();
        // The caret is measured in UTF-8 bytes, matching the std::string that filterEditText works
        // on. For example, text "é1" with the cursor at 1 gives a prefix "é" of 2 bytes, so nCaret
        // is 2.
        const size_t nCaret = qsTyped.left(edit->cursorPosition()).toStdString().size();
        // The rule depends on Check_SerialNumber and format_drive_type, so the same text can be
        // filtered differently after those change.
        const EditFilterRule rule = ruleForSettingsEdit(entry.eEdit, ini.Check_SerialNumber, ini.format_drive_type);
        const EditFilterResult result = filterEditText(strTyped, nCaret, rule);
        // On a refused text, a warning is shown and both the field and the member are emptied. The
        // settings key is not written, so it keeps its previous value.
        if (result.bRefused) {
            pUtility.nShowProgramMessage(g_GUIText.m_strErrInvalidDiskLabelSize + "\r\n", MSG_TYPE_WARNING, 0,
                                         CUSBUtility::EMessageTarget::eMessageBox);
            edit->clear();
            strValue.clear();
            return;
        }
        strValue = result.strText;
        // The field is rewritten only when the filter changed the text, so plain typing keeps Qt's
        // own caret. setText does not emit textEdited, so this does not call the handler again.
        if (result.strText != strTyped) {
            edit->setText(QString::fromStdString(result.strText));
            // The filter's byte caret is converted back to QString units by taking that many bytes
            // of the result and measuring them as a QString.
            edit->setCursorPosition(static_cast<int>(QString::fromStdString(result.strText.substr(0, result.nCaret)).size()));
        }
        if (entry.pKey)
            (ini.*entry.pKey).set(strValue);
        if (entry.eEdit == E::eSeconds)
            ini.uiRemove_after_finish = std::atoi(strValue.c_str());
    } catch (...) {
        // Any exception is logged with the handler and member names and the member's value at that
        // point.
        vDEBUG_ERR_printf("%s:%d: %s: %s : %s , dwErrorCode %d", "CVIVadeDlg", __LINE__, entry.pszHandler,
                          entry.pszMember, strValue.c_str(), nLastError());
    }
}

void CVIVadeDlg::OnUSB4EditChangeForHex(int id)
{
    const SettingsEdit* pEntry = pFindEdit(id);
    // Only USB4 identity ids are passed on; any other id is ignored.
    if (pEntry && bIsUSB4IdentityEdit(*pEntry))
        vOnSettingsEditChange(id);
}

// ---- check boxes ----------------------------------------------------------------

void CVIVadeDlg::vOnSettingsCheckClicked(int id)
{
    IniRecord& ini = pIni.m_pINI;
    // The box's state after the click, read once and used by every case.
    const bool bOn = bChecked(id);
    try {
        switch (id) {
        case IDC_CHECK_MP_AUTO:
            // The scan thread starts runs by itself from auto_mp.
            bDeleteAllThread();
            ini.auto_mp = ucBox(bOn);
            enableControl(IDC_COMBO_AUTO_DEV_NUM, bOn);
            enableControl(IDC_BUTTON_START, !bOn);
            break;
        case IDC_CHECK_UPDATE_FW:
        case IDC_CHECK_UPDATE_CONFIG:
            // A click on the config box only re-checks the More buttons below; the firmware box
            // also drives the firmware settings.
            if (id == IDC_CHECK_UPDATE_FW) {
                ini.fw_enable = ucBox(bOn);
                // Turning firmware off clears reload in the settings, the run switch and the box.
                // The reload box is enabled only while firmware is on.
                if (!bOn) {
                    ini.fw_reload = 0;
                    m_DevList.m_bDoReload = 0;
                    setCheck(IDC_CHECK_RELOAD_FW, 0);
                }
                enableControl(IDC_CHECK_RELOAD_FW, bOn);
                // The firmware run switches take the new firmware setting before the dependent
                // controls are refreshed.
                m_DevList.m_bDoUpdateFW = ini.fw_enable;
                m_DevList.m_bUpdateFW = ini.fw_enable;
                vSetFirmwareControlsByFW();
                vSetDescriptorControlsByFW();
            }
            // The More buttons are enabled when both boxes are checked. Nothing here disables them
            // otherwise.
            if (bChecked(IDC_CHECK_UPDATE_FW) && bChecked(IDC_CHECK_UPDATE_CONFIG))
                vEnable({IDC_BUTTON_MORE_CONFIG, IDC_BUTTON_U4_MORE_CONFIG}, true);
            break;
        case IDC_CHECK_RELOAD_FW:
            if (m_pProfile->bReloadFromSettingsOnly) {
                // Whether a reload can find its drives again is Start's
                // question; the box only shows what the file asked for.
                setCheck(id, 0);
                break;
            }
            ini.fw_reload = ucBox(bOn);
            m_DevList.m_bDoReload = ini.fw_reload;
            break;
        case IDC_CHECK_CONFIG_CHECK:
            ini.check_config = ucBox(bOn);
            // Each of these boxes writes its key and copies that value into the matching run
            // switch.
            m_DevList.m_bDoConfigCheck = ini.check_config;
            break;
        case IDC_CHECK_PARTITION_FORMAT:
            ini.format_enable = ucBox(bOn);
            m_DevList.m_bDoFormat = ini.format_enable;
            vSetFormatControlsByINI();
            break;
        case IDC_CHECK_PRELOAD:
            ini.preload_enable = ucBox(bOn);
            m_DevList.m_bDoPreload = ini.preload_enable;
            vEnable({IDC_COMBO_PRELOAD_PATH, IDC_BUTTON_PRELOAD_BROWSE}, bOn);
            break;
        case IDC_CHECK_AUTO_SAFE_REMOVE:
            ini.Auto_Safe_Remove = ucBox(bOn);
            m_DevList.m_bAutoSafeRemove = ini.Auto_Safe_Remove;
            vEnable({IDC_EDIT_SECONDS, IDC_STATIC_SECONDS}, bOn);
            break;
        case IDC_CHECK_WR_TEST:
        case IDC_CHECK_SPEED_TEST:
        case IDC_CHECK_USB_STATUS:
            if (m_pProfile->bTestBoxesSwitchSteps) {
                // Under a profile where these boxes switch test steps, the click goes to
                // vOnTestStepBoxClicked.
                vOnTestStepBoxClicked(id, bOn);
                break;
            }
            // The production window never switches these steps on; only a
            // settings file can.
            setCheck(id, 0);
            break;
        case IDC_CHECK_EXT_UPDATE_FW:
            ini.ext_fw_enable = ucBox(bOn);
            enableControl(IDC_BUTTON_PD, bOn);
            break;
        case IDC_CHECK_SN_HEX:
            ini.Check_SerialNumber = ucBox(bOn);
            // Checking the Hex box enables the increase box and sets serial_number_increase to 0.
            // Unchecking it unchecks and disables the increase box.
            if (bOn) {
                enableControl(IDC_CHECK_SN_INCREASE, true);
                ini.serial_number_increase = 0;
            } else {
                setCheck(IDC_CHECK_SN_INCREASE, 0);
                enableControl(IDC_CHECK_SN_INCREASE, false);
            }
            break;
        case IDC_CHECK_SN_INCREASE:
            ini.serial_number_increase = ucBox(bOn);
            // Unchecking the increase box clears both the Hex and Dec boxes and their settings.
            // Those boxes are enabled only while increase is on.
            if (!bOn) {
                setCheck(IDC_CHECK_HEX, 0);
                setCheck(IDC_CHECK_DEC, 0);
                ini.serial_number_increase_HEX = 0;
                ini.serial_number_increase_DEC = 0;
            }
            vEnable({IDC_CHECK_HEX, IDC_CHECK_DEC}, bOn);
            break;
        case IDC_CHECK_HDDSN:
            // HDDSN and barcode are exclusive, and turning one on clears the other's box and
            // setting. HDDSN disables the serial edit.
            ini.Scan_HDDSN = ucBox(bOn);
            enableControl(IDC_EDIT_SERIAL_NUMBER, !bOn);
            if (bOn) {
                setCheck(IDC_CHECK_BARCODE, 0);
                ini.Scan_BarCode = 0;
            }
            break;
        case IDC_CHECK_BARCODE:
            ini.Scan_BarCode = ucBox(bOn);
            if (bOn) {
                setCheck(IDC_CHECK_HDDSN, 0);
                ini.Scan_HDDSN = 0;
                // Barcode makes the serial edit writable and enabled, empties it and focuses it
                // for the next entry.
                vSetReadOnly(IDC_EDIT_SERIAL_NUMBER, false);
                enableControl(IDC_EDIT_SERIAL_NUMBER, true);
                setControlText(IDC_EDIT_SERIAL_NUMBER, "");
                if (QWidget* edit = control(IDC_EDIT_SERIAL_NUMBER))
                    edit->setFocus();
            }
            break;
        case IDC_CHECK_HEX: OnBnClickedStaticDevicedescriptorSnincHex(); break;
        case IDC_CHECK_DEC: OnBnClickedStaticDevicedescriptorSnincDec(); break;
        // Any other id is ignored.
        default: break;
        }
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: vOnSettingsCheckClicked: id : %d , checked : %d , dwErrorCode %d", "CVIVadeDlg",
                          __LINE__, id, bOn ? 1 : 0, nLastError());
    }
}

// Reached only from vOnSettingsCheckClicked under a profile with bTestBoxesSwitchSteps set.
void CVIVadeDlg::vOnTestStepBoxClicked(int id, bool bOn)
{
    IniRecord& ini = pIni.m_pINI;
    const auto vEnableSpeeds = [this](bool bEnable) {
        // The speed edits and their labels, always enabled or disabled together.
        vEnable({IDC_EDIT_READ_SPEED, IDC_EDIT_WRITE_SPEED, IDC_STATIC_READ, IDC_STATIC_WRITE}, bEnable);
    };
    switch (id) {
    case IDC_CHECK_WR_TEST:
        // The speed test runs inside the write/read test: its box is
        // offered only with it, and its speeds only when it is on too.
        ini.wr_test_enable = ucBox(bOn);
        enableControl(IDC_CHECK_SPEED_TEST, bOn);
        if (!bOn)
            setCheck(IDC_CHECK_SPEED_TEST, 0);
        // The speed controls are enabled only when both tests are on. For example, write/read on
        // with speed unchecked leaves them disabled.
        vEnableSpeeds(bOn && bChecked(IDC_CHECK_SPEED_TEST));
        m_DevList.m_bDoWrRdTest = ini.wr_test_enable;
        break;
    case IDC_CHECK_SPEED_TEST:
        ini.Speed_test_enable = ucBox(bOn);
        vEnableSpeeds(bOn);
        m_DevList.m_bDoSpeedTest = ini.Speed_test_enable;
        break;
    case IDC_CHECK_USB_STATUS:
        ini.Check_USBStatus_enable = ucBox(bOn);
        enableControl(IDC_COMBO_USB_STATUS, bOn);
        m_DevList.m_bDoUSBStatusCheck = ini.Check_USBStatus_enable;
        break;
    default:
        break;
    }
}

namespace {

// The Hex and Dec boxes: one click, both boxes and both settings fields.
void vApplySNIncreaseBoxes(CVIVadeDlg& dlg, bool bHexBox)
{
    IniRecord& ini = pIni.m_pINI;
    const int idClicked = bHexBox ? IDC_CHECK_HEX : IDC_CHECK_DEC;
    // snIncreaseBoxClicked decides both boxes from the clicked box, its new state, the current
    // serial, the kept prefix and the SN edit type. The results go to the settings and to both
    // boxes, so boxes and settings match.
    const SNIncreaseBoxes boxes =
        snIncreaseBoxClicked(bHexBox, dlg.checkState(idClicked) == krv::ui::check::kChecked,
                             dlg.controlText(IDC_EDIT_SERIAL_NUMBER), ini.SN_remain_value_enable,
                             ini.SN_remain_value_length, ini.SN_EditType);
    ini.serial_number_increase_HEX = boxes.ucIncreaseHex;
    ini.serial_number_increase_DEC = boxes.ucIncreaseDec;
    dlg.setCheck(IDC_CHECK_HEX, boxes.ucIncreaseHex);
    dlg.setCheck(IDC_CHECK_DEC, boxes.ucIncreaseDec);
    // The serial is emptied only when the decision asks for it, and the warning is shown only when
    // it is non-empty.
    if (boxes.bClearSerialNumber)
        dlg.setControlText(IDC_EDIT_SERIAL_NUMBER, "");
    if (!boxes.strWarning.empty())
        pUtility.nShowProgramMessage(boxes.strWarning, MSG_TYPE_WARNING, 0, CUSBUtility::EMessageTarget::eMessageBox);
}

}  // namespace

void CVIVadeDlg::OnBnClickedStaticDevicedescriptorSnincHex()
{
    try {
        vApplySNIncreaseBoxes(*this, true);
    } catch (...) {
        // The log line shows the Hex setting as it stood when the exception was thrown.
        vDEBUG_ERR_printf("%s:%d: catch(...): ucSerial_number_increase_Hex : %d , dwErrorCode %d", "CVIVadeDlg",
                          __LINE__, pIni.m_pINI.serial_number_increase_HEX, nLastError());
    }
}

void CVIVadeDlg::OnBnClickedStaticDevicedescriptorSnincDec()
{
    try {
        vApplySNIncreaseBoxes(*this, false);
    } catch (...) {
        vDEBUG_ERR_printf("%s:%d: catch(...): ucSerial_number_increase_Dec : %d , dwErrorCode %d", "CVIVadeDlg",
                          __LINE__, pIni.m_pINI.serial_number_increase_DEC, nLastError());
    }
}

// ---- combos -----------------------------------------------------------------------

void CVIVadeDlg::vOnSettingsComboSelChange(int id)
{
    IniRecord& ini = pIni.m_pINI;
    // A negative index, meaning no selection, is treated as 0.
    const int nIndex = std::max(0, nComboIndex(id));
    try {
        switch (id) {
        // The count is one more than the index. For example, index 2 stores 3 devices.
        case IDC_COMBO_AUTO_DEV_NUM: ini.auto_mp_DevNum = static_cast<uint8_t>(nIndex + 1); break;
        case IDC_COMBO_SN_EDIT_TYPE:
            UpdateData(true);
            // The serial edit is re-enabled first, so leaving the HDDSN type turns it back on.
            // Only the HDDSN index disables it again.
            enableControl(IDC_EDIT_SERIAL_NUMBER, true);
            ini.SN_EditType = static_cast<uint8_t>(nIndex);
            if (nIndex == SN_EDIT_TYPE_FROM_BARCODE) {
                // The barcode type makes the edit writable, empties it and focuses it.
                vSetReadOnly(IDC_EDIT_SERIAL_NUMBER, false);
                setControlText(IDC_EDIT_SERIAL_NUMBER, "");
                if (QWidget* edit = control(IDC_EDIT_SERIAL_NUMBER))
                    edit->setFocus();
            } else if (nIndex == SN_EDIT_TYPE_FROM_HDDSN) {
                enableControl(IDC_EDIT_SERIAL_NUMBER, false);
            }
            break;
        case IDC_COMBO_U4_COMPONENT_ID_TYPE:
            UpdateData(true);
            ini.USB4_ComponentID_EditType = nIndex;
            // For example, index 2 keeps the ID edit enabled, and index 3 disables it.
            enableControl(IDC_EDIT_U4_COMPONENT_ID, nIndex < COMPONENT_ID_TYPE_FIRST_GENERATED);
            break;
        // For example, index 5 is stored as mode 3.
        case IDC_COMBO_U4_MODE: ini.USB4_U4Mode = std::min(nIndex, U4_MODE_MAX); break;
        case IDC_COMBO_IDLE_TIMER: ini.standby_timer = static_cast<uint8_t>(nIndex); break;
        case IDC_COMBO_FORMAT_TYPE:
            UpdateData(true);
            ini.format_drive_type = static_cast<uint8_t>(nIndex);
            // Text limits are recomputed for the new type before the label is cleared.
            vSetEditTextLimits();
            // A label that fitted the old file system may not fit the new.
            setControlText(IDC_EDIT_DRIVE_LABEL, "");
            m_strEditDeviceFunctionDriveLabelName.clear();
            ini.drive_label_name.clear();
            break;
        case IDC_COMBO_PARTITION_TYPE:
            UpdateData(true);
            ini.partition_drive_type = static_cast<uint8_t>(nIndex);
            break;
        case IDC_COMBO_USB_STATUS:
            UpdateData(true);
            ini.Check_USBStatus = static_cast<uint8_t>(nIndex);
            break;
        case IDC_COMBO_FORMAT:
            UpdateData(true);
            ini.config_format = static_cast<uint8_t>(nIndex);
            break;
        case IDC_COMBO_SN_INCREASE: ini.serial_number_increase = static_cast<uint8_t>(nIndex); break;
        case IDC_COMBO_FW_PATH:
            UpdateData(true);
            // Both path combos store their text, not their index.
            ini.fw_binary_name.set(controlText(IDC_COMBO_FW_PATH));
            break;
        case IDC_COMBO_PRELOAD_PATH:
            UpdateData(true);
            ini.preload_folder_path.set(controlText(IDC_COMBO_PRELOAD_PATH));
            break;
        default: break;
        }
    } catch (...) {
        // The log line shows the combo id and the index already read.
        vDEBUG_ERR_printf("%s:%d: vOnSettingsComboSelChange: id : %d , index : %d , dwErrorCode %d", "CVIVadeDlg",
                          __LINE__, id, nIndex, nLastError());
    }
}
