/*
 * Tests the built PDF tools module from outside, through its entry points and its COM interface,
 * with the registry that the fixture's base class provides. A test registers the module first and
 * then creates the object by its ProgID, which is found only through that registration. The
 * registry tests compare the keys before and after; the TIFF tests convert documents made in
 * temporary folders and read the result back with libtiff or tiffinfo, or compare it with a
 * drawing by mutool. Tests that need a command line tool are skipped where it is not installed.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>

#include "Filters/Framework/testing/CatalogValues.h"
#include "Interfaces/KwPdfTools.h"
#include "Interfaces/testing/FakeEngine.h"
#include "KwVersion.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Pdf/tests/PdfFiles.h"
#include "Platform/Registry/Activation.h"
#include "Platform/Registry/tests/TempRegistry.h"
#include "Platform/System/Files.h"
#include "Platform/System/TempFile.h"

namespace {

using kw::ComPtr;
using kw::testing::RegistryKeyExists;
using kw::testing::RegistryText;

// Relative to HKEY_CLASSES_ROOT; the per-user test puts "Software\Classes\" before it for
// HKEY_CURRENT_USER.
constexpr char kClassKey[] = "CLSID\\" CLSID_KWPDF_TEXT;

class PdfToolsComponent : public kw::testing::TempRegistry {
 protected:
  // Calls DllInstall directly, because the command line decides between user and machine. A module
  // that cannot be loaded, or one without that entry, gives E_UNEXPECTED and so fails the caller's
  // check for S_OK.
  static HRESULT Install(BOOL install, const char16_t* commandLine) {
    void* module = dlopen(KW_PDFTOOLS_MODULE, RTLD_NOW | RTLD_LOCAL);
    auto entry = module ? reinterpret_cast<HRESULT (*)(BOOL, LPCWSTR)>(dlsym(module, "DllInstall")) : nullptr;
    return entry ? entry(install, commandLine) : E_UNEXPECTED;
  }

  // A failed creation is recorded here but still returns a null pointer, as ASSERT cannot be used
  // in a function with a result. Callers therefore assert the pointer before they use it.
  static ComPtr<IKwPDF> Create() {
    ComPtr<IKwPDF> pdf;
    EXPECT_EQ(kw::CoCreateInstance("KwPdfTools.KwPDF", nullptr, CLSCTX_ALL, IID_IKwPDF, reinterpret_cast<void**>(&pdf)),
              S_OK);
    return pdf;
  }
};

TEST_F(PdfToolsComponent, CreatedByProgIdWithItsPropertiesAndVersion) {
  ASSERT_EQ(kw::testing::CallModuleEntry(KW_PDFTOOLS_MODULE, "DllRegisterServer"), S_OK);
  ComPtr<IKwPDF> pdf = Create();
  ASSERT_TRUE(pdf);

  using Get = HRESULT (IKwPDF::*)(VARIANT_BOOL*);
  using Put = HRESULT (IKwPDF::*)(VARIANT_BOOL);
  // Member pointers let one loop put all the properties through the same checks.
  struct Property {
    const char* name;
    Get get;
    Put put;
    VARIANT_BOOL initial;
  };
  const Property properties[] = {
      {"ExportAllLayers", &IKwPDF::get_ExportAllLayers, &IKwPDF::put_ExportAllLayers, VARIANT_TRUE},
      {"ExportLockedAnnotations", &IKwPDF::get_ExportLockedAnnotations, &IKwPDF::put_ExportLockedAnnotations,
       VARIANT_TRUE},
      {"MergeAddPageLabels", &IKwPDF::get_MergeAddPageLabels, &IKwPDF::put_MergeAddPageLabels, VARIANT_TRUE},
      {"ExportConsolidatedOnly", &IKwPDF::get_ExportConsolidatedOnly, &IKwPDF::put_ExportConsolidatedOnly,
       VARIANT_FALSE},
      {"EraserBurnin", &IKwPDF::get_EraserBurnin, &IKwPDF::put_EraserBurnin, VARIANT_TRUE},
  };
  for (const Property& property : properties) {
    SCOPED_TRACE(property.name);
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that leaves the value
    // alone is noticed.
    VARIANT_BOOL value = 7;
    ASSERT_EQ((pdf.Get()->*property.get)(&value), S_OK);
    EXPECT_EQ(value, property.initial);
    // Any non-zero value is TRUE.
    ASSERT_EQ((pdf.Get()->*property.put)(5), S_OK);
    (pdf.Get()->*property.get)(&value);
    // The 5 must come back as -1: the property keeps the truth of the value, not its number.
    EXPECT_EQ(value, VARIANT_TRUE);
    // Setting FALSE after TRUE shows that the setter works in both directions, whatever the
    // initial value was.
    ASSERT_EQ((pdf.Get()->*property.put)(VARIANT_FALSE), S_OK);
    (pdf.Get()->*property.get)(&value);
    EXPECT_EQ(value, VARIANT_FALSE);
    EXPECT_EQ((pdf.Get()->*property.get)(nullptr), E_POINTER);
  }

  kw::Bstr version;
  ASSERT_EQ(pdf->get_Version(&version), S_OK);
  EXPECT_EQ(version.ToUtf8(), KW_VERSION_TEXT);
}

// Checks the whole set of keys: both ProgIDs, the class with its server entry and the type
// library, and that unregistering takes them away again.
TEST_F(PdfToolsComponent, RegistersClassProgIdsAndTypeLibrary) {
  ASSERT_EQ(kw::testing::CallModuleEntry(KW_PDFTOOLS_MODULE, "DllRegisterServer"), S_OK);
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, "KwPdfTools.KwPDF", ""), "KwPdfTools Class");
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, "KwPdfTools.KwPDF.1", ""), "KwPdfTools Class");
  // The name without a version points to the current one, and the versioned name leads to the
  // class.
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, "KwPdfTools.KwPDF\\CurVer", ""), "KwPdfTools.KwPDF.1");
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, "KwPdfTools.KwPDF.1\\CLSID", ""), CLSID_KWPDF_TEXT);
  const std::string classKey = kClassKey;
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, classKey, ""), "KwPDF Class");
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, classKey + "\\ProgID", ""), "KwPdfTools.KwPDF.1");
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, classKey + "\\VersionIndependentProgID", ""), "KwPdfTools.KwPDF");
  EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, classKey + "\\Programmable"));
  // The registered path is the module's canonical one, absolute and with links resolved, so the
  // expected path is made canonical too.
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", ""),
            std::filesystem::canonical(KW_PDFTOOLS_MODULE).string());
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, classKey + "\\TypeLib", ""), LIBID_KWPDFTOOLSLIB_TEXT);
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, classKey + "\\Version", ""), "1.0");
  EXPECT_EQ(RegistryText(HKEY_CLASSES_ROOT, "TypeLib\\" LIBID_KWPDFTOOLSLIB_TEXT "\\1.0", ""), "KwPdfToolsLib");

  ASSERT_EQ(kw::testing::CallModuleEntry(KW_PDFTOOLS_MODULE, "DllUnregisterServer"), S_OK);
  EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, classKey));
  EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, "KwPdfTools.KwPDF"));
  EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, "TypeLib\\" LIBID_KWPDFTOOLSLIB_TEXT));
  // Unregistering removes the component's own keys but leaves the shared parent key, which holds
  // other classes as well.
  EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, "CLSID"));
}

// HKEY_CLASSES_ROOT shows only the machine's classes here, not a view merged with the user's, so
// the two places can be checked apart from each other.
TEST_F(PdfToolsComponent, InstallsForTheUserOnlyWhenTheCommandLineIsUser) {
  const std::string userClassKey = std::string("Software\\Classes\\") + kClassKey;
  ASSERT_EQ(Install(TRUE, u"USER"), S_OK);
  EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, userClassKey));
  EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_TRUE(Create());  // per-user classes are found first

  // Written in capitals above and in small letters here: the case of the word does not matter, and
  // the uninstall finds what the install wrote.
  ASSERT_EQ(Install(FALSE, u"user"), S_OK);
  EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, userClassKey));

  // Anything but "user" as the whole command line registers for the machine.
  ASSERT_EQ(Install(TRUE, u"users"), S_OK);
  // "users" only begins with the word, so a comparison of the prefix alone would fail here.
  EXPECT_TRUE(RegistryKeyExists(HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, userClassKey));
  // No command line at all also means the machine.
  ASSERT_EQ(Install(FALSE, nullptr), S_OK);
  EXPECT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, kClassKey));
}

}  // namespace

namespace {

// How often `what` occurs in the text.
int Occurrences(const std::string& text, const std::string& what) {
  int count = 0;
  // The search goes on one character after each match, so overlapping matches count as well: "aa"
  // occurs twice in "aaa".
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Page `index` (from 0) of a TIFF as 0x00RRGGBB pixels, top row first; empty when it cannot be read.
std::vector<std::uint32_t> TiffPage(const std::string& path, int index, std::uint32_t& width, std::uint32_t& height) {
  // The deleter closes the file on every return, and unique_ptr does not call it for a null
  // pointer.
  std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
  if (!tiff || !TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(index))) return {};
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  std::vector<std::uint32_t> abgr(std::size_t(width) * height);
  // The orientation is asked for because the plain call puts the bottom row first.
  if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, abgr.data(), ORIENTATION_TOPLEFT, 0)) return {};
  // libtiff packs a pixel with red in the lowest byte and alpha in the highest. An opaque red,
  // 0xFF0000FF, becomes 0xFF0000, without its alpha.
  for (std::uint32_t& p : abgr) p = TIFFGetR(p) << 16 | TIFFGetG(p) << 8 | TIFFGetB(p);
  return abgr;
}

int TiffPageCount(const std::string& path) {
  std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
  // A file that cannot be opened counts as 0 pages, so a comparison with the expected number
  // fails.
  return tiff ? TIFFNumberOfDirectories(tiff.get()) : 0;
}

// A 1-bit page is the page as MuPDF draws it in grey without anti-aliasing (`mutool draw -A 0`),
// thresholded at one half: every pixel the colour that covers it, nothing drawn in shades first.
TEST_F(PdfToolsComponent, PdfToTiffBilevelPagesAreThePagesDrawnWithoutAntialiasingAndThresholded) {
  if (!kw::testing::HaveTool("mutool")) GTEST_SKIP() << "mutool is not installed";
  ASSERT_EQ(kw::testing::CallModuleEntry(KW_PDFTOOLS_MODULE, "DllRegisterServer"), S_OK);
  ComPtr<IKwPDF> tools = Create();
  ASSERT_TRUE(tools);
  kw::Result<kw::TempDir> folder = kw::TempDir::Create();
  ASSERT_TRUE(folder);
  const std::string pdf = folder->path() + "/three.pdf", grey = folder->path() + "/grey.png";
  kw::pdftest::MakeCairoDocument(pdf);  // text, curves, a gradient, an image
  ASSERT_EQ(tools->PDFToTIFF(kw::Bstr(pdf), kw::Bstr(folder->path() + "/mono.tif"), 100, 1), S_OK);
  // The same page at the same 100 dots per inch as the call above, so that the two pictures can be
  // compared pixel by pixel.
  ASSERT_EQ(kw::testing::RunTool({"mutool", "draw", "-q", "-A", "0", "-c", "gray", "-r", "100", "-o", grey, pdf, "1"}),
            "");
  std::uint32_t width = 0, height = 0;
  const std::vector<std::uint32_t> mono = TiffPage(folder->path() + "/mono.tif", 0, width, height);
  ASSERT_FALSE(mono.empty());
  kw::pdftest::SurfacePtr expected(cairo_image_surface_create_from_png(grey.c_str()));
  ASSERT_EQ(cairo_surface_status(expected.get()), CAIRO_STATUS_SUCCESS);
  // mutool rounds the page's size in pixels up, PDFToTIFF to the nearest: the pictures share all
  // but mutool's last column or row.
  ASSERT_LE(std::abs(cairo_image_surface_get_width(expected.get()) - int(width)), 1);
  ASSERT_LE(std::abs(cairo_image_surface_get_height(expected.get()) - int(height)), 1);
  // Only the columns both pictures have are compared; the loop below limits the rows in the same
  // way.
  const std::uint32_t shared = std::uint32_t(std::min(cairo_image_surface_get_width(expected.get()), int(width)));
  const unsigned char* data = cairo_image_surface_get_data(expected.get());
  const int stride = cairo_image_surface_get_stride(expected.get());
  int dark = 0, different = 0;
  for (std::uint32_t y = 0; y < std::min<std::uint32_t>(height, cairo_image_surface_get_height(expected.get())); ++y) {
    for (std::uint32_t x = 0; x < shared; ++x) {
      std::uint32_t pixel;
      // Rows of a cairo surface lie `stride` bytes apart, which may be more than 4 * width,
      // whereas `mono` is packed without gaps.
      std::memcpy(&pixel, data + std::size_t(y) * stride + 4 * x, sizeof pixel);
      const bool black = (pixel & 0xFF) < 128;  // grey: the three channels alike
      dark += black;
      // Counts the pixels that are black in one picture and white in the other; in the TIFF black
      // is 0.
      different += black != (mono[std::size_t(y) * width + x] == 0);
    }
  }
  // Two blank pictures would agree as well, so the page must have a good amount of dark pixels for
  // the comparison to mean anything.
  EXPECT_GT(dark, 1000);
  EXPECT_EQ(different, 0) << "of " << dark << " dark pixels";
}

TEST_F(PdfToolsComponent, PdfToTiffRendersEveryPageIntoADirectoryOfItsOwn) {
  if (!kw::testing::HaveTool("tiffinfo")) GTEST_SKIP() << "tiffinfo is not installed";
  ASSERT_EQ(kw::testing::CallModuleEntry(KW_PDFTOOLS_MODULE, "DllRegisterServer"), S_OK);
  ComPtr<IKwPDF> tools = Create();
  ASSERT_TRUE(tools);
  kw::Result<kw::TempDir> folder = kw::TempDir::Create();
  ASSERT_TRUE(folder);
  const std::string pdf = folder->path() + "/three.pdf", tiff = folder->path() + "/three.tif";
  kw::pdftest::MakeCairoDocument(pdf);  // A4, Letter turned, A5

  struct Case {
    LONG dpi, bits;
    const char* resolution;
    const char* compression;
    const char* firstPage;  // A4 at that resolution
  };
  // A resolution of 0 means 300, and any depth other than 1 gives a 24-bit page, as the rows with
  // 0 and 8 bits show. Sizes are rounded to the nearest pixel: a width of 595 points is 595 * 300
  // / 72 = 2479.17, so 2479, and at 100 dots per inch 826.39, so 826.
  const Case cases[] = {
      {0, 1, "Resolution: 300, 300 pixels/inch", "CCITT Group 4", "Image Width: 2479 Image Length: 3508"},
      {100, 0, "Resolution: 100, 100 pixels/inch", "LZW", "Image Width: 826 Image Length: 1169"},
      {100, 8, "Resolution: 100, 100 pixels/inch", "LZW", "Image Width: 826 Image Length: 1169"},
  };
  for (const Case& c : cases) {
    // Each case writes to the same path, so the later ones also show that an existing file is
    // replaced.
    ASSERT_EQ(tools->PDFToTIFF(kw::Bstr(pdf), kw::Bstr(tiff), c.dpi, c.bits), S_OK) << c.dpi << " " << c.bits;
    const std::string out = folder->path() + "/info.txt";
    ASSERT_EQ(kw::testing::RunTool({"tiffinfo", tiff}, out), "");
    const std::string info = kw::ReadFile(out, 1 << 20).value_or("");
    // The document has three pages. Finding the resolution and the compression three times too
    // shows that each directory has them, not only the first.
    EXPECT_EQ(Occurrences(info, "TIFF Directory"), 3) << info;
    EXPECT_EQ(Occurrences(info, c.resolution), 3) << info;
    EXPECT_EQ(Occurrences(info, std::string("Compression Scheme: ") + c.compression), 3) << info;
    EXPECT_NE(info.find(c.firstPage), std::string::npos) << info;
  }

  // A file that is no PDF writes nothing.
  const std::string missing = folder->path() + "/missing.tif";
  // The input is the TIFF of the last case, a file that exists but is no PDF.
  EXPECT_EQ(tools->PDFToTIFF(kw::Bstr(tiff), kw::Bstr(missing), 0, 0), E_FAIL);
  EXPECT_FALSE(kw::FileExists(missing));
}

// A page whose content cannot be read fails the run with nothing written; an image that cannot be
// loaded leaves the rest of its page drawn.
TEST_F(PdfToolsComponent, PdfToTiffFailsOnUnreadableContentButNotOnBrokenImages) {
  ASSERT_EQ(kw::testing::CallModuleEntry(KW_PDFTOOLS_MODULE, "DllRegisterServer"), S_OK);
  ComPtr<IKwPDF> tools = Create();
  ASSERT_TRUE(tools);
  kw::pdftest::TempDir dir;
  // The references go by position in this list: 5 is the first page's content, 6 the content
  // passed in and 7 the image. The image claims to be JPEG 2000 but holds plain text, and it
  // matters only if the content passed in draws it.
  const auto twoPages = [](const kw::pdftest::Object& secondContent) {
    return kw::pdftest::PdfBytes({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R "
        "/Resources << /XObject << /Im1 7 0 R >> >> >>",
        kw::pdftest::Stream{"", "0 0 1 rg 20 20 100 100 re f"},
        secondContent,
        kw::pdftest::Stream{"/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                            "/BitsPerComponent 8 /Filter /JPXDecode",
                            "this is no JPEG 2000 file"},
    });
  };
  const std::string tiff = (dir / "out.tif").string();
  // The content claims to be deflated but cannot be inflated. The first page is readable, so this
  // also shows that one bad page fails the whole run and leaves no file with just the good one.
  kw::pdftest::WriteFile(dir / "unreadable.pdf", twoPages(kw::pdftest::Stream{"/Filter /FlateDecode", "garbage"}));
  EXPECT_EQ(tools->PDFToTIFF(kw::Bstr((dir / "unreadable.pdf").string()), kw::Bstr(tiff), 72, 0), E_FAIL);
  EXPECT_FALSE(kw::FileExists(tiff));

  // The square is drawn before the image and away from it: it covers 20 to 70 points both ways,
  // the image 80 to 180.
  kw::pdftest::WriteFile(dir / "image.pdf", twoPages(kw::pdftest::Stream{
                                                "", "0 1 0 rg 20 20 50 50 re f q 100 0 0 100 80 80 cm /Im1 Do Q"}));
  ASSERT_EQ(tools->PDFToTIFF(kw::Bstr((dir / "image.pdf").string()), kw::Bstr(tiff), 72, 0), S_OK);
  EXPECT_EQ(TiffPageCount(tiff), 2);
  // The second page's green square, 20 to 70 points from its lower left corner, is drawn.
  std::uint32_t width = 0, height = 0;
  const std::vector<std::uint32_t> second = TiffPage(tiff, 1, width, height);
  // At 72 dots per inch a point is one pixel, so the page of 200 by 200 points has that many
  // pixels. The size is asserted before the vector is indexed.
  ASSERT_EQ(second.size(), 200u * 200u);
  // The middle of the square, 45 points from the left and from the bottom. Rows count from the
  // top, so this is row 200 - 45 = 155.
  EXPECT_EQ(second[std::size_t(200 - 45) * width + 45], 0x00FF00u);
}

}  // namespace
