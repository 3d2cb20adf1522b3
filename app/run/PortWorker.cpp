// The port workers: one per port of a run, each carrying its port through
// the steps its test items switch on.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "app/ConfigTable.h"
#include "app/GUIText.h"
#include "app/MainDlgProfile.h"
#include "app/U4ConfigTable.h"
#include "app/run/ConfigReadBack.h"
#include "app/run/EepromWrite.h"
#include "app/run/PortWork.h"
#include "app/run/ProductionRun.h"
#include "app/settings/Ini.h"
#include "device/BridgeAnswerText.h"
#include "device/DebugLog.h"
#include "device/KrvnUSBDev.h"
#include "device/TextUtil.h"
#include "device/UsbPortText.h"
#include "platform/LastError.h"
#include "platform/Platform.h"

void CProductionRun::vSetStepCell(const CPortWork& work, uint8_t ucColumn, uint8_t ucPass)
{
    m_View.vUpdateMainResultItemTable(work.ucRow(), ucColumn, ucPass ? g_GUIText.m_strPass : g_GUIText.m_strFail,
                               ucPass ? CELL_MODE_GREEN : CELL_MODE_RED);
}

bool CProductionRun::bWaitForPorts(CPortWork& work, uint32_t dwPollMs,
                                   const std::function<bool(const ChildThreadParam&)>& bArrived)
{
    for (;;) {
        if (!krv::Platform::current().clock().sleepMs(dwPollMs, &work.m_Stop))
            return false;
        int nCount = 0;
        for (int slot = 0; slot < MAX_DEV_SLOTS; ++slot) {
            const ChildThreadParam& param = m_ChildThreadParam[slot];
            if (m_MainThreadParam.m_ucPortEnable[slot] != 1)
                continue;
            // A worker that has ended, however, never comes: it counts as here.
            if (param.m_ucStatus == THREAD_STATUS_FINISHED || bArrived(param))
                ++nCount;
        }
        if (nCount >= work.m_Param.m_ucThreadCount)
            return true;
    }
}

namespace {

constexpr uint32_t kReloadBarrierPollMs = 500;
constexpr uint32_t kReadBackPauseMs = 500;
constexpr int kReadBackTries = 3;
constexpr int kRelinkCycles = 5;
constexpr uint8_t kCpuResetCode = 0x50;
constexpr uint8_t kChipKind857x = 2;

const char* const kWho = "CVIVadeDlg::ChildThreadFun";

// Why an image update failed, in words, from where it first failed: the
// drive the port holds cannot be taken up meanwhile, so what is left is the
// bridge's own answer, the system's error, a read-back that differs, or the
// bridge gone from the bus (reset or pulled by someone else) with its bank
// left as far as the write got.
std::string strFirmwareFailure(uint8_t ucImage, const SFirmwareUpdateFault& fault)
{
    using EStep = SFirmwareUpdateFault::EStep;
    const std::string strImage = "firmware image " + std::to_string(ucImage);
    const std::string strBank = "bank " + std::to_string(ucImage);
    if (fault.dwError == krv::winerr::kDeviceNotConnected) {
        if (fault.eStep == EStep::eOpen)
            return "the bridge left the bus before " + strImage + " was written; " + strBank + " is as it was";
        return "the bridge left the bus during " + strImage + "; " + strBank +
               " may hold part of the new image (the bridge boots the other bank or the old image, as it decides)";
    }
    switch (fault.eStep) {
    case EStep::eOpen:
        return strImage + " was not written: its drive could not be opened, " + krv::errorInWords(fault.dwError);
    case EStep::eWrite:
        return "the write of " + strImage + " failed, " + strBridgeAnswerText(fault.dwError);
    case EStep::eReadBack:
        return "the read-back of " + strImage + " failed, " + strBridgeAnswerText(fault.dwError);
    case EStep::eCompare:
        return strImage + " did not read back as written";
    case EStep::eNone:
        break;
    }
    return strImage + " was not written, " + krv::errorInWords(krv::lastError());
}

krv::Clock& workClock() { return krv::Platform::current().clock(); }

int nWorkerLastError() { return static_cast<int>(krv::lastError()); }

}  // namespace

int CProductionRun::ChildThreadFun(ChildThreadParam* pParam, const krv::StopSource& stop)
{
    CPortRun& run = m_PortRun[pParam->m_ucPort];
    CPortWork work(*pParam, run, stop);
    DevList& devList = m_DevList;
    work.m_ucSlot = pParam->m_ucPort;
    try {
        work.vSetResult(devList, &DevResults::m_bConfigReadBackOK, 0);
        // A drive Start left out (in use, or the system's) is sent nothing;
        // Start has said why.
        if (!run.m_bTakesPart || work.ucRow() >= MAX_DEV_SLOTS || !run.m_strDriveInUse.empty()) {
            work.m_ucResult = 0;
            work.m_bFailTraced = true;
        }
        if (pParam->m_ucItemCount > 0)
            work.m_fShare = static_cast<float>(100 / pParam->m_ucItemCount);
        const CPortRunInputs& inputs = run.m_Inputs;

        // A stop is honoured between steps, never inside one: a step that
        // has begun writing to the bridge finishes what it writes.
        vChildStepUSBCheck(work, inputs);
        if (!stop.stopRequested())
            vChildStepSHA256Key(work);
        if (!stop.stopRequested())
            vChildStepUpdate(work, inputs);
        if (devList.m_bDoUpdateFW && work.m_ucResult == 1)
            work.m_bImageWritten = true;
        if (!stop.stopRequested()) {
            if (m_View.dlgProfile().bWaitingResetReload)
                vChildStepWaitingReset(work, inputs);
            else
                vChildStepReload(work, inputs);
        }
        // The bridge's writes are over (a reset already let its hold go):
        // a hold still on its disk serves the disk steps, whose claim is as
        // exclusive; one whose disk has gone is let go, and the disk steps
        // take a claim of their own.
        if (work.m_bClaimExclusive) {
            if (work.m_pClaim && !work.m_pClaim->stillHeld())
                work.m_pClaim.reset();
            work.m_bClaimExclusive = false;
        }
        if (!stop.stopRequested())
            vChildStepConfigCheck(work, inputs);
        if (!stop.stopRequested())
            vChildStepFormat(work);
        if (!stop.stopRequested())
            vChildStepWrRdTest(work);
        if (!stop.stopRequested())
            vChildStepPreload(work);
        // The disk steps are over: the drive is let go of.
        work.m_pClaim.reset();
        if (stop.stopRequested())
            work.m_ucResult = 0;
    } catch (...) {
        const struct {
            uint8_t ucOn;
            uint8_t ucColumn;
            std::initializer_list<AtomicByte DevResults::*> results;
        } kSteps[] = {
            {devList.m_bDoUpdateFW, RESULT_COL_UPDATE, {&DevResults::m_bUpdateFWResult}},
            {devList.m_bDoReload, RESULT_COL_RELINK, {&DevResults::m_bReloadFWResult}},
            {devList.m_bDoFormat, RESULT_COL_PARTITION, {&DevResults::m_bPartitionResult, &DevResults::m_bFormatResult}},
            {devList.m_bDoWrRdTest, RESULT_COL_RW_TEST, {&DevResults::m_bWrRdTestResult}},
            {devList.m_bDoPreload, RESULT_COL_PRELOAD, {&DevResults::m_bPreloadResult}},
        };
        for (const auto& step : kSteps) {
            if (step.ucOn) {
                for (auto pm : step.results)
                    work.vSetResult(devList, pm, 0);
                vSetStepCell(work, step.ucColumn, 0);
            } else {
                m_View.vUpdateMainResultItemTable(work.ucRow(), step.ucColumn, "", CELL_MODE_PLAIN);
            }
        }
        work.m_ucResult = 0;
        const int nError = nWorkerLastError();
        vDEBUG_ERR_printf("%s:%d: ChildThreadFun: dwErrorCode %d", kWho, __LINE__, nError);
        work.vTraceFail("steps", "an unexpected error ended them, " + krv::errorInWords(static_cast<uint32_t>(nError)));
    }
    pParam->m_ucVerdict = work.m_ucResult;
    pParam->m_fProgress = 100.0f;
    pParam->m_ucStatus = THREAD_STATUS_FINISHED;
    return 0;
}

void CProductionRun::vChildStepUSBCheck(CPortWork& work, const CPortRunInputs& inputs)
{
    if (!m_DevList.m_bDoUSBStatusCheck)
        return;
    const DevInfo& dev = work.m_Run.m_Device;
    if (!dev.m_bPCIE) {
        // The link must run at least at the speed the operator expects.
        const auto nRank = [](const std::string& strText, bool bExpected) {
            const char* const kWords[] = {"HIGH", "SUPER", "PLUS"};
            const char* const kStatus[] = {"USB 2.0", "USB 3.0", "USB 3.1"};
            int nFound = 0;
            for (int i = 0; i < 3; ++i)
                if (bExpected ? strText == kStatus[i] : strText.find(kWords[i]) != std::string::npos)
                    nFound = i + 1;
            return nFound;
        };
        const int nExpected = nRank(inputs.strUSBStatus, true);
        const bool bFound = nExpected > 0 && nRank(dev.m_strUSBSpeed, false) >= nExpected;
        vDEBUG_MSG_printf("%s:%d: [%d] USB status check: link [%s], expected [%s]: %s", kWho, __LINE__,
                          work.m_ucSlot, dev.m_strUSBSpeed.c_str(), inputs.strUSBStatus.c_str(),
                          bFound ? "PASS" : "FAIL");
        if (!bFound) {
            work.m_ucResult = 0;
            work.vTraceFail(g_GUIText.m_strColStatus, "the link runs at [" + dev.m_strUSBSpeed + "], [" +
                                                          inputs.strUSBStatus + "] or faster expected");
        }
        work.vSetResult(m_DevList, &DevResults::m_bUSBStatusResult, bFound ? 1 : 0);
        vSetStepCell(work, RESULT_COL_STATUS, bFound ? 1 : 0);
    } else {
        work.vSetResult(m_DevList, &DevResults::m_bUSBStatusResult, 1);
    }
    work.vAddShare();
}

void CProductionRun::vChildStepSHA256Key(CPortWork& work)
{
    if (!m_DevList.m_bDoSHA256Key)
        return;
    if (work.m_ucResult == 1 && !work.m_Run.m_Device.m_bPCIE) {
        if (g_UsbDev.m_bSupportSHA256 && !bPortHoldsBridge(work, "SHA-256 key")) {
            work.m_ucResult = 0;
        } else if (!g_UsbDev.m_bSupportSHA256) {
            work.m_ucResult = 0;
            work.vTraceFail("SHA-256 key", "the drives of the run take no SHA-256 key");
        } else if (g_UsbDev.vSHA256_SendKey(work.m_ucSlot) != 1) {
            work.m_ucResult = 0;
            work.vTraceFail("SHA-256 key", "the bridge did not take the initial key, " +
                                               krv::errorInWords(krv::lastError()));
        }
    }
    work.vAddShare();
}

void CProductionRun::vChildStepUpdate(CPortWork& work, const CPortRunInputs& inputs)
{
    DevList& devList = m_DevList;
    if (!devList.m_bDoUpdateFW) {
        m_View.vUpdateMainResultItemTable(work.ucRow(), RESULT_COL_UPDATE, "", CELL_MODE_PLAIN);
        return;
    }
    const uint8_t ucSlot = work.m_ucSlot;
    // The images the port writes are the run's own, never the table's.
    DevInfo& dev = work.m_Run.m_Device;
    if (dev.m_bPCIE) {
        vChildStepUpdatePcie(work, inputs);
        return;
    }
    vDEBUG_MSG_printf("%s:%d: res:%d, start update usb config: target:%d, dev nums:%d", kWho, __LINE__,
                      work.m_ucResult, ucSlot, devList.DevNums.load());
    const uint8_t ucImages[2] = {inputs.ucImage0, inputs.ucImage1};

    // Configuration: U3 then U4 of each image asked for.
    if (work.m_ucResult == 1) {
        for (uint8_t ucImage = 0; ucImage < 2 && work.m_ucResult == 1; ++ucImage) {
            if (!ucImages[ucImage])
                continue;
            if (!bPortHoldsBridge(work, "configuration write")) {
                work.m_ucResult = 0;
                break;
            }
            const CEepromWrite write(m_nEepromWrites, work);
            if (!write.bBegun()) {
                work.vWhy("stopped before configuration image " + std::to_string(ucImage) + " was written");
                break;
            }
            const auto failed = [&](const char* pszWhat) {
                work.m_ucResult = 0;
                work.vWhy(std::string(pszWhat) + " of configuration image " + std::to_string(ucImage) +
                          " failed, " + strBridgeAnswerText(krv::lastError()));
            };
            if (inputs.ucConfigFormat == 0) {
                if (g_UsbDev.b8574WrRdConfiguration(ucSlot, 0, dev.m_ucU3Config, ucImage, CONFIG_TYPE_U3) != 1 ||
                    g_UsbDev.b8574WrRdConfiguration(ucSlot, 0, dev.m_ucU4Config, ucImage, CONFIG_TYPE_U4) != 1)
                    failed("the read");
            }
            if (work.m_ucResult == 1) {
                work.vNoteSerialSent();
                if (g_UsbDev.b8574WrRdConfiguration(ucSlot, 1, dev.m_ucU3Config, ucImage, CONFIG_TYPE_U3) != 1)
                    failed("the USB-3 table's write");
            }
            vSignU4BeforeWrite(work, dev.m_ucU4Config);
            if (work.m_ucResult == 1 && g_UsbDev.b8574WrRdConfiguration(ucSlot, 1, dev.m_ucU4Config, ucImage,
                                                                        CONFIG_TYPE_U4) != 1)
                failed("the USB4 table's write");
        }
        work.vSetResult(devList, &DevResults::m_bConfigWriteResult, work.m_ucResult);
    }

    // Firmware.
    if (work.m_ucResult == 1) {
        vDEBUG_MSG_printf("%s:%d: wfw 0", kWho, __LINE__);
        // A stop is heard before each image, never inside one's write and
        // verify: a bridge is left with whole images only.
        for (uint8_t ucImage = 0; ucImage < 2 && work.m_ucResult == 1; ++ucImage) {
            if (!ucImages[ucImage])
                continue;
            if (!bPortHoldsBridge(work, "firmware write")) {
                work.m_ucResult = 0;
                break;
            }
            const CEepromWrite write(m_nEepromWrites, work);
            if (!write.bBegun()) {
                work.vWhy("stopped before firmware image " + std::to_string(ucImage) + " was written");
                break;
            }
            SFirmwareUpdateFault fault;
            if (g_UsbDev.v8574UpdateFirmware(ucSlot, ucImage, devList.m_bDoConfigReadBack, *m_pFWImage, &fault) != 1) {
                work.m_ucResult = 0;
                work.vWhy(strFirmwareFailure(ucImage, fault));
                break;
            }
            if (g_UsbDev.m_bSupportSHA256) {
                work.m_ucResult = g_UsbDev.vSHA256_VerifyKey(ucSlot, ucImage) == 1 ? 1 : 0;
                if (work.m_ucResult != 1)
                    work.vWhy("firmware image " + std::to_string(ucImage) + " did not verify with the SHA-256 key");
                vDEBUG_MSG_printf("%s:%d: ChildThreadFun: vSHA256_VerifyKey ucTargetNumber=[%d], Image %d => %s.",
                                  kWho, __LINE__, ucSlot, ucImage, work.m_ucResult ? "PASS" : "FAIL");
            }
        }
    }

    // Read-back of the configuration just written. The read's own verdict
    // is not asked: a read that failed leaves zeros, which the comparison
    // judges.
    if (devList.m_bDoConfigReadBack && work.m_ucResult == 1) {
        SConfigReadBack readBack;
        readBack.nTries = kReadBackTries;
        readBack.dwPauseMs = kReadBackPauseMs;
        readBack.bRead = [ucSlot](uint8_t ucImage, uint8_t ucType, uint8_t (&ucReadBack)[DEV_CONFIG_SIZE]) {
            g_UsbDev.b8574WrRdConfiguration(ucSlot, 0, ucReadBack, ucImage, ucType);
            return true;
        };
        readBack.pszFail[0][0] = "img 0 config check fail\n";
        readBack.pszFail[0][1] = "img 0 U4 config check fail\n";
        readBack.pszFail[1][0] = "img 1 config check fail\n";
        readBack.pszFail[1][1] = "img 1 U4 config check fail\n";
        const uint8_t ucOK = ucReadBackConfigs(work, dev, ucImages, readBack);
        work.vSetResult(devList, &DevResults::m_bConfigReadBackOK, ucOK);
        work.m_ucResult = ucOK;
        if (!ucOK)
            work.vWhy(work.m_Stop.stopRequested() ? "stopped in the configuration read-back"
                                                  : "the configuration read back is not what was written");
    }

    vEndUpdateStep(work);
}

void CProductionRun::vSignU4BeforeWrite(const CPortWork& work, uint8_t (&ucU4Config)[DEV_CONFIG_SIZE])
{
    // The image the reset then looks for: the run's thread count and the
    // port's slot, signed right before the image goes out.
    if (m_View.dlgProfile().bWaitingResetReload && work.m_ucResult == 1)
        vSetRelinkSignatureAndChkSum(ucU4Config, work.m_Param.m_ucThreadCount, work.m_ucSlot);
}

void CProductionRun::vEndUpdateStep(CPortWork& work)
{
    if (work.m_ucResult != 1)
        work.vTraceFail(g_GUIText.m_strColUpdate, "");
    work.vSetResult(m_DevList, &DevResults::m_bUpdateFWResult, work.m_ucResult);
    if (m_View.dlgProfile().bWaitingResetReload)
        vDEBUG_MSG_printf("%s:%d: wfw:%d", kWho, __LINE__, work.m_ucResult);
    else
        vDEBUG_MSG_printf("%s:%d: [%d]:wfw:%d", kWho, __LINE__, work.m_ucSlot, work.m_ucResult);
    vSetStepCell(work, RESULT_COL_UPDATE, work.m_ucResult);
    work.vAddShare();
}

void CProductionRun::vChildStepReload(CPortWork& work, const CPortRunInputs& inputs)
{
    DevList& devList = m_DevList;
    if (!devList.m_bDoReload) {
        m_View.vUpdateMainResultItemTable(work.ucRow(), RESULT_COL_RELINK, "", CELL_MODE_PLAIN);
        return;
    }
    ChildThreadParam& param = work.m_Param;
    PortRelinkInfo& entry = m_PortRelinkInfo[param.m_ucPort];
    // A reset breaks whatever another program has mounted of the drive.
    if (work.m_ucResult == 1 && !bPortHoldsBridge(work, "reset"))
        work.m_ucResult = 0;
    const bool bReset = work.m_ucResult == 1;
    // From the first re-link rescan of any port on, a slot holds whatever
    // drive the rescan put there: the port holds one again only once it has
    // found its own device.
    work.m_bHoldsSlot = false;
    bool bResetSent = false;
    if (bReset) {
        const DevInfo& dev = work.m_Run.m_Device;
        entry.m_ucRelinkSig[0] = dev.m_ucU4Config[RELINK_SIG_OFFSET];
        entry.m_ucRelinkSig[1] = dev.m_ucU4Config[RELINK_SIG_OFFSET + 1];
        // Before the pending flag: other ports' matches read the entry once
        // they see it set.
        vNoteResetDrive(work, entry);
        entry.m_bRelinkPending = 1;
        // A bridge that refused its reset still runs its old firmware, yet
        // shows the new signature its EEPROM holds: it must not pass.
        if (dev.m_bPCIE)
            bResetSent = bChildPcieReset(work);
        else
            bResetSent = g_UsbDev.v8574CPURSTwithoutCheck(work.m_ucSlot, param.m_ucThreadCount, 0, kCpuResetCode,
                                                         kChipKind857x) == 1;
        // The drive is off the bus now (or never will be): the hold goes, so
        // that its number is free for it when it comes back.
        work.m_pClaim.reset();
        work.m_bClaimExclusive = false;
        if (!bResetSent) {
            entry.m_bRelinkPending = 0;
            work.vWhy("the bridge did not take its reset, " + strBridgeAnswerText(krv::lastError()));
        }
    }
    // No rescan may start while a port still works on its bridge: the
    // rescan empties the records and may give the slots to other devices.
    param.m_ucStatus = THREAD_STATUS_RESET_SENT;
    bool bGoOn = bWaitForPorts(work, kReloadBarrierPollMs,
                               [](const ChildThreadParam& p) { return p.m_ucStatus >= THREAD_STATUS_RESET_SENT; });

    if (bReset) {
        work.m_ucResult = 0;
        // The devices of the run, as counted at Start: a rescan that finds
        // none while they restart must not shorten the next waits.
        const int nDevices = std::clamp(inputs.iRelinkCount, 1, MAX_DEV_SLOTS);
        const uint64_t ullWaitMs =
            static_cast<uint64_t>(nDevices) * static_cast<uint64_t>(std::max(inputs.iReloadWaiting, 0)) * 1000;
        for (int nCycle = 0; bGoOn && bResetSent && nCycle < kRelinkCycles; ++nCycle) {
            if (!workClock().sleepMs(ullWaitMs, &work.m_Stop))
                break;
            const int nSlot = nRelinkCycle(work, entry);
            vDEBUG_MSG_printf("%s:%d: [%d] scan relink:%d %d", kWho, __LINE__, param.m_ucPort, entry.m_ucRelinkSig[0],
                              entry.m_ucRelinkSig[1]);
            // Found: the slot is where the device is now, but other ports'
            // rescans may still refill the table, so the port writes nothing
            // into it before it has looked the device up again below.
            if (nSlot >= 0) {
                work.m_ucSlot = static_cast<uint8_t>(nSlot);
                work.m_ucResult = 1;
                break;
            }
        }
        // A drive of another batch in the port's place is never the port's:
        // the operator learns what was found there instead of its drive.
        if (work.m_ucResult != 1 && !work.m_strStranger.empty())
            vDEBUG_ERR_printf("%s:%d: [%d] not re-linked: %s; it is not written", kWho, __LINE__, param.m_ucPort,
                              work.m_strStranger.c_str());
        if (work.m_ucResult != 1 && bResetSent) {
            if (!work.m_strStranger.empty())
                work.vWhy("another drive came back in its place, which is not written: " + work.m_strStranger);
            else if (!bGoOn || work.m_Stop.stopRequested())
                work.vWhy("stopped while it waited for its drive to come back from the reset");
            else
                work.vWhy("its drive did not come back from the reset at " +
                          strUsbPortText(work.strHubName(), work.ulHubPort()) + " in " +
                          std::to_string(kRelinkCycles) + " rescans");
        }
        if (work.m_ucResult != 1)
            work.vTraceFail(g_GUIText.m_strColReLink, "");
        work.vSetResult(devList, &DevResults::m_bReloadFWResult, work.m_ucResult);
        if (work.m_ucResult == 1)
            m_View.vUpdateUsbModeColumns(work.ucRow(), work.m_Relinked);
        else if (bResetSent && bGoOn && !work.m_Stop.stopRequested())
            m_View.vShowDriveGone(work.ucRow(), work.m_Run.m_strWrittenSerial);
        vSetStepCell(work, RESULT_COL_RELINK, work.m_ucResult);
        work.vAddShare();
    } else {
        m_View.vUpdateMainResultItemTable(work.ucRow(), RESULT_COL_RELINK, "", CELL_MODE_PLAIN);
    }

    param.m_ucStatus = THREAD_STATUS_AT_RELOAD;
    bGoOn = bGoOn && bWaitForPorts(work, kReloadBarrierPollMs,
                                   [](const ChildThreadParam& p) { return p.m_ucStatus >= THREAD_STATUS_AT_RELOAD; });
    if (bGoOn)
        workClock().sleepMs(kReloadBarrierPollMs, &work.m_Stop);
    // Every port is past its re-link: no rescan moves the devices any more.
    // The later steps go to the slot the port's device holds now.
    if (bGoOn && bReset && work.m_ucResult == 1 && !bFindRelinkedSlotAgain(work, entry)) {
        work.m_ucResult = 0;
        work.vTraceFail(g_GUIText.m_strColReLink, "");
        work.vSetResult(devList, &DevResults::m_bReloadFWResult, 0);
        vSetStepCell(work, RESULT_COL_RELINK, 0);
        m_View.vShowDriveGone(work.ucRow(), work.m_Run.m_strWrittenSerial);
    }
    if (bGoOn && bReset && work.m_ucResult == 1)
        vHoldDriveAgain(work);
    if (bReset)
        work.vAddShare();
    if (!bGoOn) {
        work.m_ucResult = 0;
        work.vTraceFail(g_GUIText.m_strColReLink, "stopped while the ports waited for each other's resets");
    }
}

void CProductionRun::vChildStepConfigCheck(CPortWork& work, const CPortRunInputs& inputs)
{
    if (!m_DevList.m_bDoConfigCheck || work.m_ucResult != 1)
        return;
    // The drive as the port last found it (after its re-link, as it came back).
    const DevInfo& dev = work.m_Run.m_Device;
    // Each port carries its own serial number: the one its image gave it.
    const std::string strSerial =
        work.m_bImageWritten ? strImageSerial(work.m_Run.m_Device.m_ucU3Config) : inputs.strSerialNumber;
    // The ids are hex numbers: the device reports them in upper case,
    // whatever case the settings wrote them in; the scan reads the serial
    // number in upper case too, so its case cannot tell two drives apart.
    // The scan reads every string descriptor without the blanks at either
    // end: the names are compared as the drive can report them.
    const bool bSame = bEqualNoCase(dev.m_strVID, inputs.strVID) && bEqualNoCase(dev.m_strPID, inputs.strPID) &&
                       bEqualNoCase(dev.m_strSerialNumber, strSerial) &&
                       dev.m_strManufacturer == strTrim(inputs.strManufacturer) &&
                       dev.m_strProduct == strTrim(inputs.strProduct);
    work.m_ucResult = bSame ? 1 : 0;
    if (!bSame)
        work.vTraceFail(g_GUIText.m_strColUpdate,
                        "the drive reports VID [" + dev.m_strVID + "] PID [" + dev.m_strPID + "] serial [" +
                            dev.m_strSerialNumber + "] manufacturer [" + dev.m_strManufacturer + "] product [" +
                            dev.m_strProduct + "], expected [" + inputs.strVID + "] [" + inputs.strPID + "] [" +
                            strSerial + "] [" + inputs.strManufacturer + "] [" + inputs.strProduct + "]");
    work.vSetResult(m_DevList, &DevResults::m_bConfigCheckResult, work.m_ucResult);
    // The check's FAIL goes into the Update cell, and so into the update's
    // result, which the day's log shows under UpdateFWResult: the row names
    // the step the window and the trace name, not the disk steps that never
    // ran after it.
    if (!bSame)
        work.vSetResult(m_DevList, &DevResults::m_bUpdateFWResult, 0);
    vSetStepCell(work, RESULT_COL_UPDATE, work.m_ucResult);
    work.vAddShare();
}
