/*
 * Builds the PDF files the tests read and wraps the calls that open, render and walk through them.
 * Documents come from two sources: PdfBytes puts literal objects together and works out the
 * offsets, while Cairo draws a three-page document with known links, outline and metadata. Tests
 * compare against the positions and texts set here, so a change to a drawing or an object can
 * change expected values elsewhere. Helpers that write or render throw on failure, whereas OpenPdf
 * returns a null handle and can report a code. Font caches are released once, after the last test.
 */
#include "Platform/Pdf/tests/PdfFiles.h"

#include <cairo-pdf.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"

namespace kw::pdftest {

// Object i of the list is written as number i + 1 with generation 0, and the trailer names object
// 1 as the root, so the catalog must come first. The trailer argument holds further entries for
// the trailer dictionary, for example "/Info 16 0 R".
std::string PdfBytes(const std::vector<Object>& objects, const std::string& trailer) {
  // The second line is a comment with four bytes above 127, the usual mark that the file holds
  // binary data. Both lines take 15 bytes, so the first object starts at offset 15.
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the "1 0 obj" line is added, because a cross-reference entry must point at the
    // object number.
    offsets.push_back(out.size());
    const Object& object = objects[i];
    out += std::to_string(i + 1) + " 0 obj\n";
    // The text of a stream is only the inside of its dictionary, since the brackets and /Length
    // are added here. The line break before endstream is not part of the data and is not counted.
    if (object.isStream)
      out += "<< " + object.text + " /Length " + std::to_string(object.data.size()) + " >>\nstream\n" + object.data +
             "\nendstream\n";
    else out += object.text + "\n";
    out += "endobj\n";
  }
  const size_t xref = out.size();
  // Entry 0 is the head of the free list, which a table needs even when nothing is free. This is
  // why the table has one entry more than there are objects.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    // An entry must be exactly 20 bytes: ten digits, a space, five digits, a space, the letter, a
    // space and a line break. Readers find entry n by multiplying, so the space before the line
    // break matters.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + trailer + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Throws so that a fixture that could not be written ends the test here and does not show up later
// as a file that fails to open.
void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  if (!kw::WriteFileAtomically(file, bytes)) throw std::runtime_error("cannot write " + file.string());
}

std::string ReadFile(const std::filesystem::path& file) { return kw::ReadFile(file, 1 << 30).value(); }

namespace {
// Fontconfig and Cairo keep caches for the life of the process; emptied at the end so that the leak
// checker sees only what the tests leave behind.
class ReleaseFontCaches : public ::testing::Environment {
 public:
  // Runs once, after all tests. Cairo goes first because its cached fonts refer to Fontconfig
  // data. No Cairo object may be alive by then, so tests must not keep surfaces in static
  // variables.
  void TearDown() override {
    cairo_debug_reset_static_data();
    FcFini();
  }
};
// Registered while static objects are set up, hence before the tests run. GoogleTest owns the
// environment and deletes it; the pointer exists only to make the call happen.
[[maybe_unused]] ::testing::Environment* const releaseFontCaches =
    ::testing::AddGlobalTestEnvironment(new ReleaseFontCaches);
}  // namespace

// A null password counts as an empty one. If openResult is given, it receives 0 on success or the
// code of the error; without it the caller can tell a failure only by the null handle.
PdfPtr OpenPdf(const std::filesystem::path& file, const char* password, int* openResult) {
  kw::Result<PdfPtr> opened = kw::pdf::Open(file, kw::pdf::OpenOptions().WithPassword(password ? password : ""));
  if (openResult) *openResult = opened ? 0 : kw::pdf::ResultOf(opened.error());
  return opened ? std::move(*opened) : nullptr;
}

namespace {

// The point (x, y) is the start of the baseline, not the top corner. The colour is whatever source
// the context has at the time.
void Text(cairo_t* cr, double x, double y, double size, const char* text) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text);
}

// Fields of 4 by 4 pixels alternate between two colours: at x=5, y=0 the sum 1 + 0 is odd and
// gives the first, at x=5, y=4 the sum 2 is even and gives the second. The stride counts bytes, so
// it is added before the cast to 32-bit pixels.
SurfacePtr CheckerImage() {
  SurfacePtr image(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 16, 16));
  unsigned char* data = cairo_image_surface_get_data(image.get());
  const int stride = cairo_image_surface_get_stride(image.get());
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      reinterpret_cast<uint32_t*>(data + y * stride)[x] = ((x / 4 + y / 4) % 2) ? 0x00C03020 : 0x0020A0E0;
  // Cairo has to be told that the pixels were written behind its back, or it may go on using what
  // it had cached.
  cairo_surface_mark_dirty(image.get());
  return image;
}

void DrawFirstPage(cairo_t* cr) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  Text(cr, 72, 90, 24, "Serravo drawing sheet");
  Text(cr, 72, 120, 11, "Text, vector art and an image rendered by independent producers.");

  cairo_set_line_width(cr, 3);
  cairo_set_source_rgb(cr, 0.1, 0.3, 0.8);
  cairo_move_to(cr, 72, 200);
  cairo_curve_to(cr, 150, 120, 250, 280, 330, 200);
  cairo_stroke(cr);

  const double dashes[] = {8, 4};
  cairo_set_dash(cr, dashes, 2, 0);
  cairo_set_source_rgb(cr, 0.8, 0.1, 0.1);
  cairo_rectangle(cr, 360, 160, 150, 90);
  cairo_stroke(cr);
  // The dash pattern stays in the context until it is changed, so without this the frame on the
  // second page would be dashed too.
  cairo_set_dash(cr, nullptr, 0, 0);

  cairo_arc(cr, 150, 330, 50, 0, 2 * M_PI);
  // The alpha of 0.6 brings transparency into the page, which the opaque shapes around it do not.
  cairo_set_source_rgba(cr, 0.2, 0.7, 0.2, 0.6);
  cairo_fill(cr);

  cairo_pattern_t* gradient = cairo_pattern_create_linear(300, 300, 500, 380);
  cairo_pattern_add_color_stop_rgb(gradient, 0, 1, 0.9, 0);
  cairo_pattern_add_color_stop_rgb(gradient, 1, 0.5, 0, 0.5);
  cairo_rectangle(cr, 300, 290, 200, 90);
  cairo_set_source(cr, gradient);
  cairo_fill(cr);
  // The context holds its own reference to the gradient, so this one can be given up while the
  // gradient is still the current source.
  cairo_pattern_destroy(gradient);

  SurfacePtr image = CheckerImage();
  // The shift and the scale apply to the image alone. It covers 16 * 8 = 128 units each way from
  // (72, 420). The filter belongs to the source pattern, so it can be set only after the image has
  // become the source.
  cairo_save(cr);
  cairo_translate(cr, 72, 420);
  cairo_scale(cr, 8, 8);
  cairo_set_source_surface(cr, image.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);

  // Restoring the state brought back the gradient as source, so black must be chosen again for the
  // link text.
  cairo_set_source_rgb(cr, 0, 0, 0);
  // Without a rectangle the link covers what is drawn between begin and end, so the text must stay
  // inside the pair.
  cairo_tag_begin(cr, CAIRO_TAG_LINK, "uri='https://example.invalid/sheet?id=7'");
  Text(cr, 72, 620, 12, "Web link");
  cairo_tag_end(cr, CAIRO_TAG_LINK);
  // With a rectangle given, nothing needs to be drawn inside. The name chapter2 is defined only on
  // the next page; Cairo resolves it when the document is finished.
  cairo_tag_begin(cr, CAIRO_TAG_LINK, "rect=[300 700 100 20] dest='chapter2'");
  cairo_tag_end(cr, CAIRO_TAG_LINK);
}

}  // namespace

// Makes three pages of different sizes: 595 by 842, 792 by 612 and 420 by 595. The tests compare
// titles, positions and metadata with the literals here.
void MakeCairoDocument(const std::filesystem::path& file) {
  SurfacePtr surface(cairo_pdf_surface_create(file.c_str(), 595, 842));
  cairo_surface_t* pdf = surface.get();
  cairo_pdf_surface_set_metadata(pdf, CAIRO_PDF_METADATA_TITLE, "Sheet 7 – Ansicht");
  cairo_pdf_surface_set_metadata(pdf, CAIRO_PDF_METADATA_AUTHOR, "Ann Example");
  cairo_pdf_surface_set_metadata(pdf, CAIRO_PDF_METADATA_SUBJECT, "Test drawing");
  cairo_pdf_surface_set_metadata(pdf, CAIRO_PDF_METADATA_KEYWORDS, "plan, test");
  cairo_pdf_surface_set_metadata(pdf, CAIRO_PDF_METADATA_CREATOR, "PdfTests");
  // The returned id is what hangs Section 1.1 below this entry. The target gives a page without a
  // position, while the next one sets pos=[100 200], measured from the top of its page.
  const int chapter1 =
      cairo_pdf_surface_add_outline(pdf, CAIRO_PDF_OUTLINE_ROOT, "Chapter 1", "page=1", CAIRO_PDF_OUTLINE_FLAG_OPEN);
  cairo_pdf_surface_add_outline(pdf, chapter1, "Section 1.1", "page=2 pos=[100 200]", CAIRO_PDF_OUTLINE_FLAG_ITALIC);
  cairo_pdf_surface_add_outline(pdf, CAIRO_PDF_OUTLINE_ROOT, "Chapter 2", "dest='chapter2'",
                                CAIRO_PDF_OUTLINE_FLAG_BOLD);

  CairoPtr cr(cairo_create(pdf));
  DrawFirstPage(cr.get());
  cairo_show_page(cr.get());

  // The size applies to the page that is now beginning, so it must be set after the last page was
  // shown and before anything is drawn on the new one.
  cairo_pdf_surface_set_size(pdf, 792, 612);
  cairo_tag_begin(cr.get(), CAIRO_TAG_DEST, "name='chapter2' x=50 y=60");
  cairo_tag_end(cr.get(), CAIRO_TAG_DEST);
  cairo_set_source_rgb(cr.get(), 0, 0, 0);
  Text(cr.get(), 50, 100, 30, "Landscape page");
  cairo_rectangle(cr.get(), 50, 150, 600, 300);
  cairo_set_line_width(cr.get(), 1);
  cairo_stroke(cr.get());
  cairo_show_page(cr.get());

  cairo_pdf_surface_set_size(pdf, 420, 595);
  cairo_move_to(cr.get(), 210, 100);
  // Each step turns 4 * pi / 5, or 144 degrees, on a circle of radius 150 around (210, 300), so
  // the lines cross; i = 1 lands near (298, 421). The even-odd rule then leaves the middle, which
  // the path goes round twice, unfilled.
  for (int i = 1; i <= 5; ++i)
    cairo_line_to(cr.get(), 210 + 150 * std::sin(i * 4 * M_PI / 5), 300 - 150 * std::cos(i * 4 * M_PI / 5));
  cairo_close_path(cr.get());
  cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_EVEN_ODD);
  cairo_set_source_rgb(cr.get(), 0.9, 0.6, 0.1);
  cairo_fill(cr.get());
  cairo_show_page(cr.get());
  // Finishing the surface writes the rest of the file, so the status is read only afterwards. A
  // surface keeps its error, which lets this one check also catch a file that could not be
  // created.
  cr.reset();
  cairo_surface_finish(pdf);
  if (cairo_surface_status(pdf) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cairo failed");
}

// The caller picks the size in pixels, and it should fit the resolution: a page 595 points wide
// needs 1190 pixels at 144 dpi.
SurfacePtr RenderPage(PDF* pdf, int page, double dpi, int width, int height) {
  SurfacePtr image(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  {
    // A new ARGB image is transparent, so white paper is painted first. The block ends the context
    // before the pixels are handed out, and the flush completes any pending drawing.
    CairoPtr cr(cairo_create(image.get()));
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
  }
  cairo_surface_flush(image.get());
  // A PDF unit is 1/72 inch, so 144 dpi gives a scale of 2.
  const PdfMatrix ctm{dpi / 72, 0, 0, dpi / 72, 0, 0};
  const int result = pdfRenderPageToImage(pdf, page, &ctm, cairo_image_surface_get_data(image.get()), width, height,
                                          cairo_image_surface_get_stride(image.get()));
  if (result != 1) throw std::runtime_error("render failed: " + std::to_string(result));
  cairo_surface_mark_dirty(image.get());
  return image;
}

// The word goes into PDF literal strings as it is, so it must not contain a backslash or an
// unmatched parenthesis.
std::string TaggedPdf(const std::string& word) {
  const auto text = [&](int mcid, const std::string& what, int y) {
    return "/P <</MCID " + std::to_string(mcid) + ">> BDC BT /F1 12 Tf 72 " + std::to_string(y) + " Td (" + word + " " +
           what + ") Tj ET EMC ";
  };
  // Marked content ids restart on each page, so the parent tree leads back from them: key 0 is
  // page 1, whose array holds element 9 for id 0 and 10 for id 1; key 1 is page 2 with element 11;
  // key 2 is the link annotation and names element 10 directly. The /StructParents and
  // /StructParent numbers must agree with these keys. The type /Para is mapped to /P by the role
  // map.
  return PdfBytes({
      "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 7 0 R /MarkInfo << /Marked true >> >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 13 0 R /StructParents 0 /Annots [6 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 14 0 R /StructParents 1 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Annot /Subtype /Link /Rect [70 150 200 170] /Border [0 0 0] /StructParent 2 "
      "/A << /S /URI /URI (https://example.com/) >> >>",
      "<< /Type /StructTreeRoot /K 8 0 R /ParentTree 12 0 R /ParentTreeNextKey 3 /RoleMap << /Para /P >> "
      "/IDTree << /Names [(two) 11 0 R] >> >>",
      "<< /Type /StructElem /S /Document /P 7 0 R /K [9 0 R 10 0 R 11 0 R] >>",
      "<< /Type /StructElem /S /P /P 8 0 R /Pg 3 0 R /K 0 >>",
      "<< /Type /StructElem /S /Link /P 8 0 R /Pg 3 0 R /K [1 << /Type /OBJR /Obj 6 0 R >>] >>",
      "<< /Type /StructElem /S /Para /P 8 0 R /Pg 4 0 R /K [0] /ID (two) >>",
      "<< /Nums [0 [9 0 R 10 0 R] 1 [11 0 R] 2 10 0 R] >>",
      Stream{"", text(0, "one", 250) + text(1, "link", 160)},
      Stream{"", text(0, "two", 250)},
  });
}

namespace {

// Takes whatever follows the data pointer, so one lambda converts to callbacks with different
// parameters. The data must point to a long.
constexpr auto count = [](void* data, auto...) {
  ++*static_cast<long*>(data);
  return 0;
};

}  // namespace

// Calls the reading functions one after another and drops their answers, so it serves for files
// whose content is not known beforehand. If the file does not open, only the result code is filled
// in.
Exercised ExercisePdf(const std::filesystem::path& file) {
  Exercised exercised;
  PdfPtr pdf = OpenPdf(file, nullptr, &exercised.openResult);
  if (exercised.openResult != 0) return exercised;
  PDF* p = pdf.get();
  const int pages = exercised.pages = pdfGetPageCount(p);

  PdfBookmark bookmark;
  for (int i = 0, n = pdfGetBookmarkCount(p); i < n; ++i) pdfGetBookmark(p, i, &bookmark);
  int type, unicode;
  const char *key, *value;
  for (int i = 0, n = pdfGetDocInfoCount(p); i < n; ++i) pdfGetDocInfoEx(p, i, &type, &key, &value, &unicode);
  const char16_t* text;
  for (int k = diAuthor; k <= diCompany; ++k) pdfGetInDocInfo(p, k, &text);
  PdfField field{sizeof(PdfField), 0, 0, nullptr};
  for (int i = 0, n = pdfGetFieldCount(p); i < n; ++i) pdfGetFieldEx(p, i, &field);
  PdfOCG ocg{sizeof(PdfOCG), 0, 0, nullptr};
  // The limits here, and the four pages below, bound the work however many entries a file
  // declares.
  for (int i = 0, n = pdfGetOCGCount(p); i < n && i < 50; ++i) pdfGetOCG(p, i, &ocg);
  for (int i = 0, n = pdfGetLayerConfigCount(p); i < n && i < 5; ++i) pdfLoadLayerConfig(p, i);

  const PdfParseInterface counter{count,
                                  count,
                                  count,
                                  count,
                                  count,
                                  count,
                                  count,
                                  count,
                                  count,
                                  count,
                                  [](void* data, const PdfOCObject* oc) {
                                    pdfGetOCHandle(oc);
                                    return count(data);
                                  },
                                  count};
  // 64 rows of 64 pixels at 4 bytes each, which matches the stride of 4 * 64 passed below. At a
  // scale of 0.1 a page 842 high would need 84 rows, so the rest falls outside the image.
  std::vector<unsigned char> pixels(4 * 64 * 64);
  const PdfMatrix small{0.1, 0, 0, 0.1, 0, 0};
  for (int page = 1; page <= pages && page <= 4; ++page) {
    PdfFloatRect box;
    PdfPage* handle = pdfGetPageObject(p, page);
    pdfGetPageBBox(handle, pbMediaBox, &box);
    pdfGetPageBBox(handle, pbCropBox, &box);
    pdfGetPageOrientation(handle);
    pdfRenderPageToImage(p, page, &small, pixels.data(), 64, 64, 4 * 64);
    // The calls above take a page number or a page object; those below need the open page. If it
    // cannot be opened they are skipped, and so is the matching pdfEndPage.
    if (pdfEditPage(p, page) != 1) continue;
    pdfGetUserUnit(p);
    PdfAnnotation annotation;
    for (int i = 0, n = pdfGetPageAnnotCount(p); i < n; ++i) pdfGetPageAnnotEx(p, i, &annotation);
    long events = 0;
    pdfParseContent(p, &events, &counter, 0);
    pdfEndPage(p);
  }
  return exercised;
}

}  // namespace kw::pdftest
