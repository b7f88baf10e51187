#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "Filters/Framework/testing/CatalogValues.h"
#include "Filters/Raster/KwImport_TGA/KwImportTGA.h"
#include "Interfaces/testing/FakeEngine.h"
#include "Interfaces/testing/KwdocRender.h"
#include "Interfaces/testing/MalformedInput.h"
#include "Interfaces/testing/Tools.h"
#include "Platform/Registry/tests/TempRegistry.h"

namespace {

using kw::ComPtr;
using kw::Variant;
using kw::testing::FakeDataObject;
using kw::testing::FakeNode;
using kw::testing::FakeRasterBlock;
using kw::testing::OpenedDocument;
using kw::testing::Rgb;
using kw::testing::RgbImage;

using Bytes = std::vector<BYTE>;

ComPtr<IKwFilter> NewFilter() {
  return kw::testing::CreateFromModule(KW_TGA_MODULE, CLSID_KwImportTGA).As<IKwFilter>();
}

OpenedDocument Load(const Bytes& file, bool load = true) {
  return kw::testing::OpenAndLoad(NewFilter(), FakeDataObject::FromBytes(file, "image.tga"), load);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An 18-byte TGA header.
Bytes Header(BYTE type, BYTE depth, std::uint16_t width, std::uint16_t height, BYTE descriptor, BYTE mapType = 0,
             std::uint16_t first = 0, std::uint16_t length = 0, BYTE entrySize = 0, BYTE idLength = 0) {
  return {
      idLength, mapType, type, BYTE(first), BYTE(first >> 8), BYTE(length), BYTE(length >> 8), entrySize, 0,
      0,        0,       0,    BYTE(width), BYTE(width >> 8), BYTE(height), BYTE(height >> 8), depth,     descriptor};
}

Bytes Concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// The file with the TGA 2.0 footer, after an extension area with the attributes type when given.
Bytes WithTga2Footer(Bytes file, std::optional<BYTE> attributesType = std::nullopt) {
  std::uint32_t extensionOffset = 0;
  if (attributesType) {
    extensionOffset = std::uint32_t(file.size());
    Bytes area(495, 0);
    area[0] = 495 & 0xFF;
    area[1] = 495 >> 8;
    area[494] = *attributesType;
    file = Concat(file, area);
  }
  Bytes footer(8, 0);
  for (int i = 0; i < 4; ++i) footer[i] = BYTE(extensionOffset >> (8 * i));
  const char signature[] = "TRUEVISION-XFILE.";
  footer.insert(footer.end(), signature, signature + sizeof signature);
  return Concat(file, footer);
}

// A picture of few colours (so that palette writers keep it exact), with runs of equal pixels
// at the row ends that a run-length coder may carry into the next row.
RgbImage Picture(int width, int height) {
  RgbImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int i = (x / 5 + (y / 3) * 7) % 40;
      image.At(x, y) = x >= width - 6 ? Rgb{200, 30, 90} : Rgb{BYTE(i * 53), BYTE(i * 97 + 30), BYTE(i * 29 + 200)};
    }
  }
  return image;
}

// A 15- or 16-bit channel as the reader expands it from the tool's 8-bit decoding: the five
// bits over the whole byte.
RgbImage FiveBitChannels(RgbImage image) {
  auto reduce = [](BYTE v) {
    const unsigned five = (v * 31u + 127) / 255;
    return BYTE(five << 3 | five >> 2);
  };
  for (Rgb& p : image.pixels) p = {reduce(p.red), reduce(p.green), reduce(p.blue)};
  return image;
}

// A TGA file a tool writes, and what the reader makes of it.
struct ToolVariant {
  const char* tool;
  std::vector<std::string> options;
  BYTE type;
  BYTE depth;
  bool topRowFirst;
  LONG bits;  // of the rows handed over
  const char* compression;
  bool fiveBit;  // 15- or 16-bit colours
};

// Every image type, pixel and colour map depth and origin the tools write.
const std::vector<ToolVariant>& ToolVariants() {
  static const std::vector<ToolVariant> variants = {
      {"convert", {}, 2, 24, false, 24, "None", false},
      {"convert", {"-orient", "TopLeft"}, 2, 24, true, 24, "None", false},
      {"convert", {"-compress", "RLE"}, 10, 24, false, 24, "RLE", false},
      {"convert", {"-type", "TrueColorAlpha"}, 2, 32, false, 32, "None", false},
      {"convert", {"-depth", "5"}, 2, 16, false, 24, "None", true},
      {"convert", {"-depth", "5", "-compress", "RLE", "-orient", "TopLeft"}, 10, 16, true, 24, "RLE", true},
      {"convert", {"-type", "Palette"}, 1, 8, false, 8, "None", false},
      {"convert", {"-type", "Palette", "-compress", "RLE"}, 9, 8, false, 8, "RLE", false},
      {"convert", {"-type", "Grayscale"}, 3, 8, false, 8, "None", false},
      {"convert", {"-type", "Grayscale", "-compress", "RLE"}, 11, 8, false, 8, "RLE", false},
      {"ppmtotga", {}, 9, 8, false, 8, "RLE", false},
      {"ppmtotga", {"-norle"}, 1, 8, false, 8, "None", false},
      {"ppmtotga", {"-cmap16", "-norle"}, 1, 8, false, 8, "None", true},
      {"ppmtotga", {"-rgb"}, 10, 24, false, 24, "RLE", false},
      {"ppmtotga", {"-rgb", "-norle"}, 2, 24, false, 24, "None", false},
      {"ppmtotga", {"-mono"}, 11, 8, false, 8, "RLE", false},
  };
  return variants;
}

std::string Name(const ToolVariant& variant) {
  std::string name = variant.tool;
  for (const std::string& option : variant.options) name += " " + option;
  return name;
}

class TgaFromTools : public kw::testing::TempRegistry {
 protected:
  void SetUp() override {
    kw::testing::TempRegistry::SetUp();
    if (kw::testing::ConvertTool().empty() || kw::testing::FindTool({"ppmtotga"}).empty()) {
      GTEST_SKIP() << "ImageMagick's convert and netpbm's ppmtotga are needed (scripts/setup)";
    }
    ASSERT_TRUE(kw::testing::WritePpm(Path("source.ppm"), Picture(67, 70)));
  }

  std::string Scratch() const { return root_.string(); }
  std::string Path(const std::string& name) const { return (root_ / name).string(); }

  // Writes source.ppm as a TGA file with the tool; its path.
  std::string Write(const std::string& tool, const std::vector<std::string>& options) {
    const std::string out = Path("out.tga");
    std::vector<std::string> argv;
    std::string error;
    if (tool == "convert") {
      argv = {kw::testing::ConvertTool(), Path("source.ppm")};
      argv.insert(argv.end(), options.begin(), options.end());
      argv.push_back("tga:" + out);
      error = kw::testing::RunTool(argv);
    } else {
      argv = {kw::testing::FindTool({tool})};
      argv.insert(argv.end(), options.begin(), options.end());
      argv.push_back(Path("source.ppm"));
      error = kw::testing::RunTool(argv, out);
    }
    EXPECT_EQ(error, "");
    return out;
  }

  // The tool's own decoding of a TGA file, as the reader expands its colours.
  RgbImage Expected(const std::string& tga, const ToolVariant& variant) {
    RgbImage decoded = kw::testing::DecodeImage(tga, Scratch()).value_or(RgbImage());
    return variant.fiveBit ? FiveBitChannels(decoded) : decoded;
  }
};

TEST_F(TgaFromTools, EveryVariantGivesThePixelsTheToolWrote) {
  for (const ToolVariant& c : ToolVariants()) {
    SCOPED_TRACE(Name(c));
    const std::string file = Write(c.tool, c.options);
    const Bytes bytes = ReadFile(file);
    ASSERT_GE(bytes.size(), 18u);
    ASSERT_EQ(bytes[2], c.type) << "the tool wrote another image type";
    ASSERT_EQ(bytes[16], c.depth) << "the tool wrote another pixel depth";
    ASSERT_EQ((bytes[17] & 0x20) != 0, c.topRowFirst);

    const OpenedDocument opened = Load(bytes);
    ASSERT_EQ(opened.openResult, S_OK);
    ASSERT_EQ(opened.nodeResult, S_OK);
    const FakeRasterBlock* block = opened.PageBlock<FakeRasterBlock>();
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(block->storage);
    EXPECT_EQ(block->storage->bitsPerPixel, c.bits);
    EXPECT_EQ(block->storage->compression, c.compression);
    EXPECT_EQ(kw::GetString(opened.Page()->Attribute("Compression")->value), c.compression);
    EXPECT_EQ(block->rows.size(), 70u);
    EXPECT_EQ(block->badRows, 0);
    EXPECT_TRUE(block->EveryLineGiven());
    EXPECT_EQ(block->endObjectCalls, 1);
    for (const FakeRasterBlock::Row& row : block->rows) {
      // Without an extension area that says so, the fourth byte may be unused.
      EXPECT_EQ(row.dataType, KW_RASTER_RGB);
      EXPECT_EQ(row.bytes.size(), kw::filter::RasterRowBytes(67, c.bits));
    }
    EXPECT_EQ(kw::testing::FirstDifference(Expected(file, c), block->Image()), "");
  }
}

TEST_F(TgaFromTools, OpenThroughTheCatalogAndRenderAsWritten) {
  using kw::testing::RunInstalled;
  kw::testing::RegisterInstalled({"KwEngine.so", "KwImport_TGA.so"}, Scratch());
  for (const ToolVariant& c : ToolVariants()) {
    SCOPED_TRACE(Name(c));
    const std::string file = Write(c.tool, c.options);
    const kw::testing::ProgramRun info = RunInstalled("kwdoc", {"info", file}, Scratch());
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Filter: KwImport_TGA.KwImportTGA\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Format = \"Targa\"\n"), std::string::npos) << info.out;

    const std::string png = Path("page.png");
    const kw::testing::ProgramRun render =
        RunInstalled("kwdoc", {"render", file, "--width", "67", "-o", png}, Scratch());
    ASSERT_EQ(render.status, 0) << render.err;
    EXPECT_EQ(kw::testing::FirstDifference(Expected(file, c), kw::testing::ReadPng(png)), "");
  }

  // A file cut short opens (its header is whole) and fails to draw, with one line.
  Bytes cut = ReadFile(Write("convert", {"-compress", "RLE"}));
  cut.resize(cut.size() / 2);
  std::ofstream(Path("cut.tga"), std::ios::binary)
      .write(reinterpret_cast<const char*>(cut.data()), std::streamsize(cut.size()));
  const kw::testing::ProgramRun render =
      RunInstalled("kwdoc", {"render", Path("cut.tga"), "-o", Path("cut.png")}, Scratch());
  EXPECT_EQ(render.status, 1);
  EXPECT_EQ(render.err,
            "kwdoc: cannot load page 1: The TGA file ends before its last row "
            "(hr = 80004005)\n");
  EXPECT_FALSE(std::filesystem::exists(Path("cut.png")));
}

// Pillow writes a picture whose alpha rises from left to right as a TGA file (grey with alpha,
// colour with alpha or colour; run-length coded or not; top or bottom row first), sets the
// descriptor's right-to-left bit when asked (the stored rows then show the picture mirrored),
// and decodes the file again flattened on white.
constexpr char kPillowTga[] = R"(
import sys
from PIL import Image
mode, rle, top, rtl, out, flat = sys.argv[1:7]
w, h = 37, 23
im = Image.new(mode, (w, h))
for y in range(h):
    for x in range(w):
        alpha = x * 255 // (w - 1)
        colour = ((x * 7) % 256, (y * 11) % 256, 200)
        if mode == 'LA':
            im.putpixel((x, y), ((x * 5 + y * 9) % 256, alpha))
        elif mode == 'RGBA':
            im.putpixel((x, y), colour + (alpha,))
        else:
            im.putpixel((x, y), colour)
options = {'orientation': 1 if top == '1' else -1}
if rle == '1':
    options['compression'] = 'tga_rle'
im.save(out, **options)
if rtl == '1':
    data = bytearray(open(out, 'rb').read())
    data[17] |= 0x10
    open(out, 'wb').write(data)
decoded = Image.open(out).convert('RGBA')
white = Image.new('RGBA', decoded.size, (255, 255, 255, 255))
Image.alpha_composite(white, decoded).convert('RGB').save(flat)
)";

TEST_F(TgaFromTools, AlphaAndRightToLeftFilesDrawAsPillowShowsThemOnWhite) {
  const std::string& python = kw::testing::PillowPython();
  if (python.empty()) GTEST_SKIP() << "Pillow for /usr/bin/python3 is needed (scripts/setup)";
  kw::testing::RegisterInstalled({"KwEngine.so", "KwImport_TGA.so"}, Scratch());
  struct Case {
    const char* mode;
    bool rle, top, rightToLeft;
    BYTE type, depth;
    // The descriptor's alpha bits cleared afterwards, as writers leave them that still fill the
    // fourth byte with alpha.
    bool noAlphaBits = false;
  };
  const Case cases[] = {
      {"LA", false, false, false, 3, 16},        {"LA", true, true, false, 11, 16},
      {"RGBA", false, true, false, 2, 32},       {"RGBA", true, false, true, 10, 32},
      {"RGB", false, false, true, 2, 24},        {"RGB", true, true, true, 10, 24},
      {"LA", false, true, true, 3, 16},          {"RGBA", false, true, false, 2, 32, true},
      {"RGBA", true, false, true, 10, 32, true},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.mode) + (c.rle ? " RLE" : "") + (c.top ? " top" : " bottom") +
                             (c.rightToLeft ? " right-to-left" : "") + (c.noAlphaBits ? " without alpha bits" : "");
    SCOPED_TRACE(name);
    const std::string file = Path("pillow.tga"), flat = Path("flat.png"), png = Path("page.png");
    ASSERT_EQ(kw::testing::RunTool({python, "-c", kPillowTga, c.mode, c.rle ? "1" : "0", c.top ? "1" : "0",
                                    c.rightToLeft ? "1" : "0", file, flat}),
              "");
    Bytes bytes = ReadFile(file);
    ASSERT_EQ(bytes[2], c.type);
    ASSERT_EQ(bytes[16], c.depth);
    if (c.noAlphaBits) {
      ASSERT_NE(bytes[17] & 0x0F, 0);
      bytes[17] &= 0xF0;
      kw::testing::WriteDocument(file, bytes);
    }
    const kw::testing::ProgramRun render = kw::testing::RunInstalled("kwdoc", {"render", file, "-o", png}, Scratch());
    ASSERT_EQ(render.status, 0) << render.err;
    const std::optional<RgbImage> expected = kw::testing::DecodeImage(flat, Scratch());
    const std::optional<RgbImage> drawn = kw::testing::DecodeImage(png, Scratch());
    ASSERT_TRUE(expected && drawn);
    // Compositing rounds a channel by at most one either way.
    EXPECT_EQ(kw::testing::DifferingPixels(*expected, *drawn, 1), 0) << kw::testing::FirstDifference(*expected, *drawn);
  }
}

// Loads a hand-made file and returns its block (null when loading failed).
const FakeRasterBlock* Block(const OpenedDocument& opened) {
  EXPECT_EQ(opened.openResult, S_OK);
  EXPECT_EQ(opened.nodeResult, S_OK);
  return opened.PageBlock<FakeRasterBlock>();
}

TEST(TgaReader, SixteenBitColoursSpanTheWholeByte) {
  // 0x7FFF, 0x001F, 0x8000 (top bit unused) and 0x4210 (16 in each), top row first.
  const auto opened = Load(Concat(Header(2, 15, 4, 1, 0x20), {0xFF, 0x7F, 0x1F, 0x00, 0x00, 0x80, 0x10, 0x42}));
  const FakeRasterBlock* block = Block(opened);
  ASSERT_NE(block, nullptr);
  const RgbImage image = block->Image();
  EXPECT_EQ(image.At(0, 0), (Rgb{255, 255, 255}));
  EXPECT_EQ(image.At(1, 0), (Rgb{0, 0, 255}));
  EXPECT_EQ(image.At(2, 0), (Rgb{0, 0, 0}));
  EXPECT_EQ(image.At(3, 0), (Rgb{132, 132, 132}));
}

// The fourth byte of 32-bit colour is alpha whatever the descriptor's alpha bits say (the engine
// draws a fourth byte that is 0 everywhere opaque), unless the TGA 2.0 extension area says it is
// none; premultiplied colour is divided back.
TEST(TgaReader, GreyWithAlphaAndThirtyTwoBitAlphaBecomeRowsWithAlpha) {
  struct Case {
    Bytes file;
    LONG bits;
    std::vector<BYTE> row;  // the first row handed over
    // RGBA rows: the extension area says the alpha is real; without it a fourth byte that is 0
    // everywhere is taken for unused.
    bool declared = false;
  };
  const Bytes pixel = Concat(Header(2, 32, 1, 1, 0x20), {1, 2, 3, 4});
  const Case cases[] = {
      // Grey 0x40 at alpha 0x80, grey 0xC0 opaque.
      {Concat(Header(3, 16, 2, 1, 0x28), {0x40, 0x80, 0xC0, 0xFF}),
       32,
       {0x40, 0x40, 0x40, 0x80, 0xC0, 0xC0, 0xC0, 0xFF}},
      // The same run-length coded: a run of two.
      {Concat(Header(11, 16, 2, 1, 0x28), {0x81, 0x40, 0x80}), 32, {0x40, 0x40, 0x40, 0x80, 0x40, 0x40, 0x40, 0x80}},
      // 32-bit colour with eight alpha bits, and without.
      {Concat(Header(2, 32, 1, 1, 0x28), {1, 2, 3, 4}), 32, {1, 2, 3, 4}},
      {pixel, 32, {1, 2, 3, 4}},
      // The extension area's attributes type: no alpha, undefined (ignored, retained), alpha.
      {WithTga2Footer(pixel, 0), 24, {1, 2, 3, 0}},
      {WithTga2Footer(pixel, 1), 24, {1, 2, 3, 0}},
      {WithTga2Footer(pixel, 2), 24, {1, 2, 3, 0}},
      {WithTga2Footer(pixel, 3), 32, {1, 2, 3, 4}, true},
      {WithTga2Footer(pixel), 32, {1, 2, 3, 4}},
      {WithTga2Footer(Concat(Header(2, 32, 1, 1, 0x28), {0x10, 0x20, 0x40, 0x80}), 4),
       32,
       {0x1F, 0x3F, 0x7F, 0x80},
       true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto opened = Load(c.file);
    const FakeRasterBlock* block = Block(opened);
    ASSERT_NE(block, nullptr) << i;
    EXPECT_EQ(block->storage->bitsPerPixel, c.bits) << i;
    ASSERT_EQ(block->rows.size(), 1u) << i;
    EXPECT_EQ(block->rows[0].dataType, c.declared ? KW_RASTER_RGBA : KW_RASTER_RGB) << i;
    EXPECT_EQ(block->rows[0].bytes, c.row) << i;
  }
}

// A TGA header has no signature: the reader claims a file by its name, or by the TGA 2.0 footer.
TEST(TgaReader, FilesAreClaimedByTheirNameOrTheTga2Footer) {
  const Bytes file = Concat(Header(2, 24, 1, 1, 0x20), {1, 2, 3});
  struct Case {
    Bytes bytes;
    const char* name;
    HRESULT open;
  };
  const Case cases[] = {
      {file, "scan.tga", S_OK},
      {file, "/data/SCAN.TGA", S_OK},
      {file, "scan.heic", E_FAIL},
      {file, "scan.tga.gltf", E_FAIL},
      {file, "", E_FAIL},
      {WithTga2Footer(file), "scan.bin", S_OK},
      {WithTga2Footer(file, 3), "scan", S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OpenedDocument opened = kw::testing::OpenAndLoad(NewFilter(), FakeDataObject::FromBytes(c.bytes, c.name));
    EXPECT_EQ(opened.openResult, c.open);
    if (c.open == S_OK) {
      EXPECT_EQ(opened.nodeResult, S_OK);
    } else {
      EXPECT_TRUE(opened.document->Children().empty());
    }
  }
}

TEST(TgaReader, RightToLeftRowsAreMirrored) {
  // Stored left to right as 10, 20, 30; the descriptor's bit 4 says the first is the rightmost.
  const auto opened = Load(Concat(Header(3, 8, 3, 1, 0x30), {10, 20, 30}));
  const FakeRasterBlock* block = Block(opened);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(block->rows.size(), 1u);
  EXPECT_EQ(block->rows[0].bytes, (Bytes{30, 20, 10, 0}));
}

TEST(TgaReader, RowsGoWhereOriginAndInterleaveSay) {
  struct Case {
    BYTE descriptor;
    std::vector<LONG> lines;  // StartLine of stored rows 0, 1, 2 ...
  };
  const Case cases[] = {
      {0x20, {0, 1, 2}},  // top row first
      {0x00, {2, 1, 0}},  // bottom row first
      {0x60, {0, 2, 1}},  // two-way interleaved
      {0x40, {2, 0, 1}},  // two-way interleaved, bottom row first
      {0xA0, {0, 1, 2}},  // four-way interleave is read as none
  };
  for (const Case& c : cases) {
    const auto opened = Load(Concat(Header(3, 8, 1, 3, c.descriptor), {10, 20, 30}));
    const FakeRasterBlock* block = Block(opened);
    ASSERT_NE(block, nullptr);
    std::vector<LONG> lines;
    for (const auto& row : block->rows) lines.push_back(row.line);
    EXPECT_EQ(lines, c.lines) << int(c.descriptor);
  }
  // Two rows, bottom row first: the first stored row is line 1.
  const auto opened = Load(Concat(Header(3, 8, 1, 2, 0), {10, 20}));
  ASSERT_NE(Block(opened), nullptr);
  EXPECT_EQ(Block(opened)->rows[0].line, 1);
}

TEST(TgaReader, ColourMapsFillTheTableFromTheirFirstEntry) {
  // 16 entries from entry 16, 24 bits each; pixels index entries 16 and 31.
  Bytes map;
  for (int i = 0; i < 16; ++i) map = Concat(map, {BYTE(i), BYTE(100 + i), BYTE(200 + i)});
  const auto opened = Load(Concat(Concat(Header(1, 8, 2, 1, 0x20, 1, 16, 16, 24), map), {16, 31}));
  const FakeRasterBlock* block = Block(opened);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(block->storage->colorTable.size(), 32u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block->storage->colorTable[i], 0) << i;
  EXPECT_EQ(block->storage->colorTable[16], kw::filter::ColorTableEntry(200, 100, 0));
  EXPECT_EQ(block->Image().At(1, 0), (Rgb{215, 115, 15}));
}

TEST(TgaReader, ColourMapsPastEntry255AreCutForEightBitImages) {
  // Entries 250 to 259, 8-bit grey entries: only 250 to 255 fit the table.
  Bytes map;
  for (int i = 0; i < 10; ++i) map.push_back(BYTE(i * 10));
  const auto opened = Load(Concat(Concat(Header(1, 8, 1, 1, 0x20, 1, 250, 10, 8), map), {255}));
  const FakeRasterBlock* block = Block(opened);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->storage->colorTable.size(), 256u);
  EXPECT_EQ(block->Image().At(0, 0), (Rgb{50, 50, 50}));
}

TEST(TgaReader, SixteenBitIndexesOfColourMappedImagesAreLookedUp) {
  const Bytes map = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // three 24-bit entries
  // Indexes 2 and 0, and 5 past the map (black); then a true-colour image with a map, whose
  // pixels are colours.
  const auto mapped = Load(Concat(Concat(Header(1, 16, 3, 1, 0x20, 1, 0, 3, 24), map), {2, 0, 0, 0, 5, 0}));
  ASSERT_NE(Block(mapped), nullptr);
  EXPECT_EQ(Block(mapped)->Image().At(0, 0), (Rgb{9, 8, 7}));
  EXPECT_EQ(Block(mapped)->Image().At(1, 0), (Rgb{3, 2, 1}));
  EXPECT_EQ(Block(mapped)->Image().At(2, 0), (Rgb{0, 0, 0}));

  const auto trueColour = Load(Concat(Concat(Header(2, 24, 1, 1, 0x20, 1, 0, 3, 24), map), {30, 20, 10}));
  ASSERT_NE(Block(trueColour), nullptr);
  EXPECT_EQ(Block(trueColour)->Image().At(0, 0), (Rgb{10, 20, 30}));
}

TEST(TgaReader, MapEntriesOfAnUnknownSizeArePassedOver) {
  // Two 12-bit entries (two bytes each), then the pixel.
  const auto opened = Load(Concat(Concat(Header(2, 24, 1, 1, 0x20, 1, 0, 2, 12), {9, 9, 9, 9}), {30, 20, 10}));
  ASSERT_NE(Block(opened), nullptr);
  EXPECT_EQ(Block(opened)->Image().At(0, 0), (Rgb{10, 20, 30}));
}

TEST(TgaReader, PacketsRunOnFromRowToRow) {
  // A run of 4 (0x83) over a 2x2 image, then a raw packet of 4 (0x03) over the next image.
  const auto run = Load(Concat(Header(11, 8, 2, 2, 0x20), {0x83, 77}));
  ASSERT_NE(Block(run), nullptr);
  EXPECT_EQ(Block(run)->Image(), RgbImage(2, 2, {77, 77, 77}));

  const auto raw = Load(Concat(Header(11, 8, 2, 2, 0x20), {0x03, 1, 2, 3, 4}));
  ASSERT_NE(Block(raw), nullptr);
  EXPECT_EQ(Block(raw)->Image().At(0, 1), (Rgb{3, 3, 3}));
  EXPECT_EQ(Block(raw)->Image().At(1, 1), (Rgb{4, 4, 4}));
}

TEST(TgaReader, RefusedStorageFailsTheLoad) {
  const ComPtr<IKwFilter> filter = NewFilter();
  OpenedDocument opened = kw::testing::OpenAndLoad(
      filter, FakeDataObject::FromBytes(Concat(Header(3, 8, 1, 1, 0x20), {5}), "image.tga"), false);
  ASSERT_EQ(opened.nodeResult, S_OK);
  opened.Page()->onChildCreated = [](IUnknown* child) {
    dynamic_cast<FakeRasterBlock*>(child)->storageResult = E_OUTOFMEMORY;
  };
  EXPECT_EQ(filter->GetNode(Variant(), TRUE, nullptr), E_FAIL);
  const FakeRasterBlock* block = opened.PageBlock<FakeRasterBlock>();
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(block->rows.empty());
  EXPECT_EQ(block->endObjectCalls, 0);
  EXPECT_FALSE(kw::GetBool(opened.Page()->Attribute("Loaded")->value, true));
}

TEST(TgaReader, HeadersOfOtherImagesAreRefused) {
  const Bytes refused[] = {
      Header(0, 8, 1, 1, 0),  Header(4, 8, 1, 1, 0), Header(32, 8, 1, 1, 0),
      Header(2, 12, 1, 1, 0), Header(2, 0, 1, 1, 0), Header(2, 24, 0, 1, 0),
      Header(2, 24, 1, 0, 0), Bytes(17, 0),          Bytes(),
  };
  for (const Bytes& header : refused) {
    const OpenedDocument opened = Load(Concat(header, Bytes(16, 0)));
    EXPECT_EQ(opened.openResult, E_FAIL);
    EXPECT_TRUE(opened.document->Attributes().Items().empty());
    EXPECT_TRUE(opened.document->Children().empty());
  }
}

// A small file of every kind the mutations start from: run-length coded true colour crossing
// rows, a colour-mapped run-length file, 16-bit pixels.
std::vector<Bytes> SmallFixtures() {
  Bytes map;
  for (int i = 0; i < 4; ++i) map = Concat(map, {BYTE(i * 60), BYTE(i), BYTE(255 - i)});
  return {
      Concat(Header(10, 24, 5, 3, 0x00), {0x84, 1, 2, 3, 0x02, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0x87, 13, 14, 15}),
      Concat(Concat(Header(9, 8, 4, 4, 0x20, 1, 0, 4, 24), map), {0x85, 2, 0x04, 0, 1, 2, 3, 1, 0x84, 3}),
      Concat(Header(2, 16, 3, 2, 0x60, 0, 0, 0, 0, 2), {'i', 'd', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
  };
}

TEST(TgaReader, TruncatedAndMutatedFilesLoadOrFailCleanly) {
  for (const Bytes& fixture : SmallFixtures()) {
    kw::testing::ExpectTruncationsFail(NewFilter, fixture, false, "image.tga");
    kw::testing::ExpectMutationsLoadOrFail(NewFilter, fixture, 400, true, "image.tga");
  }
}

TEST_F(TgaFromTools, TruncatedAndMutatedToolFilesLoadOrFailCleanly) {
  ASSERT_TRUE(kw::testing::WritePpm(Path("source.ppm"), Picture(9, 7)));
  const std::vector<std::pair<const char*, std::vector<std::string>>> writers = {
      {"convert", {"-compress", "RLE"}},
      {"convert", {"-depth", "5", "-compress", "RLE"}},
      {"ppmtotga", {}},
      {"ppmtotga", {"-mono"}},
  };
  for (const auto& [tool, options] : writers) {
    const Bytes file = ReadFile(Write(tool, options));
    kw::testing::ExpectTruncationsFail(NewFilter, file, false, "image.tga");
    kw::testing::ExpectMutationsLoadOrFail(NewFilter, file, 300, true, "image.tga");
  }
}

TEST(TgaReader, TheModuleStaysWhileItsObjectsLive) {
  ComPtr<IKwFilter> filter = NewFilter();
  ASSERT_TRUE(filter);
  EXPECT_EQ(kw::testing::CallModuleEntry(KW_TGA_MODULE, "DllCanUnloadNow"), S_FALSE);
  filter.Reset();
  EXPECT_EQ(kw::testing::CallModuleEntry(KW_TGA_MODULE, "DllCanUnloadNow"), S_OK);
}

using TgaModule = kw::testing::TempRegistry;

// Files of other formats whose first 18 bytes read as a TGA header: the filter of their extension
// opens them, or its reason is the error; the TGA reader never takes them.
TEST_F(TgaModule, FilesOfOtherFormatsAreNeverTakenForTga) {
  kw::testing::RegisterInstalled({"KwEngine.so", "KwImport_TGA.so", "KwImport_GLTF.so", "KwImport_HEIC.so"},
                                 root_.string());
  // "{\n\t" makes a run-length colour-mapped TGA of 32 bits (the space at 16).
  const std::string model = "{\n\t\"asset\": {\n\t  \"version\": \"2.0\"\n\t},\n\t\"scenes\": [{\"nodes\": []}]\n}\n";
  const std::string noScenes = "{\n\t\"asset\": {\n\t  \"version\": \"2.0\"\n\t},\n\t\"nodes\": []\n}\n";
  Bytes heic = Header(2, 24, 64, 64, 0x20);  // a damaged HEIC: no file type box
  heic.resize(300, 0x41);
  struct Case {
    std::string name;
    Bytes bytes;
    const char* expected;  // in kwdoc's output or error
  };
  const Case cases[] = {
      {"tabs.gltf", Bytes(model.begin(), model.end()), "Filter: KwImport_GLTF.KwImportGLTF\n"},
      {"noscenes.gltf", Bytes(noScenes.begin(), noScenes.end()),
       "No filter reads noscenes.gltf: The file is glTF JSON without \"scenes\""},
      {"damaged.heic", heic, "No filter reads damaged.heic: The file does not start like a HEIC Image file this reader reads"},
      {"picture.TGA", Concat(Header(2, 24, 1, 1, 0x20), {1, 2, 3}), "Filter: KwImport_TGA.KwImportTGA\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = kw::testing::WriteDocument((root_ / c.name).string(), c.bytes);
    const kw::testing::ProgramRun run = kw::testing::RunInstalled("kwdoc", {"info", file}, root_.string());
    EXPECT_NE((run.out + run.err).find(c.expected), std::string::npos) << run.out << run.err;
    EXPECT_EQ((run.out + run.err).find("TGA file"), std::string::npos) << run.out << run.err;
  }
}

TEST_F(TgaModule, RegistersItsClassAndCatalogEntry) {
  kw::testing::CheckModuleRegistration(KW_TGA_MODULE, "KwImport_TGA.KwImportTGA");
}

}  // namespace
