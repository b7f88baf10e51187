#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Filters/Framework/testing/CatalogValues.h"
#include "Filters/Raster/KwImport_PSD/KwImportPSD.h"
#include "Filters/Raster/KwImport_PSD/tests/PsdFiles.h"
#include "Interfaces/testing/FakeEngine.h"
#include "Interfaces/testing/KwdocRender.h"
#include "Interfaces/testing/MalformedInput.h"
#include "Interfaces/testing/ToolFixture.h"
#include "Interfaces/testing/Tools.h"

namespace {

using kw::ComPtr;
using kw::Variant;
using kw::testing::FakeDataObject;
using kw::testing::FakeEventSink;
using kw::testing::FakeRasterBlock;
using kw::testing::OpenedDocument;
using kw::testing::Rgb;
using kw::testing::RgbImage;
using psd_files::Bytes;

ComPtr<IKwFilter> NewFilter() {
  return kw::testing::CreateFromModule(KW_PSD_MODULE, CLSID_KwImportPSD).As<IKwFilter>();
}

OpenedDocument Load(const Bytes& file) {
  return kw::testing::OpenAndLoad(NewFilter(), FakeDataObject::FromBytes(file));
}

std::string Text(const kw::testing::AttributeValue* attribute) {
  return attribute ? kw::GetString(attribute->value, "?") : "(none)";
}

// A picture of 16-bit samples whose high and low bytes differ, grey (1 sample a pixel) or RGB
// (3). `colours` limits the distinct pixels, so that a palette keeps them exact.
struct Picture {
  int width;
  int height;
  int samples;
  std::vector<std::uint16_t> values;  // row by row, pixel by pixel

  Picture(int w, int h, int s, int colours) : width(w), height(h), samples(s) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int i = (x / 3 + y * 5) % colours;
        for (int c = 0; c < s; ++c) {
          values.push_back(std::uint16_t((i * 7919 + c * 21011 + 4099) & 0xFFFF));
        }
      }
    }
  }

  // The picture as 8-bit samples show it: the high bytes.
  RgbImage Expected() const {
    RgbImage image(width, height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint16_t* p = &values[(std::size_t(y) * width + x) * samples];
        image.At(x, y) = samples == 1 ? Rgb{BYTE(p[0] >> 8), BYTE(p[0] >> 8), BYTE(p[0] >> 8)}
                                      : Rgb{BYTE(p[0] >> 8), BYTE(p[1] >> 8), BYTE(p[2] >> 8)};
      }
    }
    return image;
  }

  // A netpbm file of it at 8 or 16 bits per sample.
  bool Write(const std::string& path, int depth) const {
    std::ofstream out(path, std::ios::binary);
    out << (samples == 1 ? "P5\n" : "P6\n") << width << ' ' << height << '\n' << (depth == 8 ? 255 : 65535) << '\n';
    for (std::uint16_t v : values) {
      if (depth == 16) out.put(char(v >> 8));
      out.put(char(depth == 16 ? v & 0xFF : v >> 8));
    }
    return bool(out);
  }
};

// The picture written by ImageMagick as a PSD file with the options, in the folder; its path.
std::string WritePsd(const std::string& folder, const Picture& picture, int depth,
                     const std::vector<std::string>& options) {
  const std::string source = folder + "/source.pnm";
  const std::string out = folder + "/out.psd";
  EXPECT_TRUE(picture.Write(source, depth));
  EXPECT_EQ(kw::testing::ConvertPicture("convert", options, source, "psd", out), "");
  return out;
}

class PsdFromTools : public kw::testing::ToolFixture {
 protected:
  PsdFromTools() : ToolFixture({"convert"}) {}

  Bytes Write(const Picture& picture, int depth, const std::vector<std::string>& options) {
    return kw::testing::ReadBytes(WritePsd(Folder(), picture, depth, options));
  }
};

TEST_F(PsdFromTools, EveryVariantGivesThePixelsTheToolWrote) {
  struct Case {
    int samples;  // of the source picture: 1 grey, 3 RGB
    int colours;
    int depth;  // of the source and the file
    std::vector<std::string> options;
    std::uint16_t mode;
    std::uint16_t channels;
    const char* compression;
    LONG bits;
    LONG colors;  // NoColors of the storage
  };
  const Case cases[] = {
      {3, 1000, 8, {"-compress", "None"}, kPsdRgb, 3, "None", 24, 0},
      {3, 1000, 8, {"-compress", "RLE"}, kPsdRgb, 3, "RLE", 24, 0},
      {3, 1000, 16, {"-compress", "None"}, kPsdRgb, 3, "None", 24, 0},
      {3, 1000, 16, {"-compress", "RLE"}, kPsdRgb, 3, "RLE", 24, 0},
      {3, 1000, 8, {"-type", "TrueColorAlpha", "-compress", "RLE"}, kPsdRgb, 4, "RLE", 32, 0},
      {3, 40, 8, {"-type", "Palette", "-compress", "None"}, kPsdIndexed, 1, "None", 8, 256},
      {3, 40, 8, {"-type", "Palette", "-compress", "RLE"}, kPsdIndexed, 1, "RLE", 8, 256},
      {1, 1000, 8, {"-compress", "None"}, kPsdGrey, 1, "None", 8, 256},
      {1, 1000, 8, {"-compress", "RLE"}, kPsdGrey, 1, "RLE", 8, 256},
      {1, 1000, 16, {"-compress", "RLE"}, kPsdGrey, 1, "RLE", 8, 256},
      {1, 1000, 8, {"-type", "GrayscaleAlpha", "-compress", "RLE"}, kPsdGrey, 2, "RLE", 32, 0},
  };
  for (const Case& c : cases) {
    std::string name = std::to_string(c.samples) + " samples, depth " + std::to_string(c.depth);
    for (const std::string& option : c.options) name += " " + option;
    SCOPED_TRACE(name);
    const Picture picture(301, 37, c.samples, c.colours);
    const Bytes file = Write(picture, c.depth, c.options);
    ASSERT_GE(file.size(), PsdHeader::kSize);
    PsdHeader header;
    ASSERT_TRUE(header.Parse(std::span<const BYTE, PsdHeader::kSize>(file.data(), 30)));
    ASSERT_EQ(header.mode, c.mode) << "the tool wrote another colour mode";
    ASSERT_EQ(header.channels, c.channels);
    ASSERT_EQ(header.depth, c.depth);

    const OpenedDocument opened = Load(file);
    ASSERT_EQ(opened.openResult, S_OK);
    ASSERT_EQ(opened.nodeResult, S_OK);
    EXPECT_EQ(Text(opened.document->Attribute("Format")), "Adobe Photoshop");
    EXPECT_EQ(Text(opened.Page()->Attribute("Compression")), "None");
    const FakeRasterBlock* block = opened.PageBlock<FakeRasterBlock>();
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(block->storage);
    EXPECT_EQ(block->storage->bitsPerPixel, c.bits);
    EXPECT_EQ(block->storage->compression, c.compression);
    EXPECT_EQ(LONG(block->storage->colorTable.size()), c.colors);
    ASSERT_EQ(block->rows.size(), 37u);
    EXPECT_EQ(block->badRows, 0);
    for (std::size_t y = 0; y < block->rows.size(); ++y) {
      EXPECT_EQ(block->rows[y].line, LONG(y));
      EXPECT_EQ(block->rows[y].dataType, c.bits == 8    ? KW_RASTER_INDEX_8
                                         : c.bits == 32 ? KW_RASTER_RGBA
                                                        : KW_RASTER_RGB);
    }
    EXPECT_EQ(block->endObjectCalls, 1);
    EXPECT_EQ(kw::testing::FirstDifference(picture.Expected(), block->Image()), "");
  }
}

TEST_F(PsdFromTools, TruncatedAndMutatedToolFilesLoadOrFailCleanly) {
  const std::vector<std::pair<int, std::vector<std::string>>> writers = {
      {16, {"-compress", "RLE"}},
      {8, {"-type", "Palette", "-compress", "RLE"}},
      {8, {"-compress", "None"}},
  };
  for (const auto& [depth, options] : writers) {
    const Bytes file = Write(Picture(9, 7, 3, 5), depth, options);
    // Writers end every row of PackBits data with a code that stands for nothing.
    kw::testing::ExpectTruncationsFail(NewFilter, file, true);
    kw::testing::ExpectMutationsLoadOrFail(NewFilter, file, 300);
  }
}

// Pictures with black, colours and transparency, written by ImageMagick as CMYK or RGB PSD files
// (with and without an alpha channel, 8 or 16 bits, raw or PackBits), and by the test as a Lab
// file; kwdoc draws each
// as an independent decoder shows it flattened on white: ImageMagick for CMYK and RGB, Pillow
// with LittleCMS (Lab under D50, as Photoshop stores it) for Lab.
TEST_F(PsdFromTools, CmykLabAndAlphaDrawAsIndependentDecodersShowThemOnWhite) {
  kw::testing::RegisterEngineAndFilter(KW_PSD_MODULE);
  const std::string source = Folder() + "/source.png";
  // Columns of grey (black ink alone in CMYK), red, green and blue, darker downwards; the alpha
  // falls from opaque at the left to clear at the right.
  ASSERT_EQ(kw::testing::RunTool({kw::testing::ConvertTool(),
                                  "-size",
                                  "40x30",
                                  "gradient:white-black",
                                  "(",
                                  "-size",
                                  "40x30",
                                  "xc:gray60",
                                  "xc:red",
                                  "xc:lime",
                                  "xc:blue",
                                  "-append",
                                  "-resize",
                                  "40x30!",
                                  ")",
                                  "-compose",
                                  "multiply",
                                  "-composite",
                                  "(",
                                  "-size",
                                  "30x40",
                                  "gradient:white-gray10",
                                  "-rotate",
                                  "-90",
                                  ")",
                                  "-alpha",
                                  "off",
                                  "-compose",
                                  "CopyOpacity",
                                  "-composite",
                                  "png32:" + source}),
            "");
  struct Case {
    std::vector<std::string> options;
    std::uint16_t mode;
    std::uint16_t channels;
  };
  const Case cases[] = {
      {{"-alpha", "off", "-colorspace", "CMYK", "-depth", "8"}, kPsdCmyk, 4},
      {{"-alpha", "off", "-colorspace", "CMYK", "-depth", "16", "-compress", "RLE"}, kPsdCmyk, 4},
      {{"-colorspace", "CMYK", "-depth", "8", "-compress", "RLE"}, kPsdCmyk, 5},
      {{"-depth", "8"}, kPsdRgb, 4},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& option : c.options) name += option + " ";
    SCOPED_TRACE(name);
    const std::string file = Folder() + "/tool.psd";
    ASSERT_EQ(kw::testing::ConvertPicture("convert", c.options, source, "psd", file), "");
    const Bytes bytes = kw::testing::ReadBytes(file);
    PsdHeader header;
    ASSERT_TRUE(header.Parse(std::span<const BYTE, PsdHeader::kSize>(bytes.data(), 30)));
    ASSERT_EQ(header.mode, c.mode);
    ASSERT_EQ(header.channels, c.channels);
    // ImageMagick writes colours as they are, not blended with white: its reader is told so.
    const std::optional<RgbImage> expected =
        kw::testing::DecodeImageOnWhite(file + "[0]", Folder(), {"-define", "psd:alpha-unblend=off"});
    ASSERT_TRUE(expected);
    EXPECT_EQ(kw::testing::DifferingPixels(*expected, kw::testing::KwdocRender(file), 2), 0);
  }

  const std::string& python = kw::testing::PillowPython();
  if (python.empty()) GTEST_SKIP() << "Pillow for /usr/bin/python3 is needed (scripts/setup)";
  // Lab planes of in-gamut colours: L falling downwards, a and b rising across. The file has
  // no image resources and no layers, as Pillow reads them.
  constexpr int kWidth = 32, kHeight = 24;
  Bytes psd = psd_files::Header(3, kHeight, kWidth, 8, kPsdLab);
  psd_files::PutBe32(psd, 0);
  psd_files::PutBe32(psd, 0);
  psd_files::PutBe16(psd, 0);
  for (int channel = 0; channel < 3; ++channel) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const int values[] = {230 - 4 * y, 112 + x, 140 - x + y / 2};
        psd.push_back(BYTE(values[channel]));
      }
    }
  }
  constexpr char kPillowLab[] = R"(
import sys
from PIL import Image, ImageCms
to_srgb = ImageCms.buildTransform(ImageCms.createProfile('LAB'), ImageCms.createProfile('sRGB'),
                                  'LAB', 'RGB')
ImageCms.applyTransform(Image.open(sys.argv[1]), to_srgb).save(sys.argv[2])
)";
  const std::string file = Folder() + "/lab.psd", flat = Folder() + "/lab.png";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(psd.data()), std::streamsize(psd.size()));
  ASSERT_EQ(kw::testing::RunTool({python, "-c", kPillowLab, file, flat}), "");
  const std::optional<RgbImage> expected = kw::testing::DecodeImage(flat, Folder());
  ASSERT_TRUE(expected);
  // LittleCMS rounds its transform through 16-bit tables.
  EXPECT_EQ(kw::testing::DifferingPixels(*expected, kw::testing::KwdocRender(file), 3), 0);
}

// An image whose transparency hides all of it shows the white page, as ImageMagick shows it on
// white, whether its colours are black or not; image data of a ZIP method is refused with it.
TEST_F(PsdFromTools, AHiddenImageShowsWhiteAndZipDataIsRefusedWithItsMethod) {
  kw::testing::RegisterEngineAndFilter(KW_PSD_MODULE);
  for (const char* colour : {"none", "rgba(255,0,0,0)", "graya(40%,0)"}) {
    SCOPED_TRACE(colour);
    const std::string file = Folder() + "/hidden.psd";
    ASSERT_EQ(kw::testing::RunTool({kw::testing::ConvertTool(), "-size", "20x10", std::string("xc:") + colour, "-depth",
                                    "8", "psd:" + file}),
              "");
    PsdHeader header;
    const Bytes bytes = kw::testing::ReadBytes(file);
    ASSERT_TRUE(header.Parse(std::span<const BYTE, PsdHeader::kSize>(bytes.data(), 30)));
    ASSERT_TRUE(header.HasAlpha());
    const std::optional<RgbImage> expected = kw::testing::DecodeImageOnWhite(file + "[0]", Folder());
    ASSERT_TRUE(expected);
    ASSERT_EQ(expected->At(5, 5), (Rgb{255, 255, 255}));
    EXPECT_EQ(kw::testing::FirstDifference(*expected, kw::testing::KwdocRender(file)), "");
  }

  for (const std::uint16_t method : {2, 3, 7}) {
    SCOPED_TRACE(method);
    Bytes psd = psd_files::File(3, 2, 2, 8, kPsdRgb, {}, false, Bytes(12, 9));
    psd[48] = BYTE(method);  // the compression word's low byte, after 17 bytes of resources and layers
    const std::string file = kw::testing::WriteDocument(Folder() + "/zip.psd", psd);
    const kw::testing::ProgramRun run = kw::testing::RunInstalled("kwdoc", {"info", file}, Folder());
    EXPECT_NE(run.out.find("The PSD image data is compressed with method " + std::to_string(method)), std::string::npos)
        << run.out << run.err;
  }
}

// Real Photoshop files of a kind this reader does not read are refused with what they are, not
// as files of another format.
TEST_F(PsdFromTools, VariantsNotReadAreRefusedWithWhatTheyAre) {
  kw::testing::RegisterEngineAndFilter(KW_PSD_MODULE);
  Bytes large = psd_files::File(1, 2, 2, 8, kPsdGrey, {}, false, Bytes(4, 7));
  large[5] = 2;
  const std::pair<Bytes, std::string> cases[] = {
      {large, "cannot open @: No filter reads variant.psd: The file is a Photoshop image in the large document "
              "format (PSB), which this reader does not read"},
      {psd_files::File(1, 2, 2, 32, kPsdGrey, {}, false, Bytes(16, 7)),
       "cannot open @: No filter reads variant.psd: The file is a Photoshop image of 32 bits per sample, which this "
       "reader does not read"},
      {psd_files::File(1, 2, 2, 8, 0, {}, false, Bytes(4, 7)),
       "page 1 not loaded: The PSD file's colour mode 0 (bitmap) is not one this reader draws"},
  };
  for (const auto& [bytes, reason] : cases) {
    SCOPED_TRACE(reason);
    const std::string file = kw::testing::WriteDocument(Folder() + "/variant.psd", bytes);
    const kw::testing::ProgramRun run = kw::testing::RunInstalled("kwdoc", {"info", file}, Folder());
    EXPECT_EQ(run.status, 1);
    std::string expected = "kwdoc: " + reason;
    if (const std::size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, file);
    EXPECT_EQ(run.err.rfind(expected, 0), 0u) << run.err;
  }
}

TEST(PsdReader, ColourModeProblemsFailTheLoad) {
  struct Case {
    std::uint16_t mode;
    Bytes colorData;
  };
  const Case cases[] = {
      {kPsdIndexed, Bytes(767, 0)},
      {kPsdIndexed, {}},
      {kPsdGrey, Bytes(4, 0)},
      {0, {}},  // bitmap
      {5, {}},
      {6, {}},
  };
  for (const Case& c : cases) {
    const auto opened = Load(psd_files::File(1, 2, 2, 8, c.mode, c.colorData, false, Bytes(4, 7)));
    EXPECT_EQ(opened.openResult, S_OK) << c.mode;
    EXPECT_EQ(opened.nodeResult, E_FAIL) << c.mode;
    EXPECT_FALSE(kw::GetBool(opened.Page()->Attribute("Loaded")->value, true));
  }
  // A duotone image's colour data is passed over; it is drawn in grey.
  const auto duotone = Load(psd_files::File(1, 1, 2, 8, kPsdDuotone, Bytes(19, 0xAA), false, {5, 6}));
  ASSERT_EQ(duotone.nodeResult, S_OK);
  EXPECT_EQ(duotone.PageBlock<FakeRasterBlock>()->Image().At(1, 0), (Rgb{6, 6, 6}));
  // CMYK needs four channels; with three it is not taken at all.
  const auto cmyk = Load(psd_files::File(3, 1, 1, 8, kPsdCmyk, {}, false, {1, 2, 3}));
  EXPECT_EQ(cmyk.openResult, E_FAIL);
  EXPECT_TRUE(cmyk.document->Attributes().Items().empty());
}

TEST(PsdReader, SizesThatDoNotFitTheFileFailBeforeMemoryIsTaken) {
  const std::vector<std::pair<bool, Bytes>> files = {
      {false, psd_files::File(3, 30000, 30000, 16, kPsdRgb, {}, false, Bytes(1000, 0))},
      {true, psd_files::File(3, 30000, 30000, 8, kPsdRgb, {}, true, Bytes(1000, 0x81))},
  };
  for (const auto& [packBits, file] : files) {
    const auto opened = Load(file);
    EXPECT_EQ(opened.openResult, S_OK);
    EXPECT_EQ(opened.nodeResult, E_FAIL) << packBits;
    EXPECT_FALSE(opened.PageBlock<FakeRasterBlock>()->storage) << packBits;
  }
  // A section length past the end of the file.
  Bytes file = psd_files::File(1, 1, 1, 8, kPsdGrey, {}, false, {9});
  file[30] = 0x7F;
  EXPECT_EQ(Load(file).nodeResult, E_FAIL);
}

// A 24-bit image of 100 x 200 pixels, raw: 60000 bytes of data, read in 2048-byte blocks.
Bytes LargeRgbFile() {
  Bytes data;
  for (int channel = 0; channel < 3; ++channel) {
    for (int i = 0; i < 100 * 200; ++i) data.push_back(BYTE(channel * 50 + i % 40));
  }
  return psd_files::File(3, 200, 100, 8, kPsdRgb, {}, false, data);
}

TEST(PsdReader, ProgressRisesThroughTheThreeChannels) {
  const ComPtr<IKwFilter> filter = NewFilter();
  auto sink = kw::MakeComObject<FakeEventSink>();
  ASSERT_NE(kw::testing::AdviseEvents(filter.Get(), sink.Get()), 0u);
  const auto opened = kw::testing::OpenAndLoad(filter, FakeDataObject::FromBytes(LargeRgbFile()));
  ASSERT_EQ(opened.nodeResult, S_OK);
  const std::vector<LONG>& values = sink->progress;
  ASSERT_GE(values.size(), 10u);
  for (std::size_t i = 1; i < values.size(); ++i) EXPECT_GT(values[i], values[i - 1]);
  EXPECT_LE(values.back(), 100);
  // Channel 0 reports up to a third, channel 1 up to two thirds.
  EXPECT_LE(values.front(), 33);
  EXPECT_TRUE(std::any_of(values.begin(), values.end(), [](LONG v) { return v > 33 && v <= 66; }));
  EXPECT_GT(values.back(), 66);
}

TEST(PsdReader, AStopHandsOverTheRowsDecodedSoFar) {
  const ComPtr<IKwFilter> filter = NewFilter();
  auto sink = kw::MakeComObject<FakeEventSink>();
  sink->abortFromCall = 0;
  ASSERT_NE(kw::testing::AdviseEvents(filter.Get(), sink.Get()), 0u);
  const auto opened = kw::testing::OpenAndLoad(filter, FakeDataObject::FromBytes(LargeRgbFile()));
  EXPECT_EQ(opened.nodeResult, E_ABORT);
  EXPECT_EQ(sink->progress.size(), 1u);
  const FakeRasterBlock* block = opened.PageBlock<FakeRasterBlock>();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->rows.size(), 200u);
  EXPECT_EQ(block->endObjectCalls, 0);
  EXPECT_FALSE(kw::GetBool(opened.Page()->Attribute("Loaded")->value, true));
  // The red of the first rows came; green and blue, and the last rows, had not.
  const RgbImage image = block->Image();
  EXPECT_EQ(image.At(1, 0), (Rgb{1, 0, 0}));
  EXPECT_EQ(image.At(1, 199), (Rgb{0, 0, 0}));
}

// Small files the mutations start from: PackBits packets crossing rows and channels, 16-bit
// raw samples, an indexed image.
std::vector<Bytes> SmallFixtures() {
  Bytes palette(768);
  for (int i = 0; i < 768; ++i) palette[i] = BYTE(i * 7);
  return {
      psd_files::File(3, 3, 5, 8, kPsdRgb, {}, true,
                      {0xF3, 9, 0x04, 1, 2, 3, 4, 5, 0x80, 0xF0, 7, 0x02, 8, 9, 10, 0xF5, 11}),
      psd_files::File(2, 2, 3, 16, kPsdGrey, {}, false, Bytes(24, 0x35)),
      psd_files::File(1, 4, 4, 8, kPsdIndexed, palette, true, {0xF9, 3, 0x01, 4, 5, 0xFB, 6}),
  };
}

TEST(PsdReader, TruncatedAndMutatedFilesLoadOrFailCleanly) {
  for (const Bytes& fixture : SmallFixtures()) {
    kw::testing::ExpectTruncationsFail(NewFilter, fixture);
    kw::testing::ExpectMutationsLoadOrFail(NewFilter, fixture, 400);
  }
}

TEST_F(PsdFromTools, KwdocOpensThemThroughTheCatalogAndDrawsThePixelsWritten) {
  kw::testing::RegisterEngineAndFilter(KW_PSD_MODULE);
  struct Case {
    int samples;
    int colours;
    int depth;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {3, 1000, 16, {"-compress", "RLE"}},
      {3, 40, 8, {"-type", "Palette", "-compress", "RLE"}},
      {1, 1000, 8, {"-type", "GrayscaleAlpha", "-compress", "None"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1]);
    const Picture picture(61, 23, c.samples, c.colours);
    const std::string file = WritePsd(Folder(), picture, c.depth, c.options);
    EXPECT_NE(kw::testing::KwdocInfo(file).find("Filter: KwImport_PSD.KwImportPSD\n"), std::string::npos);
    EXPECT_EQ(kw::testing::FirstDifference(picture.Expected(), kw::testing::KwdocRender(file)), "");
  }
}

using PsdModule = kw::testing::TempRegistry;

TEST_F(PsdModule, RegistersItsClassAndCatalogEntry) {
  kw::testing::CheckModuleRegistration(KW_PSD_MODULE, "KwImport_PSD.KwImportPSD");
}

}  // namespace
