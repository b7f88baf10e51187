/*
 * Checks the time conversions in one fixed zone, and the lookup of the file that an address or a
 * dlopen handle belongs to. The fixture sets the zone before each time test, and Local turns a
 * wall-clock reading in it into the time_t that cases start from or expect. The module test needs
 * KW_HOME to name the folder of libKwPlatform.so.
 */
#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Platform/System/ModulePath.h"
#include "Platform/System/Process.h"
#include "Platform/System/Time.h"

namespace kw {
namespace {

// Local times depend on the zone; the tests fix one with daylight-saving time.
class TimeTest : public testing::Test {
 protected:
  // One hour ahead of UTC, two from the last Sunday in March to the last Sunday in October. The
  // rule is spelled out, so no zone database is needed.
  void SetUp() override {
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }

  static std::time_t Local(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // Lets mktime work out whether daylight-saving time applies on that date.
    local.tm_isdst = -1;
    return std::mktime(&local);
  }
};

TEST_F(TimeTest, LogFieldsAreFixedFormats) {
  const std::time_t when = Local(2012, 5, 7, 9, 5, 59);
  EXPECT_EQ(LocalDateText(when), "2012-05-07");
  EXPECT_EQ(LocalTimeText(when), "09:05");
}

// The upper half is the date: 32 years after 1980, month 5, day 17 give 0x40B1. The lower half is
// the time: 10 h, 30 min and 20 s halved to 10 give 0x53CA. Seven bits of year end at 2107.
TEST_F(TimeTest, DosDateTimePacksLocalTime) {
  EXPECT_EQ(DosDateTime(Local(2012, 5, 17, 10, 30, 20)), 0x40B153CAu);
  EXPECT_EQ(DosDateTime(Local(2012, 5, 17, 10, 30, 21)), 0x40B153CAu);  // two-second steps
  EXPECT_EQ(DosDateTime(Local(1980, 1, 1, 0, 0, 0)), 0x00210000u);
  EXPECT_EQ(DosDateTime(Local(2107, 12, 31, 23, 59, 58)), 0xFF9FBF7Du);
  EXPECT_EQ(DosDateTime(Local(1979, 12, 31, 23, 59, 59)), std::nullopt);
  EXPECT_EQ(DosDateTime(Local(2108, 1, 1, 0, 0, 0)), std::nullopt);
}

// Units are 100 ns, so 999 ns count as 9. Times before 1601 give 0.
TEST_F(TimeTest, FileTimeCountsFrom1601) {
  EXPECT_EQ(FileTimeFromTimespec({0, 0}), 116444736000000000u);
  EXPECT_EQ(FileTimeFromTimespec({1, 999}), 116444736000000000u + 10000000u + 9u);
  EXPECT_EQ(FileTimeFromTimespec({-11644473600, 0}), 0u);
  EXPECT_EQ(FileTimeFromTimespec({-11644473601, 0}), 0u);
}

// Before day 0 the fraction still counts forward from midnight: 6:00 on the day before is -1.25,
// not -0.75.
TEST_F(TimeTest, OleDatesAreLocalDaysSince1899) {
  const std::pair<std::time_t, double> cases[] = {
      {Local(2000, 1, 1, 0, 0, 0), 36526.0},   {Local(2000, 1, 1, 18, 0, 0), 36526.75},
      {Local(2012, 7, 1, 12, 0, 0), 41091.5},  // summer time
      {Local(1899, 12, 30, 0, 0, 0), 0.0},     {Local(1899, 12, 29, 6, 0, 0), -1.25},
      {Local(1800, 1, 1, 12, 0, 0), -36522.5},
  };
  for (const auto& [when, date] : cases) {
    EXPECT_DOUBLE_EQ(OleDateFromTime(when), date) << date;
    EXPECT_EQ(TimeFromOleDate(date), when) << date;
  }
  EXPECT_EQ(TimeFromOleDate(36526.0 + 0.4 / 86400), Local(2000, 1, 1, 0, 0, 0));  // nearest second
  EXPECT_EQ(TimeFromOleDate(36526.0 - 0.4 / 86400), Local(2000, 1, 1, 0, 0, 0));  // across midnight
  EXPECT_EQ(TimeFromOleDate(std::nan("")), std::nullopt);
  // The first days outside the OLE range, which runs from the year 100 to the end of 9999.
  EXPECT_EQ(TimeFromOleDate(2958466.0), std::nullopt);
  EXPECT_EQ(TimeFromOleDate(-657435.0), std::nullopt);
}

TEST(ModulePathTest, FindsTheProgramAndItsModules) {
  auto program = ProgramPath();
  ASSERT_TRUE(program);
  EXPECT_EQ(std::filesystem::path(*program).filename(), "SystemTests");
  EXPECT_EQ(ModulePathOfAddress(reinterpret_cast<const void*>(&ProgramPath)).value_or(""),
            std::filesystem::path(getenv("KW_HOME")) / "libKwPlatform.so");
  EXPECT_EQ(ModuleFolderOfAddress(reinterpret_cast<const void*>(&RunProgram)).value_or(""), getenv("KW_HOME"));

  static const int local = 0;
  EXPECT_EQ(ModulePathOfAddress(&local).value_or(""), *program);
  void* self = dlopen(nullptr, RTLD_NOW);
  EXPECT_EQ(ModulePathOfHandle(self).value_or(""), *program);
  dlclose(self);

  // RTLD_NOLOAD succeeds only for a library already loaded, but still takes a reference, which
  // dlclose gives back.
  void* library = dlopen("libKwPlatform.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(ModulePathOfHandle(library).value_or(""), std::filesystem::path(getenv("KW_HOME")) / "libKwPlatform.so");
  dlclose(library);

  EXPECT_FALSE(ModulePathOfAddress(nullptr));
  EXPECT_FALSE(ModulePathOfHandle(nullptr));
}

}  // namespace
}  // namespace kw
