// One markup file through every output that draws markups: burnt into a PDF (job 9), as PDF
// annotations (job 8), drawn into a raster page (job 4), exported as the markups' own vector
// drawing (job 5) and converted with the document into a PDF (job 3). Each output is rendered by poppler or read by ImageMagick, and each markup's
// region is compared with the burn-in: an arrow's heads, a text's size, a cloud's scallops and a
// filled shape must stand where the burn-in has them.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "Serravo/KwPageWorker/tests/WorkerProcess.h"

namespace kw::pageworker {
namespace {

// A blank Letter page.
std::string BlankPdf() {
  return "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
         "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
         "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>\nendobj\n"
         "4 0 obj\n<< /Length 0 >>\nstream\n\nendstream\nendobj\n"
         "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

// In document units (600 an inch, y down the page): an arrow with closed heads at both ends, a
// free text of 150 units (18 points), a cloud, a filled rectangle, a closed polygon, a hatched
// ellipse and a free text turned by 20 degrees.
constexpr char kMarkups[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<markups version=\"1\"><set name=\"Review\" author=\"ann\">"
    "<markup id=\"1\" page=\"Page 1\" markuptype=\"4\" subtype=\"0\" fillstyle=\"3\" x1=\"600\" y1=\"900\" "
    "x2=\"3600\" y2=\"1500\" linewidth=\"12\" linecolor=\"#0000FF\" fillcolor=\"#0000FF\"/>"
    "<markup id=\"2\" page=\"Page 1\" markuptype=\"5\" subtype=\"1\" x1=\"600\" y1=\"2100\" x2=\"4200\" y2=\"2500\" "
    "fontheight=\"150\" fontface=\"Arial\" linecolor=\"#000000\"><text>Checked on site</text></markup>"
    "<markup id=\"3\" page=\"Page 1\" markuptype=\"3\" subtype=\"3\" fillstyle=\"1\" x1=\"600\" y1=\"3000\" "
    "x2=\"2400\" y2=\"4200\" linewidth=\"10\" linecolor=\"#FF0000\"/>"
    "<markup id=\"4\" page=\"Page 1\" markuptype=\"3\" subtype=\"0\" fillstyle=\"2\" x1=\"3000\" y1=\"3000\" "
    "x2=\"4200\" y2=\"4200\" linewidth=\"10\" linecolor=\"#000000\" fillcolor=\"#00A000\"/>"
    "<markup id=\"5\" page=\"Page 1\" markuptype=\"2\" subtype=\"1\" fillstyle=\"1\" x1=\"600\" y1=\"4800\" "
    "x2=\"2400\" y2=\"6000\" linewidth=\"10\" linecolor=\"#FF00FF\"><points>600,6000 1500,4800 2400,6000</points>"
    "</markup>"
    "<markup id=\"6\" page=\"Page 1\" markuptype=\"3\" subtype=\"2\" fillstyle=\"4\" hatchstyle=\"4\" x1=\"3000\" "
    "y1=\"4800\" x2=\"4200\" y2=\"6000\" linewidth=\"10\" linecolor=\"#000080\" fillcolor=\"#000080\"/>"
    "<markup id=\"7\" page=\"Page 1\" markuptype=\"5\" subtype=\"1\" rotation=\"20\" x1=\"600\" y1=\"6250\" "
    "x2=\"2400\" y2=\"6550\" fontheight=\"120\" fontface=\"Arial\" linecolor=\"#804000\"><text>Turned note</text>"
    "</markup></set></markups>\n";

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;

  // A pixel that is not (nearly) white.
  bool Ink(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const unsigned char* p = &rgb[3 * (std::size_t(y) * width + x)];
    return std::min({p[0], p[1], p[2]}) < 160;
  }
};

Picture ReadPpm(const std::string& path) {
  Picture picture;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int depth = 0;
  in >> magic >> picture.width >> picture.height >> depth;
  in.get();
  if (magic != "P6" || depth != 255 || picture.width <= 0 || picture.height <= 0) return {};
  picture.rgb.resize(3 * std::size_t(picture.width) * picture.height);
  in.read(reinterpret_cast<char*>(picture.rgb.data()), std::streamsize(picture.rgb.size()));
  return in ? picture : Picture{};
}

struct Region {
  const char* what;
  int left, top, right, bottom;  // pixels at 72 per inch
  // A free text annotation's appearance is drawn in its rectangle, which cuts off turned text.
  bool annotated = true;
};

struct Match {
  int ink = 0;        // ink pixels of the picture in the region
  int unmatched = 0;  // of them, those without ink of the reference within `reach` pixels
};

Match Compare(const Picture& picture, const Picture& reference, const Region& region, int reach) {
  Match match;
  for (int y = region.top; y < region.bottom; ++y) {
    for (int x = region.left; x < region.right; ++x) {
      if (!picture.Ink(x, y)) continue;
      ++match.ink;
      bool near = false;
      for (int dy = -reach; dy <= reach && !near; ++dy)
        for (int dx = -reach; dx <= reach && !near; ++dx) near = reference.Ink(x + dx, y + dy);
      if (!near) ++match.unmatched;
    }
  }
  return match;
}

class MarkupRoads : public WorkerProcess {
 protected:
  void SetUp() override {
    WorkerProcess::SetUp();
    for (const char* tool : {"pdftoppm", "pdfinfo"})
      if (!testing::HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
    if (testing::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick is missing";
    input_ = Cache("drawing.pdf");
    std::ofstream(input_, std::ios::binary) << BlankPdf();
    markups_ = Cache("drawing.kwml");
    std::ofstream(markups_, std::ios::binary) << kMarkups;
    settings_ = WriteSettings("");
  }

  // The PDF written by a markup job onto the server's copy of the input.
  std::string PdfJob(const char* job, const std::string& name) {
    const std::string output = Cache(name + ".pdf");
    std::filesystem::copy_file(input_, output, std::filesystem::copy_options::overwrite_existing);
    const RunResult run = Run({job, "/i", input_, "/o", output, "/c", settings_, "/redxml", markups_, "/sign", "0"});
    EXPECT_TRUE(run.exited && run.exitCode == 0) << Log();
    return output;
  }

  std::string Exported() {
    const std::string output = Cache("exported.pdf");
    const RunResult run =
        Run({"/me", "/i", input_, "/o", output, "/c", settings_, "/redxml", markups_, "/format", "\"Acrobat PDF\""});
    EXPECT_TRUE(run.exited && run.exitCode == 0) << Log();
    return output;
  }

  // Job 3 with the markup file: the markups drawn into a vector block of the page, saved as a PDF.
  std::string Converted() {
    const std::string output = Cache("converted.pdf");
    const RunResult run =
        Run({"/mc", "/i", input_, "/o", output, "/c", settings_, "/red", markups_, "/format", "\"Acrobat PDF\""});
    EXPECT_TRUE(run.exited && run.exitCode == 0) << Log();
    return output;
  }

  std::string Raster() {
    const std::string output = Cache("raster.png");
    const RunResult run = Run({"/mr", "/i", input_, "/o", output, "/c", settings_, "/redxml", markups_, "/format", "PNG",
                               "/rd", "72", "/rb", "24"});
    EXPECT_TRUE(run.exited && run.exitCode == 0) << Log();
    return output;
  }

  Picture RenderPdf(const std::string& pdf) {
    const std::string base = pdf.substr(0, pdf.size() - 4);
    EXPECT_EQ(testing::RunTool({"pdftoppm", "-r", "72", "-singlefile", pdf, base}), "") << Log();
    return ReadPpm(base + ".ppm");
  }

  Picture ReadImage(const std::string& image) {
    const std::string ppm = image + ".ppm";
    EXPECT_EQ(testing::RunTool({testing::ConvertTool(), image, "-alpha", "off", "-depth", "8", ppm}), "");
    return ReadPpm(ppm);
  }

  std::string input_, markups_, settings_;
};

TEST_F(MarkupRoads, EveryOutputDrawsTheMarkupsAsTheBurnInDoes) {
  const Picture burnt = RenderPdf(PdfJob("/mpdfb", "burnt"));
  ASSERT_EQ(burnt.width, 612);
  ASSERT_EQ(burnt.height, 792);
  struct Road {
    const char* name;
    Picture picture;
  };
  const Road roads[] = {
      {"annotations", RenderPdf(PdfJob("/mpdfa", "annotated"))},
      {"vector export", RenderPdf(Exported())},
      {"conversion with the markups", RenderPdf(Converted())},
      {"raster", ReadImage(Raster())},
  };
  // Document units / 600 * 72: the arrow runs from (72, 108) to (432, 180).
  const Region regions[] = {
      {"arrow head at the start", 62, 95, 100, 125},
      {"arrow head at the end", 405, 162, 442, 192},
      {"arrow line", 100, 110, 405, 180},
      {"text", 66, 246, 510, 306},
      {"cloud", 62, 352, 296, 512},
      {"filled rectangle", 352, 352, 512, 512},
      {"polygon", 62, 568, 296, 724},
      {"hatched ellipse", 352, 568, 512, 724},
      {"turned text", 62, 736, 300, 792, false},
  };
  for (const Region& region : regions) {
    const Match own = Compare(burnt, burnt, region, 0);
    EXPECT_GT(own.ink, 60) << region.what << ": the burn-in draws it";
  }
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    ASSERT_EQ(road.picture.width, burnt.width);
    ASSERT_EQ(road.picture.height, burnt.height);
    for (const Region& region : regions) {
      if (!region.annotated && std::string(road.name) == "annotations") continue;
      // Both ways: nothing drawn where the burn-in has nothing, nothing of the burn-in left out;
      // two pixels (points) allowed for antialiasing and an annotation's outline drawn inside it.
      const Match drawn = Compare(road.picture, burnt, region, 2);
      const Match kept = Compare(burnt, road.picture, region, 2);
      EXPECT_LE(drawn.unmatched, drawn.ink / 50 + 2) << region.what << ": drawn where the burn-in is blank";
      EXPECT_LE(kept.unmatched, kept.ink / 50 + 2) << region.what << ": the burn-in's ink left out";
    }
  }
}

}  // namespace
}  // namespace kw::pageworker
