// Clocks and the Windows time forms the system reads and writes.
#pragma once

#include <time.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace kw {

// Milliseconds of a monotonic clock (since boot). The 32-bit form wraps after about 49.7 days, as
// the Windows tick count does: compare ticks by unsigned difference.
std::uint32_t TickCount();
std::uint64_t TickCount64();

// The local date as "%Y-%m-%d" and the local time as "%H:%M" (the error log's fields).
std::string LocalDateText(std::time_t when = std::time(nullptr));
std::string LocalTimeText(std::time_t when = std::time(nullptr));

// A time packed as an MS-DOS date and time of the local time zone: the date in the upper 16
// bits (years since 1980, month, day), the time in the lower 16 (hours, minutes, seconds / 2).
// Nothing for times the form cannot hold (before 1980, after 2107).
std::optional<std::uint32_t> DosDateTime(std::time_t when);

// A time as a Windows FILETIME: 100-nanosecond intervals since 1601-01-01 UTC (0 for times before).
std::uint64_t FileTimeFromTimespec(const timespec& when);

// Conversions between a time and an OLE Automation date (a DATE or VT_DATE): days since
// 1899-12-30 00:00 in the local time zone, the fraction being the time of day (for dates before
// 1899-12-30 the fraction counts forward from the day's start all the same: -1.25 is 1899-12-29
// 06:00). Dates are exact to the second. TimeFromOleDate gives nothing for values outside the
// range of the form (years 100 to 9999) and for NaN; a local time skipped by a daylight-saving
// change counts as the time the clocks showed after it.
double OleDateFromTime(std::time_t when);
std::optional<std::time_t> TimeFromOleDate(double date);

}  // namespace kw
