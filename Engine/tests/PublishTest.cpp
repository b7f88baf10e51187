// The converter's publish outputs: page files, print images and the web publication, written from
// documents of the test filter.
#include <cairo.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "Common/PageFile.h"
#include "Engine/PageImage.h"
#include "Engine/tests/EngineTestSupport.h"
#include "Platform/System/Files.h"

namespace kw::engine {
namespace {

// Publishes small test documents through the converter and takes the results apart again: page
// files, print images and the web publication. ReadPageFile splits a page file into header fields,
// XML, images and thumbnail, PageAttribute reads values from its XML, and DecodePng gives a
// picture's size and middle pixel. The fixture opens a document from a text in its own folder, and
// the outputs are looked up in the same folder. Failures are checked as closely as successes,
// since a publication that fails must leave no file behind.
std::uint32_t Le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Goes from the highest byte down, so the bytes 00 08 00 00 give 2048. The cast keeps bytes
  // above 0x7F from being sign-extended, and at() throws on a file that is too short instead of
  // reading past its end.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

// A decoded PNG: its size and the pixel in its middle.
struct Png {
  // The zeros stay when the bytes cannot be decoded, so a missing or broken picture shows up as a
  // wrong size in the tests.
  int width = 0;
  int height = 0;
  std::uint32_t middle = 0;
};

Png DecodePng(const std::string& bytes) {
  // Holds the read position between calls of the callback. The reference is enough because cairo
  // reads the whole stream before the create function returns.
  struct Reader {
    const std::string& bytes;
    std::size_t at = 0;
  } reader{bytes};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        // cairo needs exactly `length` bytes or an error. Comparing with what is left, and not
        // adding to the position, avoids any overflow.
        if (r->bytes.size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->bytes.data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  Png png;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    png.width = cairo_image_surface_get_width(surface);
    png.height = cairo_image_surface_get_height(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Rows are found by the stride, as they can be longer than four bytes a pixel times the width.
    // In a 13 x 5 picture this reads column 6 of row 2.
    std::memcpy(&png.middle, data + (png.height / 2) * cairo_image_surface_get_stride(surface) + 4 * (png.width / 2),
                4);
    // Drops the top byte, which holds alpha or nothing, so that the value compares with a plain
    // RGB colour.
    png.middle &= 0xFFFFFF;
  }
  // cairo returns a surface object even on failure, so it is destroyed on both paths.
  cairo_surface_destroy(surface);
  return png;
}

// A page file taken apart.
struct PageFile {
  std::string magic;
  std::uint32_t flags = 0, pages = 0;
  std::string xml;
  std::string images;
  std::uint32_t thumbnailWidth = 0, thumbnailHeight = 0;
  std::string dib;  // the inflated thumbnail
};

// The parts follow each other without gaps: header, XML, images and, when the flag is set, a
// thumbnail with a small header of its own. Each part's start is worked out from the lengths
// before it, so one wrong length upsets everything behind it.
PageFile ReadPageFile(const std::string& path) {
  // A file that cannot be read, or is over the 64 MiB limit, becomes an empty string and fails the
  // size check below with its path.
  const std::string bytes = ReadFile(path, 64 << 20).value_or("");
  PageFile file;
  EXPECT_GE(bytes.size(), pagefile::kHeaderSize) << path;
  if (bytes.size() < pagefile::kHeaderSize) return file;
  file.magic = bytes.substr(0, bytes.find('\0'));
  file.flags = Le32(bytes, pagefile::kFlagsAt);
  file.pages = Le32(bytes, pagefile::kPageCountAt);
  const std::uint32_t length1 = Le32(bytes, pagefile::kBlock1LengthAt),
                      length2 = Le32(bytes, pagefile::kBlock2LengthAt);
  file.xml = bytes.substr(pagefile::kHeaderSize, length1);
  file.images = bytes.substr(pagefile::kHeaderSize + length1, length2);
  const std::size_t thumbnail = pagefile::kHeaderSize + std::size_t(length1) + length2;
  if (file.flags & pagefile::kFlagThumbnail) {
    file.thumbnailWidth = Le32(bytes, thumbnail + pagefile::kThumbnailWidthAt);
    file.thumbnailHeight = Le32(bytes, thumbnail + pagefile::kThumbnailHeightAt);
    // The buffer takes the inflated size the file declares and uncompress gets it as its capacity,
    // so a size declared too small ends in an error and not in an overrun.
    file.dib.resize(Le32(bytes, thumbnail + pagefile::kThumbnailInflatedSizeAt));
    const std::uint32_t compressed = Le32(bytes, thumbnail + pagefile::kThumbnailCompressedSizeAt);
    uLongf size = file.dib.size();
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(file.dib.data()), &size,
                         reinterpret_cast<const Bytef*>(bytes.data() + thumbnail + pagefile::kThumbnailHeaderSize),
                         compressed),
              Z_OK);
    // The file has to end with the thumbnail; one without a thumbnail has to end with its images.
    EXPECT_EQ(thumbnail + pagefile::kThumbnailHeaderSize + compressed, bytes.size());
  } else {
    EXPECT_EQ(thumbnail, bytes.size());
  }
  return file;
}

// The value of an attribute of the n-th <page> element of the XML.
std::string PageAttribute(const std::string& xml, int n, const std::string& name) {
  // Counts elements from 0 and returns a readable text when the page or attribute is missing, so a
  // failed comparison shows which of the two it was.
  std::size_t at = 0;
  for (int i = 0; i <= n; ++i) {
    at = xml.find("<page ", at);
    if (at == std::string::npos) return "(no page)";
    // Steps past the element just found; otherwise the next search would find the same one again.
    if (i < n) ++at;
  }
  const std::string element = xml.substr(at, xml.find("/>", at) - at);
  // The space before the name keeps "width" from matching inside "pixelwidth".
  const std::size_t start = element.find(" " + name + "=\"");
  if (start == std::string::npos) return "(none)";
  // The 3 stands for the space, the equals sign and the opening quote around the name.
  const std::size_t value = start + name.size() + 3;
  return element.substr(value, element.find('"', value) - value);
}

class PublishTest : public testing::EngineRegistry {
 protected:
  // googletest calls this before each test, so sizes set on one test's converter and a document
  // opened in it do not reach the objects of the next.
  void SetUp() override {
    EngineRegistry::SetUp();
    engine_ = Create<IKwEngine>("KwDocCom.KwEngine");
    document_ = Create<IKwDoc>("KwDocCom.KwDoc");
    converter_ = Create<IKwConverter>("KwConvertCom.KwConverter");
  }

  // Pages of 1200 x 600 units at 600 per inch: blue on the right half.
  void OpenPages(const std::string& count, const std::string& name = "doc.kta") {
    // `count` is pasted in as whole lines and may hold several, as in "total 2\npages 2". A failed
    // ASSERT here leaves just this helper; the test itself goes on.
    ASSERT_EQ(document_->Open(
                  Bstr(Write(name, "KWTESTDOC alpha\n" + count + "\nrect 600 0 1200 600 0000FF\nline 0 0 600 600\n"))),
              S_OK);
  }

  std::string Out(const std::string& name) const { return (root_ / name).string(); }

  ComPtr<IKwEngine> engine_;
  ComPtr<IKwDoc> document_;
  ComPtr<IKwConverter> converter_;
};

// A page drawn in greys alone is stored as grey palette entries: 1 bit a pixel when only black
// and white; 4 when nearly every pixel is black or white (a scan drawn smaller), its greys taken
// to the nearest of 16 levels; else 8, every grey kept. A page with any colour as 24-bit RGB.
TEST(PageImagePng, GreyPagesTakeFewerBitsAndKeepTheirPixels) {
  struct Case {
    std::uint32_t ink;    // the middle pixel
    std::uint32_t paper;  // the other pixels but a black last column
    int bitDepth, colourType;
    std::uint32_t shown;  // the middle pixel decoded
  };
  // With white paper one grey among 65 pixels still allows 4 bits, whose levels are 0x11 apart:
  // 0x80 is 128, nearest to 8 x 17 = 136, or 0x88, and 0x01 falls to 0. Grey paper makes most
  // pixels neither black nor white, so 8 bits keep the exact value. 0x808081 differs by one in
  // blue, which already makes it a colour.
  const Case cases[] = {
      {0x000000, 0xFFFFFF, 1, 3, 0x000000}, {0x808080, 0xFFFFFF, 4, 3, 0x888888}, {0x010101, 0xFFFFFF, 4, 3, 0x000000},
      {0x808080, 0xC0C0C0, 8, 3, 0x808080}, {0x010101, 0xC0C0C0, 8, 3, 0x010101}, {0x808081, 0xFFFFFF, 8, 2, 0x808081},
      {0xFF0000, 0xFFFFFF, 8, 2, 0xFF0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ink);
    SCOPED_TRACE(c.paper);
    PageImage image;
    image.width = 13;  // rows of 1 or 4 bits that end inside a byte
    image.height = 5;
    image.surface.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, image.width, image.height));
    unsigned char* pixels = cairo_image_surface_get_data(image.surface.get());
    const int stride = cairo_image_surface_get_stride(image.surface.get());
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        // Column 6 of row 2 is the pixel DecodePng picks from a 13 x 5 picture. The black last
        // column puts black beside the paper in every case and fills the final, partly used byte
        // of each row.
        const std::uint32_t pixel = x == 6 && y == 2 ? c.ink : x == 12 ? 0x000000 : c.paper;
        std::memcpy(pixels + y * stride + 4 * x, &pixel, 4);
      }
    }
    // The pixels were written behind cairo's back, so it has to be told before the surface is used
    // again.
    cairo_surface_mark_dirty(image.surface.get());
    std::string png;
    ASSERT_EQ(EncodePng(image, png), S_OK);
    ASSERT_GT(png.size(), 26u);
    // In a PNG the signature, the first chunk's length and type, and the width and height take 8 +
    // 8 + 8 bytes, so the bit depth is byte 24 and the colour type byte 25: 3 for a palette, 2 for
    // RGB.
    EXPECT_EQ(png[24], c.bitDepth);
    EXPECT_EQ(png[25], c.colourType);
    const Png decoded = DecodePng(png);
    EXPECT_EQ(decoded.width, 13);
    EXPECT_EQ(decoded.middle, c.shown);
  }
}

TEST_F(PublishTest, WholeDocumentPageFile) {
  OpenPages("pages 3");  // no page count until the pages are loaded
  // The last sizes are the box the thumbnail has to fit in, not its final size.
  ASSERT_EQ(converter_->Publish(Bstr(Out("doc.kwc")), document_, 1, 160, 120, 0.0), S_OK);
  const PageFile file = ReadPageFile(Out("doc.kwc"));
  EXPECT_EQ(file.magic, pagefile::kMagicDocument);
  EXPECT_EQ(file.flags, 1u);
  EXPECT_EQ(file.pages, 3u);
  EXPECT_NE(file.xml.find("<content version=\"1\" document=\"doc.kta\" pages=\"3\" imagesize=\"2048\">"),
            std::string::npos)
      << file.xml;
  // Adds up the lengths so far. Each page's offset has to equal this sum, which proves that the
  // images lie in page order with nothing between them.
  std::size_t offset = 0;
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    EXPECT_EQ(PageAttribute(file.xml, page, "index"), std::to_string(page + 1));
    EXPECT_EQ(PageAttribute(file.xml, page, "name"), "Page " + std::to_string(page + 1));
    EXPECT_EQ(PageAttribute(file.xml, page, "width"), "1200");
    EXPECT_EQ(PageAttribute(file.xml, page, "height"), "600");
    EXPECT_EQ(PageAttribute(file.xml, page, "unitsperinch"), "600");
    // The longer side takes the image size of 2048 and the other follows the page's shape: 1200 x
    // 600 units become 2048 x 1024.
    EXPECT_EQ(PageAttribute(file.xml, page, "pixelwidth"), "2048");
    EXPECT_EQ(PageAttribute(file.xml, page, "pixelheight"), "1024");
    EXPECT_EQ(PageAttribute(file.xml, page, "offset"), std::to_string(offset));
    const std::size_t length = std::stoul(PageAttribute(file.xml, page, "length"));
    const Png png = DecodePng(file.images.substr(offset, length));
    EXPECT_EQ(png.width, 2048);
    EXPECT_EQ(png.height, 1024);
    offset += length;
  }
  // No bytes may be left over after the last page's image.
  EXPECT_EQ(offset, file.images.size());
  // The thumbnail: the first page fitted into 160 x 120, a 24-bit bottom-up DIB.
  EXPECT_EQ(file.thumbnailWidth, 160u);
  // The width limits the fit: 160 / 1200 is less than 120 / 600, so the height is 600 x 160 / 1200
  // = 80.
  EXPECT_EQ(file.thumbnailHeight, 80u);
  // A 40-byte header and 80 rows of 160 x 3 = 480 bytes; 480 is a multiple of 4, so the rows need
  // no padding.
  ASSERT_EQ(file.dib.size(), 40u + 480 * 80);
  EXPECT_EQ(Le32(file.dib, 4), 160u);
  // The height is positive, which in a DIB means that the bottom row comes first.
  EXPECT_EQ(Le32(file.dib, 8), 80u);
  EXPECT_EQ(file.dib[14], 24);
  // Row 40 from the bottom, pixel 120: inside the blue half (blue, green, red bytes).
  EXPECT_EQ(file.dib.substr(40 + 40 * 480 + 120 * 3, 3), std::string("\xFF\x00\x00", 3));
  // Pixel 20 is in the left half, which ends at 80. The diagonal line crosses this row near pixel
  // 40, so the paper's white is expected.
  EXPECT_EQ(file.dib.substr(40 + 40 * 480 + 20 * 3, 3), std::string("\xFF\xFF\xFF", 3));
}

TEST_F(PublishTest, SinglePageFiles) {
  OpenPages("total 2\npages 2");
  // The first size sets the longer side of page file images, so the 1200 x 600 page comes out as
  // 600 x 300.
  ASSERT_EQ(converter_->SetImageSizes(600, 0, 0), S_OK);
  // The page argument counts from 0 while the index in the XML counts from 1: page 1 is written as
  // "2". The 0 before the thumbnail sizes turns the thumbnail off although a size is given.
  ASSERT_EQ(converter_->PublishPage(Bstr(Out("p2.kwc")), document_, 0, 1, 0, Bstr(""), 0, 160, 120, 0.0), S_OK);
  PageFile file = ReadPageFile(Out("p2.kwc"));
  EXPECT_EQ(file.magic, pagefile::kMagicPage);
  EXPECT_EQ(file.flags, 0u);
  EXPECT_EQ(file.pages, 1u);
  EXPECT_EQ(PageAttribute(file.xml, 0, "index"), "2");
  EXPECT_EQ(PageAttribute(file.xml, 0, "pixelwidth"), "600");
  // With a single page the image block is that page's PNG and nothing else.
  const Png png = DecodePng(file.images);
  EXPECT_EQ(png.width, 600);
  EXPECT_EQ(png.height, 300);

  // Content format saves are whole documents with a 160 x 120 thumbnail.
  ASSERT_EQ(converter_->SaveAsFormat(Bstr(Out("all.kwc")), document_, Bstr("Corvane Content Format"), 0, 0, 0), S_OK);
  file = ReadPageFile(Out("all.kwc"));
  EXPECT_EQ(file.magic, pagefile::kMagicDocument);
  EXPECT_EQ(file.pages, 2u);
  EXPECT_EQ(file.thumbnailWidth, 160u);

  // A thumbnail size of 0 gives a page file without one.
  ASSERT_EQ(converter_->PublishPage(Bstr(Out("p1.kwc")), document_, 0, 0, 0, Bstr(""), 1, 0, 120, 0.0), S_OK);
  // Here the thumbnail is asked for, but a width of 0 is enough to leave it out, whatever the
  // height.
  EXPECT_EQ(ReadPageFile(Out("p1.kwc")).flags, 0u);
}

// The engine reads its page files as the server does: the magic without case.
TEST_F(PublishTest, PageFileWithLowerCaseMagicOpensAsADocument) {
  OpenPages("total 2\npages 2");
  ASSERT_EQ(converter_->Publish(Bstr(Out("doc.kwc")), document_, 0, 0, 0, 0.0), S_OK);
  std::string bytes = kw::ReadFile(Out("doc.kwc"), 64 << 20).value_or("");
  ASSERT_GE(bytes.size(), pagefile::kHeaderSize);
  // The new spelling must be as long as the magic it replaces, or the header fields behind it
  // would move.
  bytes.replace(0, pagefile::kMagicDocument.size(), "kwContentStream");
  Write("lower.kwc", bytes);
  ComPtr<IKwDoc> reopened = Create<IKwDoc>("KwDocCom.KwDoc");
  ASSERT_EQ(reopened->Open(Bstr(Out("lower.kwc"))), S_OK);
  LONG count = 0;
  ASSERT_EQ(reopened->GetPageCount(&count), S_OK);
  // Both pages have to be found, so more than the magic was understood.
  EXPECT_EQ(count, 2);
}

TEST_F(PublishTest, FailuresLeaveNoFile) {
  OpenPages("total 2\npages 2");
  struct Case {
    const char* name;
    LONG layout, page;
    LONG width;
  };
  // Each case has one bad argument and is otherwise valid: a layout that does not exist, a page
  // below 0, page 2 of a document whose pages are 0 and 1, and a thumbnail that is too wide.
  const Case cases[] = {
      {"layout.kwc", 1, 0, 160}, {"negative.kwc", 0, -1, 160}, {"past.kwc", 0, 2, 160}, {"huge.kwc", 0, 0, 100000}};
  for (const Case& c : cases) {
    EXPECT_EQ(
        converter_->PublishPage(Bstr(Out(c.name)), document_, c.layout, c.page, 0, Bstr(""), 1, c.width, 120, 0.0),
        E_INVALIDARG)
        << c.name;
    EXPECT_FALSE(FileExists(Out(c.name))) << c.name;
  }
  EXPECT_EQ(converter_->SetImageSizes(-1, 0, 0), E_INVALIDARG);
  // A missing folder is reported with the system's own error, so a caller can tell it from a bad
  // argument.
  EXPECT_EQ(converter_->PublishPage(Bstr(Out("nowhere/p.kwc")), document_, 0, 0, 0, Bstr(""), 1, 160, 120, 0.0),
            HresultFromErrno(ENOENT));

  // A page that does not load ends the whole document's file before anything is written.
  ComPtr<IKwDoc> failing = Create<IKwDoc>("KwDocCom.KwDoc");
  // The file announces three pages but supplies two, so the failure comes after good pages have
  // been worked on.
  ASSERT_EQ(failing->Open(Bstr(Write("bad.kta", "KWTESTDOC alpha\ntotal 3\npages 2\n"))), S_OK);
  EXPECT_TRUE(FAILED(converter_->Publish(Bstr(Out("bad.kwc")), failing, 1, 160, 120, 0.0)));
  EXPECT_FALSE(FileExists(Out("bad.kwc")));
  // Neither page files nor their temporary image files are left behind.
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    // Looks at everything directly in the folder and allows the input documents and the registry,
    // so a leftover under any other name fails the test.
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name.ends_with(".kta") || name == "registry") << name;
  }

  // A document that is not open.
  ComPtr<IKwDoc> closed = Create<IKwDoc>("KwDocCom.KwDoc");
  // A document that was never opened and a null document are told apart by their results.
  EXPECT_EQ(converter_->Publish(Bstr(Out("closed.kwc")), closed, 1, 160, 120, 0.0), E_UNEXPECTED);
  EXPECT_EQ(converter_->Publish(Bstr(Out("null.kwc")), nullptr, 1, 160, 120, 0.0), E_POINTER);
}

TEST_F(PublishTest, PrintImagesBesideTheInput) {
  OpenPages("pages 2");
  // The first argument is the path of the input, not of an output: the images go into its folder
  // as print_1.png, print_2.png and so on.
  ASSERT_EQ(converter_->WebPublishPrintImages(Bstr((root_ / "doc.kta").string()), document_), S_OK);
  for (const char* name : {"print_1.png", "print_2.png"}) {
    const Png png = DecodePng(ReadFile(Out(name), 16 << 20).value_or(""));
    EXPECT_EQ(png.width, 400) << name;  // 2 inches at 200 dots per inch
    // The page is 600 units high at 600 per inch, so one inch gives 200 pixels.
    EXPECT_EQ(png.height, 200) << name;
  }
  EXPECT_FALSE(FileExists(Out("print_3.png")));
}

TEST_F(PublishTest, WebPublishWritesStreamsImagesAndTheirList) {
  // The streams are written by a separate save filter, which has to be registered before
  // WebPublish; without it the call fails, as the last test shows. KW_HOME must be set, since a
  // std::string cannot be built from a null pointer.
  ASSERT_EQ(Register(std::string(std::getenv("KW_HOME")) + "/KwSave_WebStream.so"), S_OK);
  OpenPages("pages 2");
  // The third size is the longer side of the thumbnails, giving 200 x 100 for these pages.
  ASSERT_EQ(converter_->SetImageSizes(4000, 1280, 200), S_OK);
  ASSERT_EQ(converter_->WebPublish(Bstr(Out("data.xml")), document_, 0, Bstr("")), S_OK);
  const std::string xml = ReadFile(Out("data.xml"), 1 << 20).value_or("");
  EXPECT_NE(
      xml.find("<document version=\"1\" name=\"doc.kta\" format=\"Corvane 2D Binary\" doctype=\"3\" pages=\"2\">"),
      std::string::npos)
      << xml;
  for (int page = 0; page < 2; ++page) {
    // File names and the attributes that refer to them count pages from 1.
    const std::string n = std::to_string(page + 1);
    EXPECT_EQ(PageAttribute(xml, page, "stream"), "page_" + n + ".kw2b");
    EXPECT_EQ(PageAttribute(xml, page, "thumbnail"), "thumb_" + n + ".png");
    EXPECT_EQ(PageAttribute(xml, page, "printimage"), "print_" + n + ".png");
    EXPECT_EQ(PageAttribute(xml, page, "width"), "1200");
    EXPECT_GT(FileSize(Out("page_" + n + ".kw2b")).value_or(0), 0u);
    const Png thumbnail = DecodePng(ReadFile(Out("thumb_" + n + ".png"), 1 << 20).value_or(""));
    EXPECT_EQ(thumbnail.width, 200);
    EXPECT_EQ(thumbnail.height, 100);
    // Print images keep their 200 dots per inch, so the width is still 400 whatever sizes were set
    // above.
    EXPECT_EQ(DecodePng(ReadFile(Out("print_" + n + ".png"), 16 << 20).value_or("")).width, 400);
  }

  // Without thumbnails and print images; a 3D document's stream comes with its navigator.
  ComPtr<IKwDoc> model = Create<IKwDoc>("KwDocCom.KwDoc");
  // The model needs a folder of its own: the first publication left thumb_1.png and print_1.png in
  // the root, and output names repeat from one publication to the next.
  std::filesystem::create_directory(root_ / "model");
  ASSERT_EQ(model->Open(Bstr(Write("model/model.kta", "KWTESTDOC alpha\ndoctype 4\ntotal 1\ntriangle\n"))), S_OK);
  ASSERT_EQ(converter_->WebPublish(Bstr(Out("model/data.xml")), model, 0x44, Bstr("")), S_OK);
  const std::string modelXml = ReadFile(Out("model/data.xml"), 1 << 20).value_or("");
  // The stream's extension follows the kind of document: kw3b for this model, kw2b for the pages
  // above.
  EXPECT_EQ(PageAttribute(modelXml, 0, "stream"), "page_1.kw3b");
  EXPECT_EQ(PageAttribute(modelXml, 0, "thumbnail"), "(none)");
  EXPECT_EQ(PageAttribute(modelXml, 0, "printimage"), "(none)");
  EXPECT_TRUE(FileExists(Out("model/page_1.kw3b")));
  EXPECT_TRUE(FileExists(Out("model/navigator.xml")));
  EXPECT_FALSE(FileExists(Out("model/thumb_1.png")));
  EXPECT_FALSE(FileExists(Out("model/print_1.png")));
}

TEST_F(PublishTest, WebPublishWithoutTheWebStreamSaveFilterWritesNoList) {
  OpenPages("total 1");
  // Nothing in this test registers the save filter, so no stream can be written.
  EXPECT_EQ(converter_->WebPublish(Bstr(Out("data.xml")), document_, 0, Bstr("")), E_FAIL);
  // The list would name streams that do not exist, so it must not appear either.
  EXPECT_FALSE(FileExists(Out("data.xml")));
}

}  // namespace
}  // namespace kw::engine
