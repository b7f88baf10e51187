// Plot style tables read into JSON: tables written here as AutoCAD writes them, the JSON read
// back with RapidJSON.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <zlib.h>

#include <string>

#include "Engine/PlotStyles.h"

namespace kw::engine {
namespace {

// Builds plot style table files in memory, converts them with PlotStyleTableJson and checks the
// JSON, or the refusal. TableFile compresses a text with zlib and puts the header, checksum and
// sizes before it, using this function to write each number with its lowest byte first. The text
// can therefore be varied freely while the wrapping stays valid, and a wrong inflated size can be
// set on purpose. The tests cover a complete table, numbers that JSON cannot hold, and damaged or
// malformed files.
std::string Le32(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

// A table file of the text; `inflatedSize` replaces the true size when set.
std::string TableFile(const std::string& text, std::int64_t inflatedSize = -1) {
  // compressBound gives the largest size the compressed text can have. compress takes that
  // capacity in `size` and leaves the real length there; without the resize below, the padding
  // would be stored and counted as part of the stream.
  std::string stream(compressBound(text.size()), '\0');
  uLongf size = stream.size();
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(stream.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                     text.size()),
            Z_OK);
  stream.resize(size);
  std::string header = "PIAFILEVERSION_2.0,CTBVER1,compress\r\npmzlibcodec";
  // The checksum covers the text before compression, not the stream, and starts from the initial
  // value adler32 returns for a null buffer.
  const uLong checksum = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()), text.size());
  // Three numbers follow the header text: checksum, inflated size and stream size. Just the
  // inflated size can be falsified; the checksum and the stream stay right, so a refusal comes
  // from the size alone.
  return header + Le32(checksum) + Le32(inflatedSize < 0 ? text.size() : std::uint32_t(inflatedSize)) +
         Le32(stream.size()) + stream;
}

// Groups nested `depth` deep, each closed.
std::string Nested(int depth) {
  std::string text;
  // Nested(2) gives two opening lines and two closing ones. The groups balance, so depth is the
  // one thing to refuse.
  for (int i = 0; i < depth; ++i) text += "g{\n";
  for (int i = 0; i < depth; ++i) text += "}\n";
  return text;
}

// A string value runs from its opening quote to the end of the line. The closing quote may be
// absent, as in the names of style 0, or present, as in "Thick red"; quotes and backslashes inside
// the value belong to it.
constexpr char kTable[] =
    "description=\"Plots \"in\" pen\\colours\n"
    "aci_table_available=TRUE\n"
    "scale_factor=1.0\n"
    "plot_style{\n"
    " 0{\n  name=\"Color_1\n  localized_name=\"Color_1\n  description=\"\n  color=-1006632961\n"
    "  screen=100\n  linetype=31\n  lineweight=0\n }\n"
    " 1{\n  name=\"Thick red\"\n  description=\"walls\n  color=-1006698496\n  screen=50\n  linetype=2\n"
    "  lineweight=5\n }\n"
    "}\n"
    "custom_lineweight_table{\n 0=0.0\n 1=0.05\n 2=0.09\n}\n";

TEST(PlotStylesTest, TablesBecomeTheirDescriptionStylesAndLineweights) {
  const Result<std::string> json = PlotStyleTableJson(TableFile(kTable));
  ASSERT_TRUE(json);
  rapidjson::Document d;
  d.Parse(json->c_str());
  ASSERT_FALSE(d.HasParseError()) << *json;
  EXPECT_STREQ(d["description"].GetString(), "Plots \"in\" pen\\colours");
  EXPECT_TRUE(d["colorDependent"].GetBool());
  EXPECT_EQ(d["scaleFactor"].GetDouble(), 1.0);
  ASSERT_EQ(d["lineweights"].Size(), 3u);
  EXPECT_EQ(d["lineweights"][2].GetDouble(), 0.09);
  const auto& styles = d["styles"];
  ASSERT_EQ(styles.Size(), 2u);
  EXPECT_EQ(styles[0]["index"].GetInt(), 0);
  EXPECT_STREQ(styles[0]["name"].GetString(), "Color_1");
  // The colour is the low 24 bits of the signed number: -1006632961 is 0xC3FFFFFF, giving #FFFFFF,
  // and -1006698496 is 0xC3FF0000, giving #FF0000. colorValue keeps the number as it stands in the
  // table.
  EXPECT_STREQ(styles[0]["color"].GetString(), "#FFFFFF");
  EXPECT_EQ(styles[0]["colorValue"].GetInt(), -1006632961);
  EXPECT_EQ(styles[0]["screening"].GetInt(), 100);
  EXPECT_EQ(styles[0]["linetype"].GetInt(), 31);
  EXPECT_STREQ(styles[1]["name"].GetString(), "Thick red");
  EXPECT_STREQ(styles[1]["description"].GetString(), "walls");
  EXPECT_STREQ(styles[1]["color"].GetString(), "#FF0000");
  EXPECT_EQ(styles[1]["lineweight"].GetInt(), 5);
  EXPECT_EQ(styles[1]["screening"].GetInt(), 50);
}

// A damaged table still gives JSON: numbers that read as infinite or NaN are written as 0.
TEST(PlotStylesTest, NumbersJsonCannotHoldBecomeZero) {
  // 1e999 is beyond the range of a double and reads as infinity, for which JSON has no notation.
  const Result<std::string> json =
      PlotStyleTableJson(TableFile("scale_factor=1e999\ncustom_lineweight_table{\n 0=nan\n 1=-inf\n 2=0.5\n}\n"));
  ASSERT_TRUE(json);
  rapidjson::Document d;
  d.Parse(json->c_str());
  ASSERT_FALSE(d.HasParseError()) << *json;
  EXPECT_EQ(d["scaleFactor"].GetDouble(), 0.0);
  // The unusable entries are written as 0 and not dropped, so 0.5 keeps its position 2.
  ASSERT_EQ(d["lineweights"].Size(), 3u);
  EXPECT_EQ(d["lineweights"][0].GetDouble(), 0.0);
  EXPECT_EQ(d["lineweights"][1].GetDouble(), 0.0);
  EXPECT_EQ(d["lineweights"][2].GetDouble(), 0.5);
}

TEST(PlotStylesTest, BytesThatAreNoTableAreRefused) {
  // The header text has 48 bytes and the three numbers 12, so the first 60 bytes of this file end
  // exactly where its stream would begin.
  const std::string good = TableFile(kTable);
  const std::string cases[] = {
      "",
      "%PDF-1.4\n" + std::string(100, ' '),
      good.substr(0, 60),                  // no stream
      good.substr(0, good.size() - 10),    // a cut stream
      TableFile(kTable, 10),               // a wrong inflated size
      TableFile(kTable, 1u << 30),         // beyond the bound
      TableFile("plot_style{\n 0{\n}\n"),  // an open group
      TableFile("}\n"),                    // a close without an open
      TableFile(Nested(20)),               // nested too deep
  };
  // The size is printed on failure to tell which of the cases was accepted.
  for (const std::string& bytes : cases) EXPECT_FALSE(PlotStyleTableJson(bytes)) << bytes.size();
}

}  // namespace
}  // namespace kw::engine
