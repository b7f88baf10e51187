/*
 * Runs the HEIC filter module on files that heif-enc makes from a known picture, and measures how
 * far the loaded pixels stray from it. The fixture writes the source picture and points TMPDIR at
 * an empty folder, so that a test can tell from that folder whether a temporary copy was left
 * behind. Some tests load through the fake engine and look at the attributes and the bitmap;
 * others go through the kwdoc tool and compare what it draws. The last one checks the module's
 * registration.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Filters/Framework/testing/CatalogValues.h"
#include "Interfaces/testing/FakeEngine.h"
#include "Interfaces/testing/KwdocRender.h"
#include "Interfaces/testing/MalformedInput.h"
#include "Interfaces/testing/ToolFixture.h"
#include "Interfaces/testing/Tools.h"
#include "Filters/Raster/KwImport_HEIC/KwImportHEIC.h"
#include "Platform/Image/Dib.h"
#include "Platform/System/TempFile.h"

namespace {

using kw::ComPtr;
using kw::testing::FakeDataObject;
using kw::testing::FakeRasterBlock;
using kw::testing::OpenedDocument;
using kw::testing::Rgb;
using kw::testing::RgbImage;

using Bytes = std::vector<BYTE>;

// An odd width gives rows that need padding: 45 * 3 = 135 bytes, one short of a multiple of 4.
// Unequal sides show up a swap of width and height.
constexpr int kWidth = 45;
constexpr int kHeight = 29;

ComPtr<IKwFilter> NewFilter() {
  return kw::testing::CreateFromModule(KW_HEIC_MODULE, CLSID_KwImportHEIC).As<IKwFilter>();
}

OpenedDocument Load(IKwDataObject* data) { return kw::testing::OpenAndLoad(NewFilter(), data); }

// Through a memory stream that has no name, as a download would come.
OpenedDocument LoadBytes(const Bytes& file) { return Load(FakeDataObject::FromBytes(file)); }

// An absent attribute reads as "(none)" and one whose value is no string as "?", so a failed
// comparison tells the two apart.
std::string Text(const kw::testing::AttributeValue* attribute) {
  return attribute ? kw::GetString(attribute->value, "?") : "(none)";
}

// Smooth colours, which a lossy coder keeps close.
RgbImage Picture() {
  // The factors keep the channels within a byte at this size: red ends at 44 * 5 = 220, green at
  // 28 * 8 = 224, and blue falls to 250 - 88 - 84 = 78. A larger picture could wrap round and lose
  // its smoothness.
  RgbImage image(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      image.At(x, y) = {BYTE(x * 5), BYTE(y * 8), BYTE(250 - x * 2 - y * 3)};
    }
  }
  return image;
}

// The largest and the mean difference of the channels of two pictures of the same size.
std::pair<int, double> Difference(const RgbImage& a, const RgbImage& b) {
  int largest = 0;
  double total = 0;
  // The index runs over a's pixels and is used for b as well, so callers check the size first
  // where it could differ.
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    for (auto channel : {&Rgb::red, &Rgb::green, &Rgb::blue}) {
      const int d = std::abs(int(a.pixels[i].*channel) - int(b.pixels[i].*channel));
      largest = std::max(largest, d);
      total += d;
    }
  }
  return {largest, total / (3.0 * a.pixels.size())};
}

// The names of the files in a folder.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      // Skipping names that begin with a dot drops "." and "..", so an empty folder gives an empty
      // list. A folder that cannot be opened gives one too.
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
  }
  return names;
}

class HeicFromTools : public kw::testing::ToolFixture {
 protected:
  HeicFromTools() : ToolFixture({"convert", "heif-enc"}) {}

  void SetUp() override {
    ToolFixture::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be asked for here
    // before the tools are used.
    if (IsSkipped()) return;
    auto temp = kw::TempDir::Create();
    ASSERT_TRUE(temp);
    temp_ = std::move(*temp);
    // Temporary copies go to a folder of this test's own.
    setenv("TMPDIR", temp_.path().c_str(), 1);
    ASSERT_TRUE(kw::testing::WritePpm(Path("source.ppm"), Picture()));
    ASSERT_EQ(kw::testing::ConvertPicture("convert", {}, Path("source.ppm"), "png", Path("source.png")), "");
  }
  // The variable belongs to the whole process. Left set, it would point later tests at a folder
  // that goes away with this fixture.
  void TearDown() override { unsetenv("TMPDIR"); }

  std::string Path(const std::string& name) const { return (root_ / name).string(); }

  // heif-enc's file of the picture; its path.
  std::string Encode(const std::vector<std::string>& options, const std::string& source = "source.png") {
    std::vector<std::string> argv = {kw::testing::FindTool({"heif-enc"})};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {Path(source), "-o", Path("out.heic")});
    // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void. Each
    // call writes the same out.heic, so a test that needs an earlier result must read it before
    // encoding again.
    EXPECT_EQ(kw::testing::RunTool(argv, "/dev/null"), "");
    return Path("out.heic");
  }

  kw::TempDir temp_;
};

TEST_F(HeicFromTools, DecodesWithinTheCodecsTolerance) {
  struct Case {
    std::vector<std::string> options;
    // Upper bounds for the two numbers Difference returns, in steps of a channel from 0 to 255.
    int largest;
    double mean;
  };
  const Case cases[] = {
      {{"-L", "-p", "chroma=444"}, 2, 1.0},  // lossless coding; the colour conversion rounds
      {{"-q", "90"}, 16, 4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0]);
    const std::string file = Encode(c.options);
    const OpenedDocument opened = Load(FakeDataObject::FromFile(file));
    ASSERT_EQ(opened.openResult, S_OK);
    ASSERT_EQ(opened.nodeResult, S_OK);
    EXPECT_EQ(Text(opened.document->Attribute("Format")), "HEIC Image");
    EXPECT_EQ(opened.document->Attribute("Format")->type, 0);
    EXPECT_EQ(Text(opened.Page()->Attribute("Compression")), "ECW");
    EXPECT_EQ(kw::GetR8(opened.Page()->Attribute("LpiX")->value, 0), 72.0);
    EXPECT_EQ(kw::GetR8(opened.Page()->Attribute("LpiY")->value, 0), 72.0);
    EXPECT_EQ(kw::GetI4(opened.Page()->Attribute("BitsPerPixel")->value, 0), 24);
    EXPECT_EQ(opened.Page()->Attribute("BitsPerPixel")->type, 2);
    EXPECT_TRUE(kw::GetBool(opened.Page()->Attribute("Loaded")->value, false));

    const FakeRasterBlock* block = opened.PageBlock<FakeRasterBlock>();
    ASSERT_NE(block, nullptr);
    EXPECT_FALSE(block->storage);
    // ReadImage hands over the whole bitmap with one PutDib, so no single rows are recorded.
    EXPECT_TRUE(block->rows.empty());
    EXPECT_EQ(block->endObjectCalls, 1);
    ASSERT_EQ(block->dibSize, LONG(40 + 136 * kHeight));  // rows of 45 x 3 bytes padded to 136
    BITMAPINFOHEADER header;
    std::memcpy(&header, block->dib.data(), sizeof header);
    EXPECT_EQ(header.biHeight, kHeight);  // rows from the last up
    EXPECT_EQ(header.biBitCount, 24);
    const RgbImage image = block->Image();
    ASSERT_EQ(image.width, kWidth);
    // This also guards the row order and the channel order: with the rows upside down, green in
    // the top row would be 224 instead of 0, far beyond either bound.
    const auto [largest, mean] = Difference(Picture(), image);
    EXPECT_LE(largest, c.largest);
    EXPECT_LE(mean, c.mean);
  }
}

TEST_F(HeicFromTools, FindsAFileForLibheifToRead) {
  const Bytes file = kw::testing::ReadBytes(Encode({"-L", "-p", "chroma=444"}));
  ComPtr<IStream> memory;
  ASSERT_EQ(kw::CreateMemoryStream(file, &memory), S_OK);
  ComPtr<IStream> onFile;
  ASSERT_EQ(kw::CreateStreamOnFile(Path("out.heic"), STGM_READ, &onFile), S_OK);
  ComPtr<IStream> garbage;
  // The first 32 bytes are kept so that the signature test passes, and the rest is zeros, which
  // hold no picture. The case that uses this stream can therefore only succeed if the pixels come
  // from the path in the storage name.
  Bytes start(file.begin(), file.begin() + 32);
  start.resize(200, 0);
  ASSERT_EQ(kw::CreateMemoryStream(start, &garbage), S_OK);
  struct Case {
    const char* what;
    IStream* stream;
    std::string storageName;
  };
  const Case cases[] = {
      // A local path is read by libheif itself, whatever the stream holds.
      {"a local storage name", garbage.Get(), Path("out.heic")},
      // A web address: the stream's own file, or a copy of a stream without one.
      {"a web address, a file stream", onFile.Get(), "https://example.com/out.heic"},
      {"a web address, a memory stream", memory.Get(), "HTTP://example.com/out.heic"},
      {"an FTP address", memory.Get(), "ftp://example.com/out.heic"},
      {"no storage name", memory.Get(), ""},
  };
  for (const Case& c : cases) {
    const OpenedDocument opened = Load(kw::MakeComObject<FakeDataObject>(c.stream, c.storageName));
    EXPECT_EQ(opened.nodeResult, S_OK) << c.what;
    const FakeRasterBlock* block = opened.PageBlock<FakeRasterBlock>();
    ASSERT_NE(block, nullptr);
    // The file is coded without loss, so the bound of 2 leaves room just for the rounding of the
    // colour conversion.
    EXPECT_LE(Difference(Picture(), block->Image()).first, 2) << c.what;
    EXPECT_TRUE(FilesIn(temp_.path()).empty()) << c.what << ": the copy is left behind";
  }
  // A copy that cannot be made fails the load.
  setenv("TMPDIR", Path("missing").c_str(), 1);
  // The bytes come with no file name, so FileToDecode has to make a copy, and TMPDIR now names a
  // folder that does not exist. TearDown clears the variable again.
  EXPECT_EQ(LoadBytes(file).nodeResult, E_FAIL);
}

TEST_F(HeicFromTools, BrandsLibheifDoesNotDecodeAsHeicAreRefused) {
  const Bytes file = kw::testing::ReadBytes(Encode({"-q", "50"}));
  // Makes sure that the edits below land where they are meant to: offset 8 is the brand and offset
  // 12 the first byte of the minor version.
  ASSERT_EQ(std::string(file.begin() + 4, file.begin() + 12), "ftypheic");
  Bytes mif1 = file;
  std::memcpy(mif1.data() + 8, "mif1", 4);
  // Only the brand differs from the file heif-enc wrote; the coded picture is the same, so it
  // still decodes.
  EXPECT_EQ(LoadBytes(mif1).nodeResult, S_OK);
  Bytes avif = file;
  std::memcpy(avif.data() + 8, "avif", 4);
  Bytes minor = file;
  minor[12] = 1;
  for (const Bytes& refused : {avif, minor}) {
    const OpenedDocument opened = LoadBytes(refused);
    // The refusal comes from opening, through ReadHeader, and not from decoding, so the document
    // has not been given any attributes.
    EXPECT_EQ(opened.openResult, E_FAIL);
    EXPECT_TRUE(opened.document->Attributes().Items().empty());
  }
}

TEST_F(HeicFromTools, DamagedFilesFailAndLeaveNoCopy) {
  // A picture of 8 by 6 pixels keeps the file short, which matters because the two checks below
  // load damaged forms of it again and again.
  ASSERT_TRUE(kw::testing::WritePpm(Path("small.ppm"), RgbImage(8, 6, {200, 100, 50})));
  ASSERT_EQ(kw::testing::RunTool({kw::testing::ConvertTool(), Path("small.ppm"), Path("small.png")}), "");
  const Bytes file = kw::testing::ReadBytes(Encode({"-q", "30"}, "small.png"));
  // NewFilter is passed as a function, so the helper can make filters for itself.
  kw::testing::ExpectTruncationsFail(NewFilter, file);
  kw::testing::ExpectMutationsLoadOrFail(NewFilter, file, 200, false);
  // ReadImage owns the copy through a local TempFile, so a failed decode must remove it just as a
  // good one does.
  EXPECT_TRUE(FilesIn(temp_.path()).empty());
}

TEST_F(HeicFromTools, KwdocOpensThemThroughTheCatalogAndDrawsWithinTheCodecsTolerance) {
  kw::testing::RegisterEngineAndFilter(KW_HEIC_MODULE);
  const std::string file = Encode({"-L", "-p", "chroma=444"});
  // The line break in the searched text makes the name match to its end, so a longer name that
  // merely begins like this one would not pass.
  EXPECT_NE(kw::testing::KwdocInfo(file).find("Filter: KwImport_HEIC.KwImportHEIC\n"), std::string::npos);
  const RgbImage drawn = kw::testing::KwdocRender(file);
  ASSERT_EQ(drawn.width, kWidth);
  ASSERT_EQ(drawn.height, kHeight);
  EXPECT_LE(Difference(Picture(), drawn).first, 2);
  EXPECT_TRUE(FilesIn(temp_.path()).empty());
}

// heif-enc's files as kwdoc draws them, against heif-convert's pictures flattened on white: a
// 10-bit image marked with the brand "heix" (heif-enc writes "heic" for it), an image with
// transparency, and a file of two images whose second is the primary one.
TEST_F(HeicFromTools, TenBitAlphaAndLaterPrimaryImagesDrawAsHeifConvertShowsThem) {
  // The fixture asks for convert and heif-enc alone, so the third tool is checked here.
  if (kw::testing::FindTool({"heif-convert"}).empty()) GTEST_SKIP() << "heif-convert is needed";
  kw::testing::RegisterEngineAndFilter(KW_HEIC_MODULE);
  const std::string convert = kw::testing::ConvertTool();
  // A 16-bit source, which heif-enc codes with 10 bits; an alpha falling from left to right.
  ASSERT_EQ(kw::testing::RunTool({convert, Path("source.png"), "-depth", "16", "png48:" + Path("deep.png")}), "");
  // The gradient runs from white at the top to black at the bottom, so it is made 29 wide and 45
  // high and turned a quarter to the left. That gives 45 by 29 with white on the left, and
  // CopyOpacity then takes its grey as the alpha.
  ASSERT_EQ(kw::testing::RunTool({convert, Path("source.png"), "(", "-size",
                                  std::to_string(kHeight) + "x" + std::to_string(kWidth), "gradient:white-black",
                                  "-rotate", "-90", ")", "-alpha", "off", "-compose", "CopyOpacity", "-composite",
                                  "png32:" + Path("clear.png")}),
            "");
  // A flat colour far from the source picture, so that drawing the wrong image of the two cannot
  // go unnoticed.
  ASSERT_TRUE(kw::testing::WritePpm(Path("other.ppm"), RgbImage(kWidth, kHeight, {20, 200, 60})));
  ASSERT_EQ(kw::testing::RunTool({convert, Path("other.ppm"), Path("other.png")}), "");

  struct Case {
    const char* name;
    std::vector<std::string> sources;
    // Bytes put over the file: at 8 the brand, or over the primary item's id in "pitm".
    std::string brand;
    bool secondIsPrimary;
  };
  const Case cases[] = {
      {"10 bits, brand heix", {"deep.png"}, "heix", false},
      {"alpha", {"clear.png"}, "", false},
      {"second image primary", {"other.png", "source.png"}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {kw::testing::FindTool({"heif-enc"}), "-q", "90"};
    // The order matters: the sources become the images of the file in turn, so the second one
    // listed is the one made primary below.
    for (const std::string& source : c.sources) argv.push_back(Path(source));
    argv.insert(argv.end(), {"-o", Path("made.heic")});
    ASSERT_EQ(kw::testing::RunTool(argv, "/dev/null"), "");
    Bytes file = kw::testing::ReadBytes(Path("made.heic"));
    ASSERT_GT(file.size(), 32u);
    ASSERT_EQ(std::string(file.begin() + 8, file.begin() + 12), "heic");
    if (!c.brand.empty()) std::memcpy(file.data() + 8, c.brand.data(), 4);
    if (c.secondIsPrimary) {
      // heif-enc numbers its images 2 and 4 and makes the first primary.
      const std::string bytes(file.begin(), file.end());
      const std::size_t pitm = bytes.find("pitm");
      ASSERT_NE(pitm, std::string::npos);
      // After the four letters of "pitm" come 4 bytes of version and flags, then the item id in 2
      // bytes, high byte first. Its low byte is therefore at offset 4 + 4 + 1 = 9, and changing 2
      // to 4 there needs no other byte to change.
      ASSERT_EQ(file[pitm + 9], 2);
      file[pitm + 9] = 4;
    }
    const std::string heic = Path("file.heic");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the tools below open the file.
    std::ofstream(heic, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    // heif-convert writes each image of a file of several, numbered from 1.
    ASSERT_EQ(kw::testing::RunTool({kw::testing::FindTool({"heif-convert"}), heic, Path("expected.png")}, "/dev/null"),
              "");
    const std::string primary = c.secondIsPrimary ? Path("expected-2.png") : Path("expected.png");
    const std::optional<RgbImage> expected = kw::testing::DecodeImageOnWhite(primary, Path("."));
    ASSERT_TRUE(expected);
    const RgbImage drawn = kw::testing::KwdocRender(heic);
    ASSERT_EQ(drawn.width, kWidth);
    // Both sides decode the same coded file, so the loss from quality 90 falls on both alike and
    // the bound can be far tighter than the 16 allowed against the source picture.
    EXPECT_LE(Difference(*expected, drawn).first, 2);
    // Not the first image, a flat green.
    if (c.secondIsPrimary) {
      // By Picture()'s formula the mean distance from this green is about 96, while drawing the
      // first image would give nearly 0; 40 separates the two with room for coding loss.
      EXPECT_GT(Difference(RgbImage(kWidth, kHeight, {20, 200, 60}), drawn).second, 40);
    }
  }
}

using HeicModule = kw::testing::TempRegistry;

// The name must be the one KwImport_HEIC.cpp passes to KW_SINGLE_FILTER_MODULE, so the two change
// together, as does the kwdoc test above that looks for it.
TEST_F(HeicModule, RegistersItsClassAndCatalogEntry) {
  kw::testing::CheckModuleRegistration(KW_HEIC_MODULE, "KwImport_HEIC.KwImportHEIC");
}

}  // namespace
