// The everyday image readers as users meet them: files written by independent tools (ImageMagick,
// libtiff's tools, Pillow), opened through the filter catalog by kwdoc, drawn like the tools'
// own decoding flattened on white.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "Filters/Framework/testing/CatalogValues.h"
#include "Interfaces/testing/KwdocRender.h"
#include "Interfaces/testing/LyingPictures.h"
#include "Interfaces/testing/Tools.h"
#include "Platform/Registry/tests/TempRegistry.h"
#include "Platform/System/Base64.h"

namespace {

using kw::testing::RgbImage;

// Pillow writes what ImageMagick's command line cannot say: pictures with alpha of every PNG
// kind, a GIF with a transparent colour, JPEG files with an EXIF orientation, a TIFF with
// unassociated alpha, a top-down bitmap. Arguments: the kind, the source picture, the output.
constexpr char kPillowWriter[] = R"(
import sys
from PIL import Image
kind, source, out = sys.argv[1:4]
base = Image.open(source).convert('RGB')
w, h = base.size
alpha = Image.new('L', (w, h))
alpha.putdata([(x * 255 // (w - 1)) if y % 7 else 0 for y in range(h) for x in range(w)])
rgba = base.copy()
rgba.putalpha(alpha)
if kind == 'png-rgba':
    rgba.save(out)
elif kind == 'png-la':
    im = base.convert('L')
    im.putalpha(alpha)
    im.save(out)
elif kind == 'png-palette-trns':
    im = base.quantize(16)
    im.info['transparency'] = 3
    im.save(out, transparency=3)
elif kind == 'png-rgb-trns':
    base.save(out, transparency=base.getpixel((0, 0)))
elif kind == 'gif-trns':
    im = base.quantize(32)
    im.save(out, transparency=5)
elif kind.startswith('jpeg-exif-'):
    exif = Image.Exif()
    exif[0x0112] = int(kind[-1])
    base.save(out, quality=95, exif=exif.tobytes())
elif kind == 'jpeg-resolution':
    from PIL.TiffImagePlugin import IFDRational
    exif = Image.Exif()
    exif[0x011A] = IFDRational(240, 1)
    exif[0x011B] = IFDRational(240, 1)
    exif[0x0128] = 2
    base.save(out, exif=exif.tobytes())
elif kind == 'png-exif-6':
    exif = Image.Exif()
    exif[0x0112] = 6
    base.save(out, exif=exif.tobytes())
elif kind == 'png-exif-text-6':
    from PIL.PngImagePlugin import PngInfo
    exif = Image.Exif()
    exif[0x0112] = 6
    data = exif.tobytes()  # behind 'Exif\0\0', as ImageMagick holds it
    digits = data.hex()
    info = PngInfo()
    info.add_text('Raw profile type exif', '\nexif\n%8d\n' % len(data) +
                  '\n'.join(digits[i:i + 72] for i in range(0, len(digits), 72)) + '\n', zip=True)
    base.save(out, pnginfo=info)
elif kind == 'png-clear':
    Image.new('RGBA', (w, h), (255, 0, 0, 0)).save(out)
elif kind == 'png-palette-clear':
    im = Image.new('P', (w, h), 1)
    im.putpalette([0, 0, 0, 255, 0, 0] + [0] * 762)
    im.save(out, transparency=bytes([255, 0]))
elif kind in ('gif-clear', 'gif-clear-interlaced'):
    im = Image.new('P', (w, h), 5)
    im.putpalette([0, 0, 0] * 5 + [255, 0, 0] + [0, 0, 0] * 250)
    im.save(out, transparency=5, interlace=kind.endswith('interlaced'))
elif kind == 'tiff-clear':
    Image.new('RGBA', (w, h), (255, 0, 0, 0)).save(out, compression='tiff_lzw')
elif kind == 'tiff-unassociated':
    rgba.save(out, compression='tiff_lzw')
elif kind == 'bmp-top-down':
    base.save(out)
    data = bytearray(open(out, 'rb').read())
    offset = int.from_bytes(data[10:14], 'little')
    stride = (w * 3 + 3) & ~3
    rows = [data[offset + i * stride: offset + (i + 1) * stride] for i in range(h)]
    data[22:26] = (-h).to_bytes(4, 'little', signed=True)
    data[offset:] = b''.join(reversed(rows))
    open(out, 'wb').write(bytes(data))
else:
    sys.exit('unknown kind ' + kind)
)";

// One fixture: the commands that write it ("@src" the colour source, "@bw" the black and white
// one, "@out" the file, "@tmp" a scratch TIFF; "pillow KIND" runs the writer above), the page
// compared, and how far a channel may differ from the tool's decoding (rounding of 16-bit
// samples, alpha and ink).
struct Fixture {
  std::string name;
  std::string extension;
  std::vector<std::vector<std::string>> steps;
  int page = 1;
  int tolerance = 1;
};

// Names the fixture in test listings rather than dumping its bytes.
void PrintTo(const Fixture& fixture, std::ostream* out) { *out << fixture.name; }

std::vector<Fixture> Fixtures() {
  const std::vector<std::string> toBilevelTiff = {"convert", "@bw", "-compress", "none", "tiff:@tmp"};
  return {
      // PNG: every colour type and depth, interlaced, with alpha and transparent colours.
      {"png rgb", "png", {{"convert", "@src", "png24:@out"}}},
      {"png palette", "png", {{"convert", "@src", "-colors", "40", "png8:@out"}}},
      {"png grey 1 bit", "png", {{"convert", "@bw", "-type", "Bilevel", "png:@out"}}},
      {"png grey 8 bit", "png", {{"convert", "@src", "-type", "Grayscale", "-depth", "8", "png:@out"}}},
      {"png grey 16 bit", "png", {{"convert", "@src", "-type", "Grayscale", "-depth", "16", "png:@out"}}},
      {"png rgb 16 bit", "png", {{"convert", "@src", "-depth", "16", "png48:@out"}}},
      {"png interlaced", "png", {{"convert", "@src", "-interlace", "PNG", "png24:@out"}}},
      {"png rgba", "png", {{"pillow", "png-rgba"}}, 1, 2},
      {"png rgba 16 bit", "png", {{"pillow", "png-rgba"}, {"convert", "@out", "-depth", "16", "png64:@out"}}, 1, 2},
      {"png grey alpha", "png", {{"pillow", "png-la"}}, 1, 2},
      {"png palette transparent", "png", {{"pillow", "png-palette-trns"}}},
      {"png rgb transparent colour", "png", {{"pillow", "png-rgb-trns"}}},
      // JPEG: colour, grey, progressive, CMYK (ImageMagick writes Adobe's inverted form), and
      // every EXIF orientation.
      {"jpeg ycbcr", "jpg", {{"convert", "@src", "-quality", "95", "jpg:@out"}}},
      {"jpeg grey", "jpg", {{"convert", "@src", "-type", "Grayscale", "jpg:@out"}}},
      {"jpeg progressive", "jpg", {{"convert", "@src", "-interlace", "JPEG", "jpg:@out"}}},
      {"jpeg cmyk", "jpg", {{"convert", "@src", "-colorspace", "CMYK", "-quality", "95", "jpg:@out"}}, 1, 2},
      {"jpeg exif 2", "jpg", {{"pillow", "jpeg-exif-2"}}},
      {"jpeg exif 3", "jpg", {{"pillow", "jpeg-exif-3"}}},
      {"jpeg exif 4", "jpg", {{"pillow", "jpeg-exif-4"}}},
      {"jpeg exif 5", "jpg", {{"pillow", "jpeg-exif-5"}}},
      {"jpeg exif 6", "jpg", {{"pillow", "jpeg-exif-6"}}},
      {"jpeg exif 7", "jpg", {{"pillow", "jpeg-exif-7"}}},
      {"jpeg exif 8", "jpg", {{"pillow", "jpeg-exif-8"}}},
      // BMP: 1, 4, 8, 16, 24 and 32 bits, run lengths, masks, alpha, top-down.
      {"bmp 1 bit", "bmp", {{"convert", "@bw", "-type", "Bilevel", "bmp3:@out"}}},
      {"bmp 4 bit", "bmp", {{"convert", "@src", "-colors", "12", "-type", "Palette", "bmp3:@out"}}},
      {"bmp 8 bit", "bmp", {{"convert", "@src", "-colors", "100", "-type", "Palette", "bmp3:@out"}}},
      {"bmp 8 bit rle",
       "bmp",
       {{"convert", "@src", "-colors", "100", "-type", "Palette", "-compress", "RLE", "bmp3:@out"}}},
      {"bmp 16 bit 565", "bmp", {{"convert", "@src", "-define", "bmp:subtype=RGB565", "bmp:@out"}}, 1, 2},
      {"bmp 16 bit 555", "bmp", {{"convert", "@src", "-define", "bmp:subtype=RGB555", "bmp:@out"}}, 1, 2},
      {"bmp 24 bit", "bmp", {{"convert", "@src", "-type", "TrueColor", "bmp3:@out"}}},
      {"bmp 32 bit alpha", "bmp", {{"pillow", "png-rgba"}, {"convert", "@out", "bmp:@out"}}, 1, 2},
      {"bmp os/2", "bmp", {{"convert", "@src", "-colors", "60", "-type", "Palette", "bmp2:@out"}}},
      {"bmp top-down", "bmp", {{"pillow", "bmp-top-down"}}},
      // GIF: the first frame, interlaced, with a transparent colour.
      {"gif", "gif", {{"convert", "@src", "gif:@out"}}},
      {"gif interlaced", "gif", {{"convert", "@src", "-interlace", "GIF", "gif:@out"}}},
      {"gif transparent", "gif", {{"pillow", "gif-trns"}}},
      {"gif first frame", "gif", {{"convert", "@src", "-flip", "@src", "gif:@out"}}},
      // TIFF: compressions, strips and tiles, bits, colour kinds, alpha, orientation.
      {"tiff none", "tif", {{"convert", "@src", "-compress", "none", "tiff:@out"}}},
      {"tiff lzw", "tif", {{"convert", "@src", "-compress", "lzw", "tiff:@out"}}},
      {"tiff deflate", "tif", {{"convert", "@src", "-compress", "zip", "tiff:@out"}}},
      {"tiff packbits", "tif", {{"convert", "@src", "-compress", "rle", "tiff:@out"}}},
      {"tiff jpeg",
       "tif",
       {{"convert", "@src", "-compress", "none", "tiff:@tmp"}, {"tiffcp", "-c", "jpeg:95", "@tmp", "@out"}},
       1,
       3},
      {"tiff palette", "tif", {{"convert", "@src", "-colors", "50", "-type", "Palette", "tiff:@out"}}},
      {"tiff grey", "tif", {{"convert", "@src", "-compress", "none", "tiff:@tmp"}, {"tiff2bw", "@tmp", "@out"}}},
      {"tiff grey 16 bit", "tif", {{"convert", "@src", "-type", "Grayscale", "-depth", "16", "tiff:@out"}}},
      {"tiff rgb 16 bit", "tif", {{"convert", "@src", "-depth", "16", "tiff:@out"}}},
      {"tiff cmyk", "tif", {{"convert", "@src", "-colorspace", "CMYK", "tiff:@out"}}, 1, 2},
      {"tiff planes",
       "tif",
       {{"convert", "@src", "-compress", "none", "tiff:@tmp"},
        {"tiffcp", "-p", "separate", "-c", "zip", "@tmp", "@out"}}},
      {"tiff tiles",
       "tif",
       {{"convert", "@src", "-compress", "none", "tiff:@tmp"},
        {"tiffcp", "-t", "-w", "16", "-l", "16", "-c", "lzw", "@tmp", "@out"}}},
      {"tiff associated alpha",
       "tif",
       {{"pillow", "png-rgba"},
        {"convert", "@out", "-define", "tiff:alpha=associated", "-compress", "lzw", "tiff:@out"}},
       1,
       2},
      {"tiff unassociated alpha", "tif", {{"pillow", "tiff-unassociated"}}, 1, 2},
      {"tiff palette alpha",
       "tif",
       {{"pillow", "png-rgba"}, {"convert", "@out", "-colors", "16", "-type", "PaletteAlpha", "tiff:@out"}},
       1,
       2},
      {"tiff group 4", "tif", {toBilevelTiff, {"tiffcp", "-c", "g4", "@tmp", "@out"}}},
      {"tiff group 3", "tif", {toBilevelTiff, {"tiffcp", "-c", "g3:2d", "@tmp", "@out"}}},
      {"tiff group 4 tiles",
       "tif",
       {toBilevelTiff, {"tiffcp", "-c", "g4", "-t", "-w", "32", "-l", "32", "@tmp", "@out"}}},
      {"tiff bilevel min-is-black",
       "tif",
       {{"convert", "@bw", "-type", "Bilevel", "-define", "tiff:photometric=min-is-black", "-compress", "lzw",
         "tiff:@out"}}},
      {"tiff orientation 3", "tif", {{"convert", "@src", "tiff:@out"}, {"tiffset", "-s", "274", "3", "@out"}}},
      {"tiff orientation 6", "tif", {{"convert", "@src", "tiff:@out"}, {"tiffset", "-s", "274", "6", "@out"}}},
      {"tiff bilevel orientation 8",
       "tif",
       {toBilevelTiff, {"tiffcp", "-c", "g4", "@tmp", "@out"}, {"tiffset", "-s", "274", "8", "@out"}}},
      {"tiff second page", "tif", {{"convert", "@src", "@bw", "-compress", "lzw", "tiff:@out"}}, 2},
  };
}

class ImageFiles : public kw::testing::TempRegistry {
 protected:
  void SetUp() override {
    kw::testing::TempRegistry::SetUp();
    const std::string missing = kw::testing::MissingTool({"convert", "tiffcp", "tiff2bw", "tiffset"});
    if (!missing.empty()) GTEST_SKIP() << missing << " is needed (scripts/setup)";
    if (kw::testing::PillowPython().empty()) GTEST_SKIP() << "Pillow for /usr/bin/python3 is needed (scripts/setup)";
    kw::testing::RegisterInstalled({"KwEngine.so", "KwImport_Image.so"}, Scratch());
    using kw::testing::PictureKind;
    ASSERT_TRUE(kw::testing::WritePpm(Path("source.ppm"), kw::testing::TestPicture(PictureKind::kManyColours, 61, 43)));
    ASSERT_TRUE(kw::testing::WriteNetpbm(Path("bilevel.pbm"), kw::testing::TestPicture(PictureKind::kBilevel, 61, 43),
                                         PictureKind::kBilevel));
  }

  std::string Scratch() const { return root_.string(); }
  std::string Path(const std::string& name) const { return (root_ / name).string(); }

  // Runs the fixture's steps; the file, empty (with a failure) when a tool failed.
  std::string Write(const Fixture& fixture) {
    const std::string out = Path("fixture." + fixture.extension);
    std::filesystem::remove(out);
    for (const std::vector<std::string>& step : fixture.steps) {
      std::vector<std::string> argv;
      if (step[0] == "pillow") {
        argv = {kw::testing::PillowPython(), "-c", kPillowWriter, step[1], Path("source.ppm"), out};
      } else {
        argv.push_back(step[0] == "convert" ? kw::testing::ConvertTool() : kw::testing::FindTool({step[0]}));
        for (std::size_t i = 1; i < step.size(); ++i) {
          std::string arg = step[i];
          for (const auto& [name, value] : {std::pair<std::string, std::string>{"@src", Path("source.ppm")},
                                            {"@bw", Path("bilevel.pbm")},
                                            {"@out", out},
                                            {"@tmp", Path("scratch.tif")}}) {
            if (const std::size_t at = arg.find(name); at != std::string::npos) arg.replace(at, name.size(), value);
          }
          argv.push_back(arg);
        }
      }
      const std::string error = kw::testing::RunTool(argv);
      EXPECT_EQ(error, "") << step[0];
      if (!error.empty()) return {};
    }
    return out;
  }

  kw::testing::ProgramRun Kwdoc(const std::vector<std::string>& args) {
    return kw::testing::RunInstalled("kwdoc", args, Scratch());
  }
};

// Each kind is a case of its own: one tool run and one drawing apiece.
class ImageKinds : public ImageFiles, public ::testing::WithParamInterface<Fixture> {};

TEST_P(ImageKinds, DrawAsTheToolDecodesThemOnWhite) {
  const Fixture& fixture = GetParam();
  const std::string file = Write(fixture);
  ASSERT_FALSE(file.empty());
  const std::string png = Path("page.png");
  const kw::testing::ProgramRun render = Kwdoc({"render", file, "--page", std::to_string(fixture.page), "-o", png});
  ASSERT_EQ(render.status, 0) << render.err;
  const std::string frame =
      fixture.extension == "gif" || fixture.extension == "tif" ? "[" + std::to_string(fixture.page - 1) + "]" : "";
  std::string decoded = file + frame;
  if (fixture.extension == "jpg") {
    // ImageMagick keeps the unturned page size of a transposed JPEG unless told to drop it.
    decoded = Path("upright.ppm");
    ASSERT_EQ(kw::testing::RunTool({kw::testing::ConvertTool(), file, "-auto-orient", "+repage", decoded}), "");
  }
  const std::optional<RgbImage> expected = kw::testing::DecodeImageOnWhite(decoded, Scratch());
  const std::optional<RgbImage> drawn = kw::testing::DecodeImage(png, Scratch());
  ASSERT_TRUE(expected && drawn);
  EXPECT_EQ(kw::testing::DifferingPixels(*expected, *drawn, fixture.tolerance), 0)
      << kw::testing::FirstDifference(*expected, *drawn);
}

std::string KindName(const ::testing::TestParamInfo<Fixture>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ImageKinds, ::testing::ValuesIn(Fixtures()), KindName);

TEST_F(ImageFiles, PicturesTransparentEverywhereDrawWhiteWhereTheirAlphaIsReal) {
  struct Case {
    Fixture fixture;
    kw::testing::Rgb shown;  // every pixel drawn
  };
  const kw::testing::Rgb white{255, 255, 255}, red{255, 0, 0};
  const Case cases[] = {
      // Their hidden colour is red.
      {{"png rgba", "png", {{"pillow", "png-clear"}}}, white},
      {{"png palette", "png", {{"pillow", "png-palette-clear"}}}, white},
      {{"gif", "gif", {{"pillow", "gif-clear"}}}, white},
      {{"gif interlaced", "gif", {{"pillow", "gif-clear-interlaced"}}}, white},
      {{"tiff", "tif", {{"pillow", "tiff-clear"}}}, white},
      // A bitmap's fourth byte that is 0 everywhere is unused, whatever its masks say.
      {{"bmp", "bmp", {{"pillow", "tiff-clear"}, {"convert", "@out", "bmp:@out"}}}, red},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture.name);
    const std::string file = Write(c.fixture);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(kw::testing::FirstDifference(RgbImage(61, 43, c.shown), kw::testing::KwdocRender(file)), "");
  }
}

TEST_F(ImageFiles, ATwoPageGroup4TiffHasTwoPages) {
  const std::string file =
      Write({"two pages", "tif", {{"convert", "@bw", "-flop", "@bw", "-compress", "Group4", "tiff:@out"}}});
  ASSERT_FALSE(file.empty());
  const kw::testing::ProgramRun info = Kwdoc({"info", file});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("Filter: KwImport_Image.KwImportTIFF\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Pages: 2\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Page 2: 61 x 43 units, 200 units per inch"), std::string::npos) << info.out;
  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE(page);
    const std::string png = Path("page.png");
    const kw::testing::ProgramRun render = Kwdoc({"render", file, "--page", std::to_string(page), "-o", png});
    ASSERT_EQ(render.status, 0) << render.err;
    const auto expected = kw::testing::DecodeImageOnWhite(file + "[" + std::to_string(page - 1) + "]", Scratch());
    const auto drawn = kw::testing::DecodeImage(png, Scratch());
    ASSERT_TRUE(expected && drawn);
    EXPECT_EQ(kw::testing::FirstDifference(*expected, *drawn), "");
  }
  const kw::testing::ProgramRun past = Kwdoc({"render", file, "--page", "3", "-o", Path("past.png")});
  EXPECT_NE(past.status, 0);
}

TEST_F(ImageFiles, UnitsPerInchComeFromTheFileOr200) {
  struct Case {
    Fixture fixture;
    const char* units;
  };
  const Case cases[] = {
      {{"png", "png", {{"convert", "@src", "-units", "PixelsPerInch", "-density", "300", "png:@out"}}}, "300 units"},
      {{"jpeg", "jpg", {{"convert", "@src", "-units", "PixelsPerInch", "-density", "150", "jpg:@out"}}}, "150 units"},
      {{"jpeg exif", "jpg", {{"pillow", "jpeg-resolution"}}}, "240 units"},
      {{"bmp", "bmp", {{"convert", "@src", "-units", "PixelsPerInch", "-density", "96", "bmp3:@out"}}}, "96 units"},
      {{"tiff per cm",
        "tif",
        {{"convert", "@src", "-units", "PixelsPerCentimeter", "-density", "118.11", "tiff:@out"}}},
       "300 units"},
      {{"tiff none", "tif", {{"convert", "@src", "-units", "Undefined", "-density", "72", "tiff:@out"}}}, "200 units"},
      {{"gif", "gif", {{"convert", "@src", "gif:@out"}}}, "200 units"},
      {{"png without", "png", {{"convert", "@src", "-strip", "png:@out"}}}, "200 units"},
      // A resolution one axis of which is bogus is not taken at all, so that the picture keeps its shape.
      {{"png bogus", "png", {{"convert", "@src", "-units", "PixelsPerInch", "-density", "300x2", "png:@out"}}},
       "200 units"},
      {{"bmp bogus", "bmp", {{"convert", "@src", "-units", "PixelsPerInch", "-density", "2x96", "bmp3:@out"}}},
       "200 units"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture.name);
    const std::string file = Write(c.fixture);
    const kw::testing::ProgramRun info = Kwdoc({"info", file});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Page 1: 61 x 43 units, " + std::string(c.units) + " per inch"), std::string::npos)
        << info.out;
  }
}

TEST_F(ImageFiles, DamagedFilesFailWithTheirReason) {
  struct Case {
    Fixture fixture;
    const char* reason;  // the start of what kwdoc says
  };
  const Case cases[] = {
      {{"png", "png", {{"convert", "@src", "png24:@out"}}}, "kwdoc: cannot load page 1: The PNG file cannot be read: "},
      {{"gif", "gif", {{"convert", "@src", "gif:@out"}}},
       "kwdoc: cannot load page 1: The GIF file cannot be read: the file ends before its first picture does"},
      {{"bmp", "bmp", {{"convert", "@src", "bmp3:@out"}}},
       "kwdoc: cannot load page 1: The bitmap file ends before its last row"},
      {{"bmp rle", "bmp", {{"convert", "@src", "-colors", "100", "-type", "Palette", "-compress", "RLE", "bmp3:@out"}}},
       "kwdoc: cannot load page 1: The bitmap file ends before its last row"},
      {{"tiff", "tif", {{"convert", "@src", "-compress", "lzw", "tiff:@out"}}},
       "kwdoc: cannot load page 1: TIFF page 1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture.name);
    const std::string file = Write(c.fixture);
    std::vector<std::uint8_t> bytes = kw::testing::ReadBytes(file);
    // TIFF writers put the directory last: cut the pixels out of the middle instead.
    if (c.fixture.extension == "tif") {
      std::fill(bytes.begin() + 16, bytes.begin() + std::ptrdiff_t(bytes.size() / 2), 0xFF);
    } else {
      bytes.resize(bytes.size() * 2 / 3);
    }
    kw::testing::WriteDocument(file, bytes);
    const std::string png = Path("damaged.png");
    const kw::testing::ProgramRun render = Kwdoc({"render", file, "-o", png});
    EXPECT_EQ(render.status, 1);
    EXPECT_EQ(render.err.rfind(c.reason, 0), 0u) << render.err;
    EXPECT_FALSE(std::filesystem::exists(png));
  }
}

// A picture's size is the file's claim: one larger than the file's data can hold is refused at
// once with the reason, before anything is reserved for it, while pictures that real coders
// squeeze as far as they go still load.
// A BMP of a width x height picture of 8-bit indexes (grey), its rows uncompressed or RLE8, over
// four bytes of pixel data: 1082 bytes.
std::vector<std::uint8_t> BmpClaiming(std::uint32_t width, std::uint32_t height, bool rle8) {
  const auto le32 = [](std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(std::uint8_t(value >> shift));
  };
  std::vector<std::uint8_t> file = {'B', 'M'};
  le32(file, 14 + 40 + 1024 + 4);
  le32(file, 0);
  le32(file, 14 + 40 + 1024);
  le32(file, 40);
  le32(file, width);
  le32(file, height);
  file.insert(file.end(), {1, 0, 8, 0});
  le32(file, rle8 ? 1 : 0);
  for (int field = 0; field < 5; ++field) le32(file, 0);
  for (int grey = 0; grey < 256; ++grey) file.insert(file.end(), {std::uint8_t(grey), std::uint8_t(grey), std::uint8_t(grey), 0});
  file.insert(file.end(), {2, 7, 0, 1});  // a run of two, the end of the bitmap
  return file;
}

// The PNG with its header's width and height replaced (and the header's CRC made again).
std::vector<std::uint8_t> PngClaiming(std::vector<std::uint8_t> png, std::uint32_t width, std::uint32_t height) {
  constexpr std::size_t kHeaderType = 12, kWidth = 16, kHeaderCrc = 29;
  if (png.size() < kHeaderCrc + 4) return png;
  for (int i = 0; i < 4; ++i) {
    png[kWidth + i] = std::uint8_t(width >> (24 - 8 * i));
    png[kWidth + 4 + i] = std::uint8_t(height >> (24 - 8 * i));
  }
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t at = kHeaderType; at < kHeaderCrc; ++at) {
    crc ^= png[at];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  crc = ~crc;
  for (int i = 0; i < 4; ++i) png[kHeaderCrc + i] = std::uint8_t(crc >> (24 - 8 * i));
  return png;
}

// The JPEG with its frame header's height and width replaced.
std::vector<std::uint8_t> JpegClaiming(std::vector<std::uint8_t> jpeg, std::uint16_t width, std::uint16_t height) {
  for (std::size_t at = 2; at + 9 < jpeg.size(); ++at) {
    if (jpeg[at] == 0xFF && (jpeg[at + 1] == 0xC0 || jpeg[at + 1] == 0xC2)) {
      jpeg[at + 5] = std::uint8_t(height >> 8);
      jpeg[at + 6] = std::uint8_t(height);
      jpeg[at + 7] = std::uint8_t(width >> 8);
      jpeg[at + 8] = std::uint8_t(width);
      break;
    }
  }
  return jpeg;
}

TEST_F(ImageFiles, PicturesLargerThanTheirDataHoldAreRefused) {
  const std::string smallPng = Write({"small png", "png", {{"convert", "-size", "8x8", "xc:gray50", "PNG8:@out"}}});
  // Palette rows are drawn at 24 bits: 15000 x 15000 stays within what the engine keeps.
  const std::vector<std::uint8_t> png = kw::testing::ReadBytes(smallPng);
  const std::string smallJpeg =
      Write({"small jpeg", "jpg", {{"convert", "-size", "8x8", "xc:gray50", "-colorspace", "Gray", "jpg:@out"}}});
  const std::vector<std::uint8_t> jpeg = kw::testing::ReadBytes(smallJpeg);
  const auto declares = [](std::size_t bytes, const char* size) {
    return "The file declares a picture of " + std::string(size) + " pixels, more than its " + std::to_string(bytes) +
           " bytes hold";
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"plain.bmp", BmpClaiming(30000, 30000, false), declares(1082, "30000 x 30000")},
      {"rle8.bmp", BmpClaiming(30000, 30000, true), declares(1082, "30000 x 30000")},
      {"huge.png", PngClaiming(png, 15000, 15000), declares(png.size(), "15000 x 15000")},
      {"huge.jpg", JpegClaiming(jpeg, 30000, 30000), declares(jpeg.size(), "30000 x 30000")},
      {"huge.gif", kw::testing::GifClaimingAGigabyte(), declares(38, "32000 x 32000")},
      {"canvas.gif", kw::testing::GifClaimingAGigabyte(32000, 1), declares(38, "32000 x 32000")},
      {"huge.tif", kw::testing::TiffClaimingAGigabyte(), declares(138, "16000 x 16000")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = kw::testing::WriteDocument(Path(c.name), c.bytes);
    const kw::testing::ProgramRun info = Kwdoc({"info", file});
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.err, "kwdoc: page 1 not loaded: " + c.reason + " (hr = 80004005)\n");
  }
  // The tightest files real coders write still load.
  const Fixture squeezed[] = {
      {"blank group 4", "tif", {{"convert", "-size", "3000x3000", "xc:white", "-compress", "Group4", "tiff:@out"}}},
      {"one colour gif", "gif", {{"convert", "-size", "3000x3000", "xc:#336699", "gif:@out"}}},
      {"one colour zip", "tif", {{"convert", "-size", "3000x3000", "xc:#336699", "-compress", "zip", "tiff:@out"}}},
      {"white png", "png", {{"convert", "-size", "3000x3000", "xc:white", "-define", "png:compression-level=9", "png:@out"}}},
      {"white jpeg", "jpg", {{"convert", "-size", "3000x3000", "xc:white", "-colorspace", "Gray", "-quality", "1", "jpg:@out"}}},
      {"white rle8 bmp", "bmp", {{"convert", "-size", "3000x3000", "xc:white", "-type", "Palette", "-compress", "RLE", "bmp3:@out"}}},
  };
  for (const Fixture& fixture : squeezed) {
    SCOPED_TRACE(fixture.name);
    const std::string file = Write(fixture);
    const kw::testing::ProgramRun info = Kwdoc({"info", file});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Page 1: 3000 x 3000 units"), std::string::npos) << info.out;
  }
}

TEST_F(ImageFiles, PngChunksLongerThanTheFileReserveNothing) {
  // A text chunk before the picture's data claiming 2 GB: libpng reserved the claim before reading
  // it, and a text chunk may be read now (ImageMagick's EXIF profile). The allocator refuses more than 600 MB at once here (the sanitizers' option; kwdoc aborts
  // on such a request), so the run shows whether anything was reserved.
  std::vector<std::uint8_t> png =
      kw::testing::ReadBytes(Write({"small", "png", {{"convert", "-size", "8x8", "xc:gray50", "png:@out"}}}));
  constexpr std::size_t kAfterHeader = 8 + 25;
  ASSERT_GT(png.size(), kAfterHeader);
  const std::string chunk = std::string("\x7F\xFF\xFF\xF0tEXtcomment", 15) + '\0' + "lies";
  png.insert(png.begin() + kAfterHeader, chunk.begin(), chunk.end());
  const std::string file = kw::testing::WriteDocument(Path("text.png"), png);

  const char* sanitizers = std::getenv("ASAN_OPTIONS");
  const std::string saved = sanitizers ? sanitizers : "";
  ::setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "max_allocation_size_mb=600").c_str(), 1);
  const kw::testing::ProgramRun info = Kwdoc({"info", file});
  ::setenv("ASAN_OPTIONS", saved.c_str(), 1);
  EXPECT_EQ(info.status, 1);
  EXPECT_EQ(info.err,
            "kwdoc: page 1 not loaded: The PNG file cannot be read: its tEXt chunk claims 2147483632 bytes, more than "
            "the file holds (hr = 80004005)\n");
}

TEST_F(ImageFiles, SignedTiffSamplesAreRefusedWithTheirReason) {
  // libtiff's colour conversion would read them as unsigned: another picture.
  const std::string file = Write(
      {"signed",
       "tif",
       {{"convert", "@src", "-colorspace", "Gray", "-depth", "16", "-define", "quantum:format=signed", "tiff:@out"}}});
  const kw::testing::ProgramRun render = Kwdoc({"render", file, "-o", Path("refused.png")});
  EXPECT_EQ(render.status, 1);
  EXPECT_EQ(render.err,
            "kwdoc: cannot load page 1: TIFF page 1: its samples are signed or real numbers, which this reader "
            "does not read (hr = 80004005)\n");
}

TEST_F(ImageFiles, FourBitRunLengthsWithDeltasAndEarlyEndDrawTheirRows) {
  // 4 x 3 pixels, bottom row first: a run of two colours; a delta right by two, then a run; a
  // literal of three pixels (padded to a word) and the end of the bitmap.
  const std::vector<std::uint8_t> rows = {4, 0x12, 0, 0, 0, 2, 2, 0, 2, 0x33, 0, 0, 0, 3, 0x31, 0x20, 0, 1};
  std::vector<std::uint8_t> file = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 14 + 40 + 64, 0, 0, 0};
  const std::vector<std::uint8_t> info = {40, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 1, 0, 4, 0, 2, 0, 0, 0,
                                          0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  file.insert(file.end(), info.begin(), info.end());
  const std::vector<std::uint8_t> palette = {0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};  // blue first
  file.insert(file.end(), palette.begin(), palette.end());
  file.resize(14 + 40 + 64, 0);
  file.insert(file.end(), rows.begin(), rows.end());
  const std::string bmp = kw::testing::WriteDocument(Path("rle4.bmp"), file);
  const std::string png = Path("rle4.png");
  const kw::testing::ProgramRun render = Kwdoc({"render", bmp, "-o", png});
  ASSERT_EQ(render.status, 0) << render.err;
  const kw::testing::Rgb k{0, 0, 0}, r{255, 0, 0}, g{0, 255, 0}, b{0, 0, 255};
  RgbImage expected(4, 3);
  expected.pixels = {b, r, g, k, k, k, b, b, r, g, r, g};
  const std::optional<RgbImage> drawn = kw::testing::DecodeImage(png, Scratch());
  ASSERT_TRUE(drawn);
  EXPECT_EQ(kw::testing::FirstDifference(expected, *drawn), "");
}

// A bitmap wider than the reader's bound of 2^20 pixels is refused when it is opened, before a
// row is reserved, though its one row is all there.
TEST_F(ImageFiles, ABitmapWiderThanTheBoundIsNotOpened) {
  constexpr std::uint32_t kWidth = (1u << 20) + 1, kRowBytes = (kWidth * 3 + 3) & ~3u;
  const auto le32 = [](std::uint32_t v) {
    return std::vector<std::uint8_t>{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16),
                                     std::uint8_t(v >> 24)};
  };
  std::vector<std::uint8_t> file = {'B', 'M'};
  for (const std::uint32_t field : {14 + 40 + kRowBytes, 0u, 14u + 40u, 40u, kWidth, 1u}) {
    const std::vector<std::uint8_t> bytes = le32(field);
    file.insert(file.end(), bytes.begin(), bytes.end());
  }
  file.insert(file.end(), {1, 0, 24, 0});  // one plane of 24 bits
  file.resize(14 + 40, 0);                 // no compression, no resolution, no palette
  file.resize(file.size() + kRowBytes, 0x80);
  const std::string bmp = kw::testing::WriteDocument(Path("wide.bmp"), file);
  const kw::testing::ProgramRun render = Kwdoc({"render", bmp, "-o", Path("wide.png")});
  EXPECT_EQ(render.status, 1);
  EXPECT_EQ(render.err.rfind("kwdoc: cannot open " + bmp + ": ", 0), 0u) << render.err;
  EXPECT_FALSE(std::filesystem::exists(Path("wide.png")));
}

// Pillow writes a grey, a palette and a colour PNG of one level (64) with a gAMA chunk of 1.0
// (linear samples), and a colour one that also holds an ICC profile (sRGB).
constexpr char kLinearPngs[] = R"(
import struct, sys, zlib
from PIL import Image, ImageCms
folder = sys.argv[1]
for mode in ('L', 'P', 'RGB', 'ICC'):
    im = Image.new('L', (8, 4), 64).convert(mode if mode != 'ICC' else 'RGB') if mode != 'P' else Image.new('P', (8, 4), 1)
    if mode == 'P':
        im.putpalette([0, 0, 0, 64, 64, 64] + [0] * 762)
    path = '%s/linear-%s.png' % (folder, mode)
    if mode == 'ICC':
        im.save(path, icc_profile=ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes())
    else:
        im.save(path)
    data = open(path, 'rb').read()
    body = b'gAMA' + struct.pack('>I', 100000)
    chunk = struct.pack('>I', 4) + body + struct.pack('>I', zlib.crc32(body))
    open(path, 'wb').write(data[:33] + chunk + data[33:])
)";

TEST_F(ImageFiles, PngSamplesAreShownWithTheFilesGamma) {
  ASSERT_EQ(kw::testing::RunTool({kw::testing::PillowPython(), "-c", kLinearPngs, Scratch()}), "");
  // A linear 64 on an sRGB display (gamma 2.2): 255 * (64 / 255) ^ (1 / 2.2) = 136. An ICC
  // profile takes precedence over gAMA: the samples are the profile's sRGB as they stand.
  for (const auto& [mode, level] : {std::pair{"L", 136}, {"P", 136}, {"RGB", 136}, {"ICC", 64}}) {
    SCOPED_TRACE(mode);
    const std::string png = Path("gamma.png");
    const kw::testing::ProgramRun render = Kwdoc({"render", Path(std::string("linear-") + mode + ".png"), "-o", png});
    ASSERT_EQ(render.status, 0) << render.err;
    const std::optional<RgbImage> drawn = kw::testing::DecodeImage(png, Scratch());
    ASSERT_TRUE(drawn);
    const kw::testing::Rgb pixel = drawn->At(3, 2);
    EXPECT_NEAR(pixel.red, level, 1);
    EXPECT_NEAR(pixel.green, level, 1);
    EXPECT_NEAR(pixel.blue, level, 1);
  }
}

// EXIF data before the pixels turns a PNG upright, from an eXIf chunk or from ImageMagick's text
// chunk; orientation 6 is a quarter turn clockwise.
TEST_F(ImageFiles, PngOrientationComesFromItsExif) {
  const std::string upright = Path("upright.ppm");
  ASSERT_EQ(kw::testing::RunTool({kw::testing::ConvertTool(), Path("source.ppm"), "-rotate", "90", upright}), "");
  const std::optional<RgbImage> expected = kw::testing::DecodeImage(upright, Scratch());
  ASSERT_TRUE(expected);
  for (const char* kind : {"png-exif-6", "png-exif-text-6"}) {
    SCOPED_TRACE(kind);
    const std::string file = Write({kind, "png", {{"pillow", kind}}});
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(kw::testing::FirstDifference(*expected, kw::testing::KwdocRender(file)), "");
  }
}

// A JPEG saved as a PDF keeps its own data (a DCT image) where a PDF reader draws it as the page
// shows it: grey, colour and progressive pictures; a CMYK one (Adobe's inverted form), a mirrored
// or turned one and one cut short are written as their pixels. Each PDF draws the page.
TEST_F(ImageFiles, JpegsSavedAsPdfKeepTheirDataWhereAPdfReaderDrawsItTheSame) {
  if (!kw::testing::MissingTool({"pdfimages", "mutool"}).empty()) GTEST_SKIP() << "pdfimages and mutool are needed";
  struct Case {
    Fixture fixture;
    bool cut;
    const char* encoding;  // pdfimages' word for the page's image
  };
  const Case cases[] = {
      {{"jpeg ycbcr", "jpg", {{"convert", "@src", "-quality", "95", "jpg:@out"}}}, false, "jpeg"},
      {{"jpeg grey", "jpg", {{"convert", "@src", "-type", "Grayscale", "jpg:@out"}}}, false, "jpeg"},
      {{"jpeg progressive", "jpg", {{"convert", "@src", "-interlace", "JPEG", "jpg:@out"}}}, false, "jpeg"},
      {{"jpeg cmyk", "jpg", {{"convert", "@src", "-colorspace", "CMYK", "-quality", "95", "jpg:@out"}}},
       false,
       "image"},
      {{"jpeg exif 2", "jpg", {{"pillow", "jpeg-exif-2"}}}, false, "image"},
      {{"jpeg exif 6", "jpg", {{"pillow", "jpeg-exif-6"}}}, false, "image"},
      {{"jpeg cut short", "jpg", {{"convert", "@src", "-quality", "95", "jpg:@out"}}}, true, "image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture.name);
    const std::string file = Write(c.fixture);
    ASSERT_FALSE(file.empty());
    if (c.cut) {
      std::vector<std::uint8_t> bytes = kw::testing::ReadBytes(file);
      bytes.resize(bytes.size() / 2);
      kw::testing::WriteDocument(file, bytes);
    }
    const std::string pdf = Path("saved.pdf");
    const kw::testing::ProgramRun save = Kwdoc({"save", file, "--format", "Acrobat PDF", "-o", pdf});
    ASSERT_EQ(save.status, 0) << save.err;
    const std::string list = Path("images.txt");
    ASSERT_EQ(kw::testing::RunTool({"pdfimages", "-list", pdf}, list), "");
    const std::vector<std::uint8_t> listed = kw::testing::ReadBytes(list);
    std::istringstream lines(std::string(listed.begin(), listed.end()));
    std::string line, page, number, type, width, height, color, components, bits, encoding;
    for (int i = 0; i < 3; ++i) std::getline(lines, line);  // the heading, its rule and the first image
    std::istringstream(line) >> page >> number >> type >> width >> height >> color >> components >> bits >> encoding;
    EXPECT_EQ(encoding, c.encoding) << line;
    if (c.cut) continue;  // (what a cut file shows is the decoder's choice)

    // The page drawn by MuPDF at the picture's 200 dots per inch, as ImageMagick decodes the file
    // (both through libjpeg). Cairo clips the page to whole points (21 x 15): the rows and columns
    // past them are left out.
    const std::string crop = c.fixture.name == "jpeg exif 6" ? "41x58+0+0" : "58x41+0+0";
    const std::string drawn = Path("drawn.ppm"), upright = Path("upright.ppm");
    ASSERT_EQ(kw::testing::RunTool({"mutool", "draw", "-q", "-r", "200", "-o", drawn, pdf, "1"}), "");
    ASSERT_EQ(kw::testing::RunTool({kw::testing::ConvertTool(), drawn, "-crop", crop, "+repage", drawn}), "");
    ASSERT_EQ(
        kw::testing::RunTool({kw::testing::ConvertTool(), file, "-auto-orient", "-crop", crop, "+repage", upright}),
        "");
    const std::optional<RgbImage> expected = kw::testing::DecodeImageOnWhite(upright, Scratch());
    const std::optional<RgbImage> shown = kw::testing::DecodeImage(drawn, Scratch());
    ASSERT_TRUE(expected && shown);
    EXPECT_EQ(kw::testing::DifferingPixels(*expected, *shown, 2), 0) << kw::testing::FirstDifference(*expected, *shown);
  }
}

// Files of a known format in a variant the readers do not read are refused with what they are.
TEST_F(ImageFiles, VariantsNotReadAreRefusedWithWhatTheyAre) {
  // A bitmap that says it holds a JPEG picture (compression 4).
  const std::string bmp = Write({"bmp", "bmp", {{"convert", "@src", "bmp3:@out"}}});
  std::vector<std::uint8_t> bytes = kw::testing::ReadBytes(bmp);
  bytes[30] = 4;
  kw::testing::WriteDocument(bmp, bytes);
  // A progressive JPEG of 60000 x 60000 pixels: libjpeg would keep all its coefficients.
  const std::string jpeg = Write({"jpeg", "jpg", {{"convert", "@src", "-interlace", "JPEG", "jpg:@out"}}});
  bytes = kw::testing::ReadBytes(jpeg);
  const std::uint8_t progressiveFrame[] = {0xFF, 0xC2}, sides[] = {0xEA, 0x60, 0xEA, 0x60};
  const auto frame = std::search(bytes.begin(), bytes.end(), std::begin(progressiveFrame), std::end(progressiveFrame));
  ASSERT_NE(frame, bytes.end());
  std::copy(std::begin(sides), std::end(sides), frame + 5);
  kw::testing::WriteDocument(jpeg, bytes);
  const std::pair<std::string, std::string> cases[] = {
      {bmp, "kwdoc: cannot open " + bmp +
                ": No filter reads fixture.bmp: The file is a Windows bitmap that holds a JPEG picture, which this "
                "reader does not read"},
      {jpeg, "kwdoc: cannot load page 1: The JPEG file cannot be read: its picture needs more than the 1024 MiB of "
             "working memory this reader allows"},
  };
  for (const auto& [file, reason] : cases) {
    SCOPED_TRACE(file);
    const kw::testing::ProgramRun render = Kwdoc({"render", file, "-o", Path("refused.png")});
    EXPECT_EQ(render.status, 1);
    EXPECT_EQ(render.err.rfind(reason, 0), 0u) << render.err;
  }
}

// Headless Chromium's drawing of GIF files: each shown in a page as an image, drawn into a canvas
// at its own size, its pixels flattened on white. A file Chromium draws nothing of is nullopt.
std::vector<std::optional<RgbImage>> ChromiumDrawings(const std::vector<std::string>& files,
                                                      const std::string& scratch) {
  std::string page = "<html><body>";
  for (const std::string& file : files) {
    const std::vector<std::uint8_t> bytes = kw::testing::ReadBytes(file);
    page += "<img src=\"data:image/gif;base64," +
            kw::EncodeBase64({reinterpret_cast<const char*>(bytes.data()), bytes.size()}) + "\">";
  }
  // One line per image: its width, its height and its pixels as RGBA hex (none when not drawn).
  page += R"(<script>
window.onload = () => {
  const lines = [];
  for (const image of document.images) {
    const canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    let hex = '';
    if (image.naturalWidth > 0 && image.naturalHeight > 0) {
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      for (const value of context.getImageData(0, 0, canvas.width, canvas.height).data)
        hex += value.toString(16).padStart(2, '0');
    }
    lines.push(canvas.width + ' ' + canvas.height + ' ' + hex);
  }
  const out = document.createElement('pre');
  out.id = 'drawn';
  out.textContent = lines.join('\n');
  document.body.appendChild(out);
};
</script></body></html>)";
  const std::string html = scratch + "/gifs.html", dom = scratch + "/gifs.dom";
  std::ofstream(html) << page;
  const std::string error = kw::testing::RunTool(
      {kw::testing::FindTool({"chromium", "chromium-browser"}), "--headless", "--no-sandbox", "--disable-gpu",
       "--disable-background-networking", "--disable-component-update", "--no-first-run",
       "--user-data-dir=" + scratch + "/profile", "--virtual-time-budget=10000", "--dump-dom", "file://" + html},
      dom);
  EXPECT_EQ(error, "");
  std::ifstream in(dom);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t start = text.find("<pre id=\"drawn\">");
  EXPECT_NE(start, std::string::npos) << text;
  if (start == std::string::npos) return {};
  std::istringstream lines(text.substr(start + 16, text.find("</pre>", start) - start - 16));
  std::vector<std::optional<RgbImage>> drawings;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    int width = 0, height = 0;
    std::string hex;
    fields >> width >> height >> hex;
    if (hex.size() != std::size_t(width) * height * 8) {
      drawings.push_back(std::nullopt);
      continue;
    }
    RgbImage image(width, height);
    bool drawn = false;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
      const auto channel = [&](int c) { return std::uint8_t(std::stoi(hex.substr(8 * i + 2 * c, 2), nullptr, 16)); };
      const std::uint8_t alpha = channel(3);
      drawn = drawn || alpha != 0;
      // Alpha is all or nothing in a GIF.
      image.pixels[i] =
          alpha == 0 ? kw::testing::Rgb{255, 255, 255} : kw::testing::Rgb{channel(0), channel(1), channel(2)};
    }
    drawings.push_back(drawn ? std::optional(image) : std::nullopt);
  }
  return drawings;
}

// A GIF's first picture may lie partly or wholly past the screen its header declares, or the
// screen may be 0 x 0: Chromium then enlarges the screen to hold the first picture where it lies
// (and clips later pictures only), and so does the reader.
TEST_F(ImageFiles, GifPagesShowWhatChromiumShows) {
  if (kw::testing::FindTool({"chromium", "chromium-browser"}).empty()) GTEST_SKIP() << "chromium is not installed";
  // ImageMagick writes the picture at the offset on the screen that -repage names: red with a
  // lime top left pixel, so that where it lies shows.
  const auto picture = [](const char* size, const char* page) {
    return std::vector<std::string>{"convert", "-size",     size,      "xc:red", "-fill",   "lime",
                                    "-draw",   "point 0,0", "-repage", page,     "gif:@out"};
  };
  struct Case {
    Fixture fixture;
    bool noScreen = false;  // the header's screen is made 0 x 0
  };
  const Case cases[] = {
      {{"inside the screen", "gif", {picture("4x4", "8x8+2+2")}}},
      {{"partly past the screen", "gif", {picture("8x8", "8x8+4+4")}}},
      {{"wholly past the screen", "gif", {picture("4x4", "8x8+10+10")}}},
      {{"larger than the screen", "gif", {picture("8x6", "4x4+0+0")}}},
      {{"past a screen of 0 x 0", "gif", {picture("6x6", "6x6+2+3")}}, true},
  };
  std::vector<std::string> files;
  for (const Case& c : cases) {
    Fixture fixture = c.fixture;
    fixture.name = "gif " + std::to_string(files.size());
    const std::string written = Write(fixture);
    ASSERT_FALSE(written.empty()) << c.fixture.name;
    const std::string file = Path(std::to_string(files.size()) + ".gif");
    std::vector<std::uint8_t> bytes = kw::testing::ReadBytes(written);
    if (c.noScreen) std::fill(bytes.begin() + 6, bytes.begin() + 10, 0);
    files.push_back(kw::testing::WriteDocument(file, bytes));
  }
  const std::vector<std::optional<RgbImage>> shown = ChromiumDrawings(files, Scratch());
  ASSERT_EQ(shown.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(cases[i].fixture.name);
    ASSERT_TRUE(shown[i]);
    EXPECT_EQ(kw::testing::FirstDifference(*shown[i], kw::testing::KwdocRender(files[i])), "");
  }
}

// Codes of more bits than a colour index has: giflib (and Chromium) refuse such pictures, giflib
// as a failed read.
TEST_F(ImageFiles, GifCodeSizesAboveEightBitsAreRefusedAsSuch) {
  // A 1 x 1 picture of colour 1 (lime) with an LZW minimum code size of 11: clear code, 1, end of
  // data, 12 bits each (ImageMagick decodes it).
  const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 255,  0, 0, 0, 255, 0,
                                         ',', 0,   0,   0,   0,   1,   0, 1, 0, 0, 11,   5, 0, 0x18, 0, 1, 8, 0,   ';'};
  constexpr std::size_t kCodeSize = 29;
  const std::string cannot = "kwdoc: cannot load page 1: The GIF file cannot be read: ";
  struct Case {
    std::uint8_t codeSize;
    std::size_t length;
    std::string reason;
  };
  const Case cases[] = {
      {11, gif.size(), "its first picture's LZW minimum code size is 11, more than the 8 bits a GIF colour index has"},
      {9, gif.size(), "its first picture's LZW minimum code size is 9, more than the 8 bits a GIF colour index has"},
      {255, gif.size(),
       "its first picture's LZW minimum code size is 255, more than the 8 bits a GIF colour index has"},
      // Cut just before the code size: giflib gives no reason of its own there.
      {11, kCodeSize, "the file ends before its first picture does"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    std::vector<std::uint8_t> bytes(gif.begin(), gif.begin() + std::ptrdiff_t(c.length));
    if (c.length > kCodeSize) bytes[kCodeSize] = c.codeSize;
    const std::string file = kw::testing::WriteDocument(Path("codes.gif"), bytes);
    const kw::testing::ProgramRun render = Kwdoc({"render", file, "-o", Path("refused.png")});
    EXPECT_EQ(render.status, 1);
    EXPECT_EQ(render.err, cannot + c.reason + " (hr = 80004005)\n");
  }
}

TEST(ImageReaders, TheCatalogListsEveryReader) {
  for (const char* progId : {"KwImport_Image.KwImportPNG", "KwImport_Image.KwImportJPEG", "KwImport_Image.KwImportBMP",
                             "KwImport_Image.KwImportGIF", "KwImport_Image.KwImportTIFF"}) {
    SCOPED_TRACE(progId);
    kw::testing::CheckModuleRegistration(KW_IMAGE_MODULE, progId);
  }
}

}  // namespace
