// The files the pack and repair service keeps beside the databases, in the
// "Database\" folder under the database folder: the information files with
// the time of the last timed check, and one report file per calendar month.
#pragma once

#include <cstdint>
#include <string>

#include "base/system_time.h"

namespace kx {

enum class ReportKind { kPack, kRepair };

// databaseFolder with its "\", followed by "Database\".
std::string ServiceFolder(const std::string& databaseFolder);

// "%sPackDB%02d.rpt" or "%sRepair%02d.rpt" of the service folder and month.
std::string ReportFilePath(const std::string& databaseFolder, ReportKind kind, int month);

// Appends "<message> at <short date> <24-hour time>.mmm" and CR LF to the
// file of now's month. The file of the next month (January after December)
// is deleted first, so that a year of reports is kept; a missing folder is
// created instead. A null message writes nothing; a file that cannot be
// written loses the line (traced).
void AppendReportLine(const std::string& databaseFolder, ReportKind kind, const char* message,
                      const KX_SystemTime& now);

// "LastCheckTime" of section "General" of "PackInfors.ini" or
// "RepairInfors.ini" in the service folder.
std::string InformationFilePath(const std::string& databaseFolder, ReportKind kind);

// The time of the last timed run: of the two files' texts the earlier one,
// the one that is there when the other is empty; "" when both are.
std::string ReadLastCheckTime(const std::string& databaseFolder);

// Writes the time into both files, creating the folder when missing.
void WriteLastCheckTime(const std::string& databaseFolder, const std::string& timeText);

// The channels of the two masks, ascending, as "1,3,35": bit n - 1 of the
// low mask is channel n, bit n - 33 of the high mask channel n.
std::string ChannelListText(uint32_t lowMask, uint32_t highMask);

}  // namespace kx
