// The write side of an instance: what is being drawn (the open page's added content or an
// annotation's appearance), the objects the drawing refers to (graphics states, patterns, layers,
// images, fonts) and the annotations made.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Platform/Pdf/MuPdf.h"

namespace kw::pdf {

using FontPtr = MuPtr<fz_font, fz_drop_font>;
using BufferPtr = MuPtr<fz_buffer, fz_drop_buffer>;

// A content stream being written and the resources it names.
struct Canvas {
  std::string ops;
  // category ("Font", "ExtGState", "Pattern", "XObject", "Properties") -> name -> object
  std::map<std::string, std::map<std::string, pdf_obj*>> resources;
  int layerDepth = 0;

  void Use(const char* category, const std::string& name, pdf_obj* object) { resources[category][name] = object; }
};

// A font face used by the document: the placeholder dictionary that pages and appearances name,
// filled with the embedded subset when the file is written.
struct FontFace {
  std::string file;
  int index = 0;
  FontPtr font;
  ObjPtr placeholder;
  std::set<int> glyphs;      // glyph ids drawn
  std::set<int> characters;  // their characters
  FontFace(fz_context* ctx) : font(ctx), placeholder(ctx) {}
};

enum class AnnotKind { Ink, PolyLine, Polygon, Square, Circle, Line, Text, FreeText, Stamp, Link };

struct AnnotEntry {
  explicit AnnotEntry(fz_context* ctx) : obj(ctx) {}
  ObjPtr obj;
  int page = 0;
  AnnotKind kind = AnnotKind::Link;
  fz_rect rect{};  // user space
  double lineWidth = 0;
  uint32_t text = 0;  // free text: the text colour of its default appearance
  int font = -1;
  double fontSize = 0;
};

struct Writer {
  Writer(PDF* owner, fz_context* context) : pdf(owner), ctx(context) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() {
    for (pdf_obj* object : objects) pdf_drop_obj(ctx, object);
  }
  PDF* pdf;
  fz_context* ctx;
  std::vector<pdf_obj*> objects;  // graphics states, patterns, layers, images (one reference each)
  std::vector<pdf_obj*> gstates, patterns, layers;
  std::vector<std::unique_ptr<FontFace>> fonts;
  std::map<char32_t, int> fallbacks;  // the face found for a character the chosen one lacks, -1: none
  std::vector<std::unique_ptr<AnnotEntry>> annots;
  int images = 0;

  std::unique_ptr<Canvas> page;        // content added to the open page
  std::unique_ptr<Canvas> appearance;  // the annotation appearance being drawn
  int appearanceAnnot = -1;

  // Text state
  int font = -1;
  double fontSize = 12;
  double leading = 0;
  int fontOrigin = 0;
  double textLeft = 0, textTop = 0, textWidth = 0, textHeight = 0;
  double opacity = 1;
};

// The instance's writer for its output document (made on first use); null without one.
Writer* WriterOf(PDF* pdf);
// The canvas drawing goes to: the appearance being drawn, else the open page's added content;
// null when no page is open.
Canvas* CanvasOf(PDF* pdf);

// Numbers as content streams write them: fixed notation, at most 4 decimals, no trailing zeros.
std::string Num(double value);
// "r g b" of a 0x00BBGGRR colour.
std::string Rgb(uint32_t color);

// Appends text drawn with the font at `size` (BT ... ET) to the canvas: glyphs at baseline
// (x, y), in the current fill colour. Records the glyphs for the subset.
void AppendText(Writer& writer, Canvas& canvas, int font, double size, double x, double y, std::u16string_view text);
double TextWidth(Writer& writer, int font, double size, std::u16string_view text);
double Ascender(Writer& writer, int font);  // per point of size
// Lays the text out in the rectangle (top-left, width, height) from its top, one line every
// `leading`; cut where the next line would pass the bottom.
void AppendTextBox(Writer& writer, Canvas& canvas, int font, double size, double leading, double left, double top,
                   double width, double height, int align, std::u16string_view text);

// Adds the page canvas to the open page. 1 or PDF_E_... .
int FlushPageCanvas(PDF* pdf);
// Fills the font placeholders with their embedded subsets. 1 or PDF_E_... .
int EmbedFonts(PDF* pdf);
// Drops an appearance left open and adds the open page's canvas; pdfEndPage calls it. 1 or PDF_E_... .
int FinishOpenPage(PDF* pdf);
// A resource dictionary holding the canvas's resources (added to `base` when given, a copy).
pdf_obj* ResourcesFor(fz_context* ctx, pdf_document* doc, const Canvas& canvas, pdf_obj* base);

}  // namespace kw::pdf
