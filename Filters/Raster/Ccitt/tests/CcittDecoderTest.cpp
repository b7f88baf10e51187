/*
 * Checks the Group 3 and Group 4 decoders against pictures coded by libtiff and pbmtog3 and
 * against codes written out by hand. G4FromMemory and G3FromMemory feed bytes to a decoder through
 * ReadData and collect what it delivers in Lines, both as the run lists received and as a painted
 * picture, so a test can compare either. Such an object serves for one run, since its input offset
 * and its count of delivered lines only grow. The damage tests cut or alter coded data and check
 * that the lines delivered keep to the image.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>

#include "Filters/Raster/Ccitt/CCITTG3Dec.h"
#include "Filters/Raster/Ccitt/CCITTG4Dec.h"
#include "Filters/Raster/Ccitt/testing/FaxData.h"
#include "Platform/System/TempFile.h"
#include "Platform/System/tests/TestTools.h"

namespace {

using kw::testing::Bilevel;
using kw::testing::FaxCoding;
using Bytes = std::vector<std::uint8_t>;

// Input from memory, handed out at most `chunk` bytes per ReadData.
class MemoryInput {
 public:
  MemoryInput(Bytes data, std::size_t chunk) : data_(std::move(data)), chunk_(chunk) {}

  std::size_t Read(std::uint8_t* buffer, std::size_t size) {
    // Once the data is used up the last term is 0, and 0 is how ReadData reports the end. For the
    // same reason chunk must be at least 1, or the input would seem empty from the start.
    const std::size_t n = std::min({size, chunk_, data_.size() - offset_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset_), n, buffer);
    offset_ += n;
    return n;
  }

 private:
  Bytes data_;
  std::size_t chunk_;
  std::size_t offset_ = 0;
};

// The lines a decoder delivers, as run lists (trimmed to pairs as the readers do) and painted.
struct Lines {
  explicit Lines(int width, int height) : picture(width, height) {}

  void AddChanges(const std::int32_t* positions, std::int32_t count) {
    std::vector<std::int32_t> list(positions, positions + count);
    // The list is stored before it is trimmed, so the tests see exactly what the decoder handed
    // over, closing widths included.
    changes.push_back(list);
    list.resize(list.size() - list.size() % 2);
    // A line beyond the height is counted but not painted, so a surplus shows up in the checks of
    // delivered.
    if (delivered < picture.height) kw::testing::PaintRunList(picture, delivered, list);
    ++delivered;
  }

  void AddRow(const std::uint8_t* row) {
    // Here delivered indexes the picture directly, so fewer than height rows may have come before.
    // A 1 bit is black, the high bit leftmost.
    for (int x = 0; x < picture.width; ++x) picture.At(x, delivered) = (row[x / 8] >> (7 - x % 8)) & 1;
    ++delivered;
  }

  Bilevel picture;
  std::vector<std::vector<std::int32_t>> changes;
  int delivered = 0;
};

class G4FromMemory : public CCITTG4Dec {
 public:
  G4FromMemory(Bytes data, int width, int height, std::size_t chunk = 1024)
      : lines(width, height), input_(std::move(data), chunk) {}

  Result Run(int mode = kChangingElements, int fillOrder = 1) {
    return Decode(lines.picture.width, lines.picture.height, mode, fillOrder);
  }

  Lines lines;
  // Set by WriteChanges alone, so it stays 0 in a run with kPackedRows.
  std::uint64_t bitsAtLastLine = 0;

 protected:
  std::size_t ReadData(std::uint8_t* buffer, std::size_t size) override { return input_.Read(buffer, size); }
  bool WriteRow(const std::uint8_t* row, std::int32_t /*width*/) override {
    lines.AddRow(row);
    return true;
  }
  bool WriteChanges(const std::int32_t* positions, std::int32_t count) override {
    lines.AddChanges(positions, count);
    // Taken inside the callback, when the decoder has used the codes of this line but not yet the
    // EOFB that follows the last one. BitsTaken is protected, so a test cannot ask for it from
    // outside.
    bitsAtLastLine = BitsTaken();
    return true;
  }

 private:
  MemoryInput input_;
};

class G3FromMemory : public CCITTG3Dec {
 public:
  G3FromMemory(Bytes data, int width, int height, std::size_t chunk = 2048)
      : lines(width, height), input_(std::move(data), chunk) {}

  // Decode takes no output mode here; the lines arrive as run lists.
  Result Run(int fillOrder = 1) { return Decode(lines.picture.width, lines.picture.height, fillOrder); }

  Lines lines;

 protected:
  std::size_t ReadData(std::uint8_t* buffer, std::size_t size) override { return input_.Read(buffer, size); }
  bool WriteChanges(const std::int32_t* positions, std::int32_t count) override {
    lines.AddChanges(positions, count);
    return true;
  }

 private:
  MemoryInput input_;
};

// Codes written bit by bit, as the standard writes them.
Bytes BitsToBytes(const std::string& bits) {
  // The first character becomes the high bit of the first byte and the last byte is filled up with
  // 0 bits: "000000000001" gives 0x00 0x10.
  Bytes bytes((bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    if (bits[i] == '1') bytes[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  }
  return bytes;
}

// 300 copies of data with a few bytes changed, every third one random bytes throughout.
std::vector<Bytes> DamagedCopies(const Bytes& data, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<Bytes> copies;
  for (int round = 0; round < 300; ++round) {
    Bytes damaged = data;
    if (round % 3 == 2) {
      for (auto& byte : damaged) byte = static_cast<std::uint8_t>(random());
    } else {
      // Between 1 and 8 changes, growing with the round: round 0 makes one, round 7 eight, and
      // round 9 two again.
      for (int i = 0; i < 1 + round % 8; ++i) {
        // The value is 1 to 255 and never 0, so each hit really alters its byte. The data must not
        // be empty, as its size is the divisor.
        damaged[random() % damaged.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
      }
    }
    copies.push_back(std::move(damaged));
  }
  return copies;
}

struct PictureCase {
  const char* name;
  Bilevel picture;
};

// Pictures that reach every code: widths below and around a byte, runs longer than one make-up
// code (2560 + 63 pixels), lines of as many changes as pixels, lines ending black.
std::vector<PictureCase> Pictures() {
  return {
      {"one pixel wide", kw::testing::DrawingPicture(1, 9, 1)},
      {"seven wide", kw::testing::DrawingPicture(7, 12, 2)},
      {"nine wide", kw::testing::NoisePicture(9, 20, 3, 50)},
      {"drawing", kw::testing::DrawingPicture(333, 120, 4)},
      {"fax width", kw::testing::DrawingPicture(1728, 60, 5)},
      {"long runs", kw::testing::DrawingPicture(6000, 40, 6)},
      {"dense noise", kw::testing::NoisePicture(257, 30, 7, 50)},
      {"sparse noise", kw::testing::NoisePicture(800, 40, 8, 2)},
      {"all white", Bilevel(100, 5)},
  };
}

TEST(CCITTG4Dec, DecodesWhatLibtiffCoded) {
  for (const auto& [name, picture] : Pictures()) {
    for (int fillOrder : {1, 2}) {
      const Bytes data = kw::testing::LibtiffCode(picture, FaxCoding::kGroup4, fillOrder);
      // The two modes arrive through different callbacks but fill the same Lines, so one
      // comparison serves both.
      for (int mode : {CCITTG4Dec::kChangingElements, CCITTG4Dec::kPackedRows}) {
        // Reads of 7 bytes return less than was asked for while data remains. A decoder that took
        // a short read for the end would stop early; only a read of 0 bytes ends the data.
        for (std::size_t chunk : {std::size_t{1024}, std::size_t{7}}) {
          SCOPED_TRACE(std::string(name) + ", fill order " + std::to_string(fillOrder) + ", mode " +
                       std::to_string(mode) + ", reads of " + std::to_string(chunk));
          G4FromMemory decoder(data, picture.width, picture.height, chunk);
          EXPECT_EQ(decoder.Run(mode, fillOrder), CCITTG4Dec::Result::kComplete);
          EXPECT_EQ(decoder.lines.delivered, picture.height);
          EXPECT_TRUE(decoder.lines.picture == picture);
        }
      }
    }
  }
}

TEST(CCITTG4Dec, HandsOverChangingElementsOfEachLine) {
  Bilevel picture(50, 3);
  picture.Fill(1, 10, 20);  // row 0 white, row 1 ends white, row 2 ends black
  picture.Fill(2, 40, 50);
  G4FromMemory decoder(kw::testing::LibtiffCode(picture, FaxCoding::kGroup4), 50, 3);
  ASSERT_EQ(decoder.Run(), CCITTG4Dec::Result::kComplete);
  using List = std::vector<std::int32_t>;
  // Each list closes with the width. In a line that ends white it is an extra position without a
  // partner, in one that ends black it is the end of the last run, so {40, 50} needs nothing more.
  EXPECT_EQ(decoder.lines.changes, (std::vector<List>{{50}, {10, 20, 50}, {40, 50}}));
}

TEST(CCITTG4Dec, EndOfBlockBeforeTheLastLineEndsTheImage) {
  const Bilevel picture = kw::testing::DrawingPicture(64, 10, 9);
  // The decoder is told 25 lines while the data codes 10 and then the EOFB, so the result must be
  // kEndOfBlock and not kEndOfData.
  G4FromMemory decoder(kw::testing::LibtiffCode(picture, FaxCoding::kGroup4), 64, 25);
  EXPECT_EQ(decoder.Run(), CCITTG4Dec::Result::kEndOfBlock);
  EXPECT_EQ(decoder.lines.delivered, 10);
}

TEST(CCITTG4Dec, BitsTakenReachTheLastLineOfTheStrip) {
  // A strip is its lines, the 24-bit EOFB and the bits that fill its last byte; a reader of
  // consecutive strips finds the next one from the bits taken.
  for (const auto& [name, picture] : Pictures()) {
    SCOPED_TRACE(name);
    const Bytes data = kw::testing::LibtiffCode(picture, FaxCoding::kGroup4);
    G4FromMemory decoder(data, picture.width, picture.height);
    ASSERT_EQ(decoder.Run(), CCITTG4Dec::Result::kComplete);
    // Adding 7 before the division rounds up to whole bytes: lines of 100 bits and the EOFB make
    // 124 bits, which is 16 bytes.
    EXPECT_EQ((decoder.bitsAtLastLine + 24 + 7) / 8, data.size());
  }
}

TEST(CCITTG4Dec, DamagedDataEndsCleanly) {
  const Bilevel picture = kw::testing::DrawingPicture(300, 60, 10);
  const Bytes data = kw::testing::LibtiffCode(picture, FaxCoding::kGroup4);
  // Cut short: only whole lines are handed over, and they are the picture's.
  for (std::size_t size = 0; size < data.size(); ++size) {
    G4FromMemory decoder(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size)), 300, 60);
    // Only the EOFB may be missing from a complete image.
    const auto result = decoder.Run();
    // The EOFB is 24 bits, so it adds exactly 3 bytes to those the lines need, however the last
    // line ends. With more than 3 bytes missing, part of a line is missing too and the image
    // cannot be complete.
    ASSERT_TRUE(result == CCITTG4Dec::Result::kEndOfData ||
                (result == CCITTG4Dec::Result::kComplete && size + 3 >= data.size()))
        << size;
    for (int y = 0; y < decoder.lines.delivered; ++y) {
      // The last line delivered is compared as well, since a Group 4 line that was cut must not be
      // handed over at all.
      for (int x = 0; x < 300; ++x) ASSERT_EQ(decoder.lines.picture.At(x, y), picture.At(x, y));
    }
  }
  // Changed bytes and random data end without reading or writing outside the lines.
  int round = 0;
  for (const Bytes& damaged : DamagedCopies(data, 11)) {
    G4FromMemory decoder(damaged, 300, 60);
    // The result is ignored, as damaged data may still decode to something. The mode alternates
    // every round and the random copies come every third, so both modes meet both kinds of damage.
    // In the packed rounds changes stays empty and only the line count is checked.
    decoder.Run(++round % 2 == 0 ? CCITTG4Dec::kChangingElements : CCITTG4Dec::kPackedRows);
    EXPECT_LE(decoder.lines.delivered, 60);
    for (const auto& line : decoder.lines.changes) {
      // Equal neighbours pass as sorted, so runs of no pixels are allowed.
      EXPECT_TRUE(std::is_sorted(line.begin(), line.end()));
      EXPECT_TRUE(line.empty() || (line.front() >= 0 && line.back() <= 300));
    }
  }
}

TEST(CCITTG4Dec, RefusesSizesItCannotHold) {
  // The last pair is one pixel wider than kMaxLineWidth; the others have a zero or negative side.
  for (auto [width, height] : {std::pair{0, 5}, {5, 0}, {-1, 5}, {(1 << 20) + 1, 1}}) {
    // Decode is called directly because Run would pass the size of the 1 by 1 picture, which is
    // there only to build the object.
    G4FromMemory decoder(Bytes{0x80}, 1, 1);
    EXPECT_EQ(decoder.Decode(width, height, CCITTG4Dec::kChangingElements, 1), CCITTG4Dec::Result::kBadSize);
  }
}

TEST(CCITTG3Dec, DecodesWhatLibtiffCoded) {
  for (const auto& [name, picture] : Pictures()) {
    // Two-dimensional coding is left out because this decoder does not read it;
    // DamagedDataEndsCleanly uses it as foreign input.
    for (FaxCoding coding : {FaxCoding::kGroup3, FaxCoding::kGroup3Aligned}) {
      for (int fillOrder : {1, 2}) {
        const Bytes data = kw::testing::LibtiffCode(picture, coding, fillOrder);
        for (std::size_t chunk : {std::size_t{2048}, std::size_t{5}}) {
          SCOPED_TRACE(std::string(name) + (coding == FaxCoding::kGroup3 ? "" : ", aligned EOLs") + ", fill order " +
                       std::to_string(fillOrder) + ", reads of " + std::to_string(chunk));
          G3FromMemory decoder(data, picture.width, picture.height, chunk);
          EXPECT_EQ(decoder.Run(fillOrder), CCITTG3Dec::Result::kComplete);
          EXPECT_EQ(decoder.lines.delivered, picture.height);
          EXPECT_TRUE(decoder.lines.picture == picture);
        }
      }
    }
  }
}

TEST(CCITTG3Dec, DecodesWhatNetpbmCoded) {
  const std::string tool = kw::testing::FindTool({"pbmtog3"});
  if (tool.empty()) GTEST_SKIP() << "netpbm's pbmtog3 is needed (scripts/setup)";
  auto dir = kw::TempDir::Create();
  ASSERT_TRUE(dir);
  const Bilevel picture = kw::testing::DrawingPicture(1000, 90, 12);
  ASSERT_TRUE(kw::testing::WritePbm(dir->path() + "/in.pbm", picture));
  for (int fillOrder : {1, 2}) {
    // Without this option the tool brings every line to 1728 pixels, and the lines would no longer
    // match the 1000 the decoder is given.
    std::vector<std::string> argv = {tool, "-nofixedwidth"};
    if (fillOrder == 2) argv.push_back("-reversebits");
    argv.push_back(dir->path() + "/in.pbm");
    ASSERT_EQ(kw::testing::RunTool(argv, dir->path() + "/out.g3"), "");
    std::ifstream in(dir->path() + "/out.g3", std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as the
    // declaration of a function.
    const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    G3FromMemory decoder(data, picture.width, picture.height);
    EXPECT_EQ(decoder.Run(fillOrder), CCITTG3Dec::Result::kComplete);
    EXPECT_TRUE(decoder.lines.picture == picture) << "fill order " << fillOrder;
  }
}

TEST(CCITTG3Dec, HandsOverRunListsEndedByTheWidth) {
  Bilevel picture(40, 3);
  picture.Fill(0, 10, 15);  // white 10, black 5, white to the end
  picture.Fill(1, 10, 40);  // ends black
  G3FromMemory decoder(kw::testing::LibtiffCode(picture, FaxCoding::kGroup3), 40, 3);
  ASSERT_EQ(decoder.Run(), CCITTG3Dec::Result::kComplete);
  using List = std::vector<std::int32_t>;
  // After the coded changes come three more copies of the width. Row 0 has the changes 10, 15 and
  // 40, then 40 three times; row 1 ends black at 40 and has one entry less. Painted as pairs, the
  // copies give empty runs or a last position that is dropped.
  EXPECT_EQ(decoder.lines.changes,
            (std::vector<List>{{10, 15, 40, 40, 40, 40}, {10, 40, 40, 40, 40}, {40, 40, 40, 40}}));
}

TEST(CCITTG3Dec, CutsLinesOfMoreChangesThanItKeeps) {
  Bilevel picture(20000, 1);
  // White and black alternate from pixel 0 on, so the changes are 1, 2, 3 and so on, and the entry
  // at index i is i + 1.
  for (int x = 1; x < 20000; x += 2) picture.At(x, 0) = 1;
  G3FromMemory decoder(kw::testing::LibtiffCode(picture, FaxCoding::kGroup3), 20000, 1);
  ASSERT_EQ(decoder.Run(), CCITTG3Dec::Result::kComplete);
  const auto& line = decoder.lines.changes.at(0);
  // The kept changes are followed by the same three closing widths as in a line that was not cut.
  ASSERT_EQ(line.size(), std::size_t{CCITTG3Dec::kMaxLineChanges} + 3);
  EXPECT_EQ(line[CCITTG3Dec::kMaxLineChanges - 1], CCITTG3Dec::kMaxLineChanges);
}

TEST(CCITTG3Dec, ReadsUncompressedMode) {
  // EOL; white 3; the uncompressed-mode extension; "1" one black; "01" one white, one black;
  // "000001" five white; exit with no white pixel and a white next run; white 2, black 2; EOL.
  const Bytes data = BitsToBytes(std::string("000000000001") + "1000" + "000000001111" + "1" + "01" + "000001" +
                                 "0000001" + "0" + "0111" + "11" + "000000000001");
  G3FromMemory decoder(data, 20, 1);
  ASSERT_EQ(decoder.Run(), CCITTG3Dec::Result::kComplete);
  // White 3, black 1, white 1, black 1 and white 5 end at 3, 4, 5, 6 and 11. The second 11 closes
  // an empty black run, so that the white 2 after the exit falls on a white place in the list and
  // ends at 13; black 2 ends at 15. The EOL comes there, 5 pixels short, and the three closing
  // widths make the rest white.
  EXPECT_EQ(decoder.lines.changes.at(0), (std::vector<std::int32_t>{3, 4, 5, 6, 11, 11, 13, 15, 20, 20, 20}));
}

TEST(CCITTG3Dec, DamagedDataEndsCleanly) {
  const Bilevel picture = kw::testing::DrawingPicture(300, 60, 13);
  const Bytes data = kw::testing::LibtiffCode(picture, FaxCoding::kGroup3);
  // Cut short: the lines up to the cut are the picture's.
  for (std::size_t size = 0; size + 8 < data.size(); size += 5) {
    G3FromMemory decoder(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size)), 300, 60);
    const auto result = decoder.Run();
    ASSERT_TRUE(result == CCITTG3Dec::Result::kEndOfData || decoder.lines.delivered == 60) << size;
    // The last line delivered is not compared: the cut may lie within it, and this decoder also
    // hands over a line whose codes stop before the width.
    for (int y = 0; y + 1 < decoder.lines.delivered; ++y) {
      for (int x = 0; x < 300; ++x) ASSERT_EQ(decoder.lines.picture.At(x, y), picture.At(x, y));
    }
  }
  // Changed bytes, random data and two-dimensional coding (which this decoder does not read)
  // end without reading or writing outside the lines.
  std::vector<Bytes> inputs = DamagedCopies(data, 14);
  inputs.push_back(kw::testing::LibtiffCode(picture, FaxCoding::kGroup3TwoD));
  for (const Bytes& input : inputs) {
    G3FromMemory decoder(input, 300, 60);
    decoder.Run();
    EXPECT_LE(decoder.lines.delivered, 60);
    for (const auto& line : decoder.lines.changes) {
      EXPECT_TRUE(std::is_sorted(line.begin(), line.end()));
      // Every line must close with the width even when its codes were nonsense, because readers
      // take the last position as the end of the line.
      EXPECT_TRUE(line.size() <= CCITTG3Dec::kMaxLineChanges + 3 && line.back() == 300);
    }
  }
}

}  // namespace
