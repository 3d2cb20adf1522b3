#pragma once
// The daily result log: after a run in the window mode, one tab-separated
// row per port that took part, appended to "YYYYMMDD.log" (the local date)
// in the program folder; a new file starts with a header line. Every cell,
// header names included, ends with a TAB; a blank cell is " \t". Each row
// writes its CR LF in front of itself, so the file never ends with one.
//
// The run makes its rows when it ends and hands them to stWriteMPResultRows.
#include <cstdint>
#include <string>
#include <vector>

#include "app/settings/IniRecord.h"
#include "device/DevList.h"
#include "platform/Clock.h"

constexpr const char* MP_RESULT_LOG_EXTENSION = "log";

// <folder>/YYYYMMDD.log for the local date.
std::string strMPResultLogPath(const std::string& strFolder, const krv::LocalTime& now);

// The header line's cells (33 names), without a line end.
std::string strMPResultHeader();

// One row for the device in slot ucIndex: CR LF, then its cells. A drive
// linked over USB4 (no USB connection text) shows its link speed in the USB
// Speed cell, as the results table does. The
// partition and the format step share the one cell the header names
// ("DoPartitionFormatResult"): PASS only when both passed. A drive without a
// volume letter shows a blank letter cell; TAB, CR and LF in a text are
// written as blanks so that they cannot break the columns. The
// UpdateSerialNumber cell holds strWrittenSerial, the serial number the run
// wrote into the drive (blank when it wrote none): a drive that failed after
// its write reports that serial from its next power-up on, while the other
// device cells name it as the run last found it.
std::string strMPResultRow(const IniRecord& ini, const DevInfo& device, uint8_t ucIndex, const krv::LocalTime& now,
                           const std::string& strWrittenSerial = {});

// A row made at the end of a run, with the time it was made: a row that
// waits for its day's log goes into the file of its own day.
struct MPResultRow {
    krv::LocalTime when;
    std::string strText;  // as strMPResultRow made it
    // Already put where it outlives the program (stderr, the journal) when
    // no file could take it.
    bool bSaid = false;
};

// Where a row goes when its day's log cannot take it (the name is taken by
// a folder, the file is read-only, the medium is full): "YYYYMMDD-unlogged.log"
// beside it, in the same form, header first.
std::string strMPResultBesidePath(const std::string& strFolder, const krv::LocalTime& now);

// What became of a run's rows: how many went beside the day's log (and the
// last such file), and the rows neither file took, in their order.
struct MPResultWrite {
    int nBeside = 0;
    std::string strBesidePath;
    std::vector<MPResultRow> kept;
    bool bAllInDayLog() const { return nBeside == 0 && kept.empty(); }
};

// Appends each row to its day's log in the folder (with the header first
// when the file is new or empty, flushed to the medium) or, when that
// fails, to the file beside it. A row that neither takes is handed back, so that the
// caller keeps it for the next try rather than losing it.
MPResultWrite stWriteMPResultRows(const std::string& strFolder, const std::vector<MPResultRow>& rows);
