/*
 * Reads a chosen device's configuration image or registers, over PCIe or a USB drive handle, and
 * shows the bytes as a hex dump; it also writes one register byte and opens the device-info and U4
 * info views. The constructor builds every control once, and OnInitDialog refills the port list
 * from the shared DevList, enables the access buttons only when a port exists, and hides the
 * register panels. onCommand routes each button id to its handler. Every access reads the port and
 * image chosen in the two combo boxes; a PCIe target is found by subtracting the USB device count
 * from the chosen port.
 */
#include "app/dialogs/DebugDlg.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "controls/ButtonST.h"
#include "controls/ButtonSTLooks.h"
#include "device/DebugLog.h"
#include "device/DevList.h"
#include "device/Krv857xPcieCtrl.h"
#include "device/TextUtil.h"
#include "device/KrvnUSBDev.h"
#include "device/USBUtility.h"
#include "platform/LastError.h"

namespace {

constexpr const char* kWho = "CDebugDlg";
constexpr uint8_t CONFIG_TABLE_USB3 = 0;
constexpr uint8_t CONFIG_TABLE_USB4 = 1;
// The dump is a 16 by 16 grid, matching the column header 00..0F and the row labels 00..F0 built
// in the constructor.
constexpr int kDumpColumns = 16;
constexpr int kDumpLines = 16;
// A register read length above 0xFFFF is refused before its buffer is allocated.
constexpr uint32_t kMaxRegisterLength = 65535;

int nLastError() { return static_cast<int>(krv::lastError()); }

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Only empty text fails. strtoul stops at the first non-hex character, so "1A3" gives 0x1A3, and
// text with no hex digit gives 0 yet still returns true.
bool bParseHex(const std::string& strText, uint32_t& dwValue)
{
    if (strText.empty())
        return false;
    dwValue = static_cast<uint32_t>(std::strtoul(strText.c_str(), nullptr, 16));
    return true;
}

}  // namespace

CDebugDlg::CDebugDlg(DevList& devList, QWidget* parent)
    : krv::ui::Dialog(parent), m_DeviceInfoDlg(devList, this), m_DevList(devList)
{
    setObjectName("CDebugDlg");
    setWindowTitle("Internal Register R/W Dialog");
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    // Row 0 holds the two selectors, row 1 the column header, row 2 the row labels and dump, row 3
    // the config buttons, row 4 the register panels, and row 5 OK and Cancel.
    auto* grid = new QGridLayout(this);
    auto* port = new QComboBox(this);
    auto* image = new QComboBox(this);
    addControl(IDC_DEBUG_PORT, port);
    addControl(IDC_DEBUG_IMAGE, image);
    grid->addWidget(new QLabel("Select Port", this), 0, 0);
    grid->addWidget(port, 0, 1);
    grid->addWidget(new QLabel("Image", this), 0, 2);
    grid->addWidget(image, 0, 3);

    auto* header = new QLabel("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", this);
    header->setFont(fixed);
    auto* rows = new QLabel("00\n10\n20\n30\n40\n50\n60\n70\n80\n90\nA0\nB0\nC0\nD0\nE0\nF0", this);
    rows->setFont(fixed);
    rows->setAlignment(Qt::AlignTop);
    auto* dump = new QLabel(this);
    dump->setFont(fixed);
    dump->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    dump->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // The dump is 48 characters wide (16 bytes at three characters each) and 16 lines tall, plus 8
    // pixels of margin.
    dump->setMinimumSize(QFontMetrics(fixed).horizontalAdvance(QString(48, 'X')) + 8,
                         QFontMetrics(fixed).lineSpacing() * 16 + 8);
    addControl(IDC_DEBUG_DUMP, dump);
    grid->addWidget(header, 1, 1, 1, 4);
    grid->addWidget(rows, 2, 0);
    grid->addWidget(dump, 2, 1, 1, 4);

    auto* config = new QGroupBox("Config table setting", this);
    auto* configRow = new QHBoxLayout(config);
    const std::pair<int, const char*> kButtons[] = {
        {IDC_DEBUG_READ_CONFIG, "Read Config"}, {IDC_DEBUG_READ_U4_CONFIG, "Read U4 Config"},
        {IDC_DEBUG_DEVICE_INFO, "Device Info"}, {IDC_DEBUG_U4_INFO, "U4 Info"}};
    // kTips pairs with kButtons by index. A new button needs a tip at the same position, or the
    // loop reads past the end of kTips.
    const char* const kTips[] = {"Read Config Table", "Read U4 Config Table", "Device Info", "U4 Info"};
    int nTip = 0;
    for (auto [id, caption] : kButtons) {
        auto* button = new CButtonST(caption, config);
        button->setToolTip(kTips[nTip++]);
        button->setAutoDefault(false);
        addControl(id, button);
        configRow->addWidget(button);
    }
    grid->addWidget(config, 3, 0, 1, 5);

    // The register panels: built, hidden at every open.
    auto* readGroup = new QGroupBox("Read Register", this);
    auto* readGrid = new QGridLayout(readGroup);
    auto* writeGroup = new QGroupBox("Write Register", this);
    auto* writeGrid = new QGridLayout(writeGroup);
    addControl(IDC_DEBUG_READ_GROUP, readGroup);
    addControl(IDC_DEBUG_WRITE_GROUP, writeGroup);
    const struct {
        int id;
        QGridLayout* panel;
        const char* label;
        const char* hint;
    } kEdits[] = {{IDC_DEBUG_REG_ADDR, readGrid, "Reg Addr :", "[ 2~5 hex ]"},
                  {IDC_DEBUG_REG_LEN, readGrid, "Reg Len :", "[ 2 hex ]"},
                  {IDC_DEBUG_WRITE_ADDR, writeGrid, "Reg Addr :", ""},
                  {IDC_DEBUG_WRITE_VALUE, writeGrid, "Reg Val :", "[ 2 hex ]"}};
    for (const auto& e : kEdits) {
        auto* edit = new QLineEdit(this);
        addControl(e.id, edit);
        const int r = e.panel->rowCount();
        e.panel->addWidget(new QLabel(e.label), r, 0);
        e.panel->addWidget(edit, r, 1);
        e.panel->addWidget(new QLabel(e.hint), r, 2);
        // Address edits take up to 5 hex digits; length and value edits take 2.
        const int nMax = (e.id == IDC_DEBUG_REG_ADDR || e.id == IDC_DEBUG_WRITE_ADDR) ? 5 : 2;
        const int id = e.id;
        // Each text change, typed or set, runs the hex filter on that edit again.
        connect(edit, &QLineEdit::textChanged, this, [this, id, nMax] { vFilterHexEdit(id, nMax); });
    }
    auto* readButton = new CButtonST("Read Register", readGroup);
    auto* writeButton = new CButtonST("Write Register", writeGroup);
    readButton->setToolTip("Read Register");
    writeButton->setToolTip("Write Register");
    addControl(IDC_DEBUG_READ_REGISTER, readButton);
    addControl(IDC_DEBUG_WRITE_REGISTER, writeButton);
    readGrid->addWidget(readButton, readGrid->rowCount(), 1);
    writeGrid->addWidget(writeButton, writeGrid->rowCount(), 1);
    grid->addWidget(readGroup, 4, 0, 1, 2);
    grid->addWidget(writeGroup, 4, 2, 1, 3);

    auto* ok = new QPushButton("OK", this);
    auto* cancel = new QPushButton("Cancel", this);
    // OK and Cancel both reject, so the dialog closes the same way from either button.
    connect(ok, &QPushButton::clicked, this, &QDialog::reject);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    grid->addWidget(ok, 5, 3);
    grid->addWidget(cancel, 5, 4);

    // Only a user's choice reaches these members. A programmatic setCurrentIndex does not emit
    // activated, so OnInitDialog sets both members itself.
    connect(port, &QComboBox::activated, this, [this](int n) { m_iSelectedPort = n; });
    connect(image, &QComboBox::activated, this, [this](int n) { m_iSelectedImage = n; });
}

bool CDebugDlg::OnInitDialog()
{
    vSetButtonLooks(*this,
                    {{IDC_DEBUG_READ_REGISTER, 187, 0, "Read Register"},
                     {IDC_DEBUG_WRITE_REGISTER, 188, 0, "Write Register"},
                     {IDC_DEBUG_READ_CONFIG, 189, 0, "Read Config Table"},
                     {IDC_DEBUG_READ_U4_CONFIG, 189, 0, "Read U4 Config Table"},
                     {IDC_DEBUG_DEVICE_INFO, 190, 0, "Device Info"},
                     {IDC_DEBUG_U4_INFO, 190, 0, "U4 Info"}},
                    kLook3D);
    auto* port = control<QComboBox>(IDC_DEBUG_PORT);
    auto* image = control<QComboBox>(IDC_DEBUG_IMAGE);
    port->clear();
    // Each slot whose port index is below 17 adds its port number as an entry.
    for (int i = 0; i < MAX_DEV_SLOTS; ++i)
        if (m_DevList.Devs[i].m_ucPortIndex < 17)
            port->addItem(QString::number(m_DevList.Devs[i].m_ucPortIndex));
    image->clear();
    image->addItems({"0", "1"});
    // With no listed port, the previous selection is kept, and every access button is disabled.
    const bool bAny = port->count() > 0;
    if (bAny) {
        port->setCurrentIndex(0);
        image->setCurrentIndex(0);
        m_iSelectedPort = 0;
        m_iSelectedImage = 0;
    }
    for (int id : {IDC_DEBUG_READ_REGISTER, IDC_DEBUG_WRITE_REGISTER, IDC_DEBUG_READ_CONFIG, IDC_DEBUG_READ_U4_CONFIG,
                   IDC_DEBUG_DEVICE_INFO, IDC_DEBUG_U4_INFO})
        enableControl(id, bAny);
    setWindowTitle("Check Configuration Dialog");
    vHideRegisterControls();
    return true;
}

void CDebugDlg::vHideRegisterControls()
{
    for (int id : {IDC_DEBUG_READ_REGISTER, IDC_DEBUG_WRITE_REGISTER, IDC_DEBUG_REG_ADDR, IDC_DEBUG_REG_LEN,
                   IDC_DEBUG_WRITE_ADDR, IDC_DEBUG_WRITE_VALUE, IDC_DEBUG_U4_INFO, IDC_DEBUG_WRITE_GROUP})
        showControl(id, false);
    // The write panel and the U4 Info button are always hidden. The read panel is shown only when
    // the profile asks for it.
    showControl(IDC_DEBUG_READ_GROUP, m_Profile.bReadRegisterFrameShown);
}

// The nested device-info dialog gets the same profile. Set it before OnInitDialog, because
// vHideRegisterControls reads it there.
void CDebugDlg::vSetProfile(const ToolDlgProfile& profile)
{
    m_Profile = profile;
    m_DeviceInfoDlg.m_Profile = profile;
}

void CDebugDlg::onCommand(int id)
{
    // Ids not handled here go to the base dialog, so the standard commands keep working.
    switch (id) {
    case IDC_DEBUG_READ_CONFIG: OnBnClickedReadConfigBtn(); return;
    case IDC_DEBUG_READ_U4_CONFIG: OnBnClickedButtonReadU4Config(); return;
    case IDC_DEBUG_DEVICE_INFO: OnBnClickedDeviceInfo(); return;
    case IDC_DEBUG_READ_REGISTER: OnBnClickedReadRegister(); return;
    case IDC_DEBUG_WRITE_REGISTER: OnBnClickedWriteRegister(); return;
    case IDC_DEBUG_U4_INFO: OnBnClickedButtonU4Info(); return;
    default: krv::ui::Dialog::onCommand(id); return;
    }
}

std::string CDebugDlg::strConfigDump(const uint8_t* pImage)
{
    // Sixteen lines under the row header 00..F0; the image fills the first
    // eight, the rest stay blank.
    std::string strDump;
    for (int nLine = 0; nLine < kDumpLines; ++nLine) {
        std::string strLine(47, ' ');
        for (int nCol = 0; nCol < kDumpColumns && nLine * kDumpColumns + nCol < DEV_CONFIG_SIZE; ++nCol) {
            char szByte[3];
            std::snprintf(szByte, sizeof szByte, "%02X", pImage[nLine * kDumpColumns + nCol]);
            strLine[3 * nCol] = szByte[0];
            strLine[3 * nCol + 1] = szByte[1];
        }
        strDump += strLine + "\n";
    }
    return strDump;
}

// A space follows each byte, and a newline replaces it after every 16th byte (index 15, 31, ...).
// For example, 20 bytes give a full line of 16 and then a line of 4 that ends with a space.
std::string CDebugDlg::strRegisterDump(const uint8_t* pData, size_t nLen)
{
    std::string strDump;
    for (size_t i = 0; i < nLen; ++i) {
        char szByte[4];
        std::snprintf(szByte, sizeof szByte, "%02X", pData[i]);
        strDump += szByte;
        strDump += (i > 0 && i % kDumpColumns == 15) ? "\n" : " ";
    }
    return strDump;
}

// On any failure this logs and returns, leaving the previous dump on screen. A selection outside
// the slot range does nothing.
void CDebugDlg::vReadConfig(uint8_t ucTableSelector)
{
    if (m_iSelectedPort < 0 || m_iSelectedPort >= MAX_DEV_SLOTS)
        return;
    uint8_t ucImage[DEV_CONFIG_SIZE];
    // The image starts as 0xFF before the read.
    std::fill(std::begin(ucImage), std::end(ucImage), 0xFF);
    // A PCIe device is addressed by its derived target. A negative target yields kBadTarget, which
    // counts as a failed read.
    if (m_DevList.Devs[m_iSelectedPort].m_bPCIE) {
        const int nTarget = nPcieTarget();
        const int iResult = nTarget >= 0 ? g_PcieCtrl.pcie_AccessConfigEEPROM2(
                                               static_cast<uint8_t>(nTarget), ACCESS_READ, ucImage, DEV_CONFIG_SIZE,
                                               static_cast<uint8_t>(m_iSelectedImage), ucTableSelector)
                                         : krv::pcie::kBadTarget;
        if (iResult != 0) {
            vDEBUG_MSG_printf("%s:%d: bWrRdConfiguration: pcie_AccessConfigEEPROM2 Fail , iResult %d dwErrorCode %d",
                              kWho, __LINE__, iResult, nLastError());
            return;
        }
    } else {
        // A USB device is opened afresh for each access; a handle that fails to open is only
        // logged.
        CDriveHandle hDev = g_UsbDev.hOpenTarget(static_cast<uint8_t>(m_iSelectedPort), true);
        if (!hDev.bIsValid()) {
            vDEBUG_MSG_printf("%s:%d: create handle fail, err:%x", kWho, __LINE__, nLastError());
            return;
        }
        const int iResult = CKrvnUSBDev::SCSI8574_AccessConfigEEPROM(
            hDev.get(), ACCESS_READ, ucImage, DEV_CONFIG_SIZE, static_cast<uint8_t>(m_iSelectedImage), ucTableSelector);
        if (iResult != 0) {
            // The log line names the USB4 table's access differently from the USB3 one, though
            // both use the same call.
            if (ucTableSelector == CONFIG_TABLE_USB3)
                vDEBUG_MSG_printf(
                    "%s:%d: bWrRdConfiguration: SCSI8574_AccessConfigEEPROM Fail , iResult %d dwErrorCode %d", kWho,
                    __LINE__, iResult, nLastError());
            else
                vDEBUG_MSG_printf(
                    "%s:%d: bWrRdConfiguration: SCSI6390_AccessConfigEEPROM Fail , iResult %d dwErrorCode %d", kWho,
                    __LINE__, iResult, nLastError());
            return;
        }
    }
    // m_strDump keeps the text last shown.
    m_strDump = strConfigDump(ucImage);
    setControlText(IDC_DEBUG_DUMP, m_strDump);
}

void CDebugDlg::OnBnClickedReadConfigBtn() { vReadConfig(CONFIG_TABLE_USB3); }

void CDebugDlg::OnBnClickedButtonReadU4Config() { vReadConfig(CONFIG_TABLE_USB4); }

void CDebugDlg::OnBnClickedDeviceInfo()
{
    try {
        // The nested dialog takes this dialog's current selection and is re-initialized before
        // each modal run, so it reflects the latest choice.
        m_DeviceInfoDlg.m_iSelectedPort = m_iSelectedPort;
        m_DeviceInfoDlg.m_iSelectedImage = m_iSelectedImage;
        m_DeviceInfoDlg.OnInitDialog();
        guiCalls().execModal(m_DeviceInfoDlg);
    } catch (...) {
        vDEBUG_MSG_printf("%s:%d: OnBnClickedDeviceInfo:  dwErrorCode %d", kWho, __LINE__, nLastError());
    }
}

void CDebugDlg::vShowError(const std::string& strText) { pUtility.nShowMessage(strText, 0, MSG_TYPE_ERROR); }

void CDebugDlg::vFilterHexEdit(int id, int nMax)
{
    auto* edit = control<QLineEdit>(id);
    if (!edit)
        return;
    // A negative maximum is treated as zero. The cursor goes to the end after each pass, since
    // replacing the text would otherwise move it.
    const std::string strText = strHexDigitsOnly(edit->text().toStdString(), static_cast<size_t>(std::max(nMax, 0)));
    // Setting the same text again would notify once more; only a change is
    // put back, so the filter ends after one pass.
    if (edit->text().toStdString() != strText)
        edit->setText(qs(strText));
    edit->setCursorPosition(static_cast<int>(strText.size()));
}

void CDebugDlg::OnBnClickedReadRegister()
{
    uint32_t dwAddress = 0;
    uint32_t dwLength = 0;
    const std::string strLength = controlText(IDC_DEBUG_REG_LEN);
    if (!bParseHex(controlText(IDC_DEBUG_REG_ADDR), dwAddress)) {
        vShowError("Invalid value for register address");
        return;
    }
    // A zero length passes only when typed as exactly "0". "00" also parses to zero but is
    // refused, as is any length over the bound.
    if (!bParseHex(strLength, dwLength) || (dwLength == 0 && strLength != "0") || dwLength > kMaxRegisterLength) {
        vShowError("Invalid value for register length");
        return;
    }
    if (m_iSelectedPort < 0 || m_iSelectedPort >= MAX_DEV_SLOTS)
        return;
    // The buffer is exactly the requested length, so a length of 0 issues a zero-byte read.
    std::vector<uint8_t> data(dwLength, 0);
    int iResult = 0;
    if (m_DevList.Devs[m_iSelectedPort].m_bPCIE) {
        iResult = nPcieRegister(ACCESS_READ, dwAddress, data.data(), dwLength);
    } else {
        CDriveHandle hDev = g_UsbDev.hOpenTarget(static_cast<uint8_t>(m_iSelectedPort), true);
        if (!hDev.bIsValid()) {
            vShowError("OpenDev Fail");
            return;
        }
        iResult = CKrvnUSBDev::SCSI8574_AccessRegister(hDev.get(), ACCESS_READ, dwAddress, data.data(), dwLength);
    }
    // A failed access shows its result code in an error box, and the dump is left as it was.
    if (iResult != 0) {
        vShowError("Access Device is Failed ! (" + std::to_string(iResult) + ")");
        return;
    }
    m_strDump = strRegisterDump(data.data(), data.size());
    setControlText(IDC_DEBUG_DUMP, m_strDump);
}

void CDebugDlg::OnBnClickedWriteRegister()
{
    uint32_t dwAddress = 0;
    uint32_t dwValue = 0;
    if (!bParseHex(controlText(IDC_DEBUG_WRITE_ADDR), dwAddress)) {
        vShowError("Invalid value for register address");
        return;
    }
    if (!bParseHex(controlText(IDC_DEBUG_WRITE_VALUE), dwValue)) {
        vShowError("Invalid value for register value");
        return;
    }
    if (m_iSelectedPort < 0 || m_iSelectedPort >= MAX_DEV_SLOTS)
        return;
    // Only the low byte is written. The value edit holds at most 2 hex digits, so "1F" writes
    // 0x1F.
    uint8_t ucValue = static_cast<uint8_t>(dwValue);
    if (m_DevList.Devs[m_iSelectedPort].m_bPCIE) {
        const int iResult = nPcieRegister(ACCESS_WRITE, dwAddress, &ucValue, 1);
        if (iResult != 0)
            vShowError("Access Device is Failed ! (" + std::to_string(iResult) + ")");
        return;
    }
    CDriveHandle hDev = g_UsbDev.hOpenTarget(static_cast<uint8_t>(m_iSelectedPort), true);
    if (!hDev.bIsValid()) {
        vShowError("OpenDev Fail");
        return;
    }
    const int iResult = CKrvnUSBDev::SCSI8574_AccessRegister(hDev.get(), ACCESS_WRITE, dwAddress, &ucValue, 1);
    if (iResult != 0)
        vShowError("Access Device is Failed ! (" + std::to_string(iResult) + ")");
}

// PCIe slots follow the USB ones. For example, with DevNums 3, port 4 gives target 1 and port 2
// gives -1.
int CDebugDlg::nPcieTarget() const
{
    // A PCIe target's slot follows the USB devices'.
    const int nTarget = m_iSelectedPort - m_DevList.DevNums.load();
    return nTarget >= 0 ? nTarget : -1;
}

int CDebugDlg::nPcieRegister(uint8_t bWrite, uint32_t dwAddress, uint8_t* pucData, uint32_t dwLength)
{
    const int nTarget = nPcieTarget();
    return nTarget >= 0
               ? g_PcieCtrl.pcie_AccessRegister(static_cast<uint8_t>(nTarget), bWrite, dwAddress, pucData, dwLength)
               : krv::pcie::kBadTarget;
}

// The count stays 0 when the access fails or no target exists; the failure is only logged, so the
// caller sees 0.
int CDebugDlg::nReadErrorRecoveryCount(const DevInfo& dev)
{
    uint32_t dwCount = 0;
    if (dev.m_bPCIE) {
        const int nTarget = nPcieTarget();
        const int iResult = nTarget >= 0 ? g_PcieCtrl.nGet8574PCIeErrorRecoveryCount(static_cast<uint8_t>(nTarget),
                                                                                     &dwCount)
                                         : -1;
        if (iResult != 0)
            vDEBUG_MSG_printf("%s:%d: pcie nGet8574PCIeErrorRecoveryCount Fail , iResult %d dwErrorCode %d", kWho,
                              __LINE__, iResult, nLastError());
        return static_cast<int>(dwCount);
    }
    int nCount = 0;
    CDriveHandle hDev = g_UsbDev.hOpenTarget(static_cast<uint8_t>(m_iSelectedPort), true);
    // An invalid handle skips the read and is logged as result -1.
    const int iResult = hDev.bIsValid() ? g_UsbDev.nGet8574U4InfoByte(hDev.get(), &nCount) : -1;
    if (iResult != 0)
        vDEBUG_MSG_printf("%s:%d: nGet8574PCIeErrorRecoveryCount Fail , iResult %d dwErrorCode %d", kWho, __LINE__,
                          iResult, nLastError());
    return nCount;
}

void CDebugDlg::OnBnClickedButtonU4Info()
{
    if (m_iSelectedPort < 0 || m_iSelectedPort >= MAX_DEV_SLOTS)
        return;
    const DevInfo& dev = m_DevList.Devs[m_iSelectedPort];
    char szText[256];
    // A count-only profile shows just the error-recovery count and reads none of the config bytes.
    if (m_Profile.bU4InfoCountOnly) {
        std::snprintf(szText, sizeof szText, "U4 info\r\n ErrRecovCnt: %d", nReadErrorRecoveryCount(dev));
        pUtility.nShowMessage(szText, 0, 0);
        return;
    }
    std::string strComponent;
    // Config bytes 89 down to 84 are printed in that reversed order, and substr(1) then drops the
    // first hex digit. For example, bytes 84..89 = 01..06 give "060504030201", which becomes
    // "3E9A-60504030201-0".
    for (int i : {89, 88, 87, 86, 85, 84}) {
        char szByte[3];
        std::snprintf(szByte, sizeof szByte, "%02X", dev.m_ucU4Config[i]);
        strComponent += szByte;
    }
    const std::string strUUID = "3E9A-" + strComponent.substr(1) + "-0";
    const int nCount = nReadErrorRecoveryCount(dev);
    // Bit 0x08 of config byte 90 alone chooses Enable or Disable.
    const char* pszLegacy = (dev.m_ucU4Config[90] & 0x08) ? "Enable" : "Disable";
    std::snprintf(szText, sizeof szText, "U4 info\r\n UUID: %s\r\n ErrRecovCnt: %d\r\nFallback Legacy:%s",
                  strUUID.c_str(), nCount, pszLegacy);
    pUtility.nShowMessage(szText, 0, 0);
}
