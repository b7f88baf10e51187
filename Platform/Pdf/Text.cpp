// Fonts and text: faces found through fontconfig, text drawn as glyphs of an embedded CID font
// (Identity-H), and the fonts embedded as subsets when the file is written.
#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Platform/Gdi/FontMatch.h"
#include "Platform/Pdf/Instance.h"
#include "Platform/System/LoadedLibrary.h"
#include "Platform/System/TextLayout.h"
#include "Platform/System/Utf.h"

using namespace kw::pdf;

// Chooses font faces, measures and draws UTF-16 text as PDF glyph operators, and finally embeds
// the faces that were chosen. Setting a font puts a face in the writer's list and makes its index
// current, and the measuring and drawing calls then work from that index, borrowing other faces
// for characters it lacks. Drawing refers to each face through a placeholder dictionary and
// records the glyphs used. EmbedFonts later fills those placeholders from the recorded sets, so it
// has to run after the last text is drawn.
bool kw::pdf::MatchFont(const std::string& family, int weight, bool italic, char32_t character, std::string& file,
                        int& index) {
  const std::optional<kw::gdi::FontFile> found = kw::gdi::FindFontFile(family, weight, italic, character);
  if (!found) return false;
  file = found->path;
  index = found->index;
  return true;
}

namespace {

// Bounds check for font numbers that come from callers or from the writer's current font; a
// negative number, as when no font is set, gives nullptr.
FontFace* FaceOf(Writer& writer, int font) {
  if (font < 0 || font >= static_cast<int>(writer.fonts.size())) return nullptr;
  return writer.fonts[font].get();
}

// Glyph 0 is the font's missing-glyph entry. It is also what remains when MuPDF raises an error,
// so callers treat a failed lookup and an absent character alike.
int GlyphOf(fz_context* ctx, fz_font* font, char32_t c) {
  int gid = 0;
  MuTry(ctx, PDF_E_FAILED, [&] { gid = fz_encode_character(ctx, font, static_cast<int>(c)); });
  return gid;
}

// The face of `file` in the writer's list (added when new); its number, or PDF_E_... .
int AddFace(PDF* pdf, Writer& writer, const std::string& file, int index) {
  // One entry per file and index pair, so that all text in a face shares one glyph set and one
  // embedded font. The position found here is the number callers keep and the one used in resource
  // names, so entries must not be reordered or removed.
  for (size_t i = 0; i < writer.fonts.size(); ++i)
    if (writer.fonts[i]->file == file && writer.fonts[i]->index == index) return static_cast<int>(i);
  auto entry = std::make_unique<FontFace>(pdf->ctx);
  entry->file = file;
  entry->index = index;
  fz_context* ctx = pdf->ctx;
  // The entry joins the list only after both the font and its placeholder exist; on an error it is
  // dropped and the existing numbers are untouched.
  if (int result = MuTry(ctx, PDF_E_FAILED, [&] {
        entry->font.reset(fz_new_font_from_file(ctx, nullptr, entry->file.c_str(), index, 0));
        entry->placeholder.reset(pdf_add_new_dict(ctx, pdf->out.get(), 8));
      }))
    return result;
  writer.fonts.push_back(std::move(entry));
  return static_cast<int>(writer.fonts.size()) - 1;
}

// A glyph id means nothing without its face, so the two travel together; `font` is an index into
// the writer's list.
struct Glyph {
  int font;
  int gid;
};

// The glyph of the character in the font, or else in a face fontconfig finds for it.
Glyph GlyphFor(Writer& writer, int font, char32_t c) {
  const int gid = GlyphOf(writer.ctx, writer.fonts[font]->font.get(), c);
  // Control characters are never looked up elsewhere, and a writer without a document cannot add
  // faces, so both keep the requested font's result, even if that is glyph 0.
  if (gid != 0 || c < 0x20 || !writer.pdf) return {font, gid};
  auto found = writer.fallbacks.find(c);
  if (found == writer.fallbacks.end()) {
    // Failures are cached as well: a negative value stays in the map for this character, so
    // fontconfig is asked once per character and not at each occurrence.
    int fallback = -1;
    std::string file;
    int index = 0;
    if (MatchFont({}, 400, false, c, file, index)) fallback = AddFace(writer.pdf, writer, file, index);
    found = writer.fallbacks.emplace(c, fallback).first;
  }
  if (found->second < 0) return {font, 0};
  const int other = GlyphOf(writer.ctx, writer.fonts[found->second]->font.get(), c);
  // If the borrowed face has no glyph either, the result returns to the requested font's glyph 0,
  // which keeps the missing mark in the run's own face.
  return other ? Glyph{found->second, other} : Glyph{font, 0};
}

// The advance is a fraction of the font size: 0.5 at size 12 moves the pen 6 units. An error
// leaves it at 0.
double Advance(fz_context* ctx, fz_font* font, int gid) {
  float advance = 0;
  MuTry(ctx, PDF_E_FAILED, [&] { advance = fz_advance_glyph(ctx, font, gid, 0); });
  return advance;
}

// Identity-H reads two bytes per glyph, so each id takes exactly four hex digits: 65 becomes 0041.
std::string Hex4(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
  return text;
}

// Builds the six capital letters that mark a subset font's name. The set iterates in ascending
// order, so equal glyph sets give equal tags whatever order the text was drawn in. The hash is
// then read as base-26 digits, lowest first: an empty set keeps the starting value, whose
// remainder 3 gives D as the first letter.
std::string SubsetTag(const std::set<int>& glyphs) {
  uint32_t hash = 2166136261u;
  for (int g : glyphs) hash = (hash ^ static_cast<uint32_t>(g)) * 16777619u;
  std::string tag(6, 'A');
  for (char& c : tag) {
    c = static_cast<char>('A' + hash % 26);
    hash /= 26;
  }
  return tag;
}

// HarfBuzz's subsetter, loaded when a font is first subset: only files that embed text need it,
// and loading it (with GLib and Graphite) costs every process that links this library.
struct HarfBuzz {
  decltype(&::hb_blob_create_from_file_or_fail) blobCreateFromFile = nullptr;
  decltype(&::hb_blob_destroy) blobDestroy = nullptr;
  decltype(&::hb_blob_get_data) blobGetData = nullptr;
  decltype(&::hb_face_create) faceCreate = nullptr;
  decltype(&::hb_face_destroy) faceDestroy = nullptr;
  decltype(&::hb_face_reference_blob) faceReferenceBlob = nullptr;
  decltype(&::hb_set_add) setAdd = nullptr;
  decltype(&::hb_subset_input_create_or_fail) inputCreate = nullptr;
  decltype(&::hb_subset_input_destroy) inputDestroy = nullptr;
  decltype(&::hb_subset_input_glyph_set) inputGlyphSet = nullptr;
  decltype(&::hb_subset_input_set_flags) inputSetFlags = nullptr;
  decltype(&::hb_subset_input_unicode_set) inputUnicodeSet = nullptr;
  decltype(&::hb_subset_or_fail) subset = nullptr;
};

// HarfBuzz's subsetter, nullptr when it cannot be loaded.
const HarfBuzz* LoadedHarfBuzz() {
  // The subsetter loads the core library with itself, and its handle finds the core's functions.
  return kw::LoadedFunctions<HarfBuzz>("libharfbuzz-subset.so.0", [](void* library, HarfBuzz& hb) {
    // The chain stops at the first missing symbol and yields false, so a partly filled table does
    // not count as loaded. A new member of the struct needs its own line here.
    return kw::FindSymbol(library, "hb_blob_create_from_file_or_fail", hb.blobCreateFromFile) &&
           kw::FindSymbol(library, "hb_blob_destroy", hb.blobDestroy) &&
           kw::FindSymbol(library, "hb_blob_get_data", hb.blobGetData) &&
           kw::FindSymbol(library, "hb_face_create", hb.faceCreate) &&
           kw::FindSymbol(library, "hb_face_destroy", hb.faceDestroy) &&
           kw::FindSymbol(library, "hb_face_reference_blob", hb.faceReferenceBlob) &&
           kw::FindSymbol(library, "hb_set_add", hb.setAdd) &&
           kw::FindSymbol(library, "hb_subset_input_create_or_fail", hb.inputCreate) &&
           kw::FindSymbol(library, "hb_subset_input_destroy", hb.inputDestroy) &&
           kw::FindSymbol(library, "hb_subset_input_glyph_set", hb.inputGlyphSet) &&
           kw::FindSymbol(library, "hb_subset_input_set_flags", hb.inputSetFlags) &&
           kw::FindSymbol(library, "hb_subset_input_unicode_set", hb.inputUnicodeSet) &&
           kw::FindSymbol(library, "hb_subset_or_fail", hb.subset);
  });
}

// The font's file bytes cut to the glyphs used, glyph ids kept; empty when subsetting fails.
std::string SubsetFontData(const FontFace& face) {
  const HarfBuzz* hb = LoadedHarfBuzz();
  if (!hb) return {};
  hb_blob_t* blob = hb->blobCreateFromFile(face.file.c_str());
  if (!blob) return {};
  hb_face_t* source = hb->faceCreate(blob, static_cast<unsigned>(face.index));
  // The face holds its own reference to the blob, so ours can go at once.
  hb->blobDestroy(blob);
  std::string out;
  hb_subset_input_t* input = hb->inputCreate();
  if (input) {
    // Page content already written holds the original glyph ids. Without this flag the subsetter
    // would renumber them and the text would show the wrong glyphs.
    hb->inputSetFlags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
    hb_set_t* glyphs = hb->inputGlyphSet(input);
    for (int g : face.glyphs) hb->setAdd(glyphs, static_cast<hb_codepoint_t>(g));
    hb_set_t* unicodes = hb->inputUnicodeSet(input);
    // The characters go in beside the glyphs so that the cut font's character map still covers
    // what was drawn.
    for (int c : face.characters) hb->setAdd(unicodes, static_cast<hb_codepoint_t>(c));
    if (hb_face_t* subset = hb->subset(source, input)) {
      hb_blob_t* data = hb->faceReferenceBlob(subset);
      unsigned length = 0;
      const char* bytes = hb->blobGetData(data, &length);
      // The bytes belong to the blob, so they are copied out before it is destroyed.
      if (bytes && length) out.assign(bytes, length);
      hb->blobDestroy(data);
      hb->faceDestroy(subset);
    }
    hb->inputDestroy(input);
  }
  hb->faceDestroy(source);
  return out;
}

// Puts the tag before an existing name, as in ABCDEF+Name. Entries that are missing or not names
// stay as they are. The new name is built in a local buffer because the old one belongs to the
// dictionary entry being replaced.
void TagName(fz_context* ctx, pdf_obj* dict, pdf_obj* key, const std::string& tag) {
  pdf_obj* name = pdf_dict_get(ctx, dict, key);
  if (!pdf_is_name(ctx, name)) return;
  char text[256];
  std::snprintf(text, sizeof text, "%s+%s", tag.c_str(), pdf_to_name(ctx, name));
  pdf_dict_put_name(ctx, dict, key, text);
}

}  // namespace

namespace kw::pdf {

// Sums advances through GlyphFor, so borrowed glyphs count with their own face's width, and scales
// once at the end. Measuring can therefore add fallback faces to the writer's list. An unknown
// font gives 0.
double TextWidth(Writer& writer, int font, double size, std::u16string_view text) {
  FontFace* face = FaceOf(writer, font);
  if (!face) return 0;
  double width = 0;
  for (char32_t c : kw::Utf16ToCodePoints(text)) {
    const Glyph glyph = GlyphFor(writer, font, c);
    width += Advance(writer.ctx, writer.fonts[glyph.font]->font.get(), glyph.gid);
  }
  return width * size;
}

// Height above the baseline as a fraction of the font size. Values outside 0 to 2, and errors,
// give 0.8, so a font with odd metrics cannot throw the placement far off.
double Ascender(Writer& writer, int font) {
  FontFace* face = FaceOf(writer, font);
  if (!face) return 0.8;
  float ascender = 0.8f;
  MuTry(writer.ctx, PDF_E_FAILED, [&] { ascender = fz_font_ascender(writer.ctx, face->font.get()); });
  return ascender > 0 && ascender < 2 ? ascender : 0.8;
}

void AppendText(Writer& writer, Canvas& canvas, int font, double size, double x, double y, std::u16string_view text) {
  if (!FaceOf(writer, font) || text.empty()) return;
  // Runs of glyphs of one face each, placed one after the other.
  std::string ops = "BT\n";
  int runFont = -1;
  std::string run;
  // Writes the collected run with its own font and an absolute text matrix, so no run depends on
  // where the viewer left the pen. Does nothing before the first run has begun.
  auto flush = [&] {
    if (runFont < 0) return;
    const std::string name = "KwF" + std::to_string(runFont);
    // The content refers to the placeholder, which stays empty until EmbedFonts fills it; the name
    // comes from the face's number, so it is the same on each canvas.
    canvas.Use("Font", name, writer.fonts[runFont]->placeholder.get());
    ops += "/" + name + " " + Num(size) + " Tf 1 0 0 1 " + Num(x) + " " + Num(y) + " Tm <" + run + "> Tj\n";
    run.clear();
  };
  double runWidth = 0;
  for (char32_t c : kw::Utf16ToCodePoints(text)) {
    if (c < 0x20) continue;
    const Glyph glyph = GlyphFor(writer, font, c);
    FontFace& face = *writer.fonts[glyph.font];
    if (glyph.font != runFont) {
      // The finished run must be written before `x` moves, since flush reads the run's start from
      // it. With size 12 and advances 0.5 and 0.25, the next run starts 9 further right.
      flush();
      x += runWidth;
      runWidth = 0;
      runFont = glyph.font;
    }
    // These sets decide what the subset keeps; a glyph drawn without being recorded here could be
    // missing from the embedded font.
    face.glyphs.insert(glyph.gid);
    face.characters.insert(static_cast<int>(c));
    run += Hex4(glyph.gid);
    runWidth += Advance(writer.ctx, face.font.get(), glyph.gid) * size;
  }
  flush();
  // The canvas receives the operators in one piece at the end, so an exception while composing
  // leaves no open text object in its content.
  canvas.ops += ops + "ET\n";
}

// Line breaking is left to LayOutTextBox, which measures through TextWidth, so the widths it sees
// include the same fallback faces the drawing will use. The ascender is scaled to the font size
// before it is passed.
void AppendTextBox(Writer& writer, Canvas& canvas, int font, double size, double leading, double left, double top,
                   double width, double height, int align, std::u16string_view text) {
  if (!FaceOf(writer, font)) return;
  const auto widthOf = [&](std::u16string_view line) { return TextWidth(writer, font, size, line); };
  for (const kw::TextBoxLine& line :
       kw::LayOutTextBox(text, left, top, width, height, size, Ascender(writer, font) * size, leading, align, widthOf))
    AppendText(writer, canvas, font, size, line.x, line.baseline, line.text);
}

// Turns each face's recorded glyphs into an embedded font and stops at the first error. Having no
// writer counts as success, as there is nothing to embed.
int EmbedFonts(PDF* pdf) {
  Writer* writer = pdf->writer.get();
  if (!writer) return 1;
  fz_context* ctx = pdf->ctx;
  for (auto& face : writer->fonts) {
    std::string data, tag;
    try {
      data = SubsetFontData(*face);
      tag = SubsetTag(face->glyphs);
    } catch (...) {
      return PDF_E_OUT_OF_MEMORY;
    }
    // MuPDF leaves a failing call by longjmp, which runs no destructors, so these owners stand
    // outside the lambda and release their objects on either path.
    BufferPtr buffer(ctx);
    FontPtr subset(ctx);
    ObjPtr dict(ctx);
    // When subsetting gave nothing, the whole face is embedded under its plain name; the tag is
    // only for cut fonts.
    const bool isSubset = !data.empty();
    const int result = MuTry(ctx, PDF_E_FAILED, [&] {
      fz_font* font = face->font.get();
      if (isSubset) {
        buffer.reset(
            fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()));
        subset.reset(fz_new_font_from_buffer(ctx, nullptr, buffer.get(), 0, 0));
        font = subset.get();
      }
      dict.reset(pdf_add_cid_font(ctx, pdf->out.get(), font));
      pdf_obj* target = face->placeholder.get();
      // Pages already point at the placeholder, so the finished dictionary's entries are copied
      // into it instead of replacing it.
      for (int i = 0, n = pdf_dict_len(ctx, dict.get()); i < n; ++i)
        pdf_dict_put(ctx, target, pdf_dict_get_key(ctx, dict.get(), i), pdf_dict_get_val(ctx, dict.get(), i));
      if (isSubset) {
        TagName(ctx, target, PDF_NAME(BaseFont), tag);
        // The name also appears in the descendant font and in its descriptor, and the tagged form
        // has to match in all three places.
        pdf_obj* descendant = pdf_array_get(ctx, pdf_dict_get(ctx, target, PDF_NAME(DescendantFonts)), 0);
        TagName(ctx, descendant, PDF_NAME(BaseFont), tag);
        TagName(ctx, pdf_dict_get(ctx, descendant, PDF_NAME(FontDescriptor)), PDF_NAME(FontName), tag);
      }
    });
    if (result) return result;
  }
  return 1;
}

}  // namespace kw::pdf

// Returns the face's number, so success is zero or more and the first face is 0. The writer's
// current font and size change only once the face has been found and loaded.
int pdfSetFontExW(PDF* pdf, const char16_t* face, int style, double size, int, int) {
  Writer* writer = WriterOf(pdf);
  // Written as a negated comparison so that NaN is refused too; size 0 passes.
  if (!writer || !face || !(size >= 0) || !std::isfinite(size)) return PDF_E_INVALID_ARGUMENT;
  try {
    std::string file;
    int index = 0;
    // The weight sits in bits 20 to 29 and italic in bit 0: 0x2BC00001 gives weight 0x2BC, which
    // is 700, and italic.
    const int weight = (style >> 20) & 0x3FF;
    if (!MatchFont(kw::Utf16ToUtf8(face), weight, (style & 1) != 0, 0, file, index)) return PDF_E_FAILED;
    const int font = AddFace(pdf, *writer, file, index);
    if (font < 0) return font;
    writer->font = font;
    writer->fontSize = size;
    return font;
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
}

// Returns the position, in UTF-16 units, of the first character the font lacks, or -1 when none is
// missing. Only the given face is asked, without fallbacks, so text reported here may still draw
// with a borrowed glyph. Control characters are passed over.
int pdfTestGlyphsExW(PDF* pdf, int font, const char16_t* text, int length) {
  Writer* writer = WriterOf(pdf);
  FontFace* face = writer ? FaceOf(*writer, font) : nullptr;
  if (!face || !text || length < 0) return PDF_E_INVALID_ARGUMENT;
  const std::u16string_view units(text, static_cast<size_t>(length));
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    // Moves on to the second unit of a pair while `i` still names the first, which is the position
    // reported.
    size_t next = i;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size())
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++next] - 0xDC00);
    if (c >= 0x20 && GlyphOf(pdf->ctx, face->font.get(), c) == 0) return static_cast<int>(i);
    i = next;
  }
  return -1;
}

// Measures with the current font and size; `length` counts UTF-16 units. Invalid arguments and an
// unset font both give 0, the same as empty text.
double pdfGetTextWidthExW(PDF* pdf, const char16_t* text, int length) {
  Writer* writer = WriterOf(pdf);
  if (!writer || !text || length < 0) return 0;
  return TextWidth(*writer, writer->font, writer->fontSize, std::u16string_view(text, static_cast<size_t>(length)));
}

int pdfSetLeading(PDF* pdf, double leading) {
  Writer* writer = WriterOf(pdf);
  if (!writer) return PDF_E_INVALID_ARGUMENT;
  // NaN and infinities are stored as 0, so they never reach the line layout.
  writer->leading = std::isfinite(leading) ? leading : 0;
  return 1;
}

int pdfSetFontOrigin(PDF* pdf, int origin) {
  Writer* writer = WriterOf(pdf);
  if (!writer || (origin != 0 && origin != 1)) return PDF_E_INVALID_ARGUMENT;
  // With 0 the `y` given to pdfWriteTextW is the baseline; with 1 it is the top of the text. Text
  // boxes do not consult this.
  writer->fontOrigin = origin;
  return 1;
}

namespace {

// Draws text with the current font onto the current canvas through `draw`; 1 or PDF_E_... .
template <class Draw>
int DrawText(PDF* pdf, const char16_t* text, Draw&& draw) {
  Writer* writer = WriterOf(pdf);
  Canvas* canvas = CanvasOf(pdf);
  if (!writer || !text) return PDF_E_INVALID_ARGUMENT;
  if (!canvas) return PDF_E_NO_OPEN_PAGE;
  if (writer->font < 0) return PDF_E_INVALID_ARGUMENT;
  try {
    draw(*writer, *canvas);
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  return 1;
}

}  // namespace

int pdfWriteTextW(PDF* pdf, double x, double y, const char16_t* text) {
  return DrawText(pdf, text, [&](Writer& writer, Canvas& canvas) {
    // PDF's y axis points up, so the baseline lies below the given top: with ascender 0.8, size 10
    // and y 700 it falls at 692.
    if (writer.fontOrigin == 1) y -= Ascender(writer, writer.font) * writer.fontSize;
    AppendText(writer, canvas, writer.font, writer.fontSize, x, y, text);
  });
}

// Only stores the rectangle, unchecked; it stays in force for later pdfWriteFTextW calls until set
// again.
int pdfSetTextRect(PDF* pdf, double left, double top, double width, double height) {
  Writer* writer = WriterOf(pdf);
  if (!writer) return PDF_E_INVALID_ARGUMENT;
  writer->textLeft = left;
  writer->textTop = top;
  writer->textWidth = width;
  writer->textHeight = height;
  return 1;
}

int pdfWriteFTextW(PDF* pdf, int align, const char16_t* text) {
  // `text` becomes a string view only inside the lambda, which runs after DrawText has ruled out
  // null; building the view earlier would read through a null pointer.
  return DrawText(pdf, text, [&](Writer& writer, Canvas& canvas) {
    AppendTextBox(writer, canvas, writer.font, writer.fontSize, writer.leading, writer.textLeft, writer.textTop,
                  writer.textWidth, writer.textHeight, align, text);
  });
}
