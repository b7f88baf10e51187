#include "Common/MarkupRecord.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kw {
namespace {

MarkupRecord Freehand() {
  MarkupRecord r;
  r.extendedStyle = 1;
  r.markupType = static_cast<int32_t>(MarkupType::Polyline);
  r.lineColor = 0x0000FF;
  r.author = u"ann";
  r.fontFace = u"Arial";
  r.text = u"hi";
  r.flags = kMarkupHasParts | kMarkupHasLink;
  r.parts = {2, 1};
  r.points = {{1, 2, 0}, {3, 4, 0}, {5, 6, 0}};
  r.corner1 = {1, 2, 0};
  r.corner2 = {5, 6, 0};
  r.time = 1700000000;
  return r;
}

void PutInt(std::vector<uint8_t>& bytes, std::size_t at, int32_t value) { std::memcpy(bytes.data() + at, &value, 4); }

TEST(MarkupRecord, LayoutAndRoundTrip) {
  const MarkupRecord r = Freehand();
  const std::vector<uint8_t> bytes = SerializeMarkupRecord(r);
  // head, text with its NUL, part count and two counts, three points
  ASSERT_EQ(bytes.size(), 492u + 6 + 12 + 72);
  EXPECT_EQ(bytes[8], static_cast<int>(MarkupType::Polyline));
  EXPECT_EQ(bytes[112], 'a');
  EXPECT_EQ(bytes[364], 'A');
  EXPECT_EQ(bytes[484], 2);  // TextLength
  EXPECT_EQ(bytes[488], 3);  // PointCount
  EXPECT_EQ(bytes[492], 'h');
  EXPECT_EQ(bytes[498], 2);  // the part count after the text's NUL
  const auto parsed = ParseMarkupRecord(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, r);
}

TEST(MarkupRecord, CountsThatOverrunTheBufferAreRefused) {
  const std::vector<uint8_t> good = SerializeMarkupRecord(Freehand());
  struct Case {
    const char* what;
    std::size_t at;
    int32_t value;
  };
  for (const Case c :
       {Case{"text length", 484, 1 << 30}, Case{"negative text length", 484, -2}, Case{"point count", 488, 4},
        Case{"negative point count", 488, -1}, Case{"part count", 498, 0x7FFFFFFF},
        Case{"parts beyond the points", 502, 3}, Case{"negative part", 506, -1}}) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    PutInt(bytes, c.at, c.value);
    EXPECT_FALSE(ParseMarkupRecord(bytes));
  }
  EXPECT_FALSE(ParseMarkupRecord(std::span(good).first(491)));
  EXPECT_FALSE(ParseMarkupRecord(std::span(good).first(good.size() - 1)));
}

// Records cut short at every length, each copied into a buffer of exactly that size, so that the
// address sanitizer sees a read past the end: none parses. Each shape ends in another part of the
// body: the text, the parts block, the points.
TEST(MarkupRecord, RecordsCutShortAreRefusedWithoutReadingPastTheirBytes) {
  MarkupRecord textLast;
  textLast.text = u"hello";
  MarkupRecord partsLast;
  partsLast.flags = kMarkupHasParts;
  partsLast.parts = {0, 0, 0};
  for (const MarkupRecord& record : {textLast, partsLast, Freehand()}) {
    const std::vector<uint8_t> whole = SerializeMarkupRecord(record);
    ASSERT_TRUE(ParseMarkupRecord(std::vector<uint8_t>(whole)));
    for (std::size_t size = kMarkupRecordHead; size < whole.size(); ++size) {
      const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
      EXPECT_FALSE(ParseMarkupRecord(cut)) << "cut to " << size << " of " << whole.size() << " bytes";
    }
  }
}

TEST(MarkupRecord, UnterminatedNamesStopAtTheirFields) {
  std::vector<uint8_t> bytes = SerializeMarkupRecord(MarkupRecord{});
  for (std::size_t i = 0; i < 200; i += 2) bytes[112 + i] = 'x';  // the whole author field
  const auto parsed = ParseMarkupRecord(bytes);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->author.size(), 100u);
  EXPECT_EQ(parsed->subtype, 0);
}

TEST(MarkupRecord, PageNames) {
  const std::pair<const char*, int> cases[] = {{"Page 3", 3},  {"page 3", 3},          {"PAGE 12", 12}, {"default", 1},
                                               {"Default", 1}, {"12abc", 12},          {"sheet", 0},    {"page x", 0},
                                               {"", 0},        {"page 99999999999", 0}};
  for (const auto& [name, page] : cases) EXPECT_EQ(MarkupPageNumber(name), page) << name;
}

}  // namespace
}  // namespace kw
