#pragma once
// What one port worker carries through its run: the port's own record of the
// run, where its device is in the table now, the running result that gates
// every step's device work, and its share of the progress.
#include <cstdint>
#include <memory>
#include <string>

#include "app/ConfigTable.h"
#include "app/run/PortRun.h"
#include "app/run/ThreadParams.h"
#include "device/DevList.h"
#include "platform/BlockDevices.h"
#include "platform/StopSource.h"

struct CPortWork {
    CPortWork(ChildThreadParam& param, CPortRun& run, const krv::StopSource& stop)
        : m_Param(param), m_Run(run), m_Stop(stop)
    {
    }

    ChildThreadParam& m_Param;
    CPortRun& m_Run;
    const krv::StopSource& m_Stop;
    // The slot of the port's device in the table: the worker's own slot
    // until the device comes back from its reset in another one.
    uint8_t m_ucSlot = 0;
    // Whether m_ucSlot is the port's device's record. False from the port's
    // reset on (the re-link rescans of every port empty and refill the table)
    // until, after the reload barrier, when no rescan runs any more, the port
    // has found its device again; a device that never came back never holds
    // one again, and its slot belongs to whatever drive a rescan put there.
    bool m_bHoldsSlot = true;
    // 1 while every step so far passed.
    uint8_t m_ucResult = 1;
    float m_fShare = 0.0f;
    // Whether the update wrote the record's USB-3 image, whose serial number
    // the port's device must then report.
    bool m_bImageWritten = false;
    // What the port's device showed when it came back from its reset, copied
    // under the scan lock for the row's link and identity cells.
    PortRelinkInfo m_Relinked;
    // The port's claim on its drive, exclusive: held from the first command
    // that changes its bridge to its reset, then again from its return (or
    // its first disk step) to the end of its disk steps: the disk keeps its
    // number, no other program opens it or its partitions exclusively (a
    // second run of the tool, from any namespace and through any node, among
    // them; the port's own partition, format and mounts step it aside only
    // while they need the disk), and every step before it writes sees
    // whether the claim still holds the disk it was taken on.
    std::unique_ptr<krv::DiskClaim> m_pClaim;
    // Whether m_pClaim is the one of the bridge's writes (let go at the
    // reset, or kept for the disk steps while it still holds its disk).
    bool m_bClaimExclusive = false;
    // Whether the first disk step has asked whether another program uses
    // the drive (asked once, under the claim's lock from then on).
    bool m_bDiskUseAsked = false;
    // The last drive found in the port's place after its reset with the
    // port's signature but not the port's identity (empty: none), for the
    // error when the port's own drive never comes back.
    std::string m_strStranger;
    // Whether the port's failure has been told in the trace: once, by the
    // step that failed first (later steps fail only because of it), or by
    // the report of a drive another program uses.
    bool m_bFailTraced = false;
    // What a step's helpers found wrong on the way (the drive not the
    // port's any more, a claim that let go), for the step's line; the first
    // one stays.
    std::string m_strWhy;
    void vWhy(const std::string& strWhy)
    {
        if (m_strWhy.empty())
            m_strWhy = strWhy;
    }
    // The one error line of a failed port, whatever the debug level: the
    // port as the window numbers it, the step as its column is headed, and
    // why, in words (with what the step's helpers found). Only the first
    // failure of the port writes it.
    void vTraceFail(const std::string& strStep, const std::string& strWhy);

    uint8_t ucRow() const { return m_Run.m_ucRow; }
    const std::string& strHubName() const { return m_Run.m_Device.m_strHubName; }
    uint32_t ulHubPort() const { return m_Run.m_Device.m_ulPortIndex; }
    // Whether the port's device has a hub place to be found again at (a PCIe
    // target has none), and whether a record is on that place.
    bool bHasHubPlace() const { return !strHubName().empty() && !m_Run.m_Device.m_bPCIE; }
    bool bOnHubPlace(const DevInfo& dev) const
    {
        return dev.m_strHubName == strHubName() && dev.m_ulPortIndex == ulHubPort();
    }
    void vAddShare() { m_Param.m_fProgress += m_fShare; }
    // A USB-3 image went out to the bridge: the drive may hold its serial
    // number from now on, even when the write is then reported failed.
    void vNoteSerialSent() { m_Run.m_strWrittenSerial = strImageSerial(m_Run.m_Device.m_ucU3Config); }
    // The letter the disk steps found or gave the port's drive (kept in the
    // port's record) into the slot's record too, while the port's device
    // holds its slot: the table shows the drive as the steps left it.
    void vSetSlotLetter(DevList& devList) const
    {
        if (m_bHoldsSlot)
            devList.Devs[m_ucSlot].m_cDriveLetter = m_Run.m_Device.m_cDriveLetter;
    }
    // The step's result into the port's own results and, while the port's
    // device holds its slot, into that slot's record (which the reports of
    // the table read).
    void vSetResult(DevList& devList, AtomicByte DevResults::*pmResult, uint8_t ucValue)
    {
        if (m_bHoldsSlot)
            devList.Devs[m_ucSlot].*pmResult = ucValue;
        m_Param.m_Results.*pmResult = ucValue;
    }
};
