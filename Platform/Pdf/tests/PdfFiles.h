// What the PDF layer's tests share: a temporary folder, PDFs written object by object or drawn with
// Cairo, the outside tools (qpdf, mutool, Ghostscript) and an open instance.
#pragma once

#include <cairo.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Pdf/Pdf.h"
#include "Platform/System/TempFile.h"
#include "Platform/System/tests/TestTools.h"

namespace kw::pdftest {

// A temporary folder for one test, with paths built by name.
class TempDir {
 public:
  TempDir() : dir_(kw::TempDir::Create().value()) {}
  std::filesystem::path operator/(const std::string& name) const { return std::filesystem::path(dir_.path()) / name; }

 private:
  kw::TempDir dir_;
};

// A stream object: its dictionary entries (without /Length) and its data.
struct Stream {
  std::string dict;
  std::string data;
};
struct Object {
  Object(const char* text) : text(text) {}
  Object(std::string text) : text(std::move(text)) {}
  Object(Stream stream) : text(std::move(stream.dict)), data(std::move(stream.data)), isStream(true) {}
  std::string text;
  std::string data;
  bool isStream = false;
};

// The bytes of a PDF whose objects are numbered from 1 in the order given; object 1 is the catalog.
// `trailer` adds entries to the trailer (for example "/Info 9 0 R").
std::string PdfBytes(const std::vector<Object>& objects, const std::string& trailer = "");
void WriteFile(const std::filesystem::path& file, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& file);

// A tagged PDF of two pages: a Document element holding a paragraph and a link on page 1 (the
// link's text and its annotation) and a paragraph on page 2 whose identifier is "two"; `word`
// starts every text. Its parent tree uses the keys 0 to 2, and ParentTreeNextKey says 3.
std::string TaggedPdf(const std::string& word);

// The outside tools (qpdf, mutool, Ghostscript): RunTool gives "" when the tool ran and ended with 0.
using kw::testing::HaveTool;
using kw::testing::RunTool;

// An instance with `file` open and imported, as the import filter opens a PDF.
using PdfPtr = kw::pdf::Handle;
// The result of the open (0, or PDF_E_...) in `openResult` when given; null when the open failed.
PdfPtr OpenPdf(const std::filesystem::path& file, const char* password = nullptr, int* openResult = nullptr);

// Every reading function of the layer on `file` and on each of its pages (up to four); the results
// are not judged, only that they come back: the open's result (0, or PDF_E_...) and the pages.
struct Exercised {
  int openResult = 0;
  int pages = 0;
};
Exercised ExercisePdf(const std::filesystem::path& file);

// Cairo's objects, owned.
struct CairoDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;
using SurfacePtr = std::unique_ptr<cairo_surface_t, CairoDeleter>;

// A three-page document drawn with Cairo: page 1 (A4) text, curves, dashed and filled shapes, a
// gradient and an image, a web link and a link to page 2; page 2 (Letter, landscape) text and a
// named destination; page 3 (A5) a star. Outline: "Chapter 1" (page 1) holding "Section 1.1"
// (page 2, position 100 200), then "Chapter 2" (the named destination). Title, author, subject,
// keywords and creator set.
void MakeCairoDocument(const std::filesystem::path& file);

// Renders page `page` of `pdf` at `dpi` onto white through the layer.
SurfacePtr RenderPage(PDF* pdf, int page, double dpi, int width, int height);

}  // namespace kw::pdftest
