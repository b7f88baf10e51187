// Drawing into the page open for editing or into an annotation's appearance: paths, colours, line
// styles, graphics states, hatch patterns, optional content groups and images.
#include <charconv>
#include <cmath>

#include "Platform/Pdf/Instance.h"
#include "Platform/System/Utf.h"

using namespace kw::pdf;

namespace kw::pdf {

// Formats a number for a content stream, in plain decimals because PDF operands have no exponent
// form. It rounds to four places, then strips trailing zeros and a bare point: 1.5 goes from
// 1.5000 to 1.5, and 2 from 2.0000 to 2. NaN and infinity are written as 0.
std::string Num(double value) {
  if (!std::isfinite(value)) value = 0;
  char text[64];
  auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
  // Fixed notation of a huge value such as 1e100 needs more than the 64 characters of the buffer,
  // so it also comes out as 0.
  if (error != std::errc()) return "0";
  std::string out(text, end);
  // Zeros may only be stripped after a decimal point, otherwise 100 would shrink to 1.
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  // Small negative values round to -0.0000 and strip down to -0; they are written as a plain 0.
  return out == "-0" ? "0" : out;
}

// Turns a packed colour into three operands from 0 to 1, with red in the lowest byte and blue in
// the third; the top byte is ignored. 0x0000FF gives "1 0 0" and 0xFF8000 gives "0 0.502 1".
std::string Rgb(uint32_t color) {
  return Num((color & 0xFF) / 255.0) + " " + Num(((color >> 8) & 0xFF) / 255.0) + " " +
         Num(((color >> 16) & 0xFF) / 255.0);
}

// Returns the writer, creating it on first use. Null means there is no handle, no output document
// or no memory, and callers turn it into an error code, so no exception leaves this function.
Writer* WriterOf(PDF* pdf) {
  if (!pdf || !pdf->out.get()) return nullptr;
  try {
    if (!pdf->writer) pdf->writer = std::make_unique<Writer>(pdf, pdf->ctx);
  } catch (...) {
    return nullptr;
  }
  return pdf->writer.get();
}

// Picks the target of all drawing calls. An annotation appearance that is being built takes
// precedence over the page, so the same drawing functions serve both. Without either, the result
// is null.
Canvas* CanvasOf(PDF* pdf) {
  Writer* writer = WriterOf(pdf);
  if (!writer) return nullptr;
  if (writer->appearance) return writer->appearance.get();
  if (!pdf->pageNumber) return nullptr;
  try {
    // The page canvas is created by the first call that needs it, so a page that is opened but not
    // drawn on has nothing to flush.
    if (!writer->page) writer->page = std::make_unique<Canvas>();
  } catch (...) {
    return nullptr;
  }
  return writer->page.get();
}

// Builds a new resource dictionary from the base, which may be null, plus everything the canvas
// has used. The caller owns the result. The base is copied rather than edited because it may be
// inherited from the page tree and shared with other pages.
pdf_obj* ResourcesFor(fz_context* ctx, pdf_document* doc, const Canvas& canvas, pdf_obj* base) {
  pdf_obj* resources = base ? pdf_copy_dict(ctx, base) : pdf_new_dict(ctx, doc, 4);
  fz_try(ctx) {
    for (const auto& [category, entries] : canvas.resources) {
      pdf_obj* key = pdf_new_name(ctx, category.c_str());
      pdf_obj* group = pdf_dict_get(ctx, resources, key);
      if (pdf_is_dict(ctx, group)) {
        // The copy of the base is shallow, so its category dictionaries are still the original
        // ones. Each category is copied too before names are added, or the additions would show up
        // wherever the original is referenced.
        group = pdf_copy_dict(ctx, group);
      } else {
        group = pdf_new_dict(ctx, doc, static_cast<int>(entries.size()));
      }
      pdf_dict_put_drop(ctx, resources, key, group);
      for (const auto& [name, object] : entries) pdf_dict_puts(ctx, group, name.c_str(), object);
    }
  }
  fz_catch(ctx) {
    pdf_drop_obj(ctx, resources);
    fz_rethrow(ctx);
  }
  return resources;
}

// Replaces the page's Contents with an array holding the new leading stream, the old streams in
// their order, and the new trailing stream. The old streams are only referenced again, so their
// data stays untouched.
void WrapPageContent(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, fz_buffer* before, fz_buffer* after) {
  pdf_obj* contents = pdf_new_array(ctx, doc, 3);
  fz_try(ctx) {
    pdf_array_push_drop(ctx, contents, pdf_add_stream(ctx, doc, before, nullptr, 0));
    pdf_obj* old = pdf_dict_get(ctx, pageObj, PDF_NAME(Contents));
    // Contents may be one stream or an array of them. A single stream is treated as a list of one;
    // a page without Contents also makes one pass, in which the stream test below skips the null.
    const int parts = pdf_is_array(ctx, old) ? pdf_array_len(ctx, old) : 1;
    for (int i = 0; i < parts; ++i) {
      pdf_obj* part = pdf_is_array(ctx, old) ? pdf_array_get(ctx, old, i) : old;
      if (pdf_is_stream(ctx, part)) pdf_array_push(ctx, contents, part);
    }
    pdf_array_push_drop(ctx, contents, pdf_add_stream(ctx, doc, after, nullptr, 0));
    pdf_dict_put(ctx, pageObj, PDF_NAME(Contents), contents);
  }
  fz_always(ctx) { pdf_drop_obj(ctx, contents); }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// Writes the collected page operators into the document and empties the canvas. Having nothing to
// write counts as success and returns 1. Operators stay in memory until this runs, so it has to
// happen while the page they belong to is still open.
int FlushPageCanvas(PDF* pdf) {
  Writer* writer = pdf->writer.get();
  if (!writer || !writer->page || !pdf->pageNumber) return 1;
  Canvas& canvas = *writer->page;
  std::string ops;
  try {
    // Layers still open are closed here, because marked content must be balanced. With a depth of
    // 2, two EMC operators are appended and the depth ends at 0.
    for (; canvas.layerDepth > 0; --canvas.layerDepth) canvas.ops += "EMC\n";
    if (canvas.ops.empty()) return 1;
    // Permission is asked for only once there is something to write, so flushing an unused canvas
    // is never refused. A refusal returns before the clearing below, which leaves the operators in
    // the canvas.
    if (int refused = Allow(pdf, Change::kContent)) return refused;
    // The first Q matches the q placed ahead of the old content and undoes any matrix, colour or
    // clip that content left behind. The new drawing then runs inside its own q and Q, so the page
    // reads: q, old, Q, q, new, Q.
    ops = "Q\nq\n" + canvas.ops + "Q\n";
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  fz_context* ctx = pdf->ctx;
  pdf_document* doc = pdf->out.get();
  pdf_obj* pageObj = pdf->page.get()->obj;
  BufferPtr before(ctx), after(ctx);
  ObjPtr resources(ctx);
  const int result = MuTry(ctx, PDF_E_FAILED, [&] {
    before.reset(fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>("q\n"), 2));
    after.reset(fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(ops.data()), ops.size()));
    resources.reset(ResourcesFor(ctx, doc, canvas, pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(Resources))));
    // The merged dictionary goes on the page object itself, where it overrides an inherited one
    // without altering the parent node.
    pdf_dict_put(ctx, pageObj, PDF_NAME(Resources), resources.get());
    WrapPageContent(ctx, doc, pageObj, before.get(), after.get());
  });
  // The canvas is emptied on failure as well, so a later flush does not write the same operators a
  // second time.
  canvas.ops.clear();
  canvas.resources.clear();
  return result ? result : 1;
}

}  // namespace kw::pdf

namespace {

// Appends operators to the current canvas; PDF_E_NO_OPEN_PAGE without one.
int Emit(PDF* pdf, const std::string& ops) {
  Canvas* canvas = CanvasOf(pdf);
  // A valid document without a page or appearance gives PDF_E_NO_OPEN_PAGE; a missing handle or
  // output document is an argument error instead.
  if (!canvas) return pdf && pdf->out.get() ? PDF_E_NO_OPEN_PAGE : PDF_E_INVALID_ARGUMENT;
  try {
    canvas->ops += ops;
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  return 1;
}

// The painting operator of a PdfFillMode.
const char* PaintOperator(int mode) {
  // Filling closes open subpaths implicitly, so the fill modes with and without closing share an
  // operator. Stroking does not, hence S against s and B against b. fmClose only closes the
  // subpath and leaves the path available for more segments; fmNoFill ends it without painting.
  switch (mode) {
    case fmFillNoClose: return "f";
    case fmStrokeNoClose: return "S";
    case fmFillStrokeNoClose: return "B";
    case fmFill: return "f";
    case fmStroke: return "s";
    case fmFillStroke: return "b";
    case fmFillEvOdd: return "f*";
    case fmFillStrokeEvOdd: return "b*";
    case fmFillEvOddNoClose: return "f*";
    case fmFillStrokeEvOddNoClose: return "B*";
    case fmNoFill: return "n";
    case fmClose: return "h";
    default: return nullptr;
  }
}

// Appends a path together with its painting operator in a single Emit. The mode is checked first,
// so an unknown one leaves no unfinished path in the canvas.
int Paint(PDF* pdf, const std::string& path, int mode) {
  const char* op = PaintOperator(mode);
  if (!op) return PDF_E_INVALID_ARGUMENT;
  return Emit(pdf, path + op + "\n");
}

// Makes `object` (kept by the writer) a resource of the current canvas under `name`.
int UseResource(PDF* pdf, const char* category, const std::string& name, pdf_obj* object) {
  Canvas* canvas = CanvasOf(pdf);
  if (!canvas) return PDF_E_NO_OPEN_PAGE;
  try {
    canvas->Use(category, name, object);
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  return 1;
}

// Keeps a new indirect object in the writer and gives it back, or PDF_E_... .
int Keep(Writer& writer, pdf_obj* object, std::vector<pdf_obj*>& list) {
  try {
    writer.objects.push_back(object);
  } catch (...) {
    pdf_drop_obj(writer.ctx, object);
    return PDF_E_OUT_OF_MEMORY;
  }
  try {
    list.push_back(object);
  } catch (...) {
    // The object is not dropped here, because the writer's object list already owns it.
    return PDF_E_OUT_OF_MEMORY;
  }
  return static_cast<int>(list.size()) - 1;
}

// Draws the lines of one square pattern cell with side d: 0 horizontal, 1 vertical, 2 falling
// diagonal, 3 rising diagonal, 4 upright cross, 5 diagonal cross. Lines run from edge to edge so
// that they join up between neighbouring cells. Kind 0 with d = 8 gives "0 4 m 8 4 l S".
std::string HatchLines(int kind, double d) {
  const std::string h = Num(d / 2), e = Num(d);
  switch (kind) {
    case 0: return "0 " + h + " m " + e + " " + h + " l S\n";
    case 1: return h + " 0 m " + h + " " + e + " l S\n";
    case 2: return "0 " + e + " m " + e + " 0 l S\n";
    case 3: return "0 0 m " + e + " " + e + " l S\n";
    case 4: return "0 " + h + " m " + e + " " + h + " l S\n" + h + " 0 m " + h + " " + e + " l S\n";
    default: return "0 0 m " + e + " " + e + " l S\n0 " + e + " m " + e + " 0 l S\n";
  }
}

}  // namespace

// Accepts the flags for any non-null handle but has no effect on the output.
int pdfSetGStateFlags(PDF* pdf, uint32_t, int) { return pdf ? 1 : PDF_E_INVALID_ARGUMENT; }

void pdfInitExtGState(PdfExtGState* state) {
  // A negative alpha means "not set", so a state that is initialised and left alone changes no
  // transparency.
  if (state) *state = {-1, -1};
}

// Creates a graphics state object and returns its handle for pdfSetExtGState. Nothing is drawn, so
// no page needs to be open.
int pdfCreateExtGState(PDF* pdf, const PdfExtGState* state) {
  Writer* writer = WriterOf(pdf);
  if (!writer || !state) return PDF_E_INVALID_ARGUMENT;
  fz_context* ctx = pdf->ctx;
  ObjPtr dict(ctx);
  if (int result = MuTry(ctx, PDF_E_FAILED, [&] {
        dict.reset(pdf_add_new_dict(ctx, pdf->out.get(), 3));
        pdf_dict_put(ctx, dict.get(), PDF_NAME(Type), PDF_NAME(ExtGState));
        // Only alphas of 0 or more are written, and values above 1 are capped, so 1.5 becomes 1. A
        // skipped entry leaves the current alpha in force when the state is applied.
        if (state->FillAlpha >= 0) pdf_dict_put_real(ctx, dict.get(), PDF_NAME(ca), std::fmin(state->FillAlpha, 1));
        if (state->StrokeAlpha >= 0) pdf_dict_put_real(ctx, dict.get(), PDF_NAME(CA), std::fmin(state->StrokeAlpha, 1));
      }))
    return result;
  return Keep(*writer, dict.release(), writer->gstates);
}

int pdfSetExtGState(PDF* pdf, int handle) {
  Writer* writer = WriterOf(pdf);
  if (!writer || handle < 0 || handle >= static_cast<int>(writer->gstates.size())) return PDF_E_INVALID_ARGUMENT;
  // The name is derived from the handle, so using the same state again on a canvas refers to the
  // same resource entry.
  const std::string name = "KwG" + std::to_string(handle);
  // The resource is registered before the operator is emitted, so the canvas does not end up with
  // an operator whose name it cannot resolve. Patterns, layers and images below keep the same
  // order.
  if (int result = UseResource(pdf, "ExtGState", name, writer->gstates[handle]); result < 0) return result;
  return Emit(pdf, "/" + name + " gs\n");
}

int pdfSaveGraphicState(PDF* pdf) { return Emit(pdf, "q\n"); }
int pdfRestoreGraphicState(PDF* pdf) { return Emit(pdf, "Q\n"); }

// Moves the origin to the given point and turns the axes counterclockwise by an angle in degrees.
// The matrix multiplies the current one, so calls accumulate until the graphics state is restored.
// With 90 degrees and origin (100, 50), the point (1, 0) lands at (100, 51).
int pdfRotateCoords(PDF* pdf, double angle, double originX, double originY) {
  const double a = angle * 3.141592653589793 / 180;
  const double c = std::cos(a), s = std::sin(a);
  return Emit(pdf,
              Num(c) + " " + Num(s) + " " + Num(-s) + " " + Num(c) + " " + Num(originX) + " " + Num(originY) + " cm\n");
}

int pdfSetFillColor(PDF* pdf, uint32_t color) { return Emit(pdf, Rgb(color) + " rg\n"); }
int pdfSetStrokeColor(PDF* pdf, uint32_t color) { return Emit(pdf, Rgb(color) + " RG\n"); }
// Negative widths and NaN become 0, which PDF renders as the thinnest line the device can draw.
int pdfSetLineWidth(PDF* pdf, double width) { return Emit(pdf, Num(std::fmax(width, 0)) + " w\n"); }

int pdfSetLineCapStyle(PDF* pdf, int style) {
  if (style < 0 || style > 2) return PDF_E_INVALID_ARGUMENT;
  return Emit(pdf, std::to_string(style) + " J\n");
}

int pdfSetLineJoinStyle(PDF* pdf, int style) {
  if (style < 0 || style > 2) return PDF_E_INVALID_ARGUMENT;
  return Emit(pdf, std::to_string(style) + " j\n");
}

// Parses dash and gap lengths separated by spaces, so "3 2" with phase 0 emits "[3 2] 0 d". A null
// or empty pattern gives an empty array, which means a solid line. Negative lengths are raised to
// 0.
int pdfSetLineDashPattern(PDF* pdf, const char* pattern, double phase) {
  std::string array;
  try {
    for (const char* p = pattern ? pattern : ""; *p;) {
      char* end = nullptr;
      const double length = std::strtod(p, &end);
      // No progress means the text is not a number. In "3,2" the 3 is read, parsing then stops at
      // the comma, and the whole call is rejected before anything is emitted.
      if (end == p) return PDF_E_INVALID_ARGUMENT;
      array += (array.empty() ? "" : " ") + Num(std::fmax(length, 0));
      p = end;
      while (*p == ' ') ++p;
    }
    return Emit(pdf, "[" + array + "] " + Num(phase) + " d\n");
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
}

int pdfMoveTo(PDF* pdf, double x, double y) { return Emit(pdf, Num(x) + " " + Num(y) + " m\n"); }
int pdfLineTo(PDF* pdf, double x, double y) { return Emit(pdf, Num(x) + " " + Num(y) + " l\n"); }

// The y operator takes no second control point; the end point serves as one, so the curve has two
// operands fewer than the full form.
int pdfBezier_1_3(PDF* pdf, double x1, double y1, double x3, double y3) {
  return Emit(pdf, Num(x1) + " " + Num(y1) + " " + Num(x3) + " " + Num(y3) + " y\n");
}

int pdfBezier_1_2_3(PDF* pdf, double x1, double y1, double x2, double y2, double x3, double y3) {
  return Emit(pdf, Num(x1) + " " + Num(y1) + " " + Num(x2) + " " + Num(y2) + " " + Num(x3) + " " + Num(y3) + " c\n");
}

// Paints or closes the path built by earlier move, line and curve calls; the empty string adds no
// segments of its own.
int pdfClosePath(PDF* pdf, int fillMode) { return Paint(pdf, "", fillMode); }

int pdfRectangle(PDF* pdf, double left, double bottom, double width, double height, int fillMode) {
  return Paint(pdf, Num(left) + " " + Num(bottom) + " " + Num(width) + " " + Num(height) + " re\n", fillMode);
}

// Draws the ellipse inscribed in the given rectangle as four Bezier quarters, counterclockwise
// from the rightmost point. The path ends with h, so it is closed even for the modes that do not
// close.
int pdfEllipse(PDF* pdf, double left, double bottom, double width, double height, int fillMode) {
  // Distance of the control points from each quarter's end points, as a fraction of the radius, at
  // which a cubic curve closely follows a circular arc. For a 100 by 50 box at (0, 0), the curve
  // starts at (100, 25) with its first control point at (100, 38.8071).
  constexpr double k = 0.5522847498;
  const double rx = width / 2, ry = height / 2, cx = left + rx, cy = bottom + ry;
  auto pt = [](double x, double y) { return Num(x) + " " + Num(y) + " "; };
  const std::string path = pt(cx + rx, cy) + "m\n" +                                                        //
                           pt(cx + rx, cy + k * ry) + pt(cx + k * rx, cy + ry) + pt(cx, cy + ry) + "c\n" +  //
                           pt(cx - k * rx, cy + ry) + pt(cx - rx, cy + k * ry) + pt(cx - rx, cy) + "c\n" +  //
                           pt(cx - rx, cy - k * ry) + pt(cx - k * rx, cy - ry) + pt(cx, cy - ry) + "c\n" +  //
                           pt(cx + k * rx, cy - ry) + pt(cx + rx, cy - k * ry) + pt(cx + rx, cy) + "c\nh\n";
  return Paint(pdf, path, fillMode);
}

// Creates a tiling pattern of hatch lines and returns its handle for pdfApplyPattern. The cell is
// a square with side distance.
int pdfCreateStdPattern(PDF* pdf, int kind, double lineWidth, double distance, uint32_t lineColor, uint32_t backColor) {
  Writer* writer = WriterOf(pdf);
  // Writing the test as !(distance > 0) also rejects NaN, which a comparison with <= would let
  // through.
  if (!writer || kind < 0 || kind > 5 || !(distance > 0) || !std::isfinite(distance)) return PDF_E_INVALID_ARGUMENT;
  std::string ops;
  try {
    // The background is painted first so that the lines lie on top. With PDF_NO_COLOR it is left
    // out, and whatever is beneath the pattern shows between the lines.
    if (backColor != PDF_NO_COLOR) ops += Rgb(backColor) + " rg 0 0 " + Num(distance) + " " + Num(distance) + " re f\n";
    ops += Rgb(lineColor) + " RG " + Num(lineWidth) + " w\n" + HatchLines(kind, distance);
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  fz_context* ctx = pdf->ctx;
  BufferPtr buffer(ctx);
  ObjPtr dict(ctx), pattern(ctx);
  if (int result = MuTry(ctx, PDF_E_FAILED, [&] {
        buffer.reset(
            fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(ops.data()), ops.size()));
        dict.reset(pdf_new_dict(ctx, pdf->out.get(), 8));
        pdf_dict_put(ctx, dict.get(), PDF_NAME(Type), PDF_NAME(Pattern));
        pdf_dict_put_int(ctx, dict.get(), PDF_NAME(PatternType), 1);
        // Paint type 1 means that the cell carries its own colours, which is why they are set in
        // the operators above and no colour is passed when the pattern is applied.
        pdf_dict_put_int(ctx, dict.get(), PDF_NAME(PaintType), 1);
        pdf_dict_put_int(ctx, dict.get(), PDF_NAME(TilingType), 1);
        pdf_dict_put_rect(ctx, dict.get(), PDF_NAME(BBox), fz_make_rect(0, 0, distance, distance));
        // Steps equal to the cell size make the tiles touch without gaps or overlap.
        pdf_dict_put_real(ctx, dict.get(), PDF_NAME(XStep), distance);
        pdf_dict_put_real(ctx, dict.get(), PDF_NAME(YStep), distance);
        pdf_dict_put_dict(ctx, dict.get(), PDF_NAME(Resources), 0);
        pattern.reset(pdf_add_stream(ctx, pdf->out.get(), buffer.get(), dict.get(), 0));
      }))
    return result;
  return Keep(*writer, pattern.release(), writer->patterns);
}

// Makes the pattern the current fill colour; cs and scn leave the stroke colour alone. The last
// two parameters are ignored.
int pdfApplyPattern(PDF* pdf, int pattern, int, uint32_t) {
  Writer* writer = WriterOf(pdf);
  if (!writer || pattern < 0 || pattern >= static_cast<int>(writer->patterns.size())) return PDF_E_INVALID_ARGUMENT;
  const std::string name = "KwP" + std::to_string(pattern);
  if (int result = UseResource(pdf, "Pattern", name, writer->patterns[pattern]); result < 0) return result;
  return Emit(pdf, "/Pattern cs /" + name + " scn\n");
}

// Creates an optional content group and returns its handle for pdfBeginLayer. Unlike the drawing
// calls, it changes the document catalog at once instead of waiting for a flush, so permission is
// checked here.
int pdfCreateOCGW(PDF* pdf, const char16_t* name, int, int visible, int) {
  Writer* writer = WriterOf(pdf);
  if (!writer || !name) return PDF_E_INVALID_ARGUMENT;
  if (int refused = Allow(pdf, Change::kContent)) return refused;
  std::string utf8;
  try {
    utf8 = kw::Utf16ToUtf8(name);
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  fz_context* ctx = pdf->ctx;
  pdf_document* doc = pdf->out.get();
  ObjPtr group(ctx);
  if (int result = MuTry(ctx, PDF_E_FAILED, [&] {
        group.reset(pdf_add_new_dict(ctx, doc, 3));
        pdf_dict_put(ctx, group.get(), PDF_NAME(Type), PDF_NAME(OCG));
        pdf_dict_put_text_string(ctx, group.get(), PDF_NAME(Name), utf8.c_str());
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        pdf_obj* properties = pdf_dict_get(ctx, root, PDF_NAME(OCProperties));
        // Existing catalog entries are extended and only absent ones created, so groups already in
        // the document keep their settings.
        if (!pdf_is_dict(ctx, properties)) properties = pdf_dict_put_dict(ctx, root, PDF_NAME(OCProperties), 2);
        pdf_obj* groups = pdf_dict_get(ctx, properties, PDF_NAME(OCGs));
        if (!pdf_is_array(ctx, groups)) groups = pdf_dict_put_array(ctx, properties, PDF_NAME(OCGs), 1);
        pdf_array_push(ctx, groups, group.get());
        pdf_obj* config = pdf_dict_get(ctx, properties, PDF_NAME(D));
        if (!pdf_is_dict(ctx, config)) config = pdf_dict_put_dict(ctx, properties, PDF_NAME(D), 3);
        pdf_obj* order = pdf_dict_get(ctx, config, PDF_NAME(Order));
        if (!pdf_is_array(ctx, order)) order = pdf_dict_put_array(ctx, config, PDF_NAME(Order), 1);
        // The OCGs array registers the group, while the Order array is what makes it appear in a
        // viewer's layer list.
        pdf_array_push(ctx, order, group.get());
        // The group is listed under ON or OFF in the default configuration, which sets its
        // visibility when the document is opened.
        pdf_obj* state = visible ? PDF_NAME(ON) : PDF_NAME(OFF);
        pdf_obj* list = pdf_dict_get(ctx, config, state);
        if (!pdf_is_array(ctx, list)) list = pdf_dict_put_array(ctx, config, state, 1);
        pdf_array_push(ctx, list, group.get());
      }))
    return result;
  return Keep(*writer, group.release(), writer->layers);
}

// Starts marked content tied to the group; what is drawn until the matching pdfEndLayer belongs to
// it. Layers may be nested.
int pdfBeginLayer(PDF* pdf, int handle) {
  Writer* writer = WriterOf(pdf);
  if (!writer || handle < 0 || handle >= static_cast<int>(writer->layers.size())) return PDF_E_INVALID_ARGUMENT;
  const std::string name = "KwOC" + std::to_string(handle);
  if (int result = UseResource(pdf, "Properties", name, writer->layers[handle]); result < 0) return result;
  if (int result = Emit(pdf, "/OC /" + name + " BDC\n"); result < 0) return result;
  // Counted only once the operator is in the canvas, so the depth matches the number of EMC
  // operators still owed. The canvas cannot be null here, since Emit has just used it.
  ++CanvasOf(pdf)->layerDepth;
  return 1;
}

int pdfEndLayer(PDF* pdf) {
  Canvas* canvas = CanvasOf(pdf);
  // Refusing at depth 0 prevents an EMC that has no opening operator on this canvas.
  if (!canvas || canvas->layerDepth == 0) return PDF_E_INVALID_ARGUMENT;
  --canvas->layerDepth;
  return Emit(pdf, "EMC\n");
}

// Places raw pixels stored bottom row first in BGR order, with each row padded to a multiple of
// four bytes. The fourth byte of 32-bit pixels is ignored, so there is no transparency.
int pdfInsertRawImage(PDF* pdf, const void* pixels, size_t size, int bitsPerPixel, int colorCount, int width,
                      int height, double x, double y, double scaleWidth, double scaleHeight) {
  Writer* writer = WriterOf(pdf);
  if (!writer || !pixels || colorCount != 0 || (bitsPerPixel != 24 && bitsPerPixel != 32) || width <= 0 ||
      height <= 0 || width > 65536 || height > 65536)
    return PDF_E_INVALID_ARGUMENT;
  const size_t bytesPerPixel = static_cast<size_t>(bitsPerPixel) / 8;
  // Rounds the row size up to four bytes: 5 pixels of 24 bits take 15 bytes and are stored in 16.
  const size_t stride = (static_cast<size_t>(width) * bytesPerPixel + 3) / 4 * 4;
  // Dividing the size instead of multiplying stride by height avoids overflow. A row of 16 bytes
  // and a height of 3 need at least 48 bytes.
  if (size / stride < static_cast<size_t>(height)) return PDF_E_INVALID_ARGUMENT;
  // Checked before any work, so that no image is added to the document when there is nowhere to
  // draw it.
  if (!CanvasOf(pdf)) return PDF_E_NO_OPEN_PAGE;
  fz_context* ctx = pdf->ctx;
  const auto* bits = static_cast<const unsigned char*>(pixels);
  PixmapPtr pixmap(ctx);
  MuPtr<fz_image, fz_drop_image> image(ctx);
  ObjPtr ref(ctx);
  if (int result = MuTry(ctx, PDF_E_FAILED, [&] {
        pixmap.reset(fz_new_pixmap(ctx, fz_device_rgb(ctx), width, height, nullptr, 0));
        unsigned char* samples = fz_pixmap_samples(ctx, pixmap.get());
        const int rowBytes = fz_pixmap_stride(ctx, pixmap.get());
        for (int row = 0; row < height; ++row) {
          // The pixmap has its top row first, so its row 0 is read from the last source row.
          const unsigned char* from = bits + static_cast<size_t>(height - 1 - row) * stride;  // bottom-up
          unsigned char* to = samples + static_cast<size_t>(row) * rowBytes;
          for (int col = 0; col < width; ++col, from += bytesPerPixel, to += 3) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
          }
        }
        image.reset(fz_new_image_from_pixmap(ctx, pixmap.get(), nullptr));
        ref.reset(pdf_add_image(ctx, pdf->out.get(), image.get()));
      }))
    return result;
  // Images have no public handle, so the index from Keep is only checked for errors and the object
  // is taken from the end of the writer's list.
  std::vector<pdf_obj*> unused;
  const int kept = Keep(*writer, ref.release(), unused);
  if (kept < 0) return kept;
  const std::string name = "KwI" + std::to_string(writer->images++);
  if (int result = UseResource(pdf, "XObject", name, writer->objects.back()); result < 0) return result;
  // An image fills the unit square, so the matrix scales it to the final width and height with its
  // lower left corner at (x, y). The surrounding q and Q keep that matrix from affecting later
  // drawing.
  return Emit(pdf, "q " + Num(scaleWidth) + " 0 0 " + Num(scaleHeight) + " " + Num(x) + " " + Num(y) + " cm /" + name +
                       " Do Q\n");
}

// Copies one page of another PDF, held in memory, into this document as a form XObject and draws
// it. Pages are numbered from 1, whereas the lookup counts from 0.
int pdfPlacePDFPage(PDF* pdf, const void* data, size_t size, int page, double x, double y, double scaleX,
                    double scaleY) {
  Writer* writer = WriterOf(pdf);
  if (!writer || !data || size == 0 || page < 1) return PDF_E_INVALID_ARGUMENT;
  if (!CanvasOf(pdf)) return PDF_E_NO_OPEN_PAGE;
  fz_context* ctx = pdf->ctx;
  MuPtr<fz_buffer, fz_drop_buffer> bytes(ctx), content(ctx);
  MuPtr<fz_stream, fz_drop_stream> stream(ctx);
  MuPtr<pdf_document, pdf_drop_document> source(ctx);
  MuPtr<pdf_graft_map, pdf_drop_graft_map> map(ctx);
  ObjPtr resources(ctx), form(ctx);
  if (int result = MuTry(ctx, PDF_E_FAILED, [&] {
        bytes.reset(fz_new_buffer_from_copied_data(ctx, static_cast<const unsigned char*>(data), size));
        stream.reset(fz_open_buffer(ctx, bytes.get()));
        source.reset(pdf_open_document_with_stream(ctx, stream.get()));
        // Throwing inside MuTry leads to the same failure result as an unreadable source document.
        if (page > pdf_count_pages(ctx, source.get())) fz_throw(ctx, FZ_ERROR_GENERIC, "no such page");
        pdf_obj* pageObj = pdf_lookup_page_obj(ctx, source.get(), page - 1);
        fz_rect box = pdf_to_rect(ctx, pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(MediaBox)));
        pdf_obj* contents = pdf_dict_get(ctx, pageObj, PDF_NAME(Contents));
        content.reset(fz_new_buffer(ctx, 1024));
        const int parts = pdf_is_array(ctx, contents) ? pdf_array_len(ctx, contents) : 1;
        for (int i = 0; i < parts; ++i) {
          pdf_obj* part = pdf_is_array(ctx, contents) ? pdf_array_get(ctx, contents, i) : contents;
          if (!pdf_is_stream(ctx, part)) continue;
          fz_buffer* piece = pdf_load_stream(ctx, part);
          fz_try(ctx) {
            fz_append_buffer(ctx, content.get(), piece);
            // The newline keeps the last token of one stream from running into the first token of
            // the next when they are joined.
            fz_append_byte(ctx, content.get(), '\n');
          }
          fz_always(ctx) fz_drop_buffer(ctx, piece);
          fz_catch(ctx) fz_rethrow(ctx);
        }
        map.reset(pdf_new_graft_map(ctx, pdf->out.get()));
        pdf_obj* pageResources = pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(Resources));
        // Resources belong to the source document, so they are grafted, with the objects they
        // reference, into the output. The content stream then finds its fonts and images under the
        // same names as before.
        resources.reset(pageResources ? pdf_graft_mapped_object(ctx, map.get(), pageResources)
                                      : pdf_new_dict(ctx, pdf->out.get(), 1));
        form.reset(pdf_new_xobject(ctx, pdf->out.get(), box, fz_identity, resources.get(), content.get()));
      }))
    return result;
  std::vector<pdf_obj*> unused;
  const int kept = Keep(*writer, form.release(), unused);
  if (kept < 0) return kept;
  // Hatch patterns also use KwP names, but those live in the Pattern category and these in
  // XObject, so they cannot clash. The number comes from the counter shared with raw images.
  const std::string name = "KwP" + std::to_string(writer->images++);
  if (int result = UseResource(pdf, "XObject", name, writer->objects.back()); result < 0) return result;
  // The form keeps the page's own coordinates, so the scales are factors and not sizes as they are
  // for images: 0.5 draws a page 600 units wide at 300. The point (x, y) is where the source
  // page's origin lands.
  return Emit(pdf,
              "q " + Num(scaleX) + " 0 0 " + Num(scaleY) + " " + Num(x) + " " + Num(y) + " cm /" + name + " Do Q\n");
}

// Resolution and compression filter are accepted for any non-null handle and otherwise ignored.
int pdfSetResolution(PDF* pdf, int) { return pdf ? 1 : PDF_E_INVALID_ARGUMENT; }
int pdfSetCompressionFilter(PDF* pdf, int) { return pdf ? 1 : PDF_E_INVALID_ARGUMENT; }
