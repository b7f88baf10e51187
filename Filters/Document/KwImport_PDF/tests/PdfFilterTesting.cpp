/*
 * Gives each test a registry, a temp folder and an engine session of its own, then supplies what
 * the tests feed in and read back. A test writes PDF bytes to a file, sets load settings if it
 * needs them, opens the file, and walks from the current page through parents and children to
 * attributes. The walking helpers query each node for the interface they need and return null, -1
 * or an empty value when it is not offered. Drawn pages come back as plain pixels that can be
 * measured. The sample PDFs are either assembled object by object or produced by external
 * programs, whose failure is reported as a test failure and a returned empty path.
 */
#include "Filters/Document/KwImport_PDF/tests/PdfFilterTesting.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "Filters/Document/KwImport_PDF/bench/PageBitmap.h"
#include "Filters/Framework/KwFilterCatalog.h"
#include "Interfaces/testing/KwdocRender.h"
#include "Platform/Com/Runtime.h"
#include "Platform/Registry/Activation.h"

namespace kw::pdffilter::testing {

using kw::pdftest::PdfBytes;
using kw::pdftest::RunTool;

// The order matters: root_ is used only after the base class has run, and registration comes
// before the first object is created by its program id. A failed ASSERT leaves this method at
// once, so engine_ or settings_ can still be null when TearDown runs.
void PdfEngineTest::SetUp() {
  TempRegistry::SetUp();
  temp_ = root_ / "tmp";
  std::filesystem::create_directories(temp_);
  // Set before the module is registered and any object exists, so temporary files placed by TMPDIR
  // land under root_ from the start.
  setenv("TMPDIR", temp_.c_str(), 1);
  kw::testing::RegisterEngineAndFilter(KW_PDF_MODULE);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  engine_ = Create<IKwEngine>("KwDocCom.KwEngine");
  ASSERT_TRUE(engine_);
  ASSERT_EQ(engine_->SetFilterKey(0, Bstr(kw::filter::kFilterCatalogKey)), S_OK);
  settings_ = Create<IKwLoadSettings>("KwConfigCom.KwLoadSettings");
}

// Undoes SetUp in reverse. The null check covers a SetUp that stopped before the engine was
// created.
void PdfEngineTest::TearDown() {
  if (engine_) engine_->EndSession();
  // Both interface pointers are released here, not by the fixture's destructor, because a release
  // after CoUninitialize would come too late.
  engine_ = nullptr;
  settings_ = nullptr;
  CoUninitialize();
  unsetenv("TMPDIR");
  TempRegistry::TearDown();
}

std::string PdfEngineTest::Write(const std::string& name, const std::string& bytes) const {
  const std::string path = Path(name);
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete before its path is returned. Binary mode keeps the bytes as given, which
  // matters because a PDF's cross-reference table holds byte offsets.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

void PdfEngineTest::SetLoadSetting(LONG id, const Variant& value) {
  // The variant's type picks the setter: a string goes to SetString, anything else is read as an
  // integer with 0 as the fallback.
  if (value.vt == VT_BSTR) {
    ASSERT_EQ(settings_->SetString(id, value.bstrVal), S_OK);
  } else {
    ASSERT_EQ(settings_->SetInteger(id, GetI4(value, 0)), S_OK);
  }
  // The same settings object is applied after every change, so values set by earlier calls in the
  // test are applied again together with the new one. A failed ASSERT above returns before this,
  // leaving the session as it was.
  ASSERT_EQ(engine_->ApplyLoadSettings(settings_), S_OK);
}

// The document object is returned whether or not the open succeeded, so a test that expects a
// failure code can still use the object afterwards.
ComPtr<IKwDoc> PdfEngineTest::Open(const std::string& path, HRESULT expected) {
  ComPtr<IKwDoc> doc = Create<IKwDoc>("KwDocCom.KwDoc");
  EXPECT_EQ(doc->Open(Bstr(path)), expected) << path;
  return doc;
}

ComPtr<IDispatch> CurrentPage(IKwDoc* doc) {
  ComPtr<IDispatch> page;
  EXPECT_EQ(doc->GetCurrentPage(&page), S_OK);
  return page;
}

ComPtr<IDispatch> Parent(IDispatch* node) {
  ComPtr<IKwDocument> document = ComPtr<IDispatch>(node).As<IKwDocument>();
  ComPtr<IDispatch> parent;
  if (document) document->GetParent(0, nullptr, nullptr, &parent);
  return parent;
}

// A page sits two levels below its document, with the page collection in between. The inner result
// is a temporary that lives until the whole expression ends, so the pointer handed to the outer
// call stays valid.
ComPtr<IDispatch> DocumentOf(IDispatch* page) { return Parent(Parent(page)); }

ComPtr<IDispatch> Child(IDispatch* node, const Variant& index) {
  ComPtr<IKwNodeChildren> children = ComPtr<IDispatch>(node).As<IKwNodeChildren>();
  ComPtr<IDispatch> child;
  if (children) children->GetChild(index, &child);
  return child;
}

LONG ChildCount(IDispatch* node) {
  ComPtr<IKwDocument> document = ComPtr<IDispatch>(node).As<IKwDocument>();
  // Stays -1 when the node does not offer IKwDocument, which keeps that case apart from a node
  // with 0 children.
  LONG count = -1;
  if (document) document->get_ChildCount(&count);
  return count;
}

Variant Attribute(IUnknown* object, const char* name) {
  Variant value;
  ComPtr<IKwAttributes> attributes = ComPtr<IUnknown>(object).As<IKwAttributes>();
  // A failed read may leave something in the value, so it is cleared to give callers one sign of
  // absence, VT_EMPTY.
  if (attributes && FAILED(attributes->GetAttribute(Bstr(name), nullptr, &value))) value.Clear();
  return value;
}

LONG AttributeClass(IUnknown* object, const char* name) {
  Variant value, type;
  ComPtr<IKwAttributes> attributes = ComPtr<IUnknown>(object).As<IKwAttributes>();
  if (!attributes || FAILED(attributes->GetAttribute(Bstr(name), &type, &value))) return -1;
  return GetI4(type, -1);
}

RECTD Image::DarkBounds() const {
  // Starts inside out, with left and top past the last pixel and right and bottom before the
  // first, so the first dark pixel sets all four sides. Sides are inclusive pixel indices: a
  // single dark pixel at (3, 5) gives {3, 5, 3, 5}, and a width is right - left + 1.
  RECTD bounds{double(width), double(height), -1, -1};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = At(x, y);
      // One bright channel is enough to pass a pixel over. 0x7F7F7F counts as dark, 0x808080 does
      // not, and neither does pure blue 0x0000FF, so coloured shapes are left out of the bounds.
      if ((p & 0xFF) >= 128 || ((p >> 8) & 0xFF) >= 128 || ((p >> 16) & 0xFF) >= 128) continue;
      bounds.left = std::min<double>(bounds.left, x);
      bounds.top = std::min<double>(bounds.top, y);
      bounds.right = std::max<double>(bounds.right, x);
      bounds.bottom = std::max<double>(bounds.bottom, y);
    }
  }
  // right is at least 0 once any pixel has matched, so a negative value means none did, including
  // for an image without pixels. The starting width and height are then replaced by a fixed
  // result.
  if (bounds.right < 0) bounds = {0, 0, -1, -1};
  return bounds;
}

Image DrawCurrentPage(IKwDoc* doc, double scale, IKwDisplay* display) {
  // Holds the display created here until the function returns; display itself is only a borrowed
  // pointer. A caller that passes its own display keeps ownership and can reuse it across calls.
  ComPtr<IKwDisplay> own;
  if (display == nullptr) {
    EXPECT_EQ(kw::CoCreateInstance("KwViewCom.KwDisplay", nullptr, CLSCTX_ALL, IKwDisplay::iid,
                                   reinterpret_cast<void**>(&own)),
              S_OK);
    display = own.Get();
  }
  PageBitmap bitmap;
  // The full qualification selects the drawing function of the outer namespace, which fills a
  // PageBitmap, instead of this function of the same name.
  EXPECT_EQ(kw::pdffilter::DrawCurrentPage(doc, display, scale, bitmap), S_OK);
  return {bitmap.width, bitmap.height, std::move(bitmap.pixels)};
}

std::string NavigationPdf() {
  // Objects are numbered from 1 by their place in this list, and every "n 0 R" relies on it, so a
  // new object belongs at the end or all later references must be renumbered. Page 2 shows 500 by
  // 300 units of its crop box, 300 by 500 once turned; page 3 measures 600 by 400 points after its
  // user unit of 2.
  return PdfBytes(
      {
          // 1 catalog, 2 page tree, 3-5 pages
          "<< /Type /Catalog /Pages 2 0 R /Outlines 9 0 R /AcroForm << /Fields [15 0 R] >> "
          "/OCProperties << /OCGs [13 0 R 14 0 R] /D << /Order [13 0 R 14 0 R] /OFF [14 0 R] >> >> "
          ">>",
          "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R "
          "/Resources << /Properties << /V 13 0 R /H 14 0 R >> >> "
          "/Annots [15 0 R 16 0 R 17 0 R 18 0 R 19 0 R 20 0 R] >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 400] /CropBox [50 50 550 350] "
          "/Rotate -90 /Contents 7 0 R /Annots [22 0 R] >>",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /UserUnit 2 /Contents 8 0 R "
          "/Annots [23 0 R] >>",
          // 6-8 contents
          Stream{"",
                 "/OC /V BDC 0 0 1 rg 100 600 200 100 re f EMC "
                 "/OC /H BDC 1 0 0 rg 100 300 200 100 re f EMC"},
          Stream{"", "0 g 100 100 100 50 re f"},
          Stream{"", "0 g 10 10 50 50 re f"},
          // 9-12 outline: "Chapter 1" holding "Section 1.1", then an entry without a title
          "<< /Type /Outlines /First 10 0 R /Last 12 0 R /Count 3 >>",
          "<< /Title (Chapter 1) /Parent 9 0 R /Next 12 0 R /First 11 0 R /Last 11 0 R /Count 1 "
          "/Dest [3 0 R /XYZ 72 720 0] >>",
          "<< /Title (Section 1.1) /Parent 10 0 R /Dest [4 0 R /FitR 100 100 200 150] >>",
          "<< /Title () /Parent 9 0 R /Prev 10 0 R /Dest [5 0 R /Fit] >>",
          // 13-14 layers
          "<< /Type /OCG /Name (Visible) >>",
          "<< /Type /OCG /Name (Hidden) >>",
          // 15 signature field, 16-20 annotations of page 1
          "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /Rect [0 0 0 0] /P 3 0 R "
          "/F 4 >>",
          "<< /Type /Annot /Subtype /Link /Rect [72 700 172 720] /Border [0 0 0] "
          "/A << /S /URI /URI (https://example.invalid/sheet?id=7) >> >>",
          "<< /Type /Annot /Subtype /Link /Rect [72 650 172 670] /Border [0 0 0] "
          "/Dest [4 0 R /FitR 100 100 200 150] >>",
          "<< /Type /Annot /Subtype /Link /Rect [72 600 172 620] /Border [0 0 0] "
          "/Dest [4 0 R /XYZ 50 300 0] >>",
          "<< /Type /Annot /Subtype /Link /Rect [72 550 172 570] /Border [0 0 0] "
          "/A << /S /Launch /F (plans/sheet2.pdf) >> >>",
          "<< /Type /Annot /Subtype /Text /Rect [400 700 420 720] /Contents (Check this) "
          "/T (Ann) >>",
          // 21 information
          "<< /Author (Ann Example) /Title (Navigation) /Project (Serravo) >>",
          // 22-23 links of pages 2 and 3 over their black rectangles
          "<< /Type /Annot /Subtype /Link /Rect [100 100 200 150] /Border [0 0 0] "
          "/Dest [3 0 R /Fit] >>",
          "<< /Type /Annot /Subtype /Link /Rect [10 10 60 60] /Border [0 0 0] "
          "/A << /S /URI /URI (https://example.invalid/three) >> >>",
      },
      "/Info 21 0 R");
}

std::string ManyLayersPdf(int groups) {
  std::vector<Object> objects;
  std::string ocgs, content;
  for (int i = 0; i < groups; ++i) {
    // Objects 1 to 4 are the catalog, page tree, page and content, so group i is object 5 + i:
    // with 2001 groups they run from 5 to 2005.
    ocgs += std::to_string(5 + i) + " 0 R ";
    // Only the first three groups get marked content, which keeps the page small however many
    // groups the catalog lists. The /L names must match those put into the page's properties
    // below.
    if (i < 3) content += "/OC /L" + std::to_string(i) + " BDC 0 g 10 10 20 20 re f EMC ";
  }
  std::string properties;
  for (int i = 0; i < 3 && i < groups; ++i) {
    properties += "/L" + std::to_string(i) + " " + std::to_string(5 + i) + " 0 R ";
  }
  objects.emplace_back("<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [" + ocgs + "] /D << >> >> >>");
  objects.emplace_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  objects.emplace_back(
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
      "/Resources << /Properties << " +
      properties + ">> >> >>");
  objects.emplace_back(Stream{"", content});
  for (int i = 0; i < groups; ++i) {
    objects.emplace_back("<< /Type /OCG /Name (Group " + std::to_string(i) + ") >>");
  }
  return PdfBytes(objects);
}

std::string MakeGhostscriptPdf(const std::filesystem::path& folder) {
  const std::string ps = (folder / "gs.ps").string(), pdf = (folder / "gs.pdf").string();
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before gs reads it. It yields two pages of different shape, 400 by 300 and then 300 by 400
  // points.
  std::ofstream(ps) << "%!PS\n<< /PageSize [400 300] >> setpagedevice\n"
                       "/Helvetica findfont 20 scalefont setfont 50 250 moveto (Ghostscript page) show\n"
                       "0.8 0.2 0.2 setrgbcolor newpath 200 150 80 0 360 arc fill\n"
                       "0 0 1 setrgbcolor 3 setlinewidth newpath 20 20 moveto 380 120 lineto "
                       "100 280 lineto closepath stroke\n"
                       "4 4 8 [4 0 0 4 0 0] {<0F1E3C78F0E1C387>} image\n"
                       "showpage\n"
                       "<< /PageSize [300 400] >> setpagedevice\n"
                       "0 0.5 0 setrgbcolor 40 40 220 320 rectfill showpage\n";
  const std::string failed =
      RunTool({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, ps});
  // RunTool returns an empty string on success, so comparing with "" prints its message when the
  // tool fails. EXPECT is used because ASSERT cannot return from a function that has a result.
  EXPECT_EQ(failed, "");
  return failed.empty() ? pdf : std::string();
}

std::string MakeLibreOfficePdf(const std::filesystem::path& folder) {
  // A flat text document: a heading, a paragraph, a table and two drawn shapes on a landscape page.
  const std::string source = (folder / "office.fodt").string();
  std::ofstream(source) << R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:automatic-styles>
  <style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="29.7cm"
   fo:page-height="21cm" style:print-orientation="landscape" fo:margin="2cm"/></style:page-layout>
  <style:style style:name="fill" style:family="graphic"><style:graphic-properties
   draw:fill="solid" draw:fill-color="#3366cc" svg:stroke-color="#000000"/></style:style>
 </office:automatic-styles>
 <office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1"/>
 </office:master-styles>
 <office:body><office:text>
  <text:h text:outline-level="1">Office producer page</text:h>
  <text:p>Text, a table and vector shapes written by LibreOffice.</text:p>
  <table:table table:name="T"><table:table-column table:number-columns-repeated="2"/>
   <table:table-row><table:table-cell><text:p>Sheet</text:p></table:table-cell>
    <table:table-cell><text:p>A-101</text:p></table:table-cell></table:table-row>
  </table:table>
  <text:p><draw:rect draw:style-name="fill" text:anchor-type="paragraph" svg:x="1cm"
   svg:y="0.5cm" svg:width="6cm" svg:height="3cm"/><draw:ellipse draw:style-name="fill"
   text:anchor-type="paragraph" svg:x="9cm" svg:y="0.5cm" svg:width="4cm" svg:height="3cm"/></text:p>
 </office:text></office:body>
</office:document>
)";
  const std::filesystem::path profile = folder / "profile";
  std::filesystem::create_directories(profile);
  const std::string home = "HOME=" + profile.string();
  const std::string failed =
      RunTool({"env", home, "soffice", "--headless", "--norestore", "-env:UserInstallation=file://" + profile.string(),
               "--convert-to", "pdf", "--outdir", folder.string(), source});
  EXPECT_EQ(failed, "");
  // soffice takes no output file name here; it derives one from the source, so office.fodt becomes
  // office.pdf in the output folder. Existence is checked separately from the tool's result.
  const std::string pdf = (folder / "office.pdf").string();
  EXPECT_TRUE(failed.empty() && std::filesystem::exists(pdf)) << "LibreOffice wrote no PDF";
  return std::filesystem::exists(pdf) ? pdf : std::string();
}

std::string EncryptWithQpdf(const std::string& file) {
  // The locked copy goes beside the input, which stays unchanged: a.pdf gives a.pdf.locked.pdf.
  const std::string out = file + ".locked.pdf";
  const std::string failed =
      RunTool({"qpdf", "--warning-exit-0", "--encrypt", "user", "owner", "256", "--", file, out});
  EXPECT_EQ(failed, "");
  return failed.empty() ? out : std::string();
}

}  // namespace kw::pdffilter::testing
