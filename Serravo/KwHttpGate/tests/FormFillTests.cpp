// PDFFillForm through the real server: a form of the stamps folder filled by field name, its XFA
// part removed, answered as a web path below /cache; qpdf reads the values back.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "Platform/Pdf/tests/PdfFiles.h"
#include "Serravo/KwHttpGate/Conversions/FormFill.h"
#include "Serravo/KwHttpGate/Roads/WebClient.h"
#include "Serravo/KwHttpGate/tests/Fixtures.h"
#include "Serravo/KwHttpGate/tests/GateServer.h"

namespace kw::test {
namespace {

namespace fs = std::filesystem;
using kw::pdftest::PdfBytes;

// A form with the text field "name", the check box "Agree" and an XFA part.
std::string FormPdf() {
  return PdfBytes({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R] /DA (/Helv 10 Tf 0 g) "
      "/DR << /Font << /Helv 6 0 R >> >> /XFA 7 0 R >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R 5 0 R] >>",
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [72 700 300 724] /P 3 0 R /DA (/Helv 12 Tf 0 g) >>",
      "<< /Type /Annot /Subtype /Widget /FT /Btn /T (Agree) /Rect [72 650 90 668] /P 3 0 R /V /Off /AS /Off >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      kw::pdftest::Stream{"", "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"/>"},
  });
}

HttpReply Fill(HttpClient& client, const GateServer& server, const std::string& body) {
  return client.Send("POST", server.Url("/kwhttpgate?PDFFillForm"), body);
}

std::vector<std::string> FilledForms(const GateServer& server) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(server.cache()))
    if (entry.path().filename().string().rfind("kws", 0) == 0) names.push_back(entry.path().filename());
  return names;
}

TEST(FormFillTest, FillsTextFieldsByNameAndAnswersTheWebPath) {
  if (!kw::pdftest::HaveTool("qpdf")) GTEST_SKIP() << "qpdf is missing";
  GateServer server({""});
  fs::create_directories(server.home() + "/stamps");
  kw::pdftest::WriteFile(server.home() + "/stamps/form.pdf", FormPdf());
  HttpClient client;

  const HttpReply reply =
      Fill(client, server,
           R"({"file":"form.pdf","form":{"NAME":{"text":"Ann Gr\u00f6\u00dfe","tcol":"#FF0000","bcol":"#FFFF00"},)"
           R"("Agree":{"text":"Yes"}}})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(HeaderValue(reply.headers, "Content-Type"), "text/plain");
  ASSERT_EQ(reply.body.rfind("/cache/kws", 0), 0u) << reply.body;
  ASSERT_EQ(reply.body.substr(reply.body.size() - 4), ".pdf");
  const std::string filled = server.home() + reply.body;
  ASSERT_TRUE(fs::exists(filled));

  const fs::path out = fs::path(server.home()) / "qpdf.json";
  ASSERT_EQ(
      kw::pdftest::RunTool({"qpdf", "--json=1", "--json-key=acroform", "--json-key=objects", filled}, out.string()),
      "");
  const auto json = nlohmann::json::parse(kw::pdftest::ReadFile(out));
  int checked = 0;
  for (const auto& field : json["acroform"]["fields"]) {
    if (field["fullname"] == "name") {
      EXPECT_EQ(field["value"], "Ann Gr\u00f6\u00dfe");
      // Red text on yellow.
      const auto& widget = json["objects"][field["object"].get<std::string>()];
      EXPECT_NE(widget.value("/DA", "").find("1 0 0 rg"), std::string::npos) << widget;
      EXPECT_EQ(widget["/MK"]["/BG"], nlohmann::json::array({1, 1, 0})) << widget;
      ++checked;
    }
    if (field["fullname"] == "Agree") {
      EXPECT_EQ(field["value"], "/Off");  // a check box is not a text field
      ++checked;
    }
  }
  EXPECT_EQ(checked, 2) << json["acroform"];
  EXPECT_EQ(kw::pdftest::ReadFile(filled).find("/XFA"), std::string::npos);
}

TEST(FormFillTest, RefusesFormsOutsideTheStampsFolderAndBadBodies) {
  GateServer server({""});
  fs::create_directories(server.home() + "/stamps");
  kw::pdftest::WriteFile(server.home() + "/outside.pdf", FormPdf());
  kw::pdftest::WriteFile(server.home() + "/stamps/form.pdf", FormPdf());
  HttpClient client;
  // Deep nesting is parsed without recursion, so it cannot exhaust the request's stack; a body of
  // more values than a form needs is not parsed into memory at all.
  std::string manyValues = R"({"file":"form.pdf","form":{"name":{"text":"x"}},"x":[0)";
  for (int i = 0; i < 200'000; ++i) manyValues += ",0";
  manyValues += "]}";
  for (const std::string& body :
       {std::string(R"({"file":"../outside.pdf"})"), std::string(R"({"file":"/etc/passwd"})"),
        std::string(R"({"file":5})"), std::string("not json"), std::string(100'000, '['), manyValues}) {
    const HttpReply reply = Fill(client, server, body);
    EXPECT_NE(reply.status, 200) << body.substr(0, 40);
    EXPECT_EQ(reply.body.find("/cache/"), std::string::npos) << body.substr(0, 40);
  }
  EXPECT_TRUE(FilledForms(server).empty());
  const std::string log = server.ErrorLog();
  EXPECT_NE(log.find("PDF stamp file not found: {\"file\":\"../outside.pdf\"}"), std::string::npos) << log;
  EXPECT_NE(log.find("JSON Parse Error: {\"file\":5}"), std::string::npos) << log;
  // The log takes the start of a body, not all of it: a client cannot fill the disk through it.
  EXPECT_NE(log.find("JSON Parse Error: [[[["), std::string::npos) << log.substr(0, 300);
  EXPECT_LT(log.size(), 2'000u);
}

TEST(FormFillTest, ColoursAndWebPaths) {
  EXPECT_EQ(FormColor("#FF0000"), 0x0000FFu);
  EXPECT_EQ(FormColor("x0000ff"), 0xFF0000u);  // the first character is not examined
  EXPECT_EQ(FormColor("#FF00"), std::nullopt);
  EXPECT_EQ(FormColor("#GG0000"), std::nullopt);
  // Below the cache folder wherever the installation lies; elsewhere from the first "cache" on.
  GateSettings settings;
  settings.cacheFolder = "/var/cache/serravo/cache";
  EXPECT_EQ(WebPathOfOutput(settings, "/var/cache/serravo/cache/kws1.pdf"), "/cache/kws1.pdf");
  EXPECT_EQ(WebPathOfOutput(settings, "/var/cache/serravo/cache/sub/kws1.pdf"), "/cache/sub/kws1.pdf");
  EXPECT_EQ(WebPathOfOutput(settings, "/srv/home/cache/kws1.pdf"), "/cache/kws1.pdf");
  EXPECT_EQ(WebPathOfOutput(settings, "C:\\srv\\cache\\kws1.pdf"), "/cache/kws1.pdf");
  EXPECT_EQ(WebPathOfOutput(settings, "cache/kws1.pdf"), "cache/kws1.pdf");
  EXPECT_EQ(WebPathOfOutput(settings, "/srv/tmp/kws1.pdf"), "/srv/tmp/kws1.pdf");
}

}  // namespace
}  // namespace kw::test
