// The content walk, and optional content groups with their configurations.
#include <gtest/gtest.h>

#include <sstream>

#include "Platform/Pdf/tests/PdfFiles.h"

namespace kw::pdftest {
namespace {

// One page whose content uses every path operator, clipping, marked content in and out of
// optional content, text, and a form XObject that draws itself again. Group One starts visible
// and Two hidden; the alternative configuration swaps them.
std::string ContentPdf() {
  // The lines follow the order of the expected list in the walk test below, so a change here needs
  // the same change there. The Span and Tag sections and the text line are there to show that they
  // add no events.
  const std::string content =
      "q 1 0 0 1 10 20 cm\n"
      "0 0 m 10 0 l 10 10 20 10 30 0 c 5 5 40 0 v 5 5 50 0 y h S\n"
      "0 0 100 50 re f\n"
      "1 1 m 2 2 l f* 3 3 m B 4 4 m B* 5 5 m b 6 6 m b* 7 7 m n 8 8 m s 9 9 m F\n"
      "0 0 10 10 re W n\n"
      "/OC /L1 BDC 1 1 m S EMC\n"
      "/Span << /MCID 0 >> BDC /OC /L2 BDC 2 2 m S EMC EMC\n"
      "/Tag BMC EMC\n"
      "BT /F1 12 Tf 10 10 Td (text) Tj ET\n"
      "/OC /M BDC 3 3 m S EMC\n"
      "/Fm1 Do\n"
      "Q\n";
  // Objects are numbered by their place in this list, starting at 1 for the catalog: the content
  // is 4, the groups 5 and 6, the membership dictionary 7, the form 8 and the font 9. Inserting
  // one shifts the numbers after it, and the references in the strings have to follow. The
  // hexadecimal name is UTF-16 with a byte order mark and reads "Zwei ä".
  return PdfBytes({
      "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R 6 0 R] /D << /ON [5 0 R] /OFF [6 0 R] >> "
      "/Configs [<< /Name (Alt) /BaseState /OFF /ON [6 0 R] >>] >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /Properties << /L1 "
      "5 0 R "
      "/L2 6 0 R /M 7 0 R >> /XObject << /Fm1 8 0 R >> /Font << /F1 9 0 R >> >> >>",
      Stream{"", content},
      "<< /Type /OCG /Name (One) >>",
      "<< /Type /OCG /Name <FEFF005A007700650069002000E4> >>",
      "<< /Type /OCMD /OCGs [6 0 R] >>",
      Stream{"/Type /XObject /Subtype /Form /BBox [0 0 50 50] /Matrix [2 0 0 2 5 5] /OC 6 0 R "
             "/Resources << /XObject << /Fm1 8 0 R >> >>",
             "0 0 m 1 1 l S /Fm1 Do"},
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  });
}

// Records every event as text.
struct Recorder {
  std::vector<std::string> events;
  // Counted from 0. The default -1 matches no event, so the walk runs to its end.
  int stopAt = -1;  // answer -1 to this event
  // Has an effect only at the event stopAt names: the callback throws there instead of answering
  // -1.
  bool throwInstead = false;

  // The cast is unchecked: the data pointer handed to pdfParseContent together with kParser has to
  // be a Recorder.
  static Recorder& Of(void* data) { return *static_cast<Recorder*>(data); }
  // The event is stored before the answer is chosen, so the one that stops the walk is still in
  // the list: stopAt 2 leaves three events.
  static int Add(void* data, const std::string& event) {
    Recorder& r = Of(data);
    r.events.push_back(event);
    // The cast to int keeps the comparison signed, as stopAt may be -1.
    if (static_cast<int>(r.events.size()) - 1 != r.stopAt) return 0;
    if (r.throwInstead) throw std::runtime_error("stop");
    return -1;
  }
  // Joins the name and the numbers with single spaces. Default stream formatting writes a whole
  // double without a decimal point, so 10.0 becomes "10" and the expected strings can be written
  // like the operators.
  template <class... Numbers>
  static std::string Text(const char* name, Numbers... numbers) {
    std::ostringstream text;
    text << name;
    ((text << ' ' << numbers), ...);
    return text.str();
  }

  // The initialisers are positional and must stay in the member order of PdfParseInterface.
  // Several callbacks share a signature (v, y and re; l and m), so swapping two of them would
  // compile and just record the wrong names. The lambdas capture nothing, which lets them become
  // plain function pointers; their state comes through the data pointer.
  static constexpr PdfParseInterface kParser{
      [](void* d, double x2, double y2, double x3, double y3) { return Add(d, Text("v", x2, y2, x3, y3)); },
      [](void* d, double x1, double y1, double x3, double y3) { return Add(d, Text("y", x1, y1, x3, y3)); },
      [](void* d, double x1, double y1, double x2, double y2, double x3, double y3) {
        return Add(d, Text("c", x1, y1, x2, y2, x3, y3));
      },
      [](void* d, int mode) { return Add(d, Text("paint", mode)); },
      [](void* d, double x, double y) { return Add(d, Text("l", x, y)); },
      [](void* d, double x, double y) { return Add(d, Text("m", x, y)); },
      [](void* d, const PdfMatrix* m) { return Add(d, Text("cm", m->a, m->b, m->c, m->d, m->e, m->f)); },
      [](void* d, double x, double y, double w, double h) { return Add(d, Text("re", x, y, w, h)); },
      [](void* d) { return Add(d, "Q"); },
      [](void* d) { return Add(d, "q"); },
      [](void* d, const PdfOCObject* oc) { return Add(d, Text("oc", pdfGetOCHandle(oc))); },
      [](void* d) { return Add(d, "end oc"); },
  };
};

TEST(PdfContent, WalkReportsPathsMatricesAndOptionalContent) {
  TempDir dir;
  WriteFile(dir / "content.pdf", ContentPdf());
  PdfPtr pdf = OpenPdf(dir / "content.pdf");
  Recorder recorder;
  // Refused while no page is open. The same recorder is used for the real walk, so this call must
  // not add an event either.
  EXPECT_EQ(pdfParseContent(pdf.get(), &recorder, &Recorder::kParser, 0), PDF_E_NO_OPEN_PAGE);
  ASSERT_EQ(pdfEditPage(pdf.get(), 1), 1);
  ASSERT_EQ(pdfParseContent(pdf.get(), &recorder, &Recorder::kParser, 0), 1);
  // Coordinates are those written in the content, not transformed by the cm before them. Closing a
  // path arrives through the paint callback too: "h S" gives 11, then 1, while "s" is a single 4.
  // Both f and F give 3. W adds nothing of its own; the n after it gives 10. For the form, its
  // matrix comes before its optional content group, both between a q and a Q that the content does
  // not spell out.
  const std::vector<std::string> expected = {"q",
                                             "cm 1 0 0 1 10 20",
                                             "m 0 0",
                                             "l 10 0",
                                             "c 10 10 20 10 30 0",
                                             "v 5 5 40 0",
                                             "y 5 5 50 0",
                                             "paint 11",
                                             "paint 1",
                                             "re 0 0 100 50",
                                             "paint 3",
                                             "m 1 1",
                                             "l 2 2",
                                             "paint 6",
                                             "m 3 3",
                                             "paint 2",
                                             "m 4 4",
                                             "paint 9",
                                             "m 5 5",
                                             "paint 5",
                                             "m 6 6",
                                             "paint 7",
                                             "m 7 7",
                                             "paint 10",
                                             "m 8 8",
                                             "paint 4",
                                             "m 9 9",
                                             "paint 3",
                                             "re 0 0 10 10",
                                             "paint 10",
                                             "oc 0",
                                             "m 1 1",
                                             "paint 1",
                                             "end oc",
                                             "oc 1",
                                             "m 2 2",
                                             "paint 1",
                                             "end oc",  // inside a non-optional section; the hidden group too
                                             "oc 1",
                                             "m 3 3",
                                             "paint 1",
                                             "end oc",  // a membership dictionary of one group
                                             "q",
                                             "cm 2 0 0 2 5 5",
                                             "oc 1",
                                             "m 0 0",
                                             "l 1 1",
                                             "paint 1",
                                             "end oc",
                                             "Q",  // the form, once
                                             "Q"};
  EXPECT_EQ(recorder.events, expected);
}

TEST(PdfContent, NegativeAnswerOrExceptionStopsTheWalk) {
  TempDir dir;
  WriteFile(dir / "content.pdf", ContentPdf());
  PdfPtr pdf = OpenPdf(dir / "content.pdf");
  ASSERT_EQ(pdfEditPage(pdf.get(), 1), 1);
  // Both rounds walk the same open page with a fresh recorder, so the second also shows that a
  // stopped walk does not keep the next one from starting at the beginning.
  for (bool throwInstead : {false, true}) {
    Recorder recorder;
    recorder.stopAt = 2;
    recorder.throwInstead = throwInstead;
    EXPECT_EQ(pdfParseContent(pdf.get(), &recorder, &Recorder::kParser, 0), PDF_E_ABORTED);
    // The events are q, cm and the first m; the third has index 2, where the recorder stops.
    EXPECT_EQ(recorder.events.size(), 3u);
  }
  // With its callbacks null the interface is still accepted and the walk finishes; only a null
  // interface is an invalid argument.
  PdfParseInterface none{};
  EXPECT_EQ(pdfParseContent(pdf.get(), nullptr, &none, 0), 1);
  EXPECT_EQ(pdfParseContent(pdf.get(), nullptr, nullptr, 0), PDF_E_INVALID_ARGUMENT);
}

// Expects 32-bit pixels and a position inside the image, which it does not check. The stride is in
// bytes, so the row is found before the cast to pixels. The mask drops the top byte, leaving
// 0xRRGGBB to compare.
bool IsColour(cairo_surface_t* image, int x, int y, uint32_t rgb) {
  const auto* row = cairo_image_surface_get_data(image) + y * cairo_image_surface_get_stride(image);
  return (reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF) == rgb;
}

TEST(PdfLayers, DefaultConfigurationAlternativesAndVisibility) {
  TempDir dir;
  WriteFile(dir / "layers.pdf",
            PdfBytes({
                "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R 6 0 R] /D << /ON [5 0 R] /OFF [6 0 "
                "R] >> "
                "/Configs [<< /BaseState /OFF /ON [6 0 R] >>] >> >>",
                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                "/Resources << /Properties << /L1 5 0 R /L2 6 0 R /M 7 0 R >> >> >>",
                Stream{"",
                       "/OC /L1 BDC 0 0 1 rg 0 0 100 100 re f EMC /OC /L2 BDC 1 0 0 rg 100 100 100 100 re f EMC "
                       "/OC /M BDC 0 1 0 rg 0 100 100 100 re f EMC"},
                "<< /Type /OCG /Name (One) >>",
                "<< /Type /OCG /Name <FEFF005A007700650069002000E4> >>",
                "<< /Type /OCMD /OCGs [6 0 R] >>",
            }));
  PdfPtr pdf = OpenPdf(dir / "layers.pdf");
  // The membership dictionary is not counted as a group.
  ASSERT_EQ(pdfGetOCGCount(pdf.get()), 2);
  // The default configuration is index 0 and the one entry of Configs is index 1.
  ASSERT_EQ(pdfGetLayerConfigCount(pdf.get()), 2);

  struct State {
    bool one, two;
  };
  // Compares the reported flags and the drawn page with the same state, so a group whose flag
  // changes without the drawing following fails. An ASSERT in here leaves just the lambda, not the
  // test.
  auto check = [&](State state) {
    PdfOCG ocg{sizeof(PdfOCG), -1, 0, nullptr};
    ASSERT_EQ(pdfGetOCG(pdf.get(), 0, &ocg), 1);
    EXPECT_EQ(ocg.Handle, 0);
    EXPECT_STREQ(ocg.Name, "One");
    EXPECT_EQ((ocg.Flags & ocfVisible) != 0, state.one);
    ASSERT_EQ(pdfGetOCG(pdf.get(), 1, &ocg), 1);
    EXPECT_STREQ(ocg.Name, "Zwei ä");
    EXPECT_EQ((ocg.Flags & ocfVisible) != 0, state.two);
    SurfacePtr image = RenderPage(pdf.get(), 1, 72, 200, 200);
    // Image rows count down from the top, page units up from the bottom. The blue square covers 0
    // to 100 both ways, so its centre (50, 50) is pixel (50, 150). A hidden square leaves the
    // white page.
    EXPECT_TRUE(IsColour(image.get(), 50, 150, state.one ? 0x0000FF : 0xFFFFFF));  // group One
    EXPECT_TRUE(IsColour(image.get(), 150, 50, state.two ? 0xFF0000 : 0xFFFFFF));  // group Two
    EXPECT_TRUE(IsColour(image.get(), 50, 50, state.two ? 0x00FF00 : 0xFFFFFF));   // membership of Two
  };
  {
    SCOPED_TRACE("default configuration, although an alternative one comes first in the file");
    check({true, false});
  }
  {
    SCOPED_TRACE("alternative configuration");
    // BaseState OFF hides both groups, then ON shows Two. One goes dark, so loading replaces the
    // earlier state instead of adding to it.
    ASSERT_EQ(pdfLoadLayerConfig(pdf.get(), 1), 1);
    check({false, true});
  }
  {
    SCOPED_TRACE("set by hand");
    // Builds on the alternative configuration loaded above: Two is still visible and only One
    // changes. The blocks depend on this order.
    ASSERT_EQ(pdfSetOCGVisible(pdf.get(), 0, 1), 1);
    check({true, true});
  }
  {
    SCOPED_TRACE("default again");
    // Loading a configuration also discards what was set by hand, so Two is hidden again.
    ASSERT_EQ(pdfLoadLayerConfig(pdf.get(), 0), 1);
    check({true, false});
  }
  PdfOCG ocg{sizeof(PdfOCG), -1, 0, nullptr};
  // Valid indices are 0 and 1. Reading a group past the end answers 0, while the two calls that
  // change visibility answer with an error.
  EXPECT_EQ(pdfGetOCG(pdf.get(), 2, &ocg), 0);
  EXPECT_EQ(pdfSetOCGVisible(pdf.get(), 2, 1), PDF_E_INVALID_ARGUMENT);
  EXPECT_EQ(pdfLoadLayerConfig(pdf.get(), 2), PDF_E_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace kw::pdftest
