#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "Serravo/Shared/PasswordScramble.h"
#include "Serravo/Shared/SettingsTable.h"

namespace kw {
namespace {

// Values unlike every default: integers from 7 on, texts "v" and their row's number, a password
// with bytes that scramble into the high half.
SettingValues UnusualValues() {
  SettingValues values;
  int n = 7;
  for (const SettingRow& row : SettingsTable()) {
    ++n;
    if (row.type == SettingType::kFlag) values.*row.number = row.defaultNumber != 0 ? 0 : 1;
    if (row.type == SettingType::kInteger && row.number != &SettingValues::passwordScrambleStart) {
      values.*row.number = n;
    }
    if (row.type == SettingType::kText) values.*row.text = "v" + std::to_string(n);
    if (row.type == SettingType::kPassword) values.*row.text = "s3cr\xC3\xA9t";
  }
  values.passwordScrambleStart = 200;
  return values;
}

// The settings file holding the text of every row a program reads.
std::string FileOf(const SettingValues& values, SettingReaders readers) {
  std::map<std::string_view, std::string> sections;
  for (const SettingRow& row : SettingsTable()) {
    if ((row.readers & readers) != 0)
      sections[row.section] += std::string(row.key) + "=" + SettingText(row, values) + "\n";
  }
  std::string text;
  for (const auto& [section, keys] : sections) text += "[" + std::string(section) + "]\n" + keys;
  return text;
}

// What the settings file holds for a value is what both programs read back: the save and a
// run's settings copy write it, the server and the cache processor read it.
TEST(SettingsTableTest, EveryValueWrittenReadsBackInTheProgramsThatReadIt) {
  const SettingValues written = UnusualValues();
  for (const SettingReaders readers : {kServerReads, kWorkerReads}) {
    SettingValues read;
    ReadSettings(IniFile::Parse(FileOf(written, readers)), readers, 519, read);
    for (const SettingRow& row : SettingsTable()) {
      const SettingValues& expected = (row.readers & readers) != 0 ? written : SettingValues();
      EXPECT_EQ(SettingText(row, read), SettingText(row, expected)) << row.section << " " << row.key << " " << readers;
    }
  }
  EXPECT_EQ(written.password, "s3cr\xC3\xA9t");
  EXPECT_NE(SettingText(SettingOf(&SettingValues::password), written), written.password);
}

// One default for each setting, whichever program reads it; where the two programs' defaults
// differed, the server's stands.
TEST(SettingsTableTest, AnEmptyFileGivesBothProgramsTheSameDefaults) {
  SettingValues server, worker;
  ReadSettings(IniFile::Parse(""), kServerReads, 0, server);
  ReadSettings(IniFile::Parse("[STREAMING]\nCreatePrintImages=\n"), kWorkerReads, 519, worker);
  for (const SettingRow& row : SettingsTable()) {
    if (row.readers == kBothRead) {
      EXPECT_EQ(SettingText(row, server), SettingText(row, worker)) << row.key;
    }
  }
  EXPECT_EQ(worker.createPrintImages, 0);
  EXPECT_EQ(worker.acadRenderMode, 1);
  EXPECT_EQ(worker.thumbnailWidth, 160);
  EXPECT_EQ(worker.paperFormat, "A3");
  EXPECT_EQ(server.cacheSize, 104857600);
  EXPECT_EQ(server.passwordScrambleStart, kDefaultPasswordScrambleStart);

  const SettingValues beside("/opt/serravo/");
  EXPECT_EQ(beside.cacheFolder, "/opt/serravo/cache");
  EXPECT_EQ(beside.printProgram, "/opt/serravo/kwPrintJob");
  EXPECT_EQ(SettingValues().cacheFolder, "");
}

TEST(SettingsTableTest, ValuesFollowTheReadingRules) {
  std::string password = "pw";
  ScramblePassword(password, 9);
  // The scramble's start comes after the password in the file, and still unscrambles it.
  const IniFile file = IniFile::Parse(
      "[pdf]\nrenderdpi=\nUseRendering=5\n[THUMBNAIL]\nwidth=12px\nheight=abc\n"
      "[Document Server]\nPassword=" +
      password + "\nPasswordScrambleStart=9\n[AutoCAD]\nXrefs=" + std::string(600, 'x') + "\n");
  SettingValues values;
  values.password = "kept";
  ReadSettings(file, kWorkerReads, 519, values);
  EXPECT_EQ(values.pdfRenderDpi, 200);  // empty: the value stays
  EXPECT_EQ(values.pdfUseRendering, 1);
  EXPECT_EQ(values.thumbnailWidth, 12);
  EXPECT_EQ(values.thumbnailHeight, 0);
  EXPECT_EQ(values.password, "pw");
  EXPECT_EQ(values.acadXrefs.size(), 519u);

  SettingValues absent;
  absent.password = "kept";
  ReadSettings(IniFile::Parse("[Document Server]\nPasswordScrambleStart=9\n"), kServerReads, 0, absent);
  EXPECT_EQ(absent.password, "kept");
}

// The form's fields: each name once, and in their places under the headings in the form's order,
// so that each heading stands once above its fields.
TEST(SettingsTableTest, TheFormsFieldsFollowTheirHeadings) {
  std::set<std::string_view> names;
  FormHeading last = FormHeading::kNone;
  for (const SettingRow* row : FormRowsInPlace()) {
    EXPECT_TRUE(names.insert(row->form.name).second) << row->form.name;
    EXPECT_GE(row->form.heading, last) << row->form.name;
    last = row->form.heading;
  }
  for (const SettingRow* row : FormRowsInSaveOrder()) {
    if (row->form.heading == FormHeading::kNone) {
      EXPECT_TRUE(names.insert(row->form.name).second) << row->form.name;
    }
  }
}

}  // namespace
}  // namespace kw
