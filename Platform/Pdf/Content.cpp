// The content walk: a MuPDF content processor that reports path, matrix, graphics state and
// optional content operators of a page, form XObjects included, to a PdfParseInterface.
#include <cstring>

#include "Platform/Pdf/Instance.h"

using namespace kw::pdf;

// Reaches the callback as a pointer to a local of BeginOC, so it is valid only while
// BeginMarkedContentOC runs; a parser that needs the handle later must take it with pdfGetOCHandle
// there.
struct PdfOCObject {
  int handle;
};

namespace {

// Forms nested deeper than this are skipped without an error, which bounds the recursion through
// OnForm.
constexpr int kMaxFormDepth = 32;
// Deeper sections are still counted, so begins and ends keep pairing, but their kind is not
// remembered and their end is not reported.
constexpr int kMaxTrackedSections = 1024;

// The processor; MuPDF allocates it zeroed and hands it back as pdf_processor*.
struct Walk {
  // Must stay the first member: Of casts the processor pointer MuPDF hands back straight to Walk.
  pdf_processor super;
  pdf_document* doc;
  void* data;
  const PdfParseInterface* parser;
  fz_cookie* cookie;
  int result;  // PDF_E_ABORTED once a callback asked to stop
  int formDepth;
  int sectionDepth;                       // open marked-content sections
  bool sectionIsOC[kMaxTrackedSections];  // which of them are optional content
};

Walk* Of(pdf_processor* proc) { return reinterpret_cast<Walk*>(proc); }

// Calls one callback of the parser; a negative answer, or an exception, stops the walk.
template <class Callback, class... Values>
void Report(Walk* walk, Callback PdfParseInterface::*member, Values... values) {
  const auto callback = walk->parser->*member;
  // After a stop, operators MuPDF still delivers end here, so the parser hears nothing more. A
  // callback left null is skipped and the walk goes on.
  if (walk->result || !callback) return;
  int answer;
  try {
    answer = callback(walk->data, values...);
  } catch (...) {
    // Exceptions must not travel through MuPDF's C frames, so one counts as a negative answer.
    answer = -1;
  }
  if (answer < 0) {
    walk->result = PDF_E_ABORTED;
    // The cookie makes MuPDF leave its interpreter loop; the result field records that the parser
    // asked for it.
    walk->cookie->abort = 1;
  }
}

// The path-ending operators and h share the ClosePath callback and differ only in the fill mode.
void Paint(Walk* walk, int fillMode) { Report(walk, &PdfParseInterface::ClosePath, fillMode); }

void OpenSection(Walk* walk, bool isOC) {
  if (walk->sectionDepth < kMaxTrackedSections) walk->sectionIsOC[walk->sectionDepth] = isOC;
  ++walk->sectionDepth;
}

void BeginOC(fz_context* ctx, Walk* walk, pdf_obj* oc) {
  // A membership dictionary counts when it names exactly one group.
  if (pdf_name_eq(ctx, pdf_dict_get(ctx, oc, PDF_NAME(Type)), PDF_NAME(OCMD))) {
    pdf_obj* groups = pdf_dict_get(ctx, oc, PDF_NAME(OCGs));
    // An array of one group yields that group; an empty array or one of several yields null and so
    // the handle -1. An entry that is not an array is taken as the group itself.
    oc = pdf_is_array(ctx, groups) ? (pdf_array_len(ctx, groups) == 1 ? pdf_array_get(ctx, groups, 0) : nullptr)
                                   : groups;
  }
  const PdfOCObject object{oc ? LayerNumber(ctx, walk->doc, oc) : -1};
  // The section is opened even when the handle is -1, because its EMC follows all the same and has
  // to find its own entry.
  OpenSection(walk, true);
  Report(walk, &PdfParseInterface::BeginMarkedContentOC, &object);
}

void EndSection(Walk* walk) {
  // An EMC with no open section is ignored, so the depth cannot go negative. For BMC, BDC with OC,
  // EMC, EMC the flags are false, true: the first EMC reports an end, the second nothing.
  if (walk->sectionDepth == 0) return;
  --walk->sectionDepth;
  if (walk->sectionDepth < kMaxTrackedSections && walk->sectionIsOC[walk->sectionDepth])
    Report(walk, &PdfParseInterface::EndMarkedContentOC);
}

void OnForm(fz_context* ctx, pdf_processor* proc, const char*, pdf_obj* form, pdf_obj* pageResources) {
  Walk* walk = Of(proc);
  // Marking fails for a form that is already being walked, which stops forms that draw themselves.
  // It is tested last, so that the other early returns leave no mark behind.
  if (walk->result || walk->formDepth >= kMaxFormDepth || pdf_mark_obj(ctx, form)) return;
  const int sectionDepth = walk->sectionDepth;
  ++walk->formDepth;
  fz_try(ctx) {
    const fz_matrix m = pdf_dict_get_matrix(ctx, form, PDF_NAME(Matrix));
    const PdfMatrix matrix{m.a, m.b, m.c, m.d, m.e, m.f};
    pdf_obj* oc = pdf_dict_get(ctx, form, PDF_NAME(OC));
    pdf_obj* resources = pdf_dict_get(ctx, form, PDF_NAME(Resources));
    // The form is presented as if its content stood inline: save, matrix, optional content,
    // content, then the same undone in reverse order.
    Report(walk, &PdfParseInterface::SaveGState);
    Report(walk, &PdfParseInterface::MulMatrix, &matrix);
    if (oc) BeginOC(ctx, walk, oc);
    // A form without resources of its own looks its names up in those of the content that draws
    // it.
    pdf_process_contents(ctx, proc, walk->doc, resources ? resources : pageResources, form, walk->cookie);
    // Sections the form left open end with it.
    while (walk->sectionDepth > sectionDepth) EndSection(walk);
    Report(walk, &PdfParseInterface::RestoreGState);
  }
  fz_always(ctx) {
    // Also runs when the content throws. A mark left set would make the next use of the same form
    // look like a recursion and skip it.
    --walk->formDepth;
    pdf_unmark_obj(ctx, form);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// Fills in just the operators the walk reports. The others stay null from the zeroed allocation,
// and MuPDF passes over operators without a handler.
void SetOperators(pdf_processor& p) {
  p.op_m = [](fz_context*, pdf_processor* proc, float x, float y) {
    Report(Of(proc), &PdfParseInterface::MoveTo, double{x}, double{y});
  };
  p.op_l = [](fz_context*, pdf_processor* proc, float x, float y) {
    Report(Of(proc), &PdfParseInterface::LineTo, double{x}, double{y});
  };
  p.op_c = [](fz_context*, pdf_processor* proc, float x1, float y1, float x2, float y2, float x3, float y3) {
    Report(Of(proc), &PdfParseInterface::BezierTo, double{x1}, double{y1}, double{x2}, double{y2}, double{x3},
           double{y3});
  };
  // The operator v leaves out the first control point, which is the current point; the parser has
  // to supply it.
  p.op_v = [](fz_context*, pdf_processor* proc, float x2, float y2, float x3, float y3) {
    Report(Of(proc), &PdfParseInterface::BezierTo_v, double{x2}, double{y2}, double{x3}, double{y3});
  };
  // The operator y leaves out the second control point, which coincides with the end point x3, y3.
  p.op_y = [](fz_context*, pdf_processor* proc, float x1, float y1, float x3, float y3) {
    Report(Of(proc), &PdfParseInterface::BezierTo_y, double{x1}, double{y1}, double{x3}, double{y3});
  };
  p.op_re = [](fz_context*, pdf_processor* proc, float x, float y, float w, float h) {
    Report(Of(proc), &PdfParseInterface::Rectangle, double{x}, double{y}, double{w}, double{h});
  };
  p.op_h = [](fz_context*, pdf_processor* proc) { Paint(Of(proc), fmClose); };
  p.op_S = [](fz_context*, pdf_processor* proc) { Paint(Of(proc), fmStrokeNoClose); };
  p.op_s = [](fz_context*, pdf_processor* proc) { Paint(Of(proc), fmStroke); };
  p.op_f = [](fz_context*, pdf_processor* proc) { Paint(Of(proc), fmFill); };
  p.op_F = [](fz_context*, pdf_processor* proc) { Paint(Of(proc), fmFill); };
  p.op_fstar = [](fz_context*, pdf_processor* proc) { Paint(Of(proc), fmFillEvOdd); };
  p.op_B = [](fz_context*, pdf_processor* proc) { Paint(Of(proc), fmFillStrokeNoClose); };
  p.op_Bstar = [](fz_context*, pdf_processor* proc) { Paint(Of(proc), fmFillStrokeEvOddNoClose); };
  p.op_b = [](fz_context*, pdf_processor* proc) { Paint(Of(proc), fmFillStroke); };
  p.op_bstar = [](fz_context*, pdf_processor* proc) { Paint(Of(proc), fmFillStrokeEvOdd); };
  // Ends the path without painting it; it is reported so that the parser does not carry the path
  // into the next one.
  p.op_n = [](fz_context*, pdf_processor* proc) { Paint(Of(proc), fmNoFill); };
  p.op_q = [](fz_context*, pdf_processor* proc) { Report(Of(proc), &PdfParseInterface::SaveGState); };
  p.op_Q = [](fz_context*, pdf_processor* proc) { Report(Of(proc), &PdfParseInterface::RestoreGState); };
  p.op_cm = [](fz_context*, pdf_processor* proc, float a, float b, float c, float d, float e, float f) {
    const PdfMatrix m{a, b, c, d, e, f};
    Report(Of(proc), &PdfParseInterface::MulMatrix, &m);
  };
  // BMC carries no properties and so cannot name a group, but it is counted so that its EMC does
  // not close another section.
  p.op_BMC = [](fz_context*, pdf_processor* proc, const char*) { OpenSection(Of(proc), false); };
  // The cooked argument is the property list after its name has been looked up in the resources,
  // so BeginOC gets the dictionary itself.
  p.op_BDC = [](fz_context* ctx, pdf_processor* proc, const char* tag, pdf_obj*, pdf_obj* cooked) {
    if (tag && !std::strcmp(tag, "OC")) BeginOC(ctx, Of(proc), cooked);
    else OpenSection(Of(proc), false);
  };
  p.op_EMC = [](fz_context*, pdf_processor* proc) { EndSection(Of(proc)); };
  p.op_Do_form = OnForm;
}

}  // namespace

// Walks the page opened by pdfEditPage and returns 1 at the end, PDF_E_ABORTED when a callback
// stopped it, or the error.
int pdfParseContent(PDF* pdf, void* data, const PdfParseInterface* parser, uint32_t) {
  if (!pdf || !parser) return PDF_E_INVALID_ARGUMENT;
  if (!pdf->pageNumber) return PDF_E_NO_OPEN_PAGE;
  fz_context* ctx = pdf->ctx;
  // Declared before the processor, which points to it, so that it is destroyed after it.
  fz_cookie cookie{};
  ProcessorPtr processor(ctx);
  Walk* walk = nullptr;
  if (int result = MuTry(ctx, PDF_E_DAMAGED, [&] {
        walk = static_cast<Walk*>(pdf_new_processor(ctx, sizeof(Walk)));
        // Owned before anything else can throw, so that an error in the walk still drops the
        // processor.
        processor.reset(&walk->super);
        SetOperators(walk->super);
        walk->super.usage = nullptr;  // hidden groups are walked too
        walk->doc = pdf->out.get();
        walk->data = data;
        walk->parser = parser;
        walk->cookie = &cookie;
        pdf_page* page = pdf->page.get();
        pdf_process_contents(ctx, &walk->super, walk->doc, pdf_page_resources(ctx, page), pdf_page_contents(ctx, page),
                             &cookie);
        pdf_close_processor(ctx, &walk->super);
      }))
    return walk && walk->result ? walk->result : result;
  // An abort through the cookie can end the processing without a MuPDF error, so the stop is
  // checked on this path too.
  return walk->result ? walk->result : 1;
}

int pdfGetOCHandle(const PdfOCObject* oc) { return oc ? oc->handle : -1; }
