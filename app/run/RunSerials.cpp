// The serial numbers of a run. Each port's image carries the window's serial
// number advanced by the port's slot; the run as a whole uses as many as it
// has ports, and the window's serial (with the USB4 component ID, where the
// program counts it) moves on by that many.
//
// The moved-on numbers are stored in the settings file twice: by Start,
// before the first image is written (the reservation), and by the end of the
// run as the window's new values. A run stopped by Exit, a crash or a kill
// between the two has written serial numbers the settings file already
// counts as used: the next run never writes them again.
//
// Two programs on one program folder (two stations sharing a network
// folder) count from one settings file: the reservation takes the lock file
// beside it and holds it to the run's end, and refuses when another program
// holds it, or when the file's counter is no longer the one this program
// read (another program has taken serial numbers from it since).
#include <algorithm>
#include <string>

#include "app/run/ProductionRun.h"
#include "app/settings/Ini.h"
#include "device/DebugLog.h"
#include "device/USBUtility.h"
#include "platform/LastError.h"
#include "platform/Paths.h"

namespace {

const char* const kWho = "CVIVadeDlg::MainThreadFun";

int nLastError() { return static_cast<int>(krv::lastError()); }

std::string strSettingsPath() { return krv::joinPath(pUtility.m_szProgramFolder, VIVADE_INI_FILE); }

bool bStoreSettings()
{
    const std::string strPath = strSettingsPath();
    if (pIni.vStoreINIFile(strPath))
        return true;
    vDEBUG_ERR_printf("%s:%d: vStoreINIFile FAIL , strSaveINIFilePath[%s] %d", kWho, __LINE__, strPath.c_str(),
                      nLastError());
    return false;
}

}  // namespace

bool CProductionRun::bReserveSerialNumbers(uint8_t ucCount, std::string& strRefusal)
{
    strRefusal.clear();
    std::string strSerial;
    std::string strComponentID;
    if (!m_View.bNextSerialNumbers(ucCount, strSerial, strComponentID, nullptr, nullptr))
        return true;
    const std::string strPath = strSettingsPath();
    const std::string strRefused = "The serial numbers of this run cannot be reserved: ";
    std::string strWhy;
    if (!m_SerialLock.tryLock(strPath + ".lock", strWhy)) {
        strRefusal = strRefused + strWhy + "; only one program at a time counts serial numbers from " + strPath + ".";
        vDEBUG_ERR_printf("%s:%d: %s", kWho, __LINE__, strRefusal.c_str());
        return false;
    }
    std::string strKnown;
    std::string strNow;
    if (pIni.bKnownSerialNumber(strPath, strKnown) && pIni.bReadSerialNumber(strPath, strNow) && strNow != strKnown) {
        m_SerialLock.unlock();
        strRefusal = strRefused + strPath + " now holds serial_number [" + strNow + "], not [" + strKnown +
                     "] as this program read it: another program has taken serial numbers from it. Load the "
                     "settings file again to go on from there.";
        vDEBUG_ERR_printf("%s:%d: %s", kWho, __LINE__, strRefusal.c_str());
        return false;
    }
    IniRecord& ini = pIni.m_pINI;
    const IniText serialBefore = ini.serial_number;
    const IniText componentIDBefore = ini.USB4_ComponentID;
    ini.serial_number.set(strSerial);
    if (!strComponentID.empty())
        ini.USB4_ComponentID.set(strComponentID.substr(0, 255));
    if (bStoreSettings())
        return true;
    // Nothing of the run has been written: the settings stay as they were.
    ini.serial_number = serialBefore;
    ini.USB4_ComponentID = componentIDBefore;
    m_SerialLock.unlock();
    return false;
}

void CProductionRun::vAdvanceSerialNumber(uint8_t ucThreadCount)
{
    // The settings record and the window's texts belong to the GUI thread.
    m_View.vOnGui([this, ucThreadCount] {
        std::string strSerial;
        std::string strComponentID;
        // The counter is stored: another program may count on from it.
        struct Unlock {
            krv::ExclusiveLockFile& lock;
            ~Unlock() { lock.unlock(); }
        } unlock{m_SerialLock};
        if (!m_View.bNextSerialNumbers(ucThreadCount, strSerial, strComponentID, nullptr, nullptr))
            return;
        IniRecord& ini = pIni.m_pINI;
        m_View.vShowSerialNumbers(strSerial, strComponentID);
        ini.serial_number.set(strSerial);
        if (!strComponentID.empty())
            ini.USB4_ComponentID.set(strComponentID.substr(0, 255));
        bStoreSettings();
    });
}
