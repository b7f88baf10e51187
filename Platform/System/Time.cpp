/*
 * Reads a monotonic clock and converts time_t and timespec values to text, DOS, file time and OLE
 * date forms. Apart from the tick counts and the file time, the conversions work in the local time
 * zone. Those that can fail return an empty value, or 0.0 for the OLE date.
 */
#include "Platform/System/Time.h"

#include <chrono>
#include <cmath>

namespace kw {
namespace {

using std::chrono::day;
using std::chrono::days;
using std::chrono::month;
using std::chrono::sys_days;
using std::chrono::year;
using std::chrono::year_month_day;

constexpr sys_days kOleEpoch = year{1899} / 12 / 30;
constexpr double kOleFirst = -657434.0;  // 0100-01-01
constexpr double kOleEnd = 2958466.0;    // 10000-01-01
constexpr std::int64_t kSecondsPerDay = 86400;

std::uint64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

// Empty when the time cannot be broken down or the text does not fit the buffer.
std::string FormatLocal(std::time_t when, const char* format) {
  tm local{};
  char text[64];
  if (!localtime_r(&when, &local) || std::strftime(text, sizeof text, format, &local) == 0) return {};
  return text;
}

}  // namespace

// The cast keeps the low 32 bits, so the count wraps after about 49.7 days; an unsigned difference
// of two counts stays right across one wrap.
std::uint32_t TickCount() { return static_cast<std::uint32_t>(MonotonicMilliseconds()); }

std::uint64_t TickCount64() { return MonotonicMilliseconds(); }

std::string LocalDateText(std::time_t when) { return FormatLocal(when, "%Y-%m-%d"); }

std::string LocalTimeText(std::time_t when) { return FormatLocal(when, "%H:%M"); }

std::optional<std::uint32_t> DosDateTime(std::time_t when) {
  tm local{};
  if (!localtime_r(&when, &local)) return std::nullopt;
  const int years = local.tm_year + 1900 - 1980;
  // The year has seven bits, which gives 1980 to 2107.
  if (years < 0 || years > 127) return std::nullopt;
  const auto date = static_cast<std::uint32_t>((years << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  const auto time = static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  // 2024-03-05 14:30:20 gives the date 44<<9 | 3<<5 | 5 = 0x5865 and the time 14<<11 | 30<<5 | 10
  // = 0x73CA, together 0x586573CA. Seconds are stored halved, so odd ones round down.
  return date << 16 | time;
}

std::uint64_t FileTimeFromTimespec(const timespec& when) {
  constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
  const std::int64_t seconds = static_cast<std::int64_t>(when.tv_sec) + kSecondsFrom1601To1970;
  if (seconds < 0) return 0;
  // Counts units of 100 ns, ten million to the second.
  return static_cast<std::uint64_t>(seconds) * 10000000u + static_cast<std::uint64_t>(when.tv_nsec) / 100u;
}

double OleDateFromTime(std::time_t when) {
  tm local{};
  if (!localtime_r(&when, &local)) return 0.0;
  const sys_days date = year{local.tm_year + 1900} / month{static_cast<unsigned>(local.tm_mon + 1)} /
                        day{static_cast<unsigned>(local.tm_mday)};
  const double wholeDays = static_cast<double>((date - kOleEpoch).count());
  const double fraction = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / double(kSecondsPerDay);
  // In an OLE date the fraction is the time of day whatever the sign, so before the epoch it is
  // subtracted: 1899-12-29 06:00 is -1.25, not -0.75.
  return wholeDays >= 0 ? wholeDays + fraction : wholeDays - fraction;
}

std::optional<std::time_t> TimeFromOleDate(double date) {
  if (!(date >= kOleFirst && date < kOleEnd)) return std::nullopt;  // also refuses NaN
  // Truncates towards zero to match: -1.25 gives day -1 and 0.25 x 86400 = 21600 seconds, 06:00.
  // Rounding down would give day -2.
  auto wholeDays = static_cast<std::int64_t>(std::trunc(date));
  auto seconds = static_cast<std::int64_t>(std::llround(std::fabs(date - std::trunc(date)) * kSecondsPerDay));
  // For 1.999999 the fraction rounds to 86400 seconds, which becomes midnight of day 2.
  if (seconds >= kSecondsPerDay) {  // rounded up into the next day
    seconds -= kSecondsPerDay;
    ++wholeDays;
  }
  const year_month_day ymd{kOleEpoch + days{wholeDays}};
  tm local{};
  local.tm_year = static_cast<int>(ymd.year()) - 1900;
  local.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
  local.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
  local.tm_hour = static_cast<int>(seconds / 3600);
  local.tm_min = static_cast<int>(seconds / 60 % 60);
  local.tm_sec = static_cast<int>(seconds % 60);
  // Leaves it to mktime to find out whether daylight saving time applies on that date.
  local.tm_isdst = -1;
  local.tm_wday = -1;  // mktime sets it on success; -1 from mktime is also a valid time
  const std::time_t when = std::mktime(&local);
  if (local.tm_wday < 0) return std::nullopt;
  return when;
}

}  // namespace kw
