// The page, PDF/A, protection, signing and optimisation jobs of the component, created by its
// ProgID, on PDFs written here; qpdf, poppler's tools and openssl judge the results.
#include <cairo-pdf.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "Interfaces/KwPdfTools.h"
#include "Interfaces/testing/FakeEngine.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Pdf/tests/PdfFiles.h"
#include "Platform/Registry/Activation.h"
#include "Platform/Registry/tests/TempRegistry.h"

namespace {

namespace fs = std::filesystem;
using kw::Bstr;
using kw::ComPtr;
using kw::pdftest::Object;
using kw::pdftest::PdfBytes;
using kw::pdftest::RunTool;
using kw::pdftest::Stream;
using kw::pdftest::TaggedPdf;
using Json = nlohmann::json;

// A PDF of A4 pages, each showing its text in Helvetica (not embedded).
std::string TextPdf(const std::vector<std::string>& texts) {
  std::vector<Object> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                 "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (const auto& text : texts) {
    const size_t page = objects.size() + 1;
    kids += std::to_string(page) + " 0 R ";
    objects.emplace_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
        "/Contents " +
        std::to_string(page + 1) + " 0 R >>");
    objects.emplace_back(Stream{"", "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET"});
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(texts.size()) + " >>";
  return PdfBytes(objects);
}

std::string Deflate(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 6);
  out.resize(size);
  return out;
}

class PdfJobs : public kw::testing::TempRegistry {
 protected:
  void SetUp() override {
    ASSERT_EQ(kw::testing::CallModuleEntry(KW_PDFTOOLS_MODULE, "DllRegisterServer"), S_OK);
    ASSERT_EQ(
        kw::CoCreateInstance("KwPdfTools.KwPDF", nullptr, CLSCTX_ALL, IID_IKwPDF, reinterpret_cast<void**>(&pdf_)),
        S_OK);
  }

  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path file = dir_ / name;
    kw::pdftest::WriteFile(file, bytes);
    return file;
  }

  // The standard output of a tool that must succeed.
  std::string Run(std::vector<std::string> argv) {
    const fs::path out = dir_ / "tool.out";
    const std::string error = RunTool(argv, out.string());
    EXPECT_EQ(error, "") << argv[0];
    return kw::pdftest::ReadFile(out);
  }

  int Pages(const fs::path& file) {
    const std::string info = Run({"pdfinfo", file.string()});
    const size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
  }

  std::string PageText(const fs::path& file, int page) {
    std::string text = Run({"pdftotext", "-f", std::to_string(page), "-l", std::to_string(page), file.string(), "-"});
    std::erase_if(text, [](char c) { return c == '\n' || c == '\f' || c == ' '; });
    return text;
  }

  Json QpdfJson(const fs::path& file, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"qpdf", "--json"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(file.string());
    return Json::parse(Run(argv));
  }

  // A self-signed certificate in a PKCS#12 file with the password "secret", in the legacy
  // (RC2/3DES) form old Windows exports use when asked.
  fs::path Certificate(bool legacy) {
    const fs::path key = dir_ / "key.pem", cert = dir_ / "cert.pem";
    const fs::path pfx = dir_ / (legacy ? "legacy.pfx" : "cert.pfx");
    if (!fs::exists(cert)) {
      EXPECT_EQ(RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
                         cert.string(), "-subj", "/CN=Serravo Test/O=Corvane", "-days", "2"}),
                "");
    }
    std::vector<std::string> argv = {"openssl",     "pkcs12", "-export",    "-inkey",   key.string(), "-in",
                                     cert.string(), "-out",   pfx.string(), "-passout", "pass:secret"};
    if (legacy) argv.push_back("-legacy");
    EXPECT_EQ(RunTool(argv), "");
    return pfx;
  }

  // PDFConformEx's result, its log in `log`.
  HRESULT Conform(const fs::path& input, tagKWPDFCONFORM level, const fs::path& output, std::string& log) {
    BSTR errors = nullptr;
    const HRESULT hr = pdf_->PDFConformEx(Bstr(input.string()), level, Bstr(output.string()), &errors);
    log = Bstr(std::u16string_view(errors ? errors : u"")).ToUtf8();
    SysFreeString(errors);
    return hr;
  }

  // PDFConformEx of `input` at `level` fails with `reason` in its log and writes nothing.
  void ExpectRefused(const fs::path& input, tagKWPDFCONFORM level, std::string_view reason) {
    const fs::path output = dir_ / "refused.pdf";
    std::string log;
    EXPECT_EQ(Conform(input, level, output, log), E_FAIL) << log;
    EXPECT_NE(log.find(reason), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(output));
  }

  kw::pdftest::TempDir dir_;
  ComPtr<IKwPDF> pdf_;
};

TEST_F(PdfJobs, MergeLabelsEachFileAndFollowsPageLists) {
  const fs::path a = Write("a.pdf", TextPdf({"A1", "A2", "A3"}));
  const fs::path b = Write("b.pdf", TextPdf({"B1", "B2"}));
  const fs::path merged = dir_ / "merged.pdf";

  ASSERT_EQ(pdf_->PDFMergeStart(), S_OK);
  ASSERT_EQ(pdf_->PDFMergeAdd(Bstr(a.string() + ";" + b.string())), S_OK);
  ASSERT_EQ(pdf_->PDFMergeClose(Bstr(merged.string())), S_OK);
  EXPECT_EQ(Pages(merged), 5);
  const Json labels = QpdfJson(merged)["pagelabels"];
  ASSERT_EQ(labels.size(), 2u) << labels;
  EXPECT_EQ(labels[0]["index"], 0);
  EXPECT_EQ(labels[0]["label"]["/P"], "u:a.pdf");
  EXPECT_EQ(labels[1]["index"], 3);
  EXPECT_EQ(labels[1]["label"]["/P"], "u:b.pdf");

  // Page lists: the asked order, -1 for every page; the batch closed before is empty again.
  const fs::path ordered = dir_ / "ordered.pdf";
  ASSERT_EQ(pdf_->PDFMergeAddEx(Bstr(a.string()), Bstr("2,1;3")), S_OK);
  ASSERT_EQ(pdf_->PDFMergeAddEx(Bstr(b.string()), Bstr("-1")), S_OK);
  ASSERT_EQ(pdf_->PDFMergeClose(Bstr(ordered.string())), S_OK);
  const char* expected[] = {"A2", "A1", "A3", "B1", "B2"};
  ASSERT_EQ(Pages(ordered), 5);
  for (int page = 1; page <= 5; ++page) EXPECT_EQ(PageText(ordered, page), expected[page - 1]);
  EXPECT_FALSE(QpdfJson(ordered).contains("pagelabels") && !QpdfJson(ordered)["pagelabels"].empty());

  // A page list naming a page the file lacks, and an empty batch.
  ASSERT_EQ(pdf_->PDFMergeAddEx(Bstr(b.string()), Bstr("3")), S_OK);
  EXPECT_EQ(pdf_->PDFMergeClose(Bstr((dir_ / "bad.pdf").string())), E_INVALIDARG);
  EXPECT_EQ(pdf_->PDFMergeClose(Bstr((dir_ / "bad.pdf").string())), E_FAIL);
  EXPECT_FALSE(fs::exists(dir_ / "bad.pdf"));
}

TEST_F(PdfJobs, MergeWithAnInputMissingWritesNothing) {
  const fs::path a = Write("a.pdf", TextPdf({"A1"}));
  const fs::path out = dir_ / "out.pdf";
  EXPECT_EQ(pdf_->PDFMergeAddEx(Bstr((dir_ / "missing.pdf").string()), Bstr("-1")), E_FAIL);
  // Text that begins with ';' is one file name, which does not exist.
  ASSERT_EQ(pdf_->PDFMergeAdd(Bstr(";" + a.string() + ";" + a.string())), S_OK);
  EXPECT_EQ(pdf_->PDFMergeClose(Bstr(out.string())), E_FAIL);
  ASSERT_EQ(pdf_->PDFMergeAdd2(Bstr(a.string()), Bstr("first")), S_OK);
  ASSERT_EQ(pdf_->PDFMergeAdd2(Bstr((dir_ / "missing.pdf").string()), Bstr("second")), S_OK);
  EXPECT_EQ(pdf_->PDFMergeClose(Bstr(out.string())), E_FAIL);
  EXPECT_FALSE(fs::exists(out));
}

// A document whose page tree is `pagesNode` (object 2) and the objects after it; pages name their
// text object (3, "P1" ... ) and content stream (4).
std::string TreePdf(const std::string& pagesNode, const std::vector<std::string>& nodes,
                    const std::vector<std::string>& texts) {
  std::vector<Object> objects = {"<< /Type /Catalog /Pages 2 0 R >>", pagesNode,
                                 "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  for (const std::string& node : nodes) objects.emplace_back(node);
  for (const std::string& text : texts) {
    const size_t page = objects.size() + 1;
    objects.emplace_back("<< /Type /Page /MediaBox [0 0 300 300] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
                         std::to_string(page + 1) + " 0 R >>");
    objects.emplace_back(Stream{"", "BT /F1 24 Tf 30 150 Td (" + text + ") Tj ET"});
  }
  return PdfBytes(objects);
}

// Split takes the pages in the order readers show them, however the tree holds them: nested
// nodes, a node without its type, a page the tree names twice, more kids than the count says.
TEST_F(PdfJobs, SplitFollowsThePageTreeAsReadersDo) {
  if (!kw::pdftest::HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext is missing";
  // Pages are objects 5, 7, 9 (texts A, B, C); object 4 is an inner node.
  struct Case {
    const char* name;
    std::string root;
    std::string inner;
    std::vector<std::string> expected;
  } const cases[] = {
      {"nested", "<< /Type /Pages /Kids [4 0 R 9 0 R] /Count 3 >>", "<< /Type /Pages /Kids [5 0 R 7 0 R] /Count 2 >>",
       {"A", "B", "C"}},
      {"node without type", "<< /Type /Pages /Kids [9 0 R 4 0 R] /Count 3 >>", "<< /Kids [7 0 R 5 0 R] /Count 2 >>",
       {"C", "B", "A"}},
      {"page twice", "<< /Type /Pages /Kids [5 0 R 4 0 R 5 0 R] /Count 3 >>",
       "<< /Type /Pages /Kids [9 0 R] /Count 1 >>", {"A", "C", "A"}},
      {"count too small", "<< /Type /Pages /Kids [4 0 R 9 0 R 7 0 R] /Count 1 >>",
       "<< /Type /Pages /Kids [5 0 R] /Count 1 >>", {"A", "C", "B"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = Write("tree.pdf", TreePdf(c.root, {c.inner}, {"A", "B", "C"}));
    const fs::path folder = dir_ / c.name;
    fs::create_directory(folder);
    ASSERT_EQ(pdf_->PDFSplit(Bstr(input.string()), Bstr(folder.string()), Bstr(""), 1), S_OK);
    std::vector<std::string> texts;
    for (size_t k = 1; fs::exists(folder / ("tree_" + std::to_string(k) + ".pdf")); ++k)
      texts.push_back(PageText(folder / ("tree_" + std::to_string(k) + ".pdf"), 1));
    EXPECT_EQ(texts, c.expected);
  }
}

TEST_F(PdfJobs, SplitExtractAndCrop) {
  const fs::path input = Write("report.final.pdf", TextPdf({"P1", "P2", "P3", "P4", "P5"}));
  const fs::path folder = dir_ / "parts";
  fs::create_directory(folder);

  struct Case {
    const char* label;
    long perFile;
    std::vector<int> pages;
  };
  for (const Case& c : {Case{"", 2, {2, 2, 1}}, Case{"A", 0, {5}}, Case{"B", 5, {5}}}) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(pdf_->PDFSplit(Bstr(input.string()), Bstr(folder.string()), Bstr(c.label), c.perFile), S_OK);
    const std::string prefix = std::string("report_") + (*c.label ? std::string(c.label) + "_" : "");
    for (size_t k = 0; k < c.pages.size(); ++k)
      EXPECT_EQ(Pages(folder / (prefix + std::to_string(k + 1) + ".pdf")), c.pages[k]);
    EXPECT_FALSE(fs::exists(folder / (prefix + std::to_string(c.pages.size() + 1) + ".pdf")));
  }
  EXPECT_EQ(PageText(folder / "report_2.pdf", 1), "P3");
  // A label is part of a bare file name.
  const size_t before = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
  EXPECT_EQ(pdf_->PDFSplit(Bstr(input.string()), Bstr(folder.string()), Bstr("../x"), 2), E_INVALIDARG);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), static_cast<long>(before));
  EXPECT_FALSE(fs::exists(dir_ / "x_1.pdf"));

  const fs::path single = dir_ / "single.pdf";
  EXPECT_EQ(pdf_->PDFExtractSinglePage(Bstr(input.string()), Bstr(single.string()), 5), E_INVALIDARG);
  EXPECT_EQ(pdf_->PDFExtractSinglePage(Bstr(input.string()), Bstr(single.string()), -1), E_INVALIDARG);
  EXPECT_FALSE(fs::exists(single));
  ASSERT_EQ(pdf_->PDFExtractSinglePage(Bstr(input.string()), Bstr(single.string()), 4), S_OK);
  EXPECT_EQ(Pages(single), 1);
  EXPECT_EQ(PageText(single, 1), "P5");

  // Crop: the y values in either order; a page the file lacks leaves it as it was.
  ASSERT_EQ(pdf_->CropPage(Bstr(single.string()), 0, 10, 400, 300, 20), S_OK);
  EXPECT_NE(Run({"pdfinfo", "-box", single.string()}).find("MediaBox:           10.00    20.00   300.00   400.00"),
            std::string::npos);
  const std::string cropped = kw::pdftest::ReadFile(single);
  EXPECT_EQ(pdf_->CropPage(Bstr(single.string()), 1, 0, 0, 100, 100), S_OK);
  EXPECT_EQ(kw::pdftest::ReadFile(single), cropped);

  // A damaged file whose second page cannot be found: the crop fails and the file stays.
  const std::string damagedBytes =
      PdfBytes({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 9 0 R] /Count 2 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"});
  const fs::path damaged = Write("damaged.pdf", damagedBytes);
  EXPECT_EQ(pdf_->CropPage(Bstr(damaged.string()), 1, 10, 400, 300, 20), E_FAIL);
  EXPECT_EQ(kw::pdftest::ReadFile(damaged), damagedBytes);

  // A file whose table points at the wrong place for the second page's content: the file is
  // repaired as it is read, and the box of the first page is changed all the same.
  std::string misplaced = TextPdf({"M1", "M2"});
  const size_t entry = misplaced.find("\n", misplaced.find("xref\n0 ") + 5) + 1 + 7 * 20;  // object 7
  misplaced.replace(entry, 10, "0000000020");
  const fs::path repaired = Write("repaired.pdf", misplaced);
  ASSERT_EQ(pdf_->CropPage(Bstr(repaired.string()), 0, 10, 400, 300, 20), S_OK);
  EXPECT_NE(Run({"pdfinfo", "-box", "-f", "1", repaired.string()}).find("MediaBox:           10.00    20.00   300.00   400.00"),
            std::string::npos);
  EXPECT_EQ(PageText(repaired, 2), "M2");
}

TEST_F(PdfJobs, ProtectionAsksForThePasswordAndKeepsThePermissions) {
  const fs::path input = Write("in.pdf", TextPdf({"Secret"}));
  const fs::path output = dir_ / "protected.pdf";
  // AES-256, printing and changing denied.
  ASSERT_EQ(pdf_->PDFProtect(Bstr(input.string()), Bstr(output.string()), Bstr("user pw"), Bstr("owner pw"), klAES256,
                             rsDenyPrint | rsDenyModify),
            S_OK);
  EXPECT_EQ(RunTool({"qpdf", "--requires-password", output.string()}), "");  // 0: a password is needed
  const std::string shown = Run({"qpdf", "--show-encryption", "--password=user pw", output.string()});
  EXPECT_NE(shown.find("R = 6"), std::string::npos) << shown;
  EXPECT_NE(shown.find("print low resolution: not allowed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("modify other: not allowed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("extract for any purpose: allowed"), std::string::npos) << shown;
  // An unknown method writes nothing.
  EXPECT_EQ(pdf_->PDFProtect(Bstr(input.string()), Bstr((dir_ / "x.pdf").string()), Bstr("u"), Bstr("o"), 9, 0),
            E_FAIL);
  EXPECT_FALSE(fs::exists(dir_ / "x.pdf"));
}

// Empty streams, compressed or not, are written with the length of what they hold whatever the
// method: AES has no bytes to encrypt in them.
TEST_F(PdfJobs, ProtectionWritesEmptyStreamsWhole) {
  const fs::path input = Write("empty.pdf", kw::pdftest::PdfBytes({
                                                "<< /Type /Catalog /Pages 2 0 R >>",
                                                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
                                                "/Contents [4 0 R 5 0 R 6 0 R] "
                                                "/Resources << /Font << /F1 7 0 R >> >> >>",
                                                kw::pdftest::Stream{"/Filter /FlateDecode", ""},
                                                kw::pdftest::Stream{"", "BT /F1 12 Tf 20 100 Td (Kept) Tj ET"},
                                                kw::pdftest::Stream{"", ""},
                                                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                                            }));
  for (const long method : {klRC4_128, klAES128, klAES256, klAES256R6}) {
    SCOPED_TRACE(method);
    const fs::path output = dir_ / "protected.pdf";
    ASSERT_EQ(pdf_->PDFProtect(Bstr(input.string()), Bstr(output.string()), Bstr("u"), Bstr("o"), method, 0), S_OK);
    const std::string check = Run({"qpdf", "--check", "--password=o", output.string()});
    EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
    EXPECT_NE(Run({"pdftotext", "-upw", "u", output.string(), "-"}).find("Kept"), std::string::npos);
  }
}

TEST_F(PdfJobs, SignaturesAreValidAndCoverTheWholeDocument) {
  if (!kw::pdftest::HaveTool("pdfsig")) GTEST_SKIP() << "pdfsig is missing";
  const fs::path input = Write("in.pdf", TextPdf({"Contract", "Terms"}));
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy PFX" : "PFX");
    const fs::path pfx = Certificate(legacy);
    const fs::path output = dir_ / (legacy ? "signed-legacy.pdf" : "signed.pdf");
    ASSERT_EQ(pdf_->PDFSign(Bstr(input.string()), Bstr(output.string()), Bstr(pfx.string()), Bstr("secret")), S_OK);
    const std::string report = Run({"pdfsig", "-nocert", output.string()});
    EXPECT_NE(report.find("Signature is Valid"), std::string::npos) << report;
    EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
    EXPECT_EQ(Pages(output), 2);
  }

  // The visible field: top right of page 1 in 200 x 80, with its reason and location.
  const fs::path visible = dir_ / "visible.pdf";
  ASSERT_EQ(pdf_->PDFSignField(Bstr(input.string()), Bstr(visible.string()), Bstr(Certificate(false).string()),
                               Bstr("secret"), Bstr("Approved"), Bstr("Vienna"), 0, 0, 0, 0),
            S_OK);
  const std::string report = Run({"pdfsig", "-nocert", visible.string()});
  EXPECT_NE(report.find("Signature is Valid"), std::string::npos) << report;
  EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
  const Json objects = QpdfJson(visible, {"--json=1", "--json-key=objects"})["objects"];
  bool foundWidget = false, foundReason = false;
  for (const auto& [id, object] : objects.items()) {
    if (!object.is_object()) continue;
    if (object.value("/FT", "") == "/Sig" && object.contains("/Rect")) {
      foundWidget = true;
      EXPECT_EQ(object["/Rect"], Json::array({395, 762, 595, 842})) << object;
    }
    if (object.value("/Reason", "") == "Approved") {
      foundReason = true;
      EXPECT_EQ(object.value("/Location", ""), "Vienna");
    }
  }
  EXPECT_TRUE(foundWidget);
  EXPECT_TRUE(foundReason);

  // A wrong password or a missing certificate writes nothing.
  const fs::path refused = dir_ / "refused.pdf";
  EXPECT_EQ(
      pdf_->PDFSign(Bstr(input.string()), Bstr(refused.string()), Bstr(Certificate(false).string()), Bstr("wrong")),
      E_FAIL);
  EXPECT_EQ(pdf_->PDFSign(Bstr(input.string()), Bstr(refused.string()), Bstr((dir_ / "none.pfx").string()), Bstr("")),
            E_FAIL);
  EXPECT_FALSE(fs::exists(refused));
}

// The number of signatures pdfsig finds valid in `report`.
size_t ValidSignatures(const std::string& report) {
  size_t count = 0;
  for (size_t at = report.find("Signature is Valid"); at != std::string::npos;
       at = report.find("Signature is Valid", at + 1))
    ++count;
  return count;
}

// A one-page document certified by a signature whose DocMDP level is `level` (its signature bytes
// are not checked by the signing, only the level).
std::string CertifiedPdf(int level) {
  const std::string contents = "<" + std::string(64, '0') + ">";
  return PdfBytes(
      {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /SigFlags 3 >> "
       "/Perms << /DocMDP 5 0 R >> >>",
       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Annots [4 0 R] >>",
       "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Certification) /Rect [0 0 0 0] /F 132 /P 3 0 R "
       "/V 5 0 R >>",
       "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 0 0 0] "
       "/Contents " +
           contents +
           " /Reference [<< /Type /SigRef /TransformMethod /DocMDP /TransformParams << /Type "
           "/TransformParams /P " +
           std::to_string(level) + " /V /1.2 >> >>] >>"});
}

TEST_F(PdfJobs, ASignedFileSignedAgainKeepsEverySignature) {
  if (!kw::pdftest::HaveTool("pdfsig")) GTEST_SKIP() << "pdfsig is missing";
  const fs::path pfx = Certificate(false);
  const fs::path input = Write("in.pdf", TextPdf({"Contract"}));
  const fs::path once = dir_ / "once.pdf";
  ASSERT_EQ(pdf_->PDFSign(Bstr(input.string()), Bstr(once.string()), Bstr(pfx.string()), Bstr("secret")), S_OK);

  // Invisible and visible second signatures: both valid, the first one too, in fields of their own.
  const fs::path twice = dir_ / "twice.pdf", visible = dir_ / "visible.pdf";
  ASSERT_EQ(pdf_->PDFSign(Bstr(once.string()), Bstr(twice.string()), Bstr(pfx.string()), Bstr("secret")), S_OK);
  ASSERT_EQ(pdf_->PDFSignField(Bstr(once.string()), Bstr(visible.string()), Bstr(pfx.string()), Bstr("secret"),
                               Bstr("Approved"), Bstr("Vienna"), 0, 0, 0, 0),
            S_OK);
  for (const fs::path& file : {twice, visible}) {
    SCOPED_TRACE(file.filename().string());
    const std::string report = Run({"pdfsig", "-nocert", file.string()});
    EXPECT_EQ(ValidSignatures(report), 2u) << report;
    EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
    std::set<std::string> names;
    const Json json = QpdfJson(file);
    for (const auto& field : json["acroform"]["fields"]) names.insert(field.value("fullname", ""));
    EXPECT_EQ(names, (std::set<std::string>{"Signature1", "Signature2"}));
  }
  // The earlier revision is the first file, byte for byte.
  const std::string first = kw::pdftest::ReadFile(once);
  EXPECT_EQ(kw::pdftest::ReadFile(twice).substr(0, first.size()), first);

  // A new encryption would break the first signature: refused, and nothing is written.
  const fs::path encrypted = dir_ / "encrypted.pdf";
  EXPECT_EQ(pdf_->PDFSignEx(Bstr(once.string()), Bstr(encrypted.string()), Bstr(pfx.string()), Bstr("secret"),
                            Bstr("open"), Bstr("owner"), klAES128, 0),
            E_FAIL);
  EXPECT_FALSE(fs::exists(encrypted));
}

// A tagged document of three pages drawn by Cairo, each page 150 paragraphs (a structure element
// each) and 150 links, with its objects then packed into object streams by qpdf.
fs::path PackedTaggedPdf(const kw::pdftest::TempDir& dir) {
  const fs::path drawn = dir / "drawn.pdf", packed = dir / "packed.pdf";
  {
    kw::pdftest::SurfacePtr surface(cairo_pdf_surface_create(drawn.c_str(), 595, 842));
    kw::pdftest::CairoPtr cr(cairo_create(surface.get()));
    cairo_select_font_face(cr.get(), "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr.get(), 7);
    cairo_tag_begin(cr.get(), "Document", "");
    for (int page = 1; page <= 3; ++page) {
      for (int i = 0; i < 150; ++i) {
        const double x = i < 75 ? 40 : 310, y = 30 + (i % 75) * 10.5;
        const std::string n = std::to_string(page) + "." + std::to_string(i);
        cairo_tag_begin(cr.get(), "P", "");
        cairo_move_to(cr.get(), x, y);
        cairo_show_text(cr.get(), ("Paragraph " + n).c_str());
        cairo_tag_end(cr.get(), "P");
        cairo_tag_begin(cr.get(), CAIRO_TAG_LINK, ("uri='https://example.invalid/" + n + "'").c_str());
        cairo_move_to(cr.get(), x + 120, y);
        cairo_show_text(cr.get(), "link");
        cairo_tag_end(cr.get(), CAIRO_TAG_LINK);
      }
      cairo_show_page(cr.get());
    }
    cairo_tag_end(cr.get(), "Document");
  }
  EXPECT_EQ(RunTool({"qpdf", "--object-streams=generate", drawn.string(), packed.string()}), "");
  return packed;
}

// Whether qpdf finds objects of `file` in object streams.
bool HasPackedObjects(const std::string& xref) { return xref.find(": compressed;") != std::string::npos; }

// MuPDF writes every object alone: a whole rewrite of a file whose objects came packed in object
// streams packs them again, or the file grows several times over. Not for PDF/A-1b (PDF 1.4 has no
// object streams) nor for a file the write signs (the signature covers the bytes MuPDF wrote).
TEST_F(PdfJobs, RewrittenFilesKeepTheirObjectsPacked) {
  if (!kw::pdftest::HaveTool("pdfsig")) GTEST_SKIP() << "pdfsig is missing";
  const fs::path input = PackedTaggedPdf(dir_);
  const auto inputSize = fs::file_size(input);
  ASSERT_TRUE(HasPackedObjects(Run({"qpdf", "--show-xref", input.string()})));
  const fs::path certificate = Certificate(false);
  const auto rendered = [&](const fs::path& file, const std::string& name, const std::string& password) {
    std::vector<std::string> argv = {"pdftoppm", "-r", "20"};
    if (!password.empty()) argv.insert(argv.end(), {"-upw", password});
    argv.insert(argv.end(), {file.string(), (dir_ / name).string()});
    Run(argv);
    std::string pages;
    for (int page = 1; page <= 3; ++page) pages += kw::pdftest::ReadFile(dir_ / (name + "-" + std::to_string(page) + ".ppm"));
    return pages;
  };
  const std::string inputPages = rendered(input, "in", "");

  struct Case {
    const char* name;
    std::function<HRESULT(const fs::path&)> write;
    bool packed;
    const char* password;
    bool signs = false;
    bool looksAsInput = true;  // not with a visible signature
  };
  const Case cases[] = {
      {"merge",
       [&](const fs::path& out) {
         pdf_->PDFMergeStart();
         pdf_->PDFMergeAdd(Bstr(input.string()));
         return pdf_->PDFMergeClose(Bstr(out.string()));
       },
       true, ""},
      {"crop",
       [&](const fs::path& out) {
         fs::copy_file(input, out);
         return pdf_->CropPage(Bstr(out.string()), 1, 0, 0, 595, 842);
       },
       true, ""},
      {"optimise",
       [&](const fs::path& out) { return pdf_->PDFOptimize(Bstr(input.string()), Bstr(out.string()), 300, 150, 0, 0); },
       true, ""},
      {"protect",
       [&](const fs::path& out) {
         return pdf_->PDFProtect(Bstr(input.string()), Bstr(out.string()), Bstr("open"), Bstr("owner"), klAES256, 0);
       },
       true, "open"},
      {"pdfa2b",
       [&](const fs::path& out) { return pdf_->PDFConform(Bstr(input.string()), KW_PDF_PDFA2B, Bstr(out.string())); },
       true, ""},
      {"pdfa1b",
       [&](const fs::path& out) { return pdf_->PDFConform(Bstr(input.string()), KW_PDF_PDFA1B, Bstr(out.string())); },
       false, ""},
      // A signature is appended to the file written and packed first.
      {"sign",
       [&](const fs::path& out) {
         return pdf_->PDFSign(Bstr(input.string()), Bstr(out.string()), Bstr(certificate.string()), Bstr("secret"));
       },
       true, "", true},
      {"signfield",
       [&](const fs::path& out) {
         return pdf_->PDFSignField(Bstr(input.string()), Bstr(out.string()), Bstr(certificate.string()),
                                   Bstr("secret"), Bstr("Approved"), Bstr("Vienna"), 0, 0, 0, 0);
       },
       true, "", true, false},
      {"signencrypted",
       [&](const fs::path& out) {
         return pdf_->PDFSignEx(Bstr(input.string()), Bstr(out.string()), Bstr(certificate.string()), Bstr("secret"),
                                Bstr("open"), Bstr("owner"), klAES256, 0);
       },
       true, "open", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path output = dir_ / (std::string(c.name) + ".pdf");
    ASSERT_EQ(c.write(output), S_OK);
    const std::string password = std::string("--password=") + c.password;
    const std::string xref = Run({"qpdf", "--show-xref", password, output.string()});
    EXPECT_EQ(HasPackedObjects(xref), c.packed);
    // MuPDF alone writes this file at about four times the input's size. A signature is appended
    // to the whole write.
    if (c.packed) {
      const std::string written = kw::pdftest::ReadFile(output);
      EXPECT_LT(written.find("%%EOF"), inputSize * 5 / 4);
      EXPECT_EQ(written.find("%%EOF") != written.rfind("%%EOF"), c.signs);
    }
    Run({"qpdf", "--check", password, output.string()});
    if (c.looksAsInput) {
      EXPECT_EQ(rendered(output, c.name, c.password), inputPages);
    }
    if (c.signs) {
      const std::string report = Run({"pdfsig", "-nocert", "-upw", c.password, output.string()});
      EXPECT_EQ(ValidSignatures(report), 1u) << report;
      EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
    }
  }
  EXPECT_NE(Run({"qpdf", "--show-encryption", "--password=open", (dir_ / "protect.pdf").string()}).find("R = 6"),
            std::string::npos);
  EXPECT_NE(Run({"qpdf", "--show-encryption", "--password=open", (dir_ / "signencrypted.pdf").string()}).find("R = 6"),
            std::string::npos);
  EXPECT_EQ(kw::pdftest::ReadFile(dir_ / "pdfa1b.pdf").substr(0, 8), "%PDF-1.4");
}

// An encrypted input is written with its own encryption, packed as well.
TEST_F(PdfJobs, AnEncryptedFileKeepsItsEncryptionWhenPacked) {
  const fs::path packed = PackedTaggedPdf(dir_);
  struct Case {
    const char* name;
    std::vector<std::string> encryption;
  };
  const Case cases[] = {{"aes256", {"256"}}, {"aes128", {"128", "--use-aes=y"}}, {"rc4", {"128", "--use-aes=n"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = dir_ / (std::string(c.name) + ".pdf"), output = dir_ / (std::string(c.name) + "-out.pdf");
    // No open password, so the operations open it; every change allowed.
    std::vector<std::string> argv = {"qpdf", "--allow-weak-crypto", "--encrypt", "", "owner"};
    argv.insert(argv.end(), c.encryption.begin(), c.encryption.end());
    argv.insert(argv.end(), {"--", packed.string(), input.string()});
    Run(argv);
    ASSERT_EQ(pdf_->PDFOptimize(Bstr(input.string()), Bstr(output.string()), 300, 150, 0, 0), S_OK);
    EXPECT_EQ(Run({"qpdf", "--show-encryption", "--password=owner", output.string()}),
              Run({"qpdf", "--show-encryption", "--password=owner", input.string()}));
    EXPECT_TRUE(HasPackedObjects(Run({"qpdf", "--show-xref", output.string()})));
    Run({"qpdf", "--check", output.string()});
    EXPECT_EQ(PageText(output, 2), PageText(packed, 2));
  }
}

TEST_F(PdfJobs, ACertificationThatAllowsNoChangesIsNotSigned) {
  const fs::path pfx = Certificate(false);
  for (int level : {1, 2}) {
    SCOPED_TRACE(level);
    const fs::path input = Write("certified.pdf", CertifiedPdf(level));
    const fs::path output = dir_ / ("signed" + std::to_string(level) + ".pdf");
    EXPECT_EQ(pdf_->PDFSign(Bstr(input.string()), Bstr(output.string()), Bstr(pfx.string()), Bstr("secret")),
              level == 1 ? E_ACCESSDENIED : S_OK);
    EXPECT_EQ(fs::exists(output), level != 1);
  }
}

// The box of the first word `word` that pdftotext finds, in the page as displayed (y down).
struct WordBox {
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};
std::optional<WordBox> FindWord(const std::string& bboxHtml, const std::string& word) {
  const size_t end = bboxHtml.find(">" + word + "</word>");
  const size_t start = end == std::string::npos ? end : bboxHtml.rfind("<word ", end);
  if (start == std::string::npos) return std::nullopt;
  WordBox box;
  if (std::sscanf(bboxHtml.c_str() + start, "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &box.xMin,
                  &box.yMin, &box.xMax, &box.yMax) != 4)
    return std::nullopt;
  return box;
}

// The default field (200 x 80 at the top right) on pages whose visible box does not start at 0,0,
// on turned pages and on a page smaller than the field: inside the visible box, its text upright
// as the page is displayed.
TEST_F(PdfJobs, AVisibleSignatureLiesInsideTheVisibleBoxUpright) {
  if (!kw::pdftest::HaveTool("pdftotext")) GTEST_SKIP() << "pdftotext is missing";
  const fs::path pfx = Certificate(false);
  struct Case {
    const char* name;
    const char* page;
    Json rect;                       // the field's /Rect
    double shownWidth, shownHeight;  // the visible box as displayed
    std::array<double, 4> asked{};   // the field asked for, from the top left; none: the default
  } cases[] = {{"origin", "/MediaBox [100 200 712 992]", {512, 912, 712, 992}, 612, 792},
               {"crop", "/MediaBox [0 0 595 842] /CropBox [50 60 545 792]", {345, 712, 545, 792}, 495, 732},
               {"turned90", "/MediaBox [0 0 595 842] /Rotate 90", {0, 642, 80, 842}, 842, 595},
               {"turned270", "/MediaBox [0 0 595 842] /Rotate 270", {515, 0, 595, 200}, 842, 595},
               {"small", "/MediaBox [0 0 150 60]", {0, 0, 150, 60}, 150, 60},
               {"past the foot", "/MediaBox [0 0 150 60]", {10, 0, 110, 40}, 150, 60, {10, 50, 110, 90}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input =
        Write(std::string(c.name) + ".pdf",
              PdfBytes({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                        std::string("<< /Type /Page /Parent 2 0 R ") + c.page + " >>"}));
    const fs::path output = dir_ / (std::string(c.name) + "-signed.pdf");
    const auto& [x1, y1, x2, y2] = c.asked;
    ASSERT_EQ(pdf_->PDFSignField(Bstr(input.string()), Bstr(output.string()), Bstr(pfx.string()), Bstr("secret"),
                                 Bstr("Approved"), Bstr("Vienna"), x1, y1, x2, y2),
              S_OK);
    const Json objects = QpdfJson(output, {"--json=1", "--json-key=objects"})["objects"];
    Json rect;
    for (const auto& [id, object] : objects.items())
      if (object.is_object() && object.value("/FT", "") == "/Sig") rect = object["/Rect"];
    EXPECT_EQ(rect, c.rect);

    const std::optional<WordBox> word = FindWord(Run({"pdftotext", "-bbox", output.string(), "-"}), "Digitally");
    ASSERT_TRUE(word);
    EXPECT_GT(word->xMax - word->xMin, word->yMax - word->yMin) << "the text runs across the page as shown";
    EXPECT_GE(word->xMin, 0);
    EXPECT_LE(word->xMax, c.shownWidth);
    EXPECT_GE(word->yMin, 0);
    EXPECT_LE(word->yMax, c.shownHeight);
  }
}

TEST_F(PdfJobs, SignedAndEncryptedInOneWrite) {
  const fs::path input = Write("in.pdf", TextPdf({"Both"}));
  const fs::path output = dir_ / "out.pdf";
  ASSERT_EQ(pdf_->PDFSignEx(Bstr(input.string()), Bstr(output.string()), Bstr(Certificate(false).string()),
                            Bstr("secret"), Bstr("open"), Bstr("owner"), klAES128, 0),
            S_OK);
  EXPECT_EQ(RunTool({"qpdf", "--requires-password", output.string()}), "");
  const std::string report = Run({"pdfsig", "-nocert", "-upw", "open", output.string()});
  EXPECT_NE(report.find("Signature is Valid"), std::string::npos) << report;
}

// Errors is left as it was only when the input cannot be opened; a failure after the check (an
// output that cannot be written) still answers the log, NULL for a file that needed no change.
TEST_F(PdfJobs, PdfAErrorsAreSetWheneverTheCheckRan) {
  const fs::path blank =
      Write("blank.pdf", PdfBytes({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"}));
  const Bstr untouched("untouched");
  struct Case {
    fs::path input, output;
    bool errorsSet;
  } cases[] = {{dir_ / "missing.pdf", dir_ / "out.pdf", false}, {blank, dir_ / "no-folder" / "out.pdf", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.string());
    BSTR errors = untouched.Get();
    EXPECT_EQ(pdf_->PDFConformEx(Bstr(c.input.string()), KW_PDF_PDFA2B, Bstr(c.output.string()), &errors), E_FAIL);
    if (c.errorsSet) {
      EXPECT_EQ(errors, nullptr) << Bstr(std::u16string_view(errors ? errors : u"")).ToUtf8();
      if (errors != untouched.Get()) SysFreeString(errors);
    } else {
      EXPECT_EQ(errors, untouched.Get());
    }
  }
}

// PDFBox Preflight's verdict on a PDF/A-1b file: empty when valid, else its report.
std::string PreflightProblems(const fs::path& file, const fs::path& report) {
  std::string classpath;
  for (const char* jar :
       {"preflight", "pdfbox2", "fontbox2", "xmpbox", "commons-logging", "javax.activation", "jaxb-api"})
    classpath += std::string(classpath.empty() ? "" : ":") + "/usr/share/java/" + jar + ".jar";
  RunTool({"java", "-cp", classpath, "org.apache.pdfbox.preflight.Validator_A1b", file.string()}, report.string());
  const std::string text = kw::pdftest::ReadFile(report);
  return text.find("is a valid PDF/A-1b file") != std::string::npos ? "" : text;
}

TEST_F(PdfJobs, PdfAIdentifiesItselfWithOutputIntentAndEmbeddedFonts) {
  const fs::path input = Write("in.pdf", TextPdf({"Archive", "Copy"}));
  const fs::path output = dir_ / "pdfa.pdf";
  BSTR errors = nullptr;
  ASSERT_EQ(pdf_->PDFConformEx(Bstr(input.string()), KW_PDF_PDFA2B, Bstr(output.string()), &errors), S_OK);
  const Bstr log(std::u16string_view(errors ? errors : u""));
  SysFreeString(errors);
  EXPECT_NE(log.ToUtf8().find("Font Helvetica replaced by the embedded font"), std::string::npos) << log.ToUtf8();
  EXPECT_EQ(log.ToUtf8().substr(log.ToUtf8().size() - 2), "\r\n");

  const std::string meta = Run({"pdfinfo", "-meta", output.string()});
  EXPECT_NE(meta.find("<pdfaid:part>2</pdfaid:part>"), std::string::npos) << meta;
  EXPECT_NE(meta.find("<pdfaid:conformance>B</pdfaid:conformance>"), std::string::npos);
  // Every font listed says "yes" in the column "emb".
  const std::string fonts = Run({"pdffonts", output.string()});
  const size_t column = fonts.find("emb");
  std::istringstream lines(fonts);
  std::string line;
  int listed = 0;
  for (int i = 0; std::getline(lines, line); ++i)
    if (i >= 2 && line.size() > column + 3) {
      ++listed;
      EXPECT_EQ(line.substr(column, 3), "yes") << fonts;
    }
  EXPECT_EQ(listed, 1) << fonts;
  EXPECT_EQ(PageText(output, 1), "Archive");
  EXPECT_EQ(RunTool({"qpdf", "--check", output.string()}), "");
  const Json objects = QpdfJson(output, {"--json=1", "--json-key=objects"})["objects"];
  bool intent = false;
  for (const auto& [id, object] : objects.items())
    if (object.is_object() && object.contains("/OutputIntents")) {
      const Json& first = object["/OutputIntents"][0];
      intent = first.value("/S", "") == "/GTS_PDFA1" && first.contains("/DestOutputProfile");
    }
  EXPECT_TRUE(intent);
  EXPECT_EQ(QpdfJson(output, {"--json=1", "--json-key=objects"})["objects"]["trailer"]["/ID"].size(), 2u);

  // PDF/A-1 is PDF 1.4; an input that cannot be read writes nothing.
  const fs::path pdfa1 = dir_ / "pdfa1.pdf";
  ASSERT_EQ(pdf_->PDFConform(Bstr(input.string()), KW_PDF_PDFA1B, Bstr(pdfa1.string())), S_OK);
  EXPECT_EQ(kw::pdftest::ReadFile(pdfa1).substr(0, 8), "%PDF-1.4");
  // The document information and the XMP agree: an empty entry goes, the others are in both.
  const fs::path described =
      Write("described.pdf", PdfBytes({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << >> >>",
                                       "<< /Title <FEFF> /Subject () /Author (Kim) /CreationDate (D:20150310) >>"},
                                      "/Info 4 0 R"));
  ASSERT_EQ(pdf_->PDFConform(Bstr(described.string()), KW_PDF_PDFA1B, Bstr(pdfa1.string())), S_OK);
  EXPECT_EQ(PreflightProblems(pdfa1, dir_ / "preflight.txt"), "");
  // A date without zone is written in full, in UTC, as the XMP has it.
  EXPECT_NE(Run({"pdfinfo", "-rawdates", pdfa1.string()}).find("D:20150310000000Z"), std::string::npos);
  EXPECT_NE(Run({"pdfinfo", "-meta", pdfa1.string()}).find("2015-03-10T00:00:00Z"), std::string::npos);
  EXPECT_NE(Run({"pdfinfo", "-meta", pdfa1.string()}).find("<rdf:li>Kim</rdf:li>"), std::string::npos);
  EXPECT_EQ(pdf_->PDFConform(Bstr((dir_ / "none.pdf").string()), KW_PDF_PDFA2B, Bstr((dir_ / "x.pdf").string())),
            E_FAIL);
  EXPECT_FALSE(fs::exists(dir_ / "x.pdf"));
}

// A page showing text in four standard fonts that are not embedded, each through its own encoding:
// Helvetica (standard), Times with WinAnsi (e acute at 0xE9), ZapfDingbats and Symbol (built in).
// The document runs JavaScript when it opens and on closing, its link launches a program, and a
// field computes its value with a script.
std::string ScriptedPdf() {
  return PdfBytes(
      {"<< /Type /Catalog /Pages 2 0 R /OpenAction 4 0 R /Names << /JavaScript << /Names [(init) 4 0 R] >> >> "
       "/AA << /WC 4 0 R >> /AcroForm << /Fields [5 0 R] /DR << /Font << /Helv << /Type /Font /Subtype /Type1 "
       "/BaseFont /Helvetica >> >> >> >> >>",
       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 6 0 R /Annots [7 0 R 5 0 R] /Resources "
       "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> /F2 << /Type /Font /Subtype /Type1 "
       "/BaseFont /Times-Roman /Encoding /WinAnsiEncoding >> /F3 << /Type /Font /Subtype /Type1 /BaseFont "
       "/ZapfDingbats >> /F4 << /Type /Font /Subtype /Type1 /BaseFont /Symbol >> >> >> >>",
       "<< /S /JavaScript /JS (app.alert\\(1\\)) /Next << /S /GoTo /D [3 0 R /Fit] >> >>",
       "<< /FT /Tx /T (total) /V (1) /DA (/Helv 10 Tf 0 g) /Type /Annot /Subtype /Widget /Rect [300 100 400 120] "
       "/P 3 0 R "
       "/AA << /C << /S /JavaScript /JS (event.value = 2) >> >> >>",
       Stream{"",
              "BT /F1 24 Tf 72 700 Td (Archive) Tj ET BT /F2 24 Tf 72 650 Td (caf\xE9 menu) Tj ET "
              "BT /F3 24 Tf 72 600 Td (4) Tj ET BT /F4 24 Tf 72 550 Td (abg) Tj ET"},
       "<< /Type /Annot /Subtype /Link /Rect [72 690 200 720] /Border [0 0 0] "
       "/A << /S /Launch /F (calc.exe) >> >>"});
}

// The words pdftotext finds with their left and right ends.
std::vector<std::pair<std::string, std::array<double, 2>>> Words(const std::string& bbox) {
  std::vector<std::pair<std::string, std::array<double, 2>>> words;
  for (size_t at = bbox.find("<word "); at != std::string::npos; at = bbox.find("<word ", at + 1)) {
    auto value = [&](const char* key) { return std::stod(bbox.substr(bbox.find(key, at) + strlen(key))); };
    const size_t text = bbox.find('>', at) + 1;
    words.push_back({bbox.substr(text, bbox.find("</word>", at) - text), {value("xMin=\""), value("xMax=\"")}});
  }
  return words;
}

// The "emb" column of pdffonts' list, one word a font.
std::string EmbeddedColumn(const std::string& fonts) {
  const size_t at = fonts.find("emb");
  std::istringstream lines(fonts);
  std::string line, column;
  for (int i = 0; std::getline(lines, line); ++i)
    if (i >= 2 && line.size() > at + 3) column += line.substr(at, 3) + " ";
  return column;
}

// Mean difference of the grey values of two renderings of the same size.
double MeanDifference(cairo_surface_t* a, cairo_surface_t* b) {
  const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
  const int stride = cairo_image_surface_get_stride(a);
  const unsigned char* pa = cairo_image_surface_get_data(a);
  const unsigned char* pb = cairo_image_surface_get_data(b);
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) sum += std::abs(pa[y * stride + x * 4 + 1] - pb[y * stride + x * 4 + 1]);
  return sum / (static_cast<double>(w) * h);
}

// Mean difference of the grey values of page 1 of two 200-point-square PDFs drawn at 72 dpi.
double PageDifference(const fs::path& a, const fs::path& b) {
  auto first = kw::pdftest::OpenPdf(a);
  auto second = kw::pdftest::OpenPdf(b);
  auto drawnA = kw::pdftest::RenderPage(first.get(), 1, 72, 200, 200);
  auto drawnB = kw::pdftest::RenderPage(second.get(), 1, 72, 200, 200);
  return MeanDifference(drawnA.get(), drawnB.get());
}

TEST_F(PdfJobs, PdfALosesScriptsLaunchesAndAttachmentsAndEmbedsTheStandardFontsItDraws) {
  const fs::path scripted = Write("scripted.pdf", ScriptedPdf());
  const fs::path note = Write("note.txt", "attached");
  const fs::path input = dir_ / "in.pdf";
  ASSERT_EQ(RunTool({"qpdf", scripted.string(), "--add-attachment", note.string(), "--", input.string()}), "");
  ASSERT_NE(Run({"pdfdetach", "-list", input.string()}).find("note.txt"), std::string::npos);

  for (auto [level, header] : {std::pair{KW_PDF_PDFA2B, "%PDF-1.7"}, std::pair{KW_PDF_PDFA1B, "%PDF-1.4"}}) {
    SCOPED_TRACE(header);
    const fs::path output = dir_ / "pdfa.pdf";
    BSTR errors = nullptr;
    const HRESULT hr = pdf_->PDFConformEx(Bstr(input.string()), level, Bstr(output.string()), &errors);
    const std::string log = Bstr(std::u16string_view(errors ? errors : u"")).ToUtf8();
    SysFreeString(errors);
    ASSERT_EQ(hr, S_OK) << log;
    for (const char* named :
         {"Document JavaScript removed", "JavaScript action of the document's opening removed",
          "Additional actions of the document removed", "Launch action of a Link annotation",
          "Additional actions of the form field \"total\" removed", "Embedded file \"note.txt\" removed",
          "Font ZapfDingbats replaced by the embedded font", "Font Symbol replaced", "Font Times-Roman replaced"})
      EXPECT_NE(log.find(named), std::string::npos) << named << "\n" << log;
    EXPECT_EQ(kw::pdftest::ReadFile(output).substr(0, 8), header);

    const std::string objects = QpdfJson(output, {"--json=1", "--json-key=objects"}).dump();
    for (const char* gone : {"\"/JavaScript\"", "\"/Launch\"", "\"/AA\"", "\"/EmbeddedFiles\"", "\"/JS\""})
      EXPECT_EQ(objects.find(gone), std::string::npos) << gone;
    EXPECT_EQ(Run({"pdfdetach", "-list", output.string()}).find("note.txt"), std::string::npos);
    EXPECT_EQ(RunTool({"qpdf", "--check", output.string()}), "");

    // Every font is embedded, and poppler reads the same text at the same places as in the input.
    const std::string fonts = Run({"pdffonts", output.string()});
    EXPECT_EQ(EmbeddedColumn(fonts), "yes yes yes yes yes ") << fonts;
    const auto before = Words(Run({"pdftotext", "-bbox", input.string(), "-"}));
    const auto after = Words(Run({"pdftotext", "-bbox", output.string(), "-"}));
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
      // The symbol faces keep their standard names, by which poppler knows their text.
      EXPECT_EQ(after[i].first, before[i].first);
      EXPECT_NEAR(after[i].second[0], before[i].second[0], 1);
      EXPECT_NEAR(after[i].second[1], before[i].second[1], 1);
    }
    EXPECT_EQ(PageText(output, 1),
              "Archivecaf\xC3\xA9menu\xE2\x9C\x94\xCE\xB1\xCE\xB2\xCE\xB3"
              "1");
    auto in = kw::pdftest::OpenPdf(input);
    auto out = kw::pdftest::OpenPdf(output);
    auto drawnBefore = kw::pdftest::RenderPage(in.get(), 1, 72, 595, 842);
    auto drawnAfter = kw::pdftest::RenderPage(out.get(), 1, 72, 595, 842);
    EXPECT_LT(MeanDifference(drawnBefore.get(), drawnAfter.get()), 0.5);
  }
}

// A one-page document whose page draws `content` with the resources and carries the catalogue
// entries given; object 4 onwards are `more`.
std::string PagePdf(const std::string& catalog, const std::string& page, const std::string& content,
                    std::vector<Object> more = {}) {
  std::vector<Object> objects = {"<< /Type /Catalog /Pages 2 0 R " + catalog + " >>",
                                 "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", Stream{"", content}};
  objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " + std::to_string(4 + more.size()) +
               " 0 R " + page + " >>";
  objects.insert(objects.end(), more.begin(), more.end());
  objects.emplace_back(Stream{"", content});
  return PdfBytes(objects);
}

// Of the named actions only the page turns stay, at either level.
TEST_F(PdfJobs, PdfAKeepsOnlyThePageTurnsOfNamedActions) {
  const fs::path input = Write(
      "named.pdf",
      PagePdf("", "/Annots [4 0 R 5 0 R]", "",
              {"<< /Type /Annot /Subtype /Link /Rect [10 10 50 50] /Border [0 0 0] /A << /S /Named /N /Print >> >>",
               "<< /Type /Annot /Subtype /Link /Rect [60 10 100 50] /Border [0 0 0] "
               "/A << /S /Named /N /NextPage >> >>"}));
  for (const tagKWPDFCONFORM level : {KW_PDF_PDFA1B, KW_PDF_PDFA2B}) {
    SCOPED_TRACE(level);
    const fs::path output = dir_ / "pdfa.pdf";
    ASSERT_EQ(pdf_->PDFConform(Bstr(input.string()), level, Bstr(output.string())), S_OK);
    const std::string objects = QpdfJson(output, {"--json=1", "--json-key=objects"}).dump();
    EXPECT_EQ(objects.find("\"/Print\""), std::string::npos);
    EXPECT_NE(objects.find("\"/NextPage\""), std::string::npos);
  }
}

TEST_F(PdfJobs, PdfA1DecodesJpegTwoThousandAndDropsUnusedGroupsAndShownLayers) {
  const fs::path jp2 = dir_ / "photo.jp2";
  ASSERT_EQ(RunTool({"convert", "-size", "40x30", "gradient:red-blue", jp2.string()}), "");
  const fs::path input =
      Write("in.pdf", PagePdf("/OCProperties << /OCGs [5 0 R] /D << /Order [5 0 R] >> >>",
                              "/Group << /S /Transparency /CS /DeviceRGB >> /Resources << /XObject << /Im1 4 0 R >> "
                              "/Properties << /L1 5 0 R >> >>",
                              "/OC /L1 BDC q 160 0 0 120 20 40 cm /Im1 Do Q EMC",
                              {Stream{"/Type /XObject /Subtype /Image /Width 40 /Height 30 /Filter /JPXDecode "
                                      "/Interpolate true",
                                      kw::pdftest::ReadFile(jp2)},
                               "<< /Type /OCG /Name (Photo) >>"}));
  const fs::path output = dir_ / "pdfa1.pdf";
  BSTR errors = nullptr;
  ASSERT_EQ(pdf_->PDFConformEx(Bstr(input.string()), KW_PDF_PDFA1B, Bstr(output.string()), &errors), S_OK);
  const std::string log = Bstr(std::u16string_view(errors ? errors : u"")).ToUtf8();
  SysFreeString(errors);
  EXPECT_NE(log.find("JPEG 2000 image on page 1 stored without loss"), std::string::npos) << log;
  EXPECT_NE(log.find("Transparency group of page 1 removed"), std::string::npos) << log;
  EXPECT_NE(log.find("Layers removed"), std::string::npos) << log;
  // page num type width height color comp bpc enc
  EXPECT_NE(Run({"pdfimages", "-list", output.string()}).find("image      40    30  rgb     3   8  image"),
            std::string::npos);
  const std::string objects = QpdfJson(output, {"--json=1", "--json-key=objects"}).dump();
  for (const char* gone : {"\"/JPXDecode\"", "\"/Group\"", "\"/OCProperties\"", "\"/Interpolate\""})
    EXPECT_EQ(objects.find(gone), std::string::npos) << gone;
  auto in = kw::pdftest::OpenPdf(input);
  auto out = kw::pdftest::OpenPdf(output);
  auto drawnBefore = kw::pdftest::RenderPage(in.get(), 1, 72, 200, 200);
  auto drawnAfter = kw::pdftest::RenderPage(out.get(), 1, 72, 200, 200);
  EXPECT_LT(MeanDifference(drawnBefore.get(), drawnAfter.get()), 0.5);
}

// What the pass cannot remove without changing the page, and what is beyond the level's limits
// (strings, names, graphics state nesting, DeviceN colourants, a graphics state's font size), is
// refused with what stays named and nothing written; what the level allows is converted.
TEST_F(PdfJobs, PdfAThatWouldChangeThePageIsRefusedWithWhatStaysNamed) {
  const std::string square = "0 0 1 rg 20 20 160 160 re f";
  std::string nested = square;  // in 29 graphics states
  for (int i = 0; i < 29; ++i) nested = "q " + nested + " Q";
  const std::string deviceN =
      "/Resources << /ColorSpace << /CS0 [/DeviceN [/a /b /c /d /e /f /g /h /i] /DeviceGray 4 0 R] >> >>";
  const std::string function =
      "<< /FunctionType 2 /Domain [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] /C0 [0] /C1 [1] /N 1 >>";
  struct Case {
    const char* name;
    tagKWPDFCONFORM level;
    std::string pdf;
    const char* named;  // empty: converted
  } cases[] = {
      {"half transparent fill", KW_PDF_PDFA1B,
       PagePdf("", "/Resources << /ExtGState << /G1 << /ca 0.5 >> >> >>", "/G1 gs " + square),
       "Transparency (constant alpha) on page 1 stays and cannot be removed: not allowed in PDF/A-1b"},
      {"the same in PDF/A-2b", KW_PDF_PDFA2B,
       PagePdf("", "/Resources << /ExtGState << /G1 << /ca 0.5 >> >> >>", "/G1 gs " + square), ""},
      {"hidden layer", KW_PDF_PDFA1B,
       PagePdf("/OCProperties << /OCGs [4 0 R] /D << /OFF [4 0 R] >> >>",
               "/Resources << /Properties << /L1 4 0 R >> >>", "/OC /L1 BDC " + square + " EMC",
               {"<< /Type /OCG /Name (Draft) >>"}),
       "Hidden layer \"Draft\" stays"},
      {"soft-masked image", KW_PDF_PDFA1B,
       PagePdf("", "/Resources << /XObject << /Im1 4 0 R >> >>", "q 100 0 0 100 50 50 cm /Im1 Do Q",
               {Stream{"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                       "/SMask 5 0 R",
                       std::string(1, '\0')},
                Stream{"/Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8",
                       "\x80"}}),
       "Image with a soft mask (transparency) on page 1 stays"},
      {"composite font without its program", KW_PDF_PDFA2B,
       PagePdf("", "/Resources << /Font << /F1 4 0 R >> >>", "BT /F1 12 Tf 20 100 Td <0041> Tj ET",
               {"<< /Type /Font /Subtype /Type0 /BaseFont /MSMincho /Encoding /Identity-H /DescendantFonts [5 0 R] >>",
                "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /MSMincho /CIDSystemInfo << /Registry (Adobe) "
                "/Ordering (Japan1) /Supplement 2 >> /FontDescriptor 6 0 R >>",
                "<< /Type /FontDescriptor /FontName /MSMincho /Flags 4 /FontBBox [0 -141 1000 859] /ItalicAngle 0 "
                "/Ascent 859 /Descent -141 /CapHeight 700 /StemV 80 >>"}),
       "Composite font MSMincho on page 1 is not embedded"},
      {"transparency in a named appearance", KW_PDF_PDFA1B,
       PagePdf("/Names << /AP << /Names [(seal) 4 0 R] >> >>", "", square,
               {Stream{"/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /ExtGState << /G1 << /ca 0.5 >> "
                       ">> >>",
                       "/G1 gs 0 0 10 10 re f"}}),
       "Transparency (constant alpha) on a named appearance stays"},
      {"transfer function", KW_PDF_PDFA2B,
       PagePdf("", "/Resources << /ExtGState << /G1 << /TR 4 0 R >> >> >>", "/G1 gs " + square,
               {"<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>"}),
       "A transfer function on page 1 stays"},
      {"file embedded in a page's associated files", KW_PDF_PDFA1B,
       PagePdf("", "/AF [4 0 R]", square,
               {"<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F 5 0 R >> >>",
                Stream{"/Type /EmbeddedFile", "attached"}}),
       ""},
      {"identity transfer", KW_PDF_PDFA1B,
       PagePdf("", "/Resources << /ExtGState << /G1 << /TR /Identity /TR2 /Identity >> >> >>", "/G1 gs " + square), ""},
      {"form field whose appearance cannot be made", KW_PDF_PDFA2B,
       PagePdf("/AcroForm << /Fields [4 0 R] >>", "/Annots [4 0 R]", square,
               {"<< /Type /Annot /Subtype /Widget /T (x) /Rect [10 10 50 50] /F 4 >>"}),
       "A form field on page 1 without an appearance"},
      {"string in content", KW_PDF_PDFA1B,
       PagePdf("", "/Resources << /Font << /F1 4 0 R >> >>",
               "BT /F1 1 Tf 0 100 Td (" + std::string(65536, ' ') + ") Tj ET " + square,
               {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}),
       "Content of page 1 with a string of 65536 bytes stays"},
      {"nested graphics states", KW_PDF_PDFA1B, PagePdf("", "", nested),
       "Content of page 1 with graphics states nested 29 deep stays"},
      {"nine colourants", KW_PDF_PDFA1B,
       PagePdf("", deviceN, "/CS0 cs 0 0 0 0 0 0 0 0 0.5 scn 20 20 160 160 re f", {function}),
       "A DeviceN colour space of 9 colourants in object"},
      {"nine colourants in PDF/A-2b", KW_PDF_PDFA2B,
       PagePdf("", deviceN, "/CS0 cs 0 0 0 0 0 0 0 0 0.5 scn 20 20 160 160 re f", {function}), ""},
      {"string in an object", KW_PDF_PDFA2B,
       PagePdf("/PieceInfo << /App << /Private (" + std::string(32768, 'B') + ") >> >>", "", square),
       "A string of 32768 bytes in object 1 stays"},
      {"long name", KW_PDF_PDFA1B,
       PagePdf("", "/Resources << /XObject << /" + std::string(128, 'N') + " 4 0 R >> >>", square,
               {Stream{"/Type /XObject /Subtype /Form /BBox [0 0 10 10]", ""}}),
       "A name of 127 bytes or more in object 3 stays"},
      {"font size of a graphics state", KW_PDF_PDFA1B,
       PagePdf("", "/Resources << /ExtGState << /G1 << /Font [4 0 R 40000] >> >> >>",
               "q 0.001 0 0 0.001 20 100 cm BT /G1 gs (A) Tj ET Q",
               {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}),
       "The font size 40000 of a graphics state on page 1 stays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = Write("in.pdf", c.pdf);
    const fs::path output = dir_ / "out.pdf";
    fs::remove(output);
    BSTR errors = nullptr;
    const HRESULT hr = pdf_->PDFConformEx(Bstr(input.string()), c.level, Bstr(output.string()), &errors);
    const std::string log = Bstr(std::u16string_view(errors ? errors : u"")).ToUtf8();
    SysFreeString(errors);
    if (!*c.named) {
      EXPECT_EQ(hr, S_OK) << log;
      EXPECT_TRUE(fs::exists(output));
      if (c.level == KW_PDF_PDFA1B) {
        EXPECT_EQ(PreflightProblems(output, dir_ / "preflight.txt"), "");
      }
      continue;
    }
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_NE(log.find(c.named), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(output));
  }
}

// What breaks the PDF/A rules on annotations, actions, interpolation, font descriptions and device
// colours in a file's objects (qpdf's JSON; the content streams are read with qpdf): one line each.
std::string PdfARuleProblems(const fs::path& file, bool pdfa1, bool rgbIntent) {
  const fs::path out = file.string() + ".json";
  EXPECT_EQ(RunTool({"qpdf", "--json=1", "--json-key=objects", file.string()}, out.string()), "");
  const Json objects = Json::parse(kw::pdftest::ReadFile(out))["objects"];
  static const Json none = Json::object();
  auto object = [&](const Json& ref) -> const Json& {
    if (ref.is_string() && objects.contains(ref.get<std::string>())) return objects.at(ref.get<std::string>());
    return ref.is_object() ? ref : none;
  };
  auto isStream = [&](const Json& ref) { return object(ref).contains("/Length"); };
  auto name = [](const Json& dict, const char* key) {
    auto it = dict.find(key);
    return it != dict.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string problems;
  static const std::set<std::string> kForbiddenActions = {
      "/Hide", "/NOP", "/SetState", "/Launch", "/JavaScript", "/Sound", "/Movie", "/ResetForm", "/ImportData",
      "/SetOCGState", "/Rendition", "/Trans", "/GoTo3DView"};
  std::function<void(const Json&)> scan = [&](const Json& value) {
    if (value.is_array())
      for (const Json& item : value) scan(item);
    if (!value.is_object()) return;
    const std::string s = name(value, "/S");
    if (kForbiddenActions.count(s)) problems += "action " + s + "\n";
    if (s == "/Named" && !std::set<std::string>{"/NextPage", "/PrevPage", "/FirstPage", "/LastPage"}.count(
                             name(value, "/N")))
      problems += "named action " + name(value, "/N") + "\n";
    if (value.contains("/Interpolate") && value["/Interpolate"] == true) problems += "interpolation\n";
    if (name(value, "/Type") == "/FontDescriptor" && !value.contains("/CapHeight"))
      problems += "font description without CapHeight " + name(value, "/FontName") + "\n";
    for (const auto& [key, item] : value.items()) scan(item);
  };
  for (const auto& [id, value] : objects.items()) scan(value);
  for (const auto& [id, value] : objects.items()) {
    if (name(value, "/Type") != "/Page") continue;
    // Inline images and device colours of the page's content.
    const fs::path content = file.string() + ".content";
    const Json contents = value.value("/Contents", Json());
    std::string text;
    for (const Json& part : contents.is_array() ? contents : Json::array({contents})) {
      const std::string number = part.get<std::string>();
      EXPECT_EQ(RunTool({"qpdf", "--show-object=" + number.substr(0, number.find(' ')), "--filtered-stream-data",
                         file.string()},
                        content.string()),
                "");
      text += kw::pdftest::ReadFile(content) + "\n";
    }
    if (text.find("/I true") != std::string::npos) problems += "inline image interpolation\n";
    const Json resourcesEntry = value.value("/Resources", Json());
    const Json& resources = object(resourcesEntry);
    const Json spacesEntry = resources.value("/ColorSpace", Json());
    const Json& spaces = object(spacesEntry);
    if (text.find(" k") != std::string::npos && rgbIntent && !spaces.contains("/DefaultCMYK"))
      problems += "DeviceCMYK without DefaultCMYK\n";
    if (text.find(" rg") != std::string::npos && !rgbIntent && !spaces.contains("/DefaultRGB"))
      problems += "DeviceRGB without DefaultRGB\n";
    for (const Json& ref : value.value("/Annots", Json::array())) {
      const Json& annot = object(ref);
      const std::string type = name(annot, "/Subtype");
      if (pdfa1 && (type == "/Polygon" || type == "/PolyLine" || type == "/Caret"))
        problems += "annotation type " + type + "\n";
      if (!annot.contains("/AP")) {
        const Json rect = annot.value("/Rect", Json::array({0, 0, 0, 0}));
        const bool noSize = rect[0] == rect[2] && rect[1] == rect[3];
        if (type != "/Popup" && type != "/Link" && (pdfa1 || !noSize)) problems += "no appearance " + type + "\n";
        continue;
      }
      const Json& ap = object(annot.at("/AP"));
      if (ap.size() != 1 || !ap.contains("/N")) problems += "appearances other than N " + type + "\n";
      const bool button = type == "/Widget" && name(annot, "/FT") == "/Btn";
      if (button == isStream(ap.value("/N", Json()))) problems += "normal appearance of the wrong kind " + type + "\n";
    }
  }
  return problems;
}

// What breaks PDF/A in an output of `level`: the rule check's lines and, at PDF/A-1b, Preflight's
// report.
std::string PdfAProblems(const fs::path& output, tagKWPDFCONFORM level) {
  const bool pdfa1 = level == KW_PDF_PDFA1B;
  std::string problems = PdfARuleProblems(output, pdfa1, true);
  if (pdfa1) problems += PreflightProblems(output, output.string() + ".preflight.txt");
  return problems;
}

// One page with what PDF/A levels have no place for or need made: a push button without an
// appearance and a check box with rollover and down appearances, both running actions (hide,
// set-state); a text field without an appearance; links that hide and turn nowhere; an outline
// item doing nothing (NOP); a polygon with its popup, a caret, a note and an unnamed stamp (which
// MuPDF writes an appearance for only when named) without appearances, and a watermark without
// one, which no appearance can be made for;
// DeviceCMYK fills; an inline image and a thumbnail asking for interpolation; and a named
// appearance.
std::string UnfitPdf() {
  const std::string check = "0 g 2 2 8 8 re f";
  return PdfBytes(
      {"<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /AcroForm << /Fields [6 0 R 7 0 R 8 0 R] /DR << /Font << "
       "/Helv 5 0 R >> >> /DA (/Helv 0 Tf 0 g) >> /Names << /AP << /Names [(seal) 13 0 R] >> >> >>",
       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R "
       "/Thumb 14 0 R /Annots [6 0 R 7 0 R 8 0 R 9 0 R 11 0 R 15 0 R 16 0 R 17 0 R 18 0 R 21 0 R 22 0 R] >>",
       Stream{"",
              "BT /F1 18 Tf 20 260 Td (Archive) Tj ET 0 0 1 0 k 20 20 60 40 re f 0.2 0 0 0.1 K 4 w 100 20 60 40 re S "
              "q 20 0 0 20 200 20 cm BI /W 2 /H 2 /CS /G /BPC 8 /I true ID \x40\x80\xc0\xff EI Q"},
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
       "<< /FT /Btn /Ff 65536 /T (go) /Type /Annot /Subtype /Widget /Rect [20 200 100 230] /F 4 /P 3 0 R "
       "/MK << /CA (Go) /BG [0.8 0.8 0.8] >> /DA (/Helv 10 Tf 0 g) /A << /S /Hide /T (name) >> >>",
       "<< /FT /Btn /T (ok) /V /Yes /AS /Yes /Type /Annot /Subtype /Widget /Rect [120 200 132 212] /F 4 /P 3 0 R "
       "/AP << /N << /Yes 19 0 R /Off 20 0 R >> /D << /Yes 19 0 R /Off 20 0 R >> /R << /Yes 19 0 R >> >> "
       "/A << /S /SetState /T (ok) >> >>",
       "<< /FT /Tx /T (name) /V (Kim) /Type /Annot /Subtype /Widget /Rect [150 200 280 220] /F 4 /P 3 0 R "
       "/DA (/Helv 10 Tf 0 g) >>",
       "<< /Type /Annot /Subtype /Link /Rect [20 250 100 280] /Border [0 0 0] /F 4 /A << /S /Hide /T (go) >> >>",
       "<< /Type /Outlines /First 12 0 R /Last 12 0 R /Count 1 >>",
       "<< /Type /Annot /Subtype /Link /Rect [120 250 200 280] /Border [0 0 0] /F 4 /A << /S /Named /N /Print >> >>",
       "<< /Title (Nothing) /Parent 10 0 R /A << /S /NOP >> >>",
       Stream{"/Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << >>", "0 0 1 rg 0 0 10 10 re f"},
       Stream{"/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Interpolate true",
              std::string(12, '\x7f')},
       "<< /Type /Annot /Subtype /Polygon /Rect [20 80 120 180] /F 4 /C [1 0 0] /IC [1 1 0] /BS << /W 3 >> "
       "/Vertices [30 90 110 90 70 170] /Popup 18 0 R /Contents (Triangle) >>",
       "<< /Type /Annot /Subtype /Caret /Rect [150 100 170 120] /F 4 /C [0 0 1] >>",
       "<< /Type /Annot /Subtype /Text /Rect [200 140 220 160] /F 4 /C [1 1 0] /Contents (Note) >>",
       "<< /Type /Annot /Subtype /Popup /Rect [120 80 220 140] /Parent 15 0 R >>",
       Stream{"/Type /XObject /Subtype /Form /BBox [0 0 12 12] /Resources << >>", check},
       Stream{"/Type /XObject /Subtype /Form /BBox [0 0 12 12] /Resources << >>", ""},
       "<< /Type /Annot /Subtype /Watermark /Rect [0 0 300 300] /F 4 >>",
       "<< /Type /Annot /Subtype /Stamp /Rect [200 240 295 265] /F 4 /C [1 0 0] >>"});
}

// PDF/A of either level is made of what the level forbids or lacks: the log names what changed,
// the page looks as it did, PDFBox Preflight passes PDF/A-1b, and the rules it cannot judge hold
// at both levels.
TEST_F(PdfJobs, PdfAMendsWhatTheLevelForbidsOrLacksAndKeepsThePageAsItWas) {
  const fs::path input = Write("in.pdf", UnfitPdf());
  struct Case {
    tagKWPDFCONFORM level;
    std::vector<const char*> logged;
  } cases[] = {
      {KW_PDF_PDFA1B,
       {"Hide action of the form field \"go\" removed", "SetState action of the form field \"ok\" removed",
        "Hide action of a Link annotation on page 1 removed", "Named action of a Link annotation",
        "NOP action of the bookmark \"Nothing\" removed", "Polygon annotation on page 1 drawn into the page",
        "Caret annotation on page 1 drawn into the page", "Rollover and down appearances of annotations on page 1",
        "DeviceCMYK colour on page 1 calibrated by the CMYK profile", "Interpolation of inline images removed",
        "Interpolation of images removed", "Annotations on page 1 given appearances",
        "Watermark annotation on page 1 removed: PDF/A-1b has no such annotations, and it shows nothing"}},
      {KW_PDF_PDFA2B,
       {"Hide action of a Link annotation on page 1 removed", "SetState action of the form field \"ok\"",
        "NOP action of the bookmark \"Nothing\" removed", "Rollover and down appearances of annotations on page 1",
        "DeviceCMYK colour on page 1 calibrated by the CMYK profile",
        "Watermark annotation on page 1 removed: it has no appearance, and none can be made"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    const fs::path output = dir_ / "pdfa.pdf";
    std::string log;
    ASSERT_EQ(Conform(input, c.level, output, log), S_OK) << log;
    for (const char* named : c.logged) EXPECT_NE(log.find(named), std::string::npos) << named << "\n" << log;
    const bool pdfa1 = c.level == KW_PDF_PDFA1B;
    EXPECT_EQ(PdfARuleProblems(output, pdfa1, true), "");
    if (pdfa1) {
      EXPECT_EQ(PreflightProblems(output, dir_ / "preflight.txt"), "");
    }
    const std::string fonts = Run({"pdffonts", output.string()});
    EXPECT_EQ(EmbeddedColumn(fonts).find("no"), std::string::npos) << fonts;
    // The annotations drawn into the page look as MuPDF drew them as annotations; the popup of
    // the polygon went with it.
    auto in = kw::pdftest::OpenPdf(input);
    auto out = kw::pdftest::OpenPdf(output);
    auto drawnBefore = kw::pdftest::RenderPage(in.get(), 1, 72, 300, 300);
    auto drawnAfter = kw::pdftest::RenderPage(out.get(), 1, 72, 300, 300);
    EXPECT_LT(MeanDifference(drawnBefore.get(), drawnAfter.get()), 1.0);
    const std::string objects = QpdfJson(output, {"--json=1", "--json-key=objects"}).dump();
    EXPECT_EQ(objects.find("\"/Polygon\"") != std::string::npos, !pdfa1);
    EXPECT_EQ(objects.find("\"/Popup\"") != std::string::npos, !pdfa1);
    EXPECT_NE(objects.find("\"/Stamp\""), std::string::npos);
  }
  // A note on a page that needs nothing else changed gets its appearance written too.
  const fs::path note = Write("note.pdf", PagePdf("", "/Annots [4 0 R]", "",
                                                  {"<< /Type /Annot /Subtype /Text /Rect [20 20 40 40] /F 4 /P 3 0 R >>"}));
  std::string log;
  ASSERT_EQ(Conform(note, KW_PDF_PDFA2B, dir_ / "note-a.pdf", log), S_OK) << log;
  EXPECT_EQ(log.find("removed"), std::string::npos) << log;
  EXPECT_NE(QpdfJson(dir_ / "note-a.pdf").dump().find("\"/Text\""), std::string::npos);
  EXPECT_EQ(PdfARuleProblems(dir_ / "note-a.pdf", false, true), "");
}

// A conforming PDF/A file whose output intent is CMYK keeps it: its RGB colours are calibrated
// instead, another intent of another profile goes, and at PDF/A-1 annotation colours go (PDF/A-1
// has them only under an RGB intent).
TEST_F(PdfJobs, PdfAKeepsTheCmykOutputIntentOfItsInput) {
  const std::string cmyk = kw::pdftest::ReadFile("/usr/share/color/icc/ghostscript/default_cmyk.icc");
  const std::string srgb = kw::pdftest::ReadFile("/usr/share/color/icc/sRGB.icc");
  ASSERT_GT(cmyk.size(), 128u);
  const fs::path input = Write(
      "in.pdf",
      PagePdf("/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1 /OutputConditionIdentifier (Coated) "
              "/DestOutputProfile 4 0 R >> << /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier (Screen) "
              "/DestOutputProfile 5 0 R >>]",
              "/Annots [6 0 R]", "0 0 1 0 k 20 20 60 60 re f 1 0 0 rg 100 100 60 60 re f",
              {Stream{"/N 4", cmyk}, Stream{"/N 3", srgb},
               "<< /Type /Annot /Subtype /Square /Rect [20 120 80 180] /F 4 /C [1 0 0] >>"}));
  for (tagKWPDFCONFORM level : {KW_PDF_PDFA1B, KW_PDF_PDFA2B}) {
    SCOPED_TRACE(level);
    const fs::path output = dir_ / "pdfa.pdf";
    std::string log;
    ASSERT_EQ(Conform(input, level, output, log), S_OK) << log;
    for (const char* named : {"The document's CMYK output intent kept", "Output intent \"Screen\" removed",
                              "DeviceRGB colour on page 1 calibrated by the RGB profile"})
      EXPECT_NE(log.find(named), std::string::npos) << named << "\n" << log;
    const Json objects = QpdfJson(output, {"--json=1", "--json-key=objects"})["objects"];
    const Json& catalog = objects[objects["trailer"]["/Root"].get<std::string>()];
    ASSERT_EQ(catalog["/OutputIntents"].size(), 1u);
    EXPECT_EQ(objects[catalog["/OutputIntents"][0]["/DestOutputProfile"].get<std::string>()]["/N"], 4);
    EXPECT_EQ(PdfARuleProblems(output, level == KW_PDF_PDFA1B, false), "");
    if (level == KW_PDF_PDFA1B) {
      EXPECT_EQ(PreflightProblems(output, dir_ / "preflight.txt"), "");
      EXPECT_EQ(objects.dump().find("\"/C\""), std::string::npos);
    }
  }
}

// An embedded font whose description lacks entries every description must have (CapHeight,
// StemV) gets them, measured on its program.
TEST_F(PdfJobs, PdfACompletesTheDescriptionOfAnEmbeddedFont) {
  const std::string program = kw::pdftest::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  ASSERT_FALSE(program.empty());
  std::string widths = "752";  // H, then nothing up to i
  for (int code = 73; code < 105; ++code) widths += " 0";
  widths += " 278";
  const fs::path input =
      Write("in.pdf",
            PagePdf("", "/Resources << /Font << /F1 4 0 R >> >>", "BT /F1 24 Tf 20 100 Td (Hi) Tj ET",
                    {"<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 72 /LastChar 105 /Widths [" +
                         widths + "] /Encoding /WinAnsiEncoding /FontDescriptor 5 0 R >>",
                     "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] "
                     "/ItalicAngle 0 /Ascent 928 /Descent -236 /FontFile2 6 0 R >>",
                     Stream{"/Length1 " + std::to_string(program.size()), program}}));
  for (tagKWPDFCONFORM level : {KW_PDF_PDFA1B, KW_PDF_PDFA2B}) {
    SCOPED_TRACE(level);
    const fs::path output = dir_ / "pdfa.pdf";
    std::string log;
    ASSERT_EQ(Conform(input, level, output, log), S_OK) << log;
    EXPECT_NE(log.find("Description of the font DejaVuSans completed"), std::string::npos) << log;
    EXPECT_EQ(PdfAProblems(output, level), "");
    const Json objects = QpdfJson(output, {"--json=1", "--json-key=objects"})["objects"];
    for (const auto& [id, object] : objects.items())
      if (object.is_object() && object.value("/FontName", "") == "/DejaVuSans") {
        EXPECT_NEAR(object.value("/CapHeight", 0), 729, 3);  // the height of its H
        EXPECT_EQ(object.value("/Ascent", 0), 928);          // what it had stays
      }
    EXPECT_EQ(PageText(output, 1), "Hi");
  }
}

// DejaVu Sans embedded as a simple TrueType font drawing "Hi" and "I", with `widths` for the
// codes H to i and `encoding`; the font dictionary is an object of its own, or `direct`ly in the
// page's resources.
std::string DejaVuPdf(const std::string& widths, const std::string& encoding, bool direct = false) {
  const std::string program = kw::pdftest::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  EXPECT_FALSE(program.empty());
  const int first = direct ? 4 : 5;  // the descriptor's object
  const std::string font =
      "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 72 /LastChar 105 "
      "/Widths [" +
      widths + "] /Encoding " + encoding + " /FontDescriptor " + std::to_string(first) + " 0 R >>";
  std::vector<Object> objects = {
      "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] "
      "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 " +
          std::to_string(first + 1) + " 0 R >>",
      Stream{"/Length1 " + std::to_string(program.size()), program}};
  if (!direct) objects.insert(objects.begin(), font);
  return PagePdf("", "/Resources << /Font << /F1 " + (direct ? font : "4 0 R") + " >> >>",
                 "BT /F1 24 Tf 20 100 Td (HiI) Tj ET", objects);
}

// Widths for codes 72 to 105: H, I and i as given, nothing between.
std::string HiWidths(int h, int capitalI, int i) {
  std::string widths = std::to_string(h) + " " + std::to_string(capitalI);
  for (int code = 74; code < 105; ++code) widths += " 0";
  return widths + " " + std::to_string(i);
}

// URW's C059 (a Type 1 program) as a simple font named `name`, drawing "Hi" with widths `h` and
// `i` through `encoding`, its program `file`; the descriptor gets `extra`.
std::string Type1Pdf(const std::string& name, int h, int i, const std::string& extra, const std::string& encoding,
                     const Stream& file, const std::string& content = "BT /F1 24 Tf 20 100 Td (Hi) Tj ET",
                     const std::string& form = "") {
  std::string widths = std::to_string(h);
  for (int code = 73; code < 105; ++code) widths += " 0";
  widths += " " + std::to_string(i);
  std::vector<Object> objects = {
      "<< /Type /Font /Subtype /Type1 /BaseFont /" + name + " /FirstChar 72 /LastChar 105 /Widths [" + widths +
          "] /Encoding " + encoding + " /FontDescriptor 5 0 R >>",
      "<< /Type /FontDescriptor /FontName /" + name +
          " /Flags 34 /FontBBox [-200 -300 1000 900] /ItalicAngle 0 /Ascent 900 /Descent -300 "
          "/CapHeight 722 /StemV 80 /FontFile 6 0 R " +
          extra + " >>",
      file};
  if (!form.empty()) objects.emplace_back(Stream{"/Type /XObject /Subtype /Form /BBox [0 0 200 200]", form});
  return PagePdf("", "/Resources << /Font << /F1 4 0 R >> " + std::string(form.empty() ? "" : "/XObject << /X 7 0 R >> ") + ">>",
                 content, objects);
}

// The C059 program, with the lengths of its clear, encrypted and closing parts.
std::string C059Program(size_t& clear, size_t& closing) {
  const std::string program = kw::pdftest::ReadFile("/usr/share/fonts/type1/urw-base35/C059-Roman.t1");
  EXPECT_FALSE(program.empty());
  clear = program.find('\n', program.find("eexec")) + 1;
  closing = program.find("0000000000", clear);
  return program;
}

// C059 as Type1Pdf draws it, its program's parts counted as a FontFile asks.
std::string C059Pdf(const std::string& name, int h, int i, const std::string& extra,
                    const std::string& encoding = "/WinAnsiEncoding",
                    const std::string& content = "BT /F1 24 Tf 20 100 Td (Hi) Tj ET", const std::string& form = "") {
  size_t clear, closing;
  const std::string program = C059Program(clear, closing);
  return Type1Pdf(name, h, i, extra, encoding,
                  Stream{"/Length1 " + std::to_string(clear) + " /Length2 " + std::to_string(closing - clear) +
                             " /Length3 " + std::to_string(program.size() - closing),
                         program},
                  content, form);
}

// PDF/A asks the widths of a font's dictionary and of its program to agree for what the page
// draws. The dictionary's are where the page puts its text, so a TrueType program is given them
// (an unused code's width does not matter); a Type 1 program, or a TrueType glyph asked two
// widths, is refused with the font named.
TEST_F(PdfJobs, PdfAMakesAFontProgramsWidthsTheDocumentsOrRefusesIt) {
  for (const bool direct : {false, true})
    for (tagKWPDFCONFORM level : {KW_PDF_PDFA1B, KW_PDF_PDFA2B}) {
      SCOPED_TRACE(std::to_string(level) + (direct ? " font in the resources" : " font object"));
      const fs::path mended = Write("truetype.pdf", DejaVuPdf(HiWidths(700, 295, 278), "/WinAnsiEncoding", direct));
      const fs::path output = dir_ / "pdfa.pdf";
      std::string log;
      ASSERT_EQ(Conform(mended, level, output, log), S_OK) << log;
      EXPECT_NE(log.find("Advances of the font DejaVuSans's program made the widths the document gives"),
                std::string::npos)
          << log;
      EXPECT_EQ(PdfAProblems(output, level), "");
      EXPECT_EQ(PageText(output, 1), "HiI");
      // The text stands where it stood: the same words at the same places.
      auto words = [&](const fs::path& file) {
        const std::string boxes = Run({"pdftotext", "-bbox", file.string(), "-"});
        return boxes.substr(std::min(boxes.find("<page"), boxes.size()));
      };
      EXPECT_EQ(words(output), words(mended));
    }
  // One glyph drawn by two codes given two widths, neither the program's (PDF/A-2 takes the
  // differences); a Type 1 program.
  const std::pair<fs::path, tagKWPDFCONFORM> unmatched[] = {
      {Write("one-glyph-two-widths.pdf",
             DejaVuPdf(HiWidths(700, 720, 278),
                       "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [73 /H] >>")),
       KW_PDF_PDFA2B},
      {Write("type1.pdf", C059Pdf("C059-Roman", 800, 315, "")), KW_PDF_PDFA1B},
      // 833 units through the font matrix 0.001 (a float) are 833.00004 to a validator: beyond a unit.
      {Write("type1-a-unit-less.pdf", C059Pdf("C059-Roman", 832, 315, "")), KW_PDF_PDFA1B}};
  for (const auto& [input, level] : unmatched) {
    SCOPED_TRACE(input.filename().string());
    ExpectRefused(input, level, "gives widths unlike its program's");
  }
}

// `text` LZW-compressed as literals only: a clear-table code, each byte as a 9-bit code, the end
// code (the table grows by one entry a code, so short text never needs wider codes).
std::string LzwLiterals(const std::string& text) {
  std::vector<unsigned> codes = {256};
  for (unsigned char c : text) codes.push_back(c);
  codes.push_back(257);
  std::string packed;
  unsigned long bits = 0;
  int count = 0;
  for (unsigned code : codes) {
    bits = bits << 9 | code;
    for (count += 9; count >= 8; count -= 8) packed += static_cast<char>(bits >> (count - 8));
  }
  if (count) packed += static_cast<char>(bits << (8 - count));
  return packed;
}

// What PDF/A has no place for in how a file is written and drawn: an LZW-compressed content stream
// becomes Flate, a PostScript XObject an empty form, and a form keeps its content without the
// PostScript it carries for printers; the page looks as it did.
TEST_F(PdfJobs, PdfAReplacesLzwAndPostScript) {
  const std::string square = "0 0 1 rg 20 20 160 160 re f /Fm Do /Ps Do";
  const fs::path input = Write(
      "in.pdf", PdfBytes({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << "
                          "/XObject << /Fm 5 0 R /Ps 6 0 R >> >> >>",
                          Stream{"/Filter /LZWDecode", LzwLiterals(square)},
                          Stream{"/Type /XObject /Subtype /Form /Subtype2 /PS /PS 6 0 R /BBox [0 0 200 200]",
                                 "1 0 0 rg 50 50 20 20 re f"},
                          Stream{"/Type /XObject /Subtype /PS", "showpage"}}));
  auto in = kw::pdftest::OpenPdf(input);
  auto before = kw::pdftest::RenderPage(in.get(), 1, 72, 200, 200);
  for (tagKWPDFCONFORM level : {KW_PDF_PDFA1B, KW_PDF_PDFA2B}) {
    SCOPED_TRACE(level);
    const fs::path output = dir_ / "pdfa.pdf";
    std::string log;
    ASSERT_EQ(Conform(input, level, output, log), S_OK) << log;
    for (const char* line : {"LZW compression replaced by Flate", "PostScript XObjects removed", "PostScript of forms removed"})
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(PdfAProblems(output, level), "");
    const std::string objects = QpdfJson(output, {"--json=1", "--json-key=objects"})["objects"].dump();
    for (const char* gone : {"/LZWDecode", "\"/PS\"", "/Subtype2"})
      EXPECT_EQ(objects.find(gone), std::string::npos) << gone;
    auto out = kw::pdftest::OpenPdf(output);
    auto after = kw::pdftest::RenderPage(out.get(), 1, 72, 200, 200);
    EXPECT_LT(MeanDifference(before.get(), after.get()), 0.5);
  }
}

// How a simple TrueType font finds its glyphs, as PDF/A asks: a symbolic font whose program has
// several character maps keeps the one readers look in first; a symbolic font naming an encoding,
// and a nonsymbolic one with differences (at PDF/A-1; later levels take them where the program maps
// Unicode), are refused with the font named.
TEST_F(PdfJobs, PdfAKeepsOneCharacterMapOfASymbolicTrueTypeFontAndRefusesEncodingsTheLevelLacks) {
  const std::string widths = HiWidths(752, 295, 278);
  auto symbolic = [](std::string pdf) {
    pdf.replace(pdf.find("/Flags 32"), 9, "/Flags 4 ");
    return pdf;
  };
  const std::string differences = "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [73 /I] >>";
  struct Case {
    std::string name, pdf;
    tagKWPDFCONFORM level;
    const char* logged;
    HRESULT result;
  } cases[] = {
      {"named.pdf", symbolic(DejaVuPdf(widths, "/WinAnsiEncoding")), KW_PDF_PDFA1B,
       "The symbolic TrueType font DejaVuSans on page 1 names an encoding", E_FAIL},
      {"differences.pdf", DejaVuPdf(widths, differences), KW_PDF_PDFA1B,
       "The encoding of the TrueType font DejaVuSans on page 1 is none PDF/A-1b allows", E_FAIL},
      {"differences.pdf", DejaVuPdf(widths, differences), KW_PDF_PDFA2B, nullptr, S_OK},
  };
  // A symbolic font without encoding: its codes are glyph numbers of DejaVu Sans (H 43, i 76).
  const std::string program = kw::pdftest::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const std::string glyphWidths = "752" + [] {
    std::string zeros;
    for (int code = 44; code < 76; ++code) zeros += " 0";
    return zeros;
  }() + " 278";
  const fs::path maps = Write(
      "symbolic.pdf",
      PagePdf("", "/Resources << /Font << /F1 4 0 R >> >>", "BT /F1 24 Tf 20 100 Td <2b4c> Tj ET",
              {"<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 43 /LastChar 76 /Widths [" +
                   glyphWidths + "] /FontDescriptor 5 0 R >>",
               "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 4 /FontBBox [-1021 -463 1793 1232] "
               "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 6 0 R >>",
               Stream{"/Length1 " + std::to_string(program.size()), program}}));
  const std::string textBefore = PageText(maps, 1);
  for (tagKWPDFCONFORM level : {KW_PDF_PDFA1B, KW_PDF_PDFA2B}) {
    SCOPED_TRACE(level);
    const fs::path output = dir_ / "pdfa.pdf";
    std::string log;
    ASSERT_EQ(Conform(maps, level, output, log), S_OK) << log;
    // DejaVu Sans has no Microsoft Symbol map, so later levels, too, keep only one.
    EXPECT_NE(log.find("Character maps of the symbolic TrueType font DejaVuSans left one"), std::string::npos) << log;
    EXPECT_EQ(PdfAProblems(output, level), "");
    EXPECT_EQ(PageText(output, 1), textBefore);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.level));
    const fs::path input = Write(c.name, c.pdf);
    const fs::path output = dir_ / (c.name + ".out.pdf");
    std::string log;
    EXPECT_EQ(Conform(input, c.level, output, log), c.result) << log;
    if (c.logged) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    EXPECT_EQ(fs::exists(output), c.result == S_OK);
    if (c.result == S_OK) {
      EXPECT_EQ(PdfAProblems(output, c.level), "");
    }
  }
}

// A subset's glyph list (CIDSet of a composite font, CharSet of a Type 1 font) is made from the
// program at PDF/A-1, which asks one that lists every glyph, also where the file has a wrong one;
// later levels take none, so there it goes. A TrueType composite font is given the CIDToGIDMap it
// must name.
TEST_F(PdfJobs, PdfAListsTheGlyphsOfSubsetsFromTheirProgramsOrDropsTheLists) {
  const std::string program = kw::pdftest::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  ASSERT_FALSE(program.empty());
  const fs::path composite = Write(
      "composite.pdf",
      PagePdf("", "/Resources << /Font << /F1 4 0 R >> >>", "BT /F1 24 Tf 20 100 Td <002b004c> Tj ET",
              {"<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+DejaVuSans /Encoding /Identity-H "
               "/DescendantFonts [5 0 R] >>",
               "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+DejaVuSans /CIDSystemInfo << /Registry "
               "(Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 6 0 R /DW 600 >>",
               "<< /Type /FontDescriptor /FontName /ABCDEF+DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] "
               "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 7 0 R /CIDSet 8 0 R >>",
               Stream{"/Length1 " + std::to_string(program.size()), program}, Stream{"", "\x80"}}));
  const fs::path type1 = Write("type1.pdf", C059Pdf("ABCDEF+C059-Roman", 833, 315, "/CharSet (/H)"));
  struct Case {
    fs::path input;
    tagKWPDFCONFORM level;
    std::vector<const char*> logged;
    const char* key;  // of the descriptor, and what its list holds at PDF/A-1
    const char* listed;
  } cases[] = {
      {composite, KW_PDF_PDFA1B,
       {"CIDSet of the font ABCDEF+DejaVuSans made from its program", "CIDToGIDMap of the font ABCDEF+DejaVuSans given"},
       "/CIDSet", "\xff\xff"},
      {composite, KW_PDF_PDFA2B,
       {"CIDSet of the font ABCDEF+DejaVuSans removed", "CIDToGIDMap of the font ABCDEF+DejaVuSans given"},
       "/CIDSet", nullptr},
      {type1, KW_PDF_PDFA1B, {"CharSet of the font ABCDEF+C059-Roman made from its program"}, "/CharSet", "/i"},
      {type1, KW_PDF_PDFA2B, {"CharSet of the font ABCDEF+C059-Roman removed"}, "/CharSet", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.filename().string() + " " + std::to_string(c.level));
    const fs::path output = dir_ / "pdfa.pdf";
    std::string log;
    ASSERT_EQ(Conform(c.input, c.level, output, log), S_OK) << log;
    for (const char* line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(PdfAProblems(output, c.level), "");
    const Json objects = QpdfJson(output, {"--json=1", "--json-key=objects"})["objects"];
    int descriptors = 0;
    for (const auto& [id, object] : objects.items()) {
      if (!object.is_object() || object.value("/Type", "") != "/FontDescriptor") continue;
      ++descriptors;
      if (!c.listed) {
        EXPECT_FALSE(object.contains(c.key));
        continue;
      }
      ASSERT_TRUE(object.contains(c.key));
      std::string list;
      if (object[c.key].is_string() && object[c.key].get<std::string>().ends_with(" R")) {
        const std::string ref = object[c.key].get<std::string>();
        list = Run({"qpdf", "--show-object=" + ref.substr(0, ref.find(' ')), "--filtered-stream-data", output.string()});
        EXPECT_GT(list.size(), 100u);  // every glyph of DejaVu Sans, not the one CID the input listed
      } else {
        list = object[c.key].get<std::string>();
        EXPECT_NE(list.find("/H"), std::string::npos);
      }
      EXPECT_NE(list.find(c.listed), std::string::npos);
    }
    EXPECT_EQ(descriptors, 1);
    for (const auto& [id, object] : objects.items())
      if (object.is_object() && object.value("/Subtype", "") == "/CIDFontType2") {
        EXPECT_EQ(object.value("/CIDToGIDMap", ""), "/Identity");
      }
  }
}

// What shows nothing gets an empty appearance where the level asks one: an invisible signature
// (of no size, and signed, so that MuPDF makes it none) and a form field on no page. The page,
// which has no resources, gets the empty set it must have.
TEST_F(PdfJobs, PdfAGivesWhatShowsNothingAnEmptyAppearance) {
  const fs::path input = Write(
      "in.pdf",
      PagePdf("/AcroForm << /Fields [4 0 R 6 0 R] /SigFlags 3 >>", "/Annots [4 0 R]", "0 0 1 rg 20 20 60 60 re f",
              {"<< /FT /Sig /T (Signature1) /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /F 4 /P 3 0 R /V 5 0 R >>",
               "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 10 20 10] "
               "/Contents <00> >>",
               "<< /FT /Tx /T (nowhere) /V (x) /Type /Annot /Subtype /Widget /Rect [10 10 100 30] /F 4 >>"}));
  for (tagKWPDFCONFORM level : {KW_PDF_PDFA1B, KW_PDF_PDFA2B}) {
    SCOPED_TRACE(level);
    const bool pdfa1 = level == KW_PDF_PDFA1B;
    const fs::path output = dir_ / "pdfa.pdf";
    std::string log;
    ASSERT_EQ(Conform(input, level, output, log), S_OK) << log;
    EXPECT_NE(log.find("Form fields on no page given empty appearances"), std::string::npos) << log;
    EXPECT_EQ(log.find("Annotations of no size on page 1 given empty appearances") != std::string::npos, pdfa1) << log;
    EXPECT_EQ(PdfAProblems(output, level), "");
    const Json objects = QpdfJson(output, {"--json=1", "--json-key=objects"})["objects"];
    for (const auto& [id, object] : objects.items())
      if (object.is_object() && object.value("/T", "") == "nowhere") {
        ASSERT_TRUE(object.contains("/AP"));
        const std::string form = object["/AP"]["/N"].get<std::string>();
        EXPECT_EQ(
            Run({"qpdf", "--show-object=" + form.substr(0, form.find(' ')), "--filtered-stream-data", output.string()}),
            "");
      }
  }
}

// A font whose program entry leads to no program is replaced: in a damaged file whose
// cross-reference table is rebuilt, the program is an object the file lost (and the objects the
// conversion adds take no such number); in another, the entry names an object that is no stream.
TEST_F(PdfJobs, PdfAReplacesAFontWhoseProgramIsLostAndTakesNoLostObjectsNumber) {
  auto withProgram = [](const std::string& program) {
    return PagePdf("", "/Resources << /Font << /F1 4 0 R >> >>", "BT /F1 24 Tf 20 100 Td (Kept) Tj ET",
                   {"<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FirstChar 32 /LastChar 126 "
                    "/Widths 6 0 R /Encoding /WinAnsiEncoding /FontDescriptor 5 0 R >>",
                    "<< /Type /FontDescriptor /FontName /Arial /Flags 32 /FontBBox [-665 -325 2000 1006] "
                    "/ItalicAngle 0 /Ascent 905 /Descent -212 /CapHeight 716 /StemV 80 /FontFile2 " +
                        program + " >>",
                    "[" +
                        [] {
                          std::string widths;
                          for (int i = 32; i <= 126; ++i) widths += "556 ";
                          return widths;
                        }() +
                        "]"});
  };
  std::string damaged = withProgram("8 0 R");
  // The objects end at 7; the cross-reference table is sent astray, so the file is read by repair.
  const size_t offset = damaged.rfind("startxref") + 10;
  damaged.replace(offset, damaged.find('\n', offset) - offset, "99999");
  for (const fs::path& input : {Write("damaged.pdf", damaged), Write("widths.pdf", withProgram("6 0 R"))}) {
    SCOPED_TRACE(input.filename().string());
    for (tagKWPDFCONFORM level : {KW_PDF_PDFA1B, KW_PDF_PDFA2B}) {
      SCOPED_TRACE(level);
      const fs::path output = dir_ / "pdfa.pdf";
      std::string log;
      ASSERT_EQ(Conform(input, level, output, log), S_OK) << log;
      EXPECT_NE(log.find("Font Arial replaced by the embedded font"), std::string::npos) << log;
      const std::string fonts = Run({"pdffonts", output.string()});
      EXPECT_EQ(EmbeddedColumn(fonts), "yes ") << fonts;
      EXPECT_EQ(PageText(output, 1), "Kept");
      const Json objects = QpdfJson(output, {"--json=1", "--json-key=objects"})["objects"];
      for (const auto& [id, object] : objects.items())
        for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"})
          if (object.contains(key)) {
            EXPECT_NE(objects[object[key].get<std::string>()].value("/Type", ""), "/Metadata");
          }
      if (level == KW_PDF_PDFA1B) {
        EXPECT_EQ(PreflightProblems(output, dir_ / "preflight.txt"), "");
      }
    }
  }
}

// A real beyond PDF/A-1's range (PDF 1.4's) is written as the integer nearest it, in objects and
// in content, which leaves the page as it was; PDF/A-2, whose range is wider, keeps it. (What else
// is beyond the limits is refused: PdfAThatWouldChangeThePageIsRefusedWithWhatStaysNamed.)
TEST_F(PdfJobs, PdfA1WritesRealsBeyondItsRangeAsIntegers) {
  const std::string square = "0 0 1 rg 20 20 160 160 re f";
  // A square drawn at a thousandth of coordinates beyond the reals' range, and a form whose box
  // is given so.
  const fs::path rounded =
      Write("rounded.pdf", PagePdf("", "/Resources << /XObject << /Fm 4 0 R >> >>",
                                   "q 0.001 0 0 0.001 0 0 cm 1 0 0 rg 40000.4 40000.4 100000.2 100000.2 re f Q /Fm Do",
                                   {Stream{"/Type /XObject /Subtype /Form /BBox [-40000.6 -40000.6 40000.6 40000.6]",
                                           "0 0 1 rg 50 50 20 20 re f"}}));
  auto in = kw::pdftest::OpenPdf(rounded);
  auto before = kw::pdftest::RenderPage(in.get(), 1, 72, 200, 200);
  for (tagKWPDFCONFORM level : {KW_PDF_PDFA1B, KW_PDF_PDFA2B}) {
    SCOPED_TRACE(level);
    const fs::path output = dir_ / "pdfa.pdf";
    std::string log;
    ASSERT_EQ(Conform(rounded, level, output, log), S_OK) << log;
    const bool pdfa1 = level == KW_PDF_PDFA1B;
    EXPECT_EQ(log.find("Reals beyond the range PDF/A-1b allows written as integers") != std::string::npos, pdfa1)
        << log;
    EXPECT_EQ(PdfAProblems(output, level), "");
    const std::string objects = QpdfJson(output, {"--json=1", "--json-key=objects"})["objects"].dump();
    EXPECT_EQ(objects.find("40000.6") == std::string::npos, pdfa1);
    EXPECT_EQ(objects.find("-40001") != std::string::npos, pdfa1);
    const std::string content = Run({"qpdf", "--show-object=5", "--filtered-stream-data", output.string()});
    EXPECT_EQ(content.find("100000.2") == std::string::npos, pdfa1) << content;
    EXPECT_EQ(content.find("40000 40000 100000 100000 re") != std::string::npos, pdfa1) << content;
    auto out = kw::pdftest::OpenPdf(output);
    auto after = kw::pdftest::RenderPage(out.get(), 1, 72, 200, 200);
    EXPECT_LT(MeanDifference(before.get(), after.get()), 0.5);
  }
}

// Content whose operators other readers take otherwise than MuPDF is written as MuPDF reads it: a
// comment glued to an operator apart from it, an operator no reader knows removed with its
// operands, operators given the numbers they take (the first ones, zeros for those missing) and no
// operands where they take none, an operator naming no resource removed. The page draws as before
// and Preflight, which takes each of these as an error, passes it.
TEST_F(PdfJobs, PdfA1WritesContentOperatorsAsReadersTakeThem) {
  const struct {
    const char* content;
    const char* logged;
  } cases[] = {
      {"1 0 0 rg 20 20 160 160 re%a comment\nf", "written apart from the comment"},
      {"1 0 0 rg /F1 12 toString 20 20 160 160 re 0.5 unknown f", "Operators no reader knows removed"},
      {"1 0 0 rg 20 20 160 160 7 re f 0 0 1 rg 2 q 60 60 80 re f Q 9 /Gs gs", "given the operands readers take"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const fs::path input = Write("operators.pdf", PagePdf("", "", c.content));
    const fs::path output = dir_ / "pdfa.pdf";
    std::string log;
    ASSERT_EQ(Conform(input, KW_PDF_PDFA1B, output, log), S_OK) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(PreflightProblems(output, dir_ / "preflight.txt"), "");
    EXPECT_LT(PageDifference(input, output), 0.5);
  }
}

// An outline tree whose links and counts disagree with what readers show (no Count at its root
// nor on an item with children, a Prev naming another item, a Next leading back, a Count on an item
// without children) is written as readers show it: the same items, nesting and open states.
TEST_F(PdfJobs, PdfALinksAndCountsTheBookmarksAsReadersShowThem) {
  const fs::path input =
      Write("outline.pdf", PagePdf("/Outlines 4 0 R", "", "0 0 1 rg 20 20 160 160 re f",
                                   {"<< /Type /Outlines /First 5 0 R /Last 6 0 R >>",
                                    "<< /Title (One) /Parent 4 0 R /Next 6 0 R /First 7 0 R /Last 7 0 R "
                                    "/Dest [3 0 R /Fit] >>",
                                    "<< /Title (Two) /Parent 4 0 R /Prev 7 0 R /Next 5 0 R /Dest [3 0 R /Fit] "
                                    "/First 8 0 R /Last 8 0 R /Count 1 >>",
                                    "<< /Title (One.1) /Parent 5 0 R /Count 3 /Dest [3 0 R /Fit] >>",
                                    "<< /Title (Two.1) /Parent 6 0 R /Dest [3 0 R /Fit] >>"}));
  // (MuPDF refuses the outline of the input, for its loop.)
  const fs::path output = dir_ / "pdfa.pdf";
  std::string log;
  ASSERT_EQ(Conform(input, KW_PDF_PDFA1B, output, log), S_OK) << log;
  EXPECT_NE(log.find("Bookmarks linked and counted as readers show them"), std::string::npos) << log;
  EXPECT_EQ(PreflightProblems(output, dir_ / "preflight.txt"), "");
  // Closed (+) where the item had no Count, open (-) where it was positive.
  EXPECT_EQ(Run({"mutool", "show", output.string(), "outline"}),
            "+\t\"One\"\t#page=1&view=Fit\n|\t\t\"One.1\"\t#page=1&view=Fit\n"
            "-\t\"Two\"\t#page=1&view=Fit\n|\t\t\"Two.1\"\t#page=1&view=Fit\n");
}

// Forms whose resources lead back to a form they are drawn in: an entry the form does not draw
// goes; a form drawing the form it is only ever drawn in stops drawing it (MuPDF skips that draw);
// a cycle that the page enters at two forms is refused with nothing written.
TEST_F(PdfJobs, PdfABreaksFormsDrawingThemselvesAsReadersDoOrRefusesThem) {
  const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /XObject << ";
  // Form 4 (/Fa) draws a red square and, in the last two cases, form 5 (/Fb) smaller; form 5 draws
  // a blue square and form 4 smaller.
  const struct {
    const char* pageXObjects;
    const char* pageContent;
    const char* outerXObjects;
    const char* logged;  // null: refused
  } cases[] = {
      {"/Fa 4 0 R", "/Fa Do", "/Self 4 0 R", "which nothing draws, removed"},
      {"/Fa 4 0 R", "/Fa Do", "/Fb 5 0 R", "no longer draw it, as readers skip that"},
      {"/Fa 4 0 R /Fb 5 0 R", "/Fa Do /Fb Do", "/Fb 5 0 R", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outerXObjects + std::string(" ") + c.pageContent);
    const bool drawsInner = !strcmp(c.outerXObjects, "/Fb 5 0 R");
    const fs::path input = Write(
        "cycle.pdf",
        PagePdf("", "/Resources << /XObject << " + std::string(c.pageXObjects) + " >> >>", c.pageContent,
                {Stream{form + c.outerXObjects + " >> >>",
                        "1 0 0 rg 10 10 180 180 re f" + std::string(drawsInner ? " 0.5 0 0 0.5 50 50 cm /Fb Do" : "")},
                 Stream{form + "/Fa 4 0 R >> >>", "0 0 1 rg 20 20 100 100 re f 0.5 0 0 0.5 0 0 cm /Fa Do"}}));
    const fs::path output = dir_ / "pdfa.pdf";
    fs::remove(output);
    std::string log;
    const HRESULT hr = Conform(input, KW_PDF_PDFA1B, output, log);
    if (!c.logged) {
      EXPECT_NE(hr, S_OK);
      EXPECT_NE(log.find("A form drawing itself"), std::string::npos) << log;
      EXPECT_FALSE(fs::exists(output));
      continue;
    }
    ASSERT_EQ(hr, S_OK) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(PreflightProblems(output, dir_ / "preflight.txt"), "");
    EXPECT_LT(PageDifference(input, output), 0.5);
  }
}

// Destinations as readers follow them: a page given by number (from 0) is given by reference, a
// page without a view type gets /XYZ (go to the page as shown); a destination naming no page (null,
// empty, a number past the last page) goes with its action, as clicking it does nothing.
TEST_F(PdfJobs, PdfAWritesDestinationsAsReadersFollowThemOrRemovesThoseLeadingNowhere) {
  const std::string link = "<< /Type /Annot /Subtype /Link /Border [0 0 0] /Rect [10 10 50 50] ";
  const fs::path input = Write(
      "dests.pdf", PagePdf("/OpenAction << /S /GoTo /D [] >> /Outlines 8 0 R", "/Annots [4 0 R 5 0 R 6 0 R 7 0 R]",
                           "0 0 1 rg 20 20 160 160 re f",
                           {link + "/A << /S /GoTo /D [null /XYZ 0 0 null] >> >>", link + "/Dest [] >>",
                            link + "/Dest [0 /Fit] >>", link + "/A << /S /GoTo /D [3 0 R] >> >>",
                            "<< /Type /Outlines /First 9 0 R /Last 9 0 R /Count 1 >>",
                            "<< /Title (Past the end) /Parent 8 0 R /Dest [7 /Fit] >>"}));
  const fs::path output = dir_ / "pdfa.pdf";
  std::string log;
  ASSERT_EQ(Conform(input, KW_PDF_PDFA1B, output, log), S_OK) << log;
  EXPECT_EQ(PreflightProblems(output, dir_ / "preflight.txt"), "");
  for (const char* logged :
       {"GoTo action of the document's opening, which leads to no page, removed",
        "GoTo action of a Link annotation on page 1, which leads to no page, removed",
        "The destination of a Link annotation on page 1, which leads to no page, removed",
        "The destination of the bookmark \"Past the end\", which leads to no page, removed"})
    EXPECT_NE(log.find(logged), std::string::npos) << logged << "\n" << log;
  auto annotation = [&](int n) {
    return Run({"mutool", "show", output.string(), "trailer/Root/Pages/Kids/1/Annots/" + std::to_string(n)});
  };
  EXPECT_EQ(annotation(1).find("/GoTo"), std::string::npos) << annotation(1);
  EXPECT_EQ(annotation(2).find("/Dest"), std::string::npos) << annotation(2);
  EXPECT_NE(annotation(3).find(" 0 R /Fit ]"), std::string::npos) << annotation(3);
  EXPECT_NE(annotation(4).find(" 0 R /XYZ null null null ]"), std::string::npos) << annotation(4);
}

// The XMP gives the information dictionary's text as it is: a carriage return is written as a
// reference (an XML reader takes a raw one for a line feed, and the title would differ).
TEST_F(PdfJobs, PdfAMetadataKeepsTheCarriageReturnsOfTheInformation) {
  const fs::path input = Write(
      "info.pdf", PdfBytes({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                            Stream{"", "0 0 1 rg 20 20 160 160 re f"},
                            "<< /Title (Two\r\nlines & more) /Author (A\rB) >>"},
                           "/Info 5 0 R"));
  const fs::path output = dir_ / "pdfa.pdf";
  std::string log;
  ASSERT_EQ(Conform(input, KW_PDF_PDFA1B, output, log), S_OK) << log;
  EXPECT_EQ(PreflightProblems(output, dir_ / "preflight.txt"), "");
  const std::string meta = Run({"pdfinfo", "-meta", output.string()});
  EXPECT_NE(meta.find("Two&#13;\nlines &amp; more"), std::string::npos) << meta;
  EXPECT_NE(meta.find("A&#13;B"), std::string::npos) << meta;
}

// What readers read otherwise than validators is written as they read it: a catalogue written in
// the trailer becomes an object, content whose compressed data is damaged is written as MuPDF
// decodes it (and draws it), an image mask loses the colour space readers ignore, a language that
// is no language tag goes, an image without a width (which MuPDF fails on) becomes an empty form,
// an appearance without a box (drawn as nothing) gets an empty one.
TEST_F(PdfJobs, PdfAWritesWhatReadersReadOtherwiseAsTheyReadIt) {
  const std::string square = "0 0 1 rg 20 20 160 160 re f";
  auto onePage = [](const std::string& catalog, const Stream& contents) {
    return PdfBytes({catalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>", contents});
  };
  // Compressed content whose data is no zlib stream: MuPDF reports the error and reads nothing.
  const std::string damaged = "X" + Deflate(square).substr(1);
  const struct {
    const char* what;
    std::string bytes;
    const char* logged;
    bool drawable = true;  // MuPDF draws the input without error
  } cases[] = {
      {"catalogue in the trailer",
       std::regex_replace(onePage("<< >>", Stream{"", square}), std::regex("/Root 1 0 R"), "/Root << /Pages 2 0 R >>"),
       "The catalogue made an object of its own"},
      {"damaged content", onePage("<< /Type /Catalog /Pages 2 0 R >>", Stream{"/Filter /FlateDecode", damaged}),
       "Content streams that do not decode whole written as readers decode them", false},
      {"image mask with a colour space",
       PagePdf("", "/Resources << /XObject << /Im 4 0 R >> >>", "0 0 1 rg 160 0 0 160 20 20 cm /Im Do",
               {Stream{"/Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 1 /ImageMask true "
                       "/ColorSpace /DeviceGray",
                       std::string("\x0f\x0f\x0f\x0f\xf0\xf0\xf0\xf0")}}),
       "Colour spaces and masks of image masks, which readers do not read, removed"},
      {"language that is no tag", PagePdf("/Lang (en-12)", "", square),
       "The document's language \"en-12\", which is no language tag, removed"},
      {"image without a width",
       PagePdf("", "/Resources << /XObject << /Im 4 0 R >> >>", square + " 160 0 0 160 20 20 cm /Im Do",
               {Stream{"/Type /XObject /Subtype /Image /Width /Height /BitsPerComponent 8 /ColorSpace /DeviceGray",
                       std::string(64, '\x80')}}),
       "Images without a width and height, which readers cannot draw, removed", false},
      {"appearance without a box",
       PagePdf("", "/Annots [4 0 R]", square,
               {"<< /Type /Annot /Subtype /Square /F 4 /Rect [40 40 160 160] /AP << /N 5 0 R >> >>",
                Stream{"", "1 0 0 rg 0 0 120 120 re f"}}),
       "Appearances without a box, which readers draw as nothing, given an empty one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path input = Write("read.pdf", c.bytes);
    const fs::path output = dir_ / "pdfa.pdf";
    std::string log;
    ASSERT_EQ(Conform(input, KW_PDF_PDFA1B, output, log), S_OK) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(PreflightProblems(output, dir_ / "preflight.txt"), "");
    if (c.drawable) EXPECT_LT(PageDifference(input, output), 0.5);
  }
}

// DeviceCMYK under the sRGB output intent, where it is calibrated by the default space, is also
// written calibrated where Preflight looks at a space alone: the alternate of a separation space
// named by the page, and the resources of a Type 3 font whose glyph paints in it (given its own, as
// the glyph names none). The page draws as before.
TEST_F(PdfJobs, PdfA1CalibratesCmykWhereValidatorsLookForIt) {
  const struct {
    const char* what;
    std::string resources, content;
    std::vector<Object> objects;
  } cases[] = {
      {"separation", "/ColorSpace << /CS0 [/Separation /Spot /DeviceCMYK 4 0 R] >>",
       "/CS0 cs 1 sc 20 20 160 160 re f",
       {"<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 1 0] /N 1 >>"}},
      {"Type 3 glyph", "/Font << /T3 4 0 R >>", "BT /T3 100 Tf 50 50 Td (a) Tj ET",
       {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
        "/CharProcs << /sq 5 0 R >> /Encoding << /Type /Encoding /Differences [97 /sq] >> /FirstChar 97 "
        "/LastChar 97 /Widths [1000] >>",
        Stream{"", "1000 0 d0 0 1 1 0 k 0 0 1000 1000 re f"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path input = Write("cmyk.pdf", PagePdf("", "/Resources << " + c.resources + " >>", c.content, c.objects));
    const fs::path output = dir_ / "pdfa.pdf";
    std::string log;
    ASSERT_EQ(Conform(input, KW_PDF_PDFA1B, output, log), S_OK) << log;
    EXPECT_NE(log.find("DeviceCMYK colour on page 1 calibrated by the CMYK profile"), std::string::npos) << log;
    EXPECT_EQ(PreflightProblems(output, dir_ / "preflight.txt"), "");
    EXPECT_LT(PageDifference(input, output), 2.0);
  }
}

// A page drawing "Hi" with DejaVu Sans as a composite font whose character map is embedded:
// `entries` of its dictionary (besides its Type and CIDSystemInfo, Adobe-Identity as the CIDFont's),
// its data named Wide, writing horizontally and mapping <0000>..<00ff> to CIDs 0.. and `range`.
std::string DejaVuCMapPdf(const std::string& entries, const std::string& range,
                          const std::string& collection = "/Registry (Adobe) /Ordering (Identity) /Supplement 0") {
  const std::string program = kw::pdftest::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  EXPECT_FALSE(program.empty());
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(Identity) /Supplement 0 >> def /CMapName /Wide def /CMapType 1 def /WMode 0 def 1 begincodespacerange <0000> "
      "<FFFF> endcodespacerange 2 begincidrange <0000> <00ff> 0 " +
      range + " endcidrange endcmap CMapName currentdict /CMap defineresource pop end end";
  return PagePdf(
      "", "/Resources << /Font << /F1 4 0 R >> >>", "BT /F1 24 Tf 20 100 Td <002b004c> Tj ET",
      {"<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSans /Encoding 8 0 R /DescendantFonts [5 0 R] >>",
       "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSans /CIDSystemInfo << /Registry (Adobe) /Ordering "
       "(Identity) /Supplement 0 >> /FontDescriptor 6 0 R /CIDToGIDMap /Identity /W [43 [752] 76 [278]] >>",
       "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] "
       "/ItalicAngle 0 /Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 7 0 R >>",
       Stream{"/Length1 " + std::to_string(program.size()), program},
       Stream{"/Type /CMap /CIDSystemInfo << " + collection + " >> " + entries, cmap}});
}

// An embedded font is refused, named, when the page draws a code whose glyph its program lacks,
// or when its character map gives CIDs beyond the levels' limit (where the page draws none of
// them, too: the map must be readable as it stands).
TEST_F(PdfJobs, PdfARefusesAFontLackingAGlyphItDrawsOrMappingBeyondTheCids) {
  const std::string wide = DejaVuCMapPdf("/CMapName /Wide", "<0100> <01ff> 65500");
  // C059 drawing "H" and code 1, which names a glyph the program lacks (and is no code of its own
  // encoding either, so that no reader finds a glyph for it).
  std::string lacking =
      C059Pdf("C059-Roman", 833, 315, "", "<< /BaseEncoding /WinAnsiEncoding /Differences [1 /nosuchglyph] >>");
  lacking.replace(lacking.find("(Hi) Tj"), 7, "(H\001) Tj");
  struct Case {
    const char* name;
    std::string pdf;
    const char* named;
  } cases[] = {
      {"glyph missing", lacking, "Font C059-Roman on page 1 draws glyphs its program lacks"},
      {"CIDs beyond the limit", wide, "The character map of the font DejaVuSans on page 1 gives CIDs beyond 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = Write("in.pdf", c.pdf);
    for (tagKWPDFCONFORM level : {KW_PDF_PDFA1B, KW_PDF_PDFA2B}) {
      SCOPED_TRACE(level);
      ExpectRefused(input, level, c.named);
    }
  }
  // The same fonts drawing only what they have, and mapping within the limit, are kept; so is
  // invisible text drawing the missing glyph at PDF/A-1, which asks glyphs only of what is
  // rendered (later levels refuse .notdef whatever the rendering).
  std::string within = wide;
  within.replace(within.find("65500"), 5, "00512");
  std::string invisible = lacking;
  invisible.replace(invisible.find("20 100 Td (H\001) Tj"), 17, "3 Tr (H\001) Tj     ");
  const std::tuple<const char*, std::string, tagKWPDFCONFORM, HRESULT> kept[] = {
      {"all glyphs", C059Pdf("C059-Roman", 833, 315, ""), KW_PDF_PDFA1B, S_OK},
      {"CIDs within the limit", within, KW_PDF_PDFA1B, S_OK},
      {"invisible glyph missing", invisible, KW_PDF_PDFA1B, S_OK},
      {"invisible glyph missing in PDF/A-2b", invisible, KW_PDF_PDFA2B, E_FAIL}};
  for (const auto& [name, pdf, level, result] : kept) {
    SCOPED_TRACE(name);
    const fs::path input = Write("kept.pdf", pdf);
    const fs::path output = dir_ / "kept-a.pdf";
    std::string log;
    EXPECT_EQ(Conform(input, level, output, log), result) << log;
    if (result == S_OK) {
      EXPECT_EQ(PdfAProblems(output, level), "");
    }
  }
}

// The advances of glyphs `gids` of TrueType or OpenType program `program`, in thousandths of the
// em, as a W array's list.
std::string SfntWidths(const std::string& program, const std::vector<int>& gids) {
  auto u16 = [&](size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(program[at]) << 8 |
                                                           static_cast<unsigned char>(program[at + 1])); };
  auto u32 = [&](size_t at) { return u16(at) << 16 | u16(at + 2); };
  std::map<std::string, size_t> tables;
  for (unsigned i = 0; i < u16(4); ++i) tables[program.substr(12 + 16 * i, 4)] = u32(12 + 16 * i + 8);
  const unsigned unitsPerEm = u16(tables["head"] + 18), longMetrics = u16(tables["hhea"] + 34);
  std::string widths;
  for (int gid : gids)
    widths += std::to_string(std::lround(u16(tables["hmtx"] + 4 * std::min<unsigned>(gid, longMetrics - 1)) * 1000.0 /
                                         unitsPerEm)) + " ";
  return widths;
}

// A composite font drawing glyphs 36 to 38 of `program` (CIDs the glyph numbers, widths the
// program's), its descendant of `subtype` holding it as `key` of its descriptor with stream entries
// `entries`; `extra` goes into the descendant, `more` are objects 8 onwards.
std::string CompositeFontPdf(const std::string& program, const std::string& subtype, const std::string& key,
                             const std::string& entries, const std::string& extra = "",
                             const std::vector<Object>& more = {}) {
  std::vector<Object> objects = {
      "<< /Type /Font /Subtype /Type0 /BaseFont /Sample /Encoding /Identity-H /DescendantFonts [5 0 R] >>",
      "<< /Type /Font /Subtype /" + subtype +
          " /BaseFont /Sample /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
          "/FontDescriptor 6 0 R /W [36 [" +
          SfntWidths(program, {36, 37, 38}) + "]] " + extra + " >>",
      "<< /Type /FontDescriptor /FontName /Sample /Flags 32 /FontBBox [-200 -300 1200 1000] /ItalicAngle 0 "
      "/Ascent 900 /Descent -250 /CapHeight 700 /StemV 80 /" +
          key + " 7 0 R >>",
      Stream{entries, program}};
  objects.insert(objects.end(), more.begin(), more.end());
  return PagePdf("", "/Resources << /Font << /F1 4 0 R >> >>", "BT /F1 36 Tf 20 100 Td <002400250026> Tj ET",
                 objects);
}

// PDF/A-1 (PDF 1.4) embeds no OpenType program, and no level a program under the key or font type
// of another kind: a CFF program is stored bare as the FontFile3 of a Type 1 or CIDFontType0 font,
// a TrueType one as the FontFile2 of a TrueType font, and a Type 1 program gets the segment
// lengths its text has; the page draws as it did and Preflight can read every program. A font
// whose CIDs a CIDToGIDMap turns into other glyph numbers, which a CFF font cannot say, is
// refused.
TEST_F(PdfJobs, PdfAEmbedsEachFontProgramAsItsKindAndLevelAsk) {
  const std::string otf = kw::pdftest::ReadFile("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf");
  const std::string ttf = kw::pdftest::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  ASSERT_FALSE(otf.empty());
  ASSERT_FALSE(ttf.empty());
  size_t clear, closing;
  const std::string t1 = C059Program(clear, closing);
  // The C059 program as a PFB file: its clear, binary and closing segments behind their headers.
  size_t binary = t1.find("eexec") + 5;
  while (binary < clear && std::isspace(static_cast<unsigned char>(t1[binary]))) ++binary;
  auto segment = [](int type, const std::string& data) {
    const size_t n = data.size();
    return std::string{'\x80', static_cast<char>(type), static_cast<char>(n), static_cast<char>(n >> 8),
                       static_cast<char>(n >> 16), static_cast<char>(n >> 24)} + data;
  };
  const std::string pfb =
      segment(1, t1.substr(0, binary)) + segment(2, t1.substr(binary, closing - binary)) + segment(1, t1.substr(closing)) +
      "\x80\x03";
  // A simple TrueType font holding a CFF program: NimbusSans, drawing "Hi" as Helvetica.
  std::string simpleCff = DejaVuPdf(HiWidths(722, 278, 222), "/WinAnsiEncoding");
  simpleCff.replace(simpleCff.find("/FontFile2 6 0 R"), 16, "/FontFile3 6 0 R");
  simpleCff.replace(simpleCff.find("/Length1 " + std::to_string(ttf.size())), 9 + std::to_string(ttf.size()).size(),
                    "/Subtype /OpenType");
  simpleCff.replace(simpleCff.find(ttf), ttf.size(), otf);
  const struct Case {
    const char* name;
    std::string pdf;
    std::vector<tagKWPDFCONFORM> levels;
    const char* logged;  // at PDF/A-1b
  } cases[] = {
      {"OpenType CFF as FontFile2", CompositeFontPdf(otf, "CIDFontType2", "FontFile2", "/Length1 " + std::to_string(otf.size())),
       {KW_PDF_PDFA1B, KW_PDF_PDFA2B}, "The CFF program of the font Sample embedded bare, as a CIDFontType0 font"},
      {"OpenType CFF as FontFile3", CompositeFontPdf(otf, "CIDFontType0", "FontFile3", "/Subtype /OpenType"),
       {KW_PDF_PDFA1B, KW_PDF_PDFA2B}, "The CFF program of the font Sample embedded bare, as a CIDFontType0 font"},
      {"simple TrueType font of OpenType CFF", simpleCff, {KW_PDF_PDFA1B},
       "The CFF program of the font DejaVuSans embedded bare, as a Type 1 font"},
      {"TrueType as FontFile3", CompositeFontPdf(ttf, "CIDFontType0", "FontFile3", "/Subtype /CIDFontType0C"),
       {KW_PDF_PDFA1B, KW_PDF_PDFA2B}, "The TrueType program of the font Sample embedded as a FontFile2"},
      {"Type 1 as PFB", Type1Pdf("C059-Roman", 833, 315, "", "/WinAnsiEncoding", Stream{"/Length1 6 /Length2 0 /Length3 0", pfb}),
       {KW_PDF_PDFA1B, KW_PDF_PDFA2B}, "Segment lengths of the Type 1 program of the font C059-Roman made its own"},
      {"Type 1 with Length2 0", Type1Pdf("C059-Roman", 833, 315, "", "/WinAnsiEncoding",
                                         Stream{"/Length1 " + std::to_string(clear) + " /Length2 0 /Length3 532", t1}),
       {KW_PDF_PDFA1B}, "Segment lengths of the Type 1 program of the font C059-Roman made its own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = Write("in.pdf", c.pdf);
    auto in = kw::pdftest::OpenPdf(input);
    auto drawnBefore = kw::pdftest::RenderPage(in.get(), 1, 72, 200, 200);
    auto blank = kw::pdftest::RenderPage(kw::pdftest::OpenPdf(Write("blank.pdf", PagePdf("", "", "")), nullptr).get(),
                                         1, 72, 200, 200);
    EXPECT_GT(MeanDifference(drawnBefore.get(), blank.get()), 1);  // the text shows
    for (tagKWPDFCONFORM level : c.levels) {
      SCOPED_TRACE(level);
      const fs::path output = dir_ / "out.pdf";
      std::string log;
      ASSERT_EQ(Conform(input, level, output, log), S_OK) << log;
      if (level == KW_PDF_PDFA1B) {
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      }
      EXPECT_EQ(PdfAProblems(output, level), "");
      EXPECT_LT(PageDifference(input, output), 0.05);
    }
  }
  // PDF/A-2 has OpenType: the program stays wrapped.
  {
    const fs::path input = Write("in.pdf", CompositeFontPdf(otf, "CIDFontType0", "FontFile3", "/Subtype /OpenType"));
    const fs::path output = dir_ / "out2.pdf";
    std::string log;
    ASSERT_EQ(Conform(input, KW_PDF_PDFA2B, output, log), S_OK) << log;
    EXPECT_EQ(log.find("embedded bare"), std::string::npos) << log;
  }
  // CIDs 36-38 drawn as glyphs 37-39.
  std::string map(2 * 39, '\0');
  for (int cid = 36; cid < 39; ++cid) map[2 * cid + 1] = static_cast<char>(cid + 1);
  const fs::path reordered = Write(
      "mapped.pdf", CompositeFontPdf(otf, "CIDFontType2", "FontFile2", "/Length1 " + std::to_string(otf.size()),
                                     "/CIDToGIDMap 8 0 R", {Stream{"", map}}));
  ExpectRefused(reordered, KW_PDF_PDFA1B,
                "The OpenType program of the font Sample on page 1, whose CIDs are not its glyph numbers, stays");
}

// The table `tag` of TrueType or OpenType program `program`: its offset and length.
std::pair<size_t, size_t> SfntTableOf(const std::string& program, const char* tag) {
  auto u32 = [&](size_t at) {
    uint32_t value = 0;
    for (int k = 0; k < 4; ++k) value = value << 8 | static_cast<unsigned char>(program[at + k]);
    return value;
  };
  const unsigned count = static_cast<unsigned char>(program[4]) << 8 | static_cast<unsigned char>(program[5]);
  for (unsigned i = 0; i < count; ++i)
    if (!program.compare(12 + 16 * i, 4, tag)) return {u32(12 + 16 * i + 8), u32(12 + 16 * i + 12)};
  return {0, 0};
}

// A program that MuPDF draws but readers that parse it whole (PDFBox's fontbox) cannot read stays
// and is refused, with what is wrong named: a TrueType collection, a CFF number without digits, an
// empty Type 1 name, Type 1 glyph programs cut short, a Type 1 program in a composite font. An index
// format FreeType reads as long offsets is made 1, which keeps the glyphs: the page draws as before.
TEST_F(PdfJobs, PdfARefusesAFontProgramReadersCannotParseOrMendsIt) {
  const std::string ttf = kw::pdftest::ReadFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const std::string otf = kw::pdftest::ReadFile("/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf");
  ASSERT_FALSE(ttf.empty());
  ASSERT_FALSE(otf.empty());
  size_t clear, closing;
  const std::string t1 = C059Program(clear, closing);
  // DejaVu as the one font of a collection: a 12-byte header before it, its table offsets moved.
  std::string collection = std::string("ttcf\0\1\0\0\0\0\0\1\0\0\0\x0c", 16) + ttf;
  const unsigned tables = static_cast<unsigned char>(ttf[4]) << 8 | static_cast<unsigned char>(ttf[5]);
  for (unsigned i = 0; i < tables; ++i) {
    const size_t at = 16 + 12 + 16 * i + 8;
    uint32_t offset = 0;
    for (int k = 0; k < 4; ++k) offset = offset << 8 | static_cast<unsigned char>(collection[at + k]);
    offset += 16;
    for (int k = 0; k < 4; ++k) collection[at + k] = static_cast<char>(offset >> (24 - 8 * k));
  }
  // NimbusSans' bare CFF program, its underline position -151 written as the real "E-", no digits.
  const auto [cffAt, cffLength] = SfntTableOf(otf, "CFF ");
  std::string cff = otf.substr(cffAt, cffLength);
  const size_t underline = cff.find("\xfb\x2b\x0c\x03");
  ASSERT_NE(underline, std::string::npos);
  cff.replace(underline, 2, "\x1e\xcf");
  std::string badCff = CompositeFontPdf(otf, "CIDFontType0", "FontFile3", "/Subtype /Type1C");
  badCff.replace(badCff.find(otf), otf.size(), cff);
  std::string emptyName = t1;
  emptyName.insert(emptyName.find("/FontName"), "/Empty / def\n");
  size_t binary = t1.find("eexec") + 5;
  while (std::isspace(static_cast<unsigned char>(t1[binary]))) ++binary;
  const std::string cut = t1.substr(0, binary + (closing - binary) / 2);
  std::string type1Composite = CompositeFontPdf(ttf, "CIDFontType0", "FontFile", "/Length1 1 /Length2 1 /Length3 0");
  type1Composite.replace(type1Composite.find(ttf), ttf.size(), t1);
  const struct {
    const char* name;
    std::string pdf;
    const char* named;
  } refused[] = {
      {"collection", CompositeFontPdf(collection, "CIDFontType2", "FontFile2", "/Length1 " + std::to_string(collection.size())),
       "The program of the font Sample on page 1, a font collection, stays"},
      {"CFF real without digits", badCff, "The program of the font Sample on page 1, whose top dictionary cannot be read, stays"},
      {"empty Type 1 name", Type1Pdf("C059-Roman", 833, 315, "", "/WinAnsiEncoding", Stream{"/Length1 1 /Length2 1 /Length3 0", emptyName}),
       "The Type 1 program of the font C059-Roman on page 1, whose clear text holds an empty name, stays"},
      {"Type 1 glyphs cut short", Type1Pdf("C059-Roman", 833, 315, "", "/WinAnsiEncoding", Stream{"/Length1 1 /Length2 1 /Length3 0", cut}),
       "glyph programs that do not end where their lengths say, stays"},
      {"Type 1 in a composite font", type1Composite, "The composite font Sample on page 1 holds a Type 1 program"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const fs::path input = Write("in.pdf", c.pdf);
    for (tagKWPDFCONFORM level : {KW_PDF_PDFA1B, KW_PDF_PDFA2B}) {
      SCOPED_TRACE(level);
      ExpectRefused(input, level, c.named);
    }
  }
  // DejaVu (long offsets) whose head gives index format 2; C059 a unit wider than its program.
  std::string format2 = ttf;
  format2[SfntTableOf(ttf, "head").first + 51] = 2;
  const struct {
    const char* name;
    std::string pdf;
  } kept[] = {
      {"index format 2", CompositeFontPdf(format2, "CIDFontType2", "FontFile2", "/Length1 " + std::to_string(ttf.size()))},
      {"Type 1 a unit wider", C059Pdf("C059-Roman", 834, 315, "")},
  };
  for (const auto& c : kept) {
    SCOPED_TRACE(c.name);
    const fs::path input = Write("in.pdf", c.pdf);
    const fs::path output = dir_ / "out.pdf";
    std::string log;
    ASSERT_EQ(Conform(input, KW_PDF_PDFA1B, output, log), S_OK) << log;
    EXPECT_EQ(PdfAProblems(output, KW_PDF_PDFA1B), "");
    EXPECT_LT(PageDifference(input, output), 0.05);
  }
}

// A Type 3 font drawing "a" (a square glyph) and `text`, with `encoding`, its glyphs `glyphs`
// (CharProcs entries), FirstChar 97 and `widths`.
std::string Type3Pdf(const std::string& text, const std::string& encoding, const std::string& glyphs,
                     const std::string& widths = "[1000]", const std::string& square = "1000 0 0 0 750 750 d1") {
  return PagePdf("", "/Resources << /Font << /T3 4 0 R >> >>", "BT /T3 20 Tf 20 100 Td " + text + " ET",
                 {"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 750 750] /FontMatrix [0.001 0 0 0.001 0 0] "
                  "/CharProcs << " + glyphs + " >> /Encoding " + encoding + " /FirstChar 97 /LastChar " +
                      std::to_string(96 + static_cast<int>(std::count(widths.begin(), widths.end(), ' ')) + 1) +
                      " /Widths " + widths + " >>",
                  Stream{"", square + " 0 0 750 750 re f"}});
}

// Fonts whose dictionaries, encodings or glyphs PDF/A-1b validators reject, where a repair draws
// the same: Type entries and a standard font's widths missing, a Type 3 encoding with a base, a
// code a Type 3 font has no glyph for, a character map whose dictionary disagrees with its data and
// CIDFont, a standard font's codes named otherwise by other readers (nbspace, sfthyphen, .notdef
// drawn as space), a glyph name the program lacks that MuPDF finds the glyph for, a font selected
// but missing. Each output passes Preflight (and the PDF/A-2b
// output the rule check), and its page draws as the input's did.
TEST_F(PdfJobs, PdfARepairsFontDictionariesEncodingsAndGlyphsAsThePageDrawsThem) {
  std::string untyped = C059Pdf("C059-Roman", 833, 315, "");
  for (const char* type : {"/Type /Font ", "/Type /FontDescriptor "}) untyped.erase(untyped.find(type), strlen(type));
  std::string unmeasured = C059Pdf("C059-Roman", 833, 315, "");
  unmeasured.erase(unmeasured.find("/FirstChar"), unmeasured.find("/Encoding") - unmeasured.find("/FirstChar"));
  std::string helvetica = PagePdf("", "/Resources << /Font << /F1 4 0 R >> >>", "BT /F1 24 Tf 20 100 Td (A\240B\255C) Tj ET",
                                  {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"});
  std::string notdefSpace = PagePdf(
      "", "/Resources << /Font << /F1 4 0 R >> >>", "BT /F1 24 Tf 20 100 Td (a b c) Tj ET",
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Differences [32 /.notdef] >> >>"});
  struct Case {
    const char* name;
    std::string pdf;
    const char* logged;
  } cases[] = {
      {"Type entries missing", untyped, "Type entries of font dictionaries given"},
      {"standard font embedded without widths", unmeasured, "Widths of the font C059-Roman given from its program"},
      {"Type 3 encoding with a base", Type3Pdf("(ab) Tj", "<< /BaseEncoding /WinAnsiEncoding /Differences [97 /square] >>",
                                               "/square 5 0 R /b 5 0 R", "[1000 1000]"),
       "Base encodings of Type 3 fonts written as differences"},
      {"Type 3 code without a glyph", Type3Pdf("50 Tw (a a) Tj", "<< /Differences [97 /square] >>", "/square 5 0 R"),
       "Codes of Type 3 fonts drawn without a glyph given empty ones"},
      {"character map unlike its data and CIDFont",
       DejaVuCMapPdf("/CMapName /Other", "", "/Registry (Adobe) /Ordering (Japan1) /Supplement 2"),
       "Character map of the font DejaVuSans made to agree with its data and its CIDFont"},
      {"no-break space and soft hyphen of a standard font", helvetica,
       "Encodings of fonts name the glyphs their codes draw"},
      {".notdef drawn as space", notdefSpace, "Encodings of fonts name the glyphs their codes draw"},
      {"glyph name the program lacks", C059Pdf("C059-Roman", 833, 315, "", "<< /Differences [105 /uni0069] >>"),
       "Encodings of fonts name the glyphs their codes draw"},
      {"font selected but missing", PagePdf("", "/Resources << >>", "BT /F9 24 Tf 20 100 Td (Missing) Tj ET"),
       "Font F9 selected on page 1 but missing given the face readers draw it with (Times-Roman)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = Write("in.pdf", c.pdf);
    auto in = kw::pdftest::OpenPdf(input);
    auto before = kw::pdftest::RenderPage(in.get(), 1, 72, 200, 200);
    for (tagKWPDFCONFORM level : {KW_PDF_PDFA1B, KW_PDF_PDFA2B}) {
      SCOPED_TRACE(level);
      const fs::path output = dir_ / "out.pdf";
      std::string log;
      ASSERT_EQ(Conform(input, level, output, log), S_OK) << log;
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
      EXPECT_EQ(PdfAProblems(output, level), "");
      auto out = kw::pdftest::OpenPdf(output);
      auto after = kw::pdftest::RenderPage(out.get(), 1, 72, 200, 200);
      EXPECT_LT(MeanDifference(before.get(), after.get()), 0.05);
    }
  }
  // What readers would draw otherwise is refused, with the reason, and nothing is written. C059
  // lacks uni0020: MuPDF draws its space for code 105, whose width (315) is not the space's (278,
  // which code 72 gives it, so the widths of the glyphs drawn agree).
  const std::string lacking = C059Pdf("C059-Roman", 278, 315, "", "<< /Differences [72 /space 105 /uni0020] >>");
  const std::string lackingInForm = C059Pdf("C059-Roman", 278, 315, "", "<< /Differences [72 /space 105 /uni0020] >>",
                                            "/X Do", "BT /F1 24 Tf 20 100 Td (Hi) Tj ET");
  struct Refused {
    const char* name;
    tagKWPDFCONFORM level;
    std::string pdf;
    const char* named;
  } refused[] = {
      {"Type 3 glyph not beginning with its metrics", KW_PDF_PDFA1B,
       Type3Pdf("(a) Tj", "<< /Differences [97 /square] >>", "/square 5 0 R", "[1000]", "1000 0 inf inf -inf -inf d1"),
       "The glyph square of the Type 3 font (unnamed) on page 1, which does not begin with d0 or d1, stays"},
      {"character map writing otherwise than its data", KW_PDF_PDFA2B, DejaVuCMapPdf("/CMapName /Wide /WMode 1", ""),
       "A character map of the font DejaVuSans on page 1 with a writing mode other than its data's stays"},
      {"glyph name the program lacks shown at another width", KW_PDF_PDFA1B, lacking,
       "The code 105 of the font C059-Roman on page 1, named uni0020, which its program lacks, and drawn with its "
       "glyph space at another width, stays"},
      {"the same in a form at PDF/A-2b", KW_PDF_PDFA2B, lackingInForm,
       "The code 105 of the font C059-Roman on page 1, named uni0020"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    ExpectRefused(Write("in.pdf", c.pdf), c.level, c.named);
  }
  // That font is kept where the pages do not show the code.
  {
    const fs::path input = Write("in.pdf", C059Pdf("C059-Roman", 278, 315, "", "<< /Differences [72 /space 105 /uni0020] >>",
                                                    "BT /F1 24 Tf 20 100 Td (HH) Tj ET"));
    const fs::path output = dir_ / "kept.pdf";
    std::string log;
    ASSERT_EQ(Conform(input, KW_PDF_PDFA1B, output, log), S_OK) << log;
    EXPECT_EQ(PdfAProblems(output, KW_PDF_PDFA1B), "");
  }
}

// PDF/A asks a Type 3 glyph to declare the width the font gives its code, and a simple font's
// named encoding to be a standard one. Readers place Type 3 glyphs by the font's widths, so a
// glyph's declaration is made the font's; an encoding name no reader knows goes, as readers draw
// with the program's own encoding either way. The page draws as before and Preflight passes it.
TEST_F(PdfJobs, PdfAMakesType3GlyphWidthsTheFontsAndDropsAnUnknownEncoding) {
  const struct {
    const char* name;
    std::string pdf;
    const char* logged;
  } cases[] = {
      {"Type 3 widths", Type3Pdf("(a) Tj", "<< /Differences [97 /square] >>", "/square 5 0 R", "[800]"),
       "Widths the glyphs of the Type 3 font (unnamed) declare made the font's"},
      {"unknown encoding", C059Pdf("C059-Roman", 833, 315, "", "/NULL"),
       "The encoding NULL of the font C059-Roman, which no reader knows, removed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = Write("in.pdf", c.pdf);
    const fs::path output = dir_ / "out.pdf";
    std::string log;
    ASSERT_EQ(Conform(input, KW_PDF_PDFA1B, output, log), S_OK) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(PdfAProblems(output, KW_PDF_PDFA1B), "");
    EXPECT_LT(PageDifference(input, output), 0.05);
  }
  // A glyph drawn for codes of two widths cannot declare both: it stays as it is.
  const fs::path shared =
      Write("shared.pdf", Type3Pdf("(ab) Tj", "<< /Differences [97 /square /square] >>", "/square 5 0 R", "[800 900]"));
  const fs::path output = dir_ / "shared-a.pdf";
  std::string log;
  EXPECT_EQ(Conform(shared, KW_PDF_PDFA1B, output, log), S_OK) << log;
  EXPECT_EQ(log.find("Widths the glyphs"), std::string::npos) << log;
}

// pdfimages' list as rows of words by object number.
std::map<int, std::vector<std::string>> ImagesByObject(const std::string& list) {
  std::map<int, std::vector<std::string>> rows;
  std::istringstream lines(list);
  std::string line;
  for (int i = 0; std::getline(lines, line); ++i) {
    std::istringstream words(line);
    std::vector<std::string> row{std::istream_iterator<std::string>(words), {}};
    // page num type width height color comp bpc enc interp object ID ...
    if (i >= 2 && row.size() > 11) rows[std::stoi(row[10])] = row;
  }
  return rows;
}

TEST_F(PdfJobs, OptimisationKeepsPalettesAndLeavesImagesItNeedNotOrCannotImprove) {
  // A black square on orange as an 8-bit palette image written by Pillow, and the same in two
  // palette colours at 1 bit.
  const fs::path pillowPdf = dir_ / "pillow.pdf";
  ASSERT_EQ(RunTool({"/usr/bin/python3", "-c",
                     "import sys\nfrom PIL import Image, ImageDraw\n"
                     "im = Image.new('P', (600, 600), 0)\n"
                     "im.putpalette([255, 165, 0, 0, 0, 0] + [255] * 762)\n"
                     "ImageDraw.Draw(im).rectangle([100, 100, 299, 299], fill=1)\n"
                     "im.save(sys.argv[1], resolution=600)\n",
                     pillowPdf.string()}),
            "");
  const auto pillowImages = ImagesByObject(Run({"pdfimages", "-list", pillowPdf.string()}));
  ASSERT_EQ(pillowImages.size(), 1u);
  const std::string paletteImage = std::to_string(pillowImages.begin()->first);
  const fs::path paletteData = dir_ / "palette.data";
  ASSERT_EQ(
      RunTool({"qpdf", "--show-object=" + paletteImage, "--raw-stream-data", pillowPdf.string()}, paletteData.string()),
      "");
  std::string twoColours(50 * 400, '\0');  // index 0 orange, 1 black: a black square at 100..199
  for (int y = 100; y < 200; ++y)
    for (int x = 100; x < 200; x += 8) twoColours[y * 50 + x / 8] = '\xFF';
  // Grey JPEGs written by ImageMagick: 400 pixels on an inch, and 100.
  const fs::path fineJpeg = dir_ / "fine.jpg", coarseJpeg = dir_ / "coarse.jpg";
  ASSERT_EQ(RunTool({"convert", "-size", "400x400", "gradient:", "-colorspace", "Gray", fineJpeg.string()}), "");
  ASSERT_EQ(RunTool({"convert", "-size", "100x100", "plasma:", "-colorspace", "Gray", coarseJpeg.string()}), "");
  const std::string coarse = kw::pdftest::ReadFile(coarseJpeg);

  const fs::path input =
      Write("in.pdf",
            PagePdf("",
                    "/Resources << /XObject << /Im1 4 0 R /Im2 5 0 R /Im3 6 0 R /Im4 7 0 R /Im5 8 0 R /Im6 9 0 R "
                    "/Im7 10 0 R >> >>",
                    "q 72 0 0 72 0 128 cm /Im1 Do Q q 72 0 0 72 100 128 cm /Im2 Do Q q 72 0 0 72 0 0 cm /Im3 Do Q "
                    "q 72 0 0 72 100 0 cm /Im4 Do Q q 72 0 0 72 0 50 cm /Im5 Do Q q 72 0 0 72 100 50 cm /Im6 Do Q "
                    "q 7.2 0 0 7.2 180 180 cm /Im7 Do Q",
                    {Stream{"/Type /XObject /Subtype /Image /Width 600 /Height 600 /BitsPerComponent 8 /ColorSpace "
                            "[/Indexed /DeviceRGB 255 <" +
                                std::string("FFA500000000") + std::string(762 * 2, 'F') + ">] /Filter /ASCIIHexDecode",
                            kw::pdftest::ReadFile(paletteData)},
                     Stream{"/Type /XObject /Subtype /Image /Width 400 /Height 400 /BitsPerComponent 1 /ColorSpace "
                            "[/Indexed /DeviceRGB 1 <FFA500000000>] /Filter /FlateDecode",
                            Deflate(twoColours)},
                     Stream{"/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace "
                            "[/Indexed /DeviceRGB 1 <FFA5000000FF>]",
                            std::string("\x00\x01\x01\x00", 4)},
                     Stream{"/Type /XObject /Subtype /Image /Width 400 /Height 400 /BitsPerComponent 8 /ColorSpace "
                            "/DeviceGray /Filter /DCTDecode",
                            kw::pdftest::ReadFile(fineJpeg)},
                     Stream{"/Type /XObject /Subtype /Image /Width 100 /Height 100 /BitsPerComponent 8 /ColorSpace "
                            "/DeviceGray /Filter /DCTDecode",
                            coarse},
                     Stream{"/Type /XObject /Subtype /Image /Width 400 /Height 400 /BitsPerComponent 8 /ColorSpace "
                            "/DeviceRGB /Filter /DCTDecode",
                            "this is no JPEG" + std::string(20000, '!')},
                     Stream{"/Type /XObject /Subtype /Image /Width 64 /Height 64 /BitsPerComponent 8 /ColorSpace "
                            "/DeviceRGB /Filter /FlateDecode",
                            Deflate(std::string(64 * 64 * 3, '\x40'))}}));
  const fs::path output = dir_ / "small.pdf";
  ASSERT_EQ(pdf_->PDFOptimizeEx(Bstr(input.string()), Bstr(output.string()), 300, 450, 150, 150, 150, 150, cfCCITT4,
                                cfJPEG, cfJPEG, static_cast<tagKWPDFOPTIMIZE>(0)),
            S_OK);
  EXPECT_LE(fs::file_size(output), fs::file_size(input));

  auto images = ImagesByObject(Run({"pdfimages", "-list", output.string()}));
  auto shape = [&](int object) {
    const auto& row = images[object];
    return row.size() > 8 ? row[3] + " " + row[4] + " " + row[5] + " " + row[7] + " " + row[8] : std::string();
  };
  EXPECT_EQ(shape(4), "150 150 index 8 image");  // resampled, its palette kept, no JPEG
  EXPECT_EQ(shape(5), "150 150 index 1 image");
  EXPECT_EQ(shape(6), "2 2 index 8 image");    // drawn at 2 dpi: as it was
  EXPECT_EQ(shape(7), "150 150 gray 8 jpeg");  // resampled, still grey
  EXPECT_EQ(shape(8), "100 100 gray 8 jpeg");
  EXPECT_EQ(shape(9), "400 400 rgb 8 jpeg");  // cannot be decoded: as it was
  EXPECT_EQ(shape(10), "64 64 rgb 8 image");  // a JPEG would be larger than its Flate data
  auto raw = [&](const fs::path& file, int object) {
    const fs::path out = dir_ / "raw.data";
    EXPECT_EQ(
        RunTool({"qpdf", "--show-object=" + std::to_string(object), "--raw-stream-data", file.string()}, out.string()),
        "");
    return kw::pdftest::ReadFile(out);
  };
  EXPECT_EQ(raw(output, 8), coarse);
  EXPECT_EQ(raw(output, 9), "this is no JPEG" + std::string(20000, '!'));

  // Orange stays orange and black black, as poppler draws them.
  const std::string page = Run({"pdftoppm", "-r", "72", output.string()});
  ASSERT_EQ(page.substr(0, 2), "P6");
  const size_t pixels = page.size() - 200 * 200 * 3;
  auto colour = [&](int x, int y) {
    const size_t at = pixels + (static_cast<size_t>(y) * 200 + x) * 3;
    return std::array<int, 3>{static_cast<unsigned char>(page[at]), static_cast<unsigned char>(page[at + 1]),
                              static_cast<unsigned char>(page[at + 2])};
  };
  for (int left : {0, 100}) {
    SCOPED_TRACE(left);
    const auto orange = colour(left + 5, 200 - 128 - 5), black = colour(left + 25, 200 - 128 - 50);
    EXPECT_GT(orange[0], 230);
    EXPECT_NEAR(orange[1], 165, 25);
    EXPECT_LT(orange[2], 30);
    EXPECT_LT(black[0] + black[1] + black[2], 60);
  }
}

TEST_F(PdfJobs, OptimisationResamplesPhotosAsJpegAndScansAsCcitt) {
  // A 1200 x 900 photo on 2 x 1.5 inches (600 dpi), a 1200 x 1200 scan with black bands and
  // specks of dust on 2 x 2 inches (600 dpi), and a grey scan of 1200 x 1200 on 2 x 2 inches.
  std::string greyScan;  // paper grain: light grey noise, which Flate cannot shrink
  for (uint32_t i = 0, seed = 7; i < 1200 * 1200; ++i) {
    seed = seed * 1103515245 + 12345;
    greyScan += static_cast<char>(190 + (seed >> 16) % 50);
  }
  std::string photo;
  for (int y = 0; y < 900; ++y)
    for (int x = 0; x < 1200; ++x)
      photo += {static_cast<char>(x * 255 / 1200), static_cast<char>(y * 255 / 900), static_cast<char>((x ^ y) & 0xFF)};
  std::string scan(150 * 1200, '\xFF');  // white, 1 is white in DeviceGray
  for (int y = 200; y < 1000; ++y)
    for (int x = 200; x < 1000; x += 8) scan[y * 150 + x / 8] = (y / 40) % 2 ? '\x00' : '\xFF';
  for (uint32_t i = 0, seed = 1; i < 3000; ++i) {
    seed = seed * 1103515245 + 12345;
    scan[(seed >> 8) % scan.size()] &= static_cast<char>(~(1 << (seed % 8)));
  }
  const fs::path input = Write(
      "in.pdf", PdfBytes({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 5 0 R "
                          "/Im2 6 0 R /Im3 7 0 R /Im4 8 0 R >> >> /Contents 4 0 R >>",
                          Stream{"",
                                 "q 144 0 0 108 72 600 cm /Im1 Do Q q 144 0 0 144 72 300 cm /Im2 Do Q "
                                 "q 216 0 0 216 300 50 cm /Im3 Do Q q 144 0 0 144 300 450 cm /Im4 Do Q"},
                          Stream{"/Type /XObject /Subtype /Image /Width 1200 /Height 900 /ColorSpace /DeviceRGB "
                                 "/BitsPerComponent 8 /Filter /FlateDecode",
                                 Deflate(photo)},
                          Stream{"/Type /XObject /Subtype /Image /Width 1200 /Height 1200 /ColorSpace /DeviceGray "
                                 "/BitsPerComponent 1 /Filter /FlateDecode",
                                 Deflate(scan)},
                          // The scan again on 3 inches: 400 dpi, above the 300 asked, below the
                          // minimum of one and a half times it.
                          Stream{"/Type /XObject /Subtype /Image /Width 1200 /Height 1200 /ColorSpace /DeviceGray "
                                 "/BitsPerComponent 1 /Filter /FlateDecode",
                                 Deflate(scan)},
                          Stream{"/Type /XObject /Subtype /Image /Width 1200 /Height 1200 /ColorSpace /DeviceGray "
                                 "/BitsPerComponent 8 /Filter /FlateDecode",
                                 Deflate(greyScan)}}));
  const fs::path output = dir_ / "small.pdf";
  ASSERT_EQ(pdf_->PDFOptimize(Bstr(input.string()), Bstr(output.string()), 300, 150, cfCCITT4, cfJPEG), S_OK);
  const std::string list = Run({"pdfimages", "-list", output.string()});
  // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
  EXPECT_NE(list.find("image     300   225  rgb     3   8  jpeg"), std::string::npos) << list;
  EXPECT_NE(list.find("image     600   600  gray    1   1  ccitt"), std::string::npos) << list;
  EXPECT_NE(list.find("image    1200  1200  gray    1   1  image"), std::string::npos) << list;
  EXPECT_NE(list.find("image     300   300  gray    1   8  jpeg"), std::string::npos) << list;  // a grey JPEG
  EXPECT_NE(list.find("150   150"), std::string::npos) << list;
  EXPECT_LT(fs::file_size(output), fs::file_size(input));

  // The scan still reads black where it was black.
  auto pdf = kw::pdftest::OpenPdf(output);
  auto surface = kw::pdftest::RenderPage(pdf.get(), 1, 72, 612, 792);
  const unsigned char* pixels = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  auto grey = [&](int x, int y) { return pixels[y * stride + x * 4 + 1]; };
  // Row 110 of the scan (black band) is at y = 792 - 300 - 144 + 110 * 144 / 600.
  EXPECT_LT(grey(72 + 50, 792 - 444 + 110 * 144 / 600 + 1), 64);
  EXPECT_GT(grey(72 + 10, 792 - 444 + 10), 192);
}

TEST_F(PdfJobs, OptimisationShrinksAGreyScanAsGhostscriptsEbookSettingDoes) {
  // Two pages scanned at 300 dpi in grey, as ImageMagick and tiff2pdf make them: text and a
  // picture, blurred by the lens and grained by the sensor, each page one Flate image.
  std::vector<std::string> tiffcp = {"tiffcp"};
  for (const char* page : {"1", "2"}) {
    const std::string tiff = (dir_ / (std::string("page") + page + ".tif")).string();
    Run({"convert", "-size", "1200x900", "xc:white", "-font", "Liberation-Serif", "-pointsize", "9", "-density", "300",
         "-annotate", "+90+150", std::string("Page ") + page + " of a grey scan:\nprose at nine points and a picture",
         "(", "-size", "500x380", "-seed", page, "plasma:fractal", "-colorspace", "Gray", "-blur", "0x2", ")",
         "-geometry", "+620+420", "-composite", "+level", "4%,93%", "-blur", "0x0.7", "-attenuate", "0.15", "-seed",
         page, "+noise", "Gaussian", "-level", "0%,92%", "-depth", "8", "-type", "Grayscale", "-units",
         "PixelsPerInch", "-density", "300", "-compress", "zip", tiff});
    tiffcp.push_back(tiff);
  }
  tiffcp.push_back((dir_ / "scan.tif").string());
  Run(tiffcp);
  const fs::path scan = dir_ / "scan.pdf", ebook = dir_ / "ebook.pdf", output = dir_ / "small.pdf";
  Run({"tiff2pdf", "-z", "-o", scan.string(), (dir_ / "scan.tif").string()});
  Run({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite", "-dPDFSETTINGS=/ebook",
       "-sOutputFile=" + ebook.string(), scan.string()});

  ASSERT_EQ(pdf_->PDFOptimize(Bstr(scan.string()), Bstr(output.string()), 300, 150, cfCCITT4, cfJPEG), S_OK);
  const std::string list = Run({"pdfimages", "-list", output.string()});
  // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio: each
  // page a one-component JPEG at 150 dpi.
  for (const char* page : {"   1     0", "   2     1"})
    EXPECT_NE(list.find(std::string(page) + " image     600   450  gray    1   8  jpeg   no "), std::string::npos)
        << list;
  EXPECT_EQ(list.find("300   300"), std::string::npos) << list;
  // Near the size Ghostscript's /ebook setting gives (a Flate result is six times it).
  EXPECT_LT(fs::file_size(output), fs::file_size(ebook) * 5 / 4)
      << fs::file_size(output) << " bytes against " << fs::file_size(ebook);
}

// Images MuPDF cannot decode (JPEG and JPEG 2000 data that is garbage, a cut Flate stream) stay
// byte for byte as they were; the photo beside them is still resampled. The JPEG 2000 one, last on
// the page, stops MuPDF's run of the page.
TEST_F(PdfJobs, OptimisationKeepsImagesItCannotDecode) {
  std::string photo;
  for (int i = 0; i < 600 * 450; ++i) photo += {static_cast<char>(i % 251), static_cast<char>(i % 241), '\x40'};
  const std::string garbage(4000, 'x');
  const std::string cut = Deflate(photo).substr(0, 2000);
  const std::string image =
      "/Type /XObject /Subtype /Image /Width 600 /Height 450 /ColorSpace /DeviceRGB "
      "/BitsPerComponent 8 /Filter ";
  const fs::path input = Write(
      "in.pdf",
      PdfBytes({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 5 0 R /Im2 6 0 R "
                "/Im3 7 0 R /Im4 8 0 R >> >> /Contents 4 0 R >>",
                Stream{"",
                       "q 72 0 0 54 72 600 cm /Im1 Do Q q 72 0 0 54 200 600 cm /Im2 Do Q "
                       "q 72 0 0 54 200 400 cm /Im4 Do Q q 72 0 0 54 72 400 cm /Im3 Do Q"},
                Stream{image + "/FlateDecode", Deflate(photo)}, Stream{image + "/DCTDecode", garbage},
                Stream{image + "/JPXDecode", garbage}, Stream{image + "/FlateDecode", cut}}));
  const fs::path output = dir_ / "small.pdf";
  ASSERT_EQ(pdf_->PDFOptimize(Bstr(input.string()), Bstr(output.string()), 300, 150, cfCCITT4, cfJPEG), S_OK);
  auto raw = [&](const fs::path& file, int object) {
    return Run({"qpdf", "--show-object=" + std::to_string(object), "--raw-stream-data", file.string()});
  };
  EXPECT_NE(raw(output, 5), raw(input, 5)) << "the photo is resampled";
  for (int object : {6, 7, 8}) EXPECT_EQ(raw(output, object), raw(input, object)) << object;
}

}  // namespace

// Two pages: page 1 a filled text field "name", a link to page 2 and a note; page 2 content in a
// layer that is off by default. The outline has a closed entry for page 2 with one child.
std::string FormPdf() {
  return PdfBytes({
      "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /DA (/Helv 0 Tf 0 g) >> "
      "/OCProperties << /OCGs [8 0 R] /D << /OFF [8 0 R] /Order [8 0 R] >> >> /Outlines 9 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [5 0 R 6 0 R 7 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 11 0 R "
      "/Resources << /Properties << /L 8 0 R >> >> >>",
      "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ann) /Rect [10 10 100 30] /P 3 0 R >>",
      "<< /Type /Annot /Subtype /Link /Rect [10 50 100 70] /Dest [4 0 R /Fit] >>",
      "<< /Type /Annot /Subtype /Text /Rect [10 90 30 110] /Contents (a note) >>",
      "<< /Type /OCG /Name (Hidden) >>",
      "<< /Type /Outlines /First 10 0 R /Last 10 0 R /Count 1 >>",
      "<< /Title (Second page) /Parent 9 0 R /Dest [4 0 R /Fit] /First 12 0 R /Last 12 0 R /Count -1 >>",
      Stream{"", "/OC /L BDC 0 0 1 rg 10 10 100 100 re f EMC"},
      "<< /Title (Its layer) /Parent 10 0 R /Dest [4 0 R /Fit] >>",
  });
}

// The subtypes of the annotations of every page, in order, as qpdf reads them.
std::vector<std::vector<std::string>> AnnotationSubtypes(const Json& json) {
  std::vector<std::vector<std::string>> pages;
  const Json& objects = json["qpdf"][1];
  for (const Json& page : json["pages"]) {
    std::vector<std::string> subtypes;
    const Json& dict = objects["obj:" + page["object"].get<std::string>()]["value"];
    if (dict.contains("/Annots")) {
      for (const Json& ref : dict["/Annots"])
        subtypes.push_back(objects["obj:" + ref.get<std::string>()]["value"]["/Subtype"]);
    }
    pages.push_back(subtypes);
  }
  return pages;
}

TEST_F(PdfJobs, RearrangedPagesKeepAnnotationsFieldsLayersAndBookmarks) {
  const fs::path form = Write("form.pdf", FormPdf());
  const fs::path other = Write("other.pdf", FormPdf());
  const fs::path merged = dir_ / "merged.pdf", listed = dir_ / "listed.pdf", single = dir_ / "single.pdf";
  ASSERT_EQ(pdf_->PDFMergeAdd(Bstr(form.string() + ";" + other.string())), S_OK);
  ASSERT_EQ(pdf_->PDFMergeClose(Bstr(merged.string())), S_OK);
  ASSERT_EQ(pdf_->PDFMergeAddEx(Bstr(form.string()), Bstr("2,1")), S_OK);
  ASSERT_EQ(pdf_->PDFMergeClose(Bstr(listed.string())), S_OK);
  ASSERT_EQ(pdf_->PDFExtractSinglePage(Bstr(form.string()), Bstr(single.string()), 0), S_OK);
  const fs::path folder = dir_ / "parts";
  fs::create_directory(folder);
  ASSERT_EQ(pdf_->PDFSplit(Bstr(form.string()), Bstr(folder.string()), Bstr(""), 1), S_OK);

  using Subtypes = std::vector<std::vector<std::string>>;
  const std::vector<std::string> first = {"/Widget", "/Link", "/Text"};
  const std::vector<std::string> firstWithoutLink = {"/Widget", "/Text"};  // its page is not there
  struct Case {
    fs::path file;
    Subtypes annotations;
    std::vector<std::string> fields;
    std::vector<int> bookmarkPages;
  } const cases[] = {
      {merged, {first, {}, first, {}}, {"name", "name_2"}, {2, 4}},
      {listed, {{}, first}, {"name"}, {1}},
      {single, {firstWithoutLink}, {"name"}, {}},
      {folder / "form_1.pdf", {firstWithoutLink}, {"name"}, {}},
      {folder / "form_2.pdf", {{}}, {}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    EXPECT_EQ(Run({"qpdf", "--check", c.file.string()}).find("ERROR"), std::string::npos);
    const Json json =
        QpdfJson(c.file, {"--json-key=pages", "--json-key=qpdf", "--json-key=acroform", "--json-key=outlines"});
    EXPECT_EQ(AnnotationSubtypes(json), c.annotations);
    std::vector<std::string> names;
    for (const Json& field : json["acroform"]["fields"]) {
      names.push_back(field["fullname"]);
      EXPECT_EQ(field["value"], "u:Ann");
    }
    EXPECT_EQ(names, c.fields);
    std::vector<int> bookmarks;
    for (const Json& entry : json["outlines"]) {
      bookmarks.push_back(entry["destpageposfrom1"]);
      EXPECT_EQ(entry["open"], false) << "a closed entry stays closed";
      EXPECT_EQ(entry["kids"].size(), 1u);
    }
    EXPECT_EQ(bookmarks, c.bookmarkPages);
  }
  // The layer stays off: its blue square is not drawn on the second page of each file, the merge's
  // second file's included.
  for (const auto& [file, page] : {std::pair{merged, "2"}, std::pair{merged, "4"}, std::pair{listed, "1"},
                                   std::pair{folder / "form_2.pdf", "1"}}) {
    const fs::path root = dir_ / "layer";
    Run({"pdftoppm", "-r", "20", "-f", page, "-l", page, "-singlefile", "-gray", file.string(), root.string()});
    const std::string pgm = kw::pdftest::ReadFile(dir_ / "layer.pgm");
    const size_t pixels = pgm.find("255\n");
    ASSERT_NE(pixels, std::string::npos);
    EXPECT_EQ(pgm.find_first_not_of('\xFF', pixels + 4), std::string::npos) << file;
  }
}

// The structure of a tagged file stays whole in a merge and keeps what lies on the kept pages in an
// extraction: each element's text (found through its page and marked-content ids) and each page's
// parent tree entry (found through the page's key) are the file's own.
TEST_F(PdfJobs, RearrangedPagesKeepTheStructureTree) {
  const fs::path alpha = Write("alpha.pdf", TaggedPdf("Alpha")), beta = Write("beta.pdf", TaggedPdf("Beta"));
  // The same file without its structure tree: its pages' keys lead nowhere.
  std::string untagged = TaggedPdf("Gamma");
  untagged.replace(untagged.find("/StructTreeRoot 7 0 R"), 21, std::string(21, ' '));
  const fs::path gamma = Write("gamma.pdf", untagged);
  const fs::path merged = dir_ / "merged.pdf", single = dir_ / "single.pdf", mixed = dir_ / "mixed.pdf";
  ASSERT_EQ(pdf_->PDFMergeAdd(Bstr(alpha.string() + ";" + beta.string())), S_OK);
  ASSERT_EQ(pdf_->PDFMergeClose(Bstr(merged.string())), S_OK);
  ASSERT_EQ(pdf_->PDFMergeAdd(Bstr(gamma.string() + ";" + alpha.string())), S_OK);
  ASSERT_EQ(pdf_->PDFMergeClose(Bstr(mixed.string())), S_OK);
  ASSERT_EQ(pdf_->PDFExtractSinglePage(Bstr(beta.string()), Bstr(single.string()), 1), S_OK);

  struct Case {
    fs::path file;
    std::vector<std::string> texts;    // of the elements, in structure order
    std::vector<int> elementsOfPages;  // the number of elements each page's parent tree entry names
                                       // (-1: the page has no key)
    int pageOfTwo;                     // the page of the element the identifier "two" names, from 0
  } const cases[] = {
      {merged, {"Alpha one", "Alpha link", "Alpha two", "Beta one", "Beta link", "Beta two"}, {2, 1, 2, 1}, 1},
      {single, {"Beta two"}, {1}, 0},
      {mixed, {"Alpha one", "Alpha link", "Alpha two"}, {-1, -1, 2, 1}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    EXPECT_EQ(Run({"qpdf", "--check", c.file.string()}).find("ERROR"), std::string::npos);
    EXPECT_NE(Run({"pdfinfo", c.file.string()}).find("Tagged:          yes"), std::string::npos);
    std::vector<std::string> texts;
    const std::string dump = Run({"pdfinfo", "-struct-text", c.file.string()});
    for (size_t at = dump.find('"'); at != std::string::npos; at = dump.find('"', dump.find('"', at + 1) + 1))
      texts.push_back(dump.substr(at + 1, dump.find('"', at + 1) - at - 1));
    EXPECT_EQ(texts, c.texts) << dump;

    // Every page's key leads to an entry whose elements lie on that page.
    const Json json = QpdfJson(c.file, {"--json-key=pages", "--json-key=qpdf"});
    const Json& objects = json["qpdf"][1];
    const auto object = [&](const Json& ref) -> const Json& {
      return objects["obj:" + ref.get<std::string>()]["value"];
    };
    const Json& root = object(objects["trailer"]["value"]["/Root"]);
    const Json& structure = object(root["/StructTreeRoot"]);
    const Json& nums = object(structure["/ParentTree"])["/Nums"];
    std::vector<int> elementsOfPages;
    for (const Json& page : json["pages"]) {
      const Json& pageDict = object(page["object"]);
      int elements = -1;
      if (!pageDict.contains("/StructParents")) {
        elementsOfPages.push_back(elements);
        continue;
      }
      const int key = pageDict["/StructParents"];
      for (size_t i = 0; i + 1 < nums.size(); i += 2) {
        if (nums[i] != key) continue;
        elements = 0;
        for (const Json& element : nums[i + 1]) {
          EXPECT_EQ(object(element)["/Pg"], page["object"]);
          ++elements;
        }
      }
      elementsOfPages.push_back(elements);
    }
    EXPECT_EQ(elementsOfPages, c.elementsOfPages);
    EXPECT_GT(structure["/ParentTreeNextKey"].get<int>(), nums[nums.size() - 2].get<int>());
    EXPECT_EQ(structure["/RoleMap"]["/Para"], "/P");
    // One element has the identifier (the later one lost it in the merge).
    const Json& ids = structure["/IDTree"]["/Names"];
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], "u:two");
    EXPECT_EQ(object(ids[1])["/Pg"], json["pages"][c.pageOfTwo]["object"]);
    const std::string qdf = Run({"qpdf", "--qdf", "--object-streams=disable", c.file.string(), "-"});
    EXPECT_NE(qdf.find("/ID (two)"), std::string::npos);
    EXPECT_EQ(qdf.find("/ID (two)"), qdf.rfind("/ID (two)"));
  }
}

// Elements that name no page (their marked content found through the pages' parent tree entries,
// a link through its annotation) are kept with the pages their content lies on, and their parents
// with them.
TEST_F(PdfJobs, StructureElementsThatNameNoPageStayWithTheirContent) {
  std::string bytes = TaggedPdf("Delta");
  for (const std::string page : {"/Pg 3 0 R", "/Pg 4 0 R"})
    for (size_t at = bytes.find(page); at != std::string::npos; at = bytes.find(page))
      bytes.replace(at, page.size(), std::string(page.size(), ' '));
  const fs::path input = Write("delta.pdf", bytes);
  const fs::path merged = dir_ / "merged.pdf", first = dir_ / "first.pdf", second = dir_ / "second.pdf";
  ASSERT_EQ(pdf_->PDFMergeAdd(Bstr(input.string() + ";" + input.string())), S_OK);
  ASSERT_EQ(pdf_->PDFMergeClose(Bstr(merged.string())), S_OK);
  ASSERT_EQ(pdf_->PDFExtractSinglePage(Bstr(input.string()), Bstr(first.string()), 0), S_OK);
  ASSERT_EQ(pdf_->PDFExtractSinglePage(Bstr(input.string()), Bstr(second.string()), 1), S_OK);
  struct Case {
    fs::path file;
    std::vector<std::string> types;  // of the structure elements, in structure order
    std::vector<int> elementsOfPages;  // the number of elements each page's parent tree entry names
  } const cases[] = {
      {merged, {"Document", "P", "Link", "Para", "Document", "P", "Link", "Para"}, {2, 1, 2, 1}},
      {first, {"Document", "P", "Link"}, {2}},
      {second, {"Document", "Para"}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    const Json json = QpdfJson(c.file, {"--json-key=pages", "--json-key=qpdf"});
    const Json& objects = json["qpdf"][1];
    const auto object = [&](const Json& ref) -> const Json& {
      return objects["obj:" + ref.get<std::string>()]["value"];
    };
    const Json& structure = object(object(objects["trailer"]["value"]["/Root"])["/StructTreeRoot"]);
    std::vector<std::string> types;
    std::function<void(const Json&)> walk = [&](const Json& kids) {
      for (const Json& kid : kids.is_array() ? kids : Json::array({kids})) {
        if (!kid.is_string() || kid.get<std::string>().find(" R") == std::string::npos) continue;
        const Json& element = object(kid);
        types.push_back(element["/S"].get<std::string>().substr(1));
        if (element.contains("/K")) walk(element["/K"]);
      }
    };
    walk(structure["/K"]);
    EXPECT_EQ(types, c.types);
    const Json& nums = object(structure["/ParentTree"])["/Nums"];
    std::vector<int> elementsOfPages;
    for (const Json& page : json["pages"]) {
      const int key = object(page["object"])["/StructParents"];
      int elements = -1;
      for (size_t i = 0; i + 1 < nums.size(); i += 2)
        if (nums[i] == key) elements = nums[i + 1].is_array() ? int(nums[i + 1].size()) : 1;
      elementsOfPages.push_back(elements);
    }
    EXPECT_EQ(elementsOfPages, c.elementsOfPages);
  }
}

// A field without a name, an invisible signature whose widget no page's annotations hold (it names
// its page) and a field without a widget travel with their pages as any other field: the one that
// belongs to no page with the first.
TEST_F(PdfJobs, RearrangedPagesKeepNamelessSignatureAndWidgetlessFields) {
  const fs::path form = Write(
      "fields.pdf",
      PdfBytes({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R 8 0 R] /SigFlags 3 >> >>",
                "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [5 0 R] >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>",
                "<< /Type /Annot /Subtype /Widget /FT /Tx /V (no name) /Rect [10 10 100 30] /P 3 0 R >>",
                "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /V 7 0 R /Rect [0 0 0 0] /F 132 /P 4 0 R >>",
                "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 10 20 10] "
                "/Contents <3082> >>",
                "<< /FT /Tx /T (hidden) /V (h) >>"}));
  const fs::path other = Write("other.pdf", TextPdf({"O1"}));
  const fs::path merged = dir_ / "merged.pdf", first = dir_ / "first.pdf", second = dir_ / "second.pdf";
  ASSERT_EQ(pdf_->PDFMergeAdd(Bstr(other.string() + ";" + form.string())), S_OK);
  ASSERT_EQ(pdf_->PDFMergeClose(Bstr(merged.string())), S_OK);
  ASSERT_EQ(pdf_->PDFExtractSinglePage(Bstr(form.string()), Bstr(first.string()), 0), S_OK);
  ASSERT_EQ(pdf_->PDFExtractSinglePage(Bstr(form.string()), Bstr(second.string()), 1), S_OK);
  struct Case {
    fs::path file;
    std::vector<std::string> fields;  // the values of the form's fields, in order
  } const cases[] = {
      {merged, {"u:no name", "7 0 R", "u:h"}},
      {first, {"u:no name", "u:h"}},
      {second, {"7 0 R"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    EXPECT_EQ(Run({"qpdf", "--check", c.file.string()}).find("ERROR"), std::string::npos);
    const Json json = QpdfJson(c.file, {"--json-key=qpdf"});
    const Json& objects = json["qpdf"][1];
    const auto object = [&](const Json& ref) -> const Json& {
      return objects["obj:" + ref.get<std::string>()]["value"];
    };
    std::vector<std::string> values;
    for (const Json& field : object(objects["trailer"]["value"]["/Root"])["/AcroForm"]["/Fields"]) {
      const Json& value = object(field)["/V"];
      // The signature's value is its own object: its number is the output's.
      values.push_back(value.get<std::string>().ends_with(" R") && object(value)["/Type"] == "/Sig"
                           ? "7 0 R"
                           : value.get<std::string>());
    }
    EXPECT_EQ(values, c.fields);
  }
}

// A file that permits no changes, with an owner password: merge, split and extraction write nothing.
TEST_F(PdfJobs, ARestrictedFileIsNotRearranged) {
  const fs::path plain = Write("plain.pdf", TextPdf({"R1", "R2"}));
  const fs::path restricted = dir_ / "restricted.pdf";
  ASSERT_EQ(RunTool({"qpdf", "--encrypt", "", "owner", "256", "--modify=none", "--assemble=n", "--", plain.string(),
                     restricted.string()}),
            "");
  const fs::path out = dir_ / "out.pdf";
  ASSERT_EQ(pdf_->PDFMergeAdd(Bstr(plain.string() + ";" + restricted.string())), S_OK);
  EXPECT_EQ(pdf_->PDFMergeClose(Bstr(out.string())), E_ACCESSDENIED);
  EXPECT_EQ(pdf_->PDFExtractSinglePage(Bstr(restricted.string()), Bstr(out.string()), 0), E_ACCESSDENIED);
  EXPECT_EQ(pdf_->PDFSplit(Bstr(restricted.string()), Bstr(dir_.operator/("").string()), Bstr("s"), 1), E_ACCESSDENIED);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir_ / "restricted_s_1.pdf"));
}

// Split reads its input once, however many parts it writes.
// What the split reads of its input once serves every part: each part holds the bookmark, the
// field and the structure element of its own page, and no other.
TEST_F(PdfJobs, SplitGivesEachPartTheBookmarkFieldAndStructureOfItsPage) {
  std::vector<Object> objects = {
      "<< /Type /Catalog /Pages 2 0 R /Outlines 12 0 R /StructTreeRoot 16 0 R /MarkInfo << /Marked true >> "
      "/AcroForm << /Fields [9 0 R 10 0 R 11 0 R] >> >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"};
  for (int k = 0; k < 3; ++k)
    objects.emplace_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /StructParents " + std::to_string(k) +
                         " /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >> "
                         "/Contents " +
                         std::to_string(6 + k) + " 0 R /Annots [" + std::to_string(9 + k) + " 0 R] >>");
  for (int k = 1; k <= 3; ++k)
    objects.emplace_back(
        Stream{"", "/P << /MCID 0 >> BDC BT /F1 12 Tf 20 250 Td (Page" + std::to_string(k) + ") Tj ET EMC"});
  for (int k = 0; k < 3; ++k)
    objects.emplace_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (f" + std::to_string(k + 1) +
                         ") /Rect [20 20 120 40] /P " + std::to_string(3 + k) + " 0 R >>");
  objects.emplace_back("<< /Type /Outlines /First 13 0 R /Last 15 0 R /Count 3 >>");
  for (int k = 0; k < 3; ++k)
    objects.emplace_back("<< /Title (Chapter " + std::to_string(k + 1) + ") /Parent 12 0 R /Dest [" +
                         std::to_string(3 + k) + " 0 R /Fit]" + (k ? " /Prev " + std::to_string(12 + k) + " 0 R" : "") +
                         (k < 2 ? " /Next " + std::to_string(14 + k) + " 0 R" : "") + " >>");
  objects.emplace_back("<< /Type /StructTreeRoot /K [17 0 R] /ParentTree 21 0 R /ParentTreeNextKey 3 >>");
  objects.emplace_back("<< /Type /StructElem /S /Document /P 16 0 R /K [18 0 R 19 0 R 20 0 R] >>");
  for (int k = 0; k < 3; ++k)
    objects.emplace_back("<< /Type /StructElem /S /P /P 17 0 R /Pg " + std::to_string(3 + k) + " 0 R /K 0 /T (Part " +
                         std::to_string(k + 1) + ") >>");
  objects.emplace_back("<< /Nums [0 [18 0 R] 1 [19 0 R] 2 [20 0 R]] >>");
  const fs::path input = Write("book.pdf", PdfBytes(objects));
  const fs::path folder = dir_ / "parts";
  fs::create_directory(folder);
  ASSERT_EQ(pdf_->PDFSplit(Bstr(input.string()), Bstr(folder.string()), Bstr(""), 1), S_OK);

  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    const fs::path part = folder / ("book_" + std::to_string(k) + ".pdf");
    EXPECT_EQ(PageText(part, 1), "Page" + std::to_string(k));
    const Json outline = QpdfJson(part, {"--json-key=outlines"})["outlines"];
    ASSERT_EQ(outline.size(), 1u) << outline.dump();
    EXPECT_EQ(outline[0]["title"], "Chapter " + std::to_string(k));
    EXPECT_EQ(outline[0]["destpageposfrom1"], 1);
    const Json fields = QpdfJson(part, {"--json-key=acroform"})["acroform"]["fields"];
    ASSERT_EQ(fields.size(), 1u) << fields.dump();
    EXPECT_EQ(fields[0]["fullname"], "f" + std::to_string(k));
    // The paragraph of the page, under the document element.
    std::vector<std::string> paragraphs;
    const Json objects = QpdfJson(part, {"--json=1", "--json-key=objects"})["objects"];
    for (const auto& [id, value] : objects.items())
      if (value.is_object() && value.value("/S", "") == "/P") paragraphs.push_back(value.value("/T", ""));
    EXPECT_EQ(paragraphs, std::vector<std::string>{"Part " + std::to_string(k)});
  }
}

TEST_F(PdfJobs, SplitOpensItsInputOnce) {
  std::vector<std::string> texts(1000);
  for (size_t i = 0; i < texts.size(); ++i) texts[i] = "P" + std::to_string(i + 1);
  const fs::path input = Write("long.pdf", TextPdf(texts));
  const fs::path folder = dir_ / "parts";
  fs::create_directory(folder);
  const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watcher, 0);
  // Closes are watched too: the kernel merges an event into an identical one still unread, so
  // opens alone would count a thousand reopenings as one.
  ASSERT_GE(inotify_add_watch(watcher, input.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
  ASSERT_EQ(pdf_->PDFSplit(Bstr(input.string()), Bstr(folder.string()), Bstr(""), 1), S_OK);
  int opens = 0;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t got; (got = read(watcher, buffer, sizeof buffer)) > 0;)
    for (char* at = buffer; at < buffer + got; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
      opens += (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) != 0;
  close(watcher);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(PageText(folder / "long_1000.pdf", 1), "P1000");
  EXPECT_FALSE(fs::exists(folder / "long_1001.pdf"));
}
