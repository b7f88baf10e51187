// What the PDF filter's tests share: a registry of their own with the engine and the filter
// registered, documents opened through the engine, attribute reads, and the PDFs the tests open.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Interfaces/Engine.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Variant.h"
#include "Platform/Pdf/tests/PdfFiles.h"
#include "Platform/Registry/Activation.h"
#include "Platform/Registry/tests/TempRegistry.h"

namespace kw::pdffilter::testing {

using kw::pdftest::Object;
using kw::pdftest::Stream;

// A registry with KwEngine.so and KwImport_PDF.so, an engine session for load settings, and
// TMPDIR pointing into the test's own folder.
class PdfEngineTest : public kw::testing::TempRegistry {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Path(const std::string& name) const { return (root_ / name).string(); }
  std::string Write(const std::string& name, const std::string& bytes) const;

  // A load setting of the engine session, for documents opened from now on.
  void SetLoadSetting(LONG id, const Variant& value);
  // The document opened through the engine (the failure is checked against `expected`).
  ComPtr<IKwDoc> Open(const std::string& path, HRESULT expected = S_OK);

  template <class T>
  static ComPtr<T> Create(const char* progId) {
    ComPtr<T> object;
    EXPECT_EQ(kw::CoCreateInstance(progId, nullptr, CLSCTX_ALL, T::iid, reinterpret_cast<void**>(&object)), S_OK)
        << progId;
    return object;
  }

  std::filesystem::path temp_;  // TMPDIR during the test

 private:
  ComPtr<IKwEngine> engine_;
  ComPtr<IKwLoadSettings> settings_;
};

// Nodes and attributes through the engine's interfaces.
ComPtr<IDispatch> CurrentPage(IKwDoc* doc);
ComPtr<IDispatch> Parent(IDispatch* node);
// The document node of a page node.
ComPtr<IDispatch> DocumentOf(IDispatch* page);
// The child made with `index`: a page of the contents by its number, a page's block by "".
ComPtr<IDispatch> Child(IDispatch* node, const Variant& index);
LONG ChildCount(IDispatch* node);
// The attribute, VT_EMPTY when it is absent.
Variant Attribute(IUnknown* object, const char* name);
// The class code an attribute was put with, -1 when it is absent.
LONG AttributeClass(IUnknown* object, const char* name);
// The attribute as the interface T (null when absent or not a T).
template <class T>
ComPtr<T> AttributeAs(IUnknown* object, const char* name) {
  return ComPtr<IUnknown>(GetUnknown(Attribute(object, name))).As<T>();
}

// A page drawn into pixels (0x00RRGGBB, rows from the top).
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t At(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
  // The smallest rectangle holding the pixels whose channels are all below 128; {0,0,-1,-1}
  // without any.
  RECTD DarkBounds() const;
};

// The document's current page drawn by KwViewCom.KwDisplay on white, `scale` pixels per unit.
Image DrawCurrentPage(IKwDoc* doc, double scale, IKwDisplay* display = nullptr);

// A test document written object by object: three pages with bookmarks, links, a note, two
// layers (the second hidden), document information with a custom entry, and a signature field.
//   page 1: Letter; blue rectangle (100 600 300 700) on layer "Visible", red (100 300 300 400) on
//           layer "Hidden"; a web link, page links (FitR and XYZ to page 2), a file link, a note.
//   page 2: media box 0 0 600 400, crop box 50 50 550 350, turned -90; a black rectangle
//           (100 100 200 150) under a link to page 1.
//   page 3: media box 0 0 300 200, user unit 2; a black rectangle (10 10 60 60) under a link.
std::string NavigationPdf();

// A document of `groups` optional content groups, each drawing a small rectangle.
std::string ManyLayersPdf(int groups);

// The bytes with the first `at` bytes kept.
inline std::string Cut(const std::string& bytes, std::size_t at) { return bytes.substr(0, at); }

// Files made by outside producers into `folder`; empty, with a test failure, when the producer
// fails. The caller skips first when the producer is not installed (HaveTool: "gs", "soffice").
std::string MakeGhostscriptPdf(const std::filesystem::path& folder);
std::string MakeLibreOfficePdf(const std::filesystem::path& folder);
// qpdf's AES-256 encryption of `file` with the user password "user" and owner password "owner"
// (the caller skips first when qpdf is not installed).
std::string EncryptWithQpdf(const std::string& file);

}  // namespace kw::pdffilter::testing
