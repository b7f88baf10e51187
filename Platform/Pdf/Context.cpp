#include "Platform/Pdf/MuPdf.h"

namespace kw::pdf {
namespace {

// MuPDF prints errors and warnings to stderr by default; the layer reports failures as results.
void Quiet(void*, const char*) {}

void Silence(fz_context* ctx) {
  fz_set_error_callback(ctx, Quiet, nullptr);
  fz_set_warning_callback(ctx, Quiet, nullptr);
}

// A stroke is drawn at least one device pixel wide, so that zero-width lines (the thinnest line a
// device can show) come out as dark as they do on other renderers rather than as a faint trace.
void SetMinimumLineWidth(fz_context* ctx) { fz_set_graphics_min_line_width(ctx, 1.0f); }

}  // namespace

fz_context* NewContext() {
  // A context of its own, with its own resource store, rather than a clone sharing one: MuPDF's
  // store finds a resource keyed by a direct dictionary by comparing it with the keys it holds,
  // under its allocation lock, and the comparison looks the other key's object up in the first
  // key's document, growing that document's cross-reference table (an allocation, which takes the
  // same lock) when the number lies beyond it. Keys of one instance's documents are never compared
  // with another instance's, and an instance is used by one thread at a time, so it needs no locks.
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (ctx) {
    Silence(ctx);
    SetMinimumLineWidth(ctx);
  }
  return ctx;
}

WarningCounter::WarningCounter(fz_context* ctx) : ctx_(ctx) {
  fz_flush_warnings(ctx);
  fz_set_warning_callback(ctx, Count, &count_);
}

WarningCounter::~WarningCounter() {
  fz_flush_warnings(ctx_);
  fz_set_warning_callback(ctx_, Quiet, nullptr);
}

int WarningCounter::count() const {
  fz_flush_warnings(ctx_);
  return count_;
}

void WarningCounter::Count(void* counter, const char*) { ++*static_cast<int*>(counter); }

ErrorCounter::ErrorCounter(fz_context* ctx) : ctx_(ctx), previous_(fz_error_callback(ctx, &previousUser_)) {
  fz_set_error_callback(ctx, Count, &count_);
}

ErrorCounter::~ErrorCounter() { fz_set_error_callback(ctx_, previous_, previousUser_); }

void ErrorCounter::Count(void* counter, const char*) { ++*static_cast<int*>(counter); }

int CaughtResult(fz_context* ctx, int otherwise) {
  return fz_caught(ctx) == FZ_ERROR_MEMORY ? PDF_E_OUT_OF_MEMORY : otherwise;
}

const char* TextOf(fz_context* ctx, pdf_obj* obj) {
  if (pdf_is_string(ctx, obj)) return pdf_to_text_string(ctx, obj);
  if (pdf_is_name(ctx, obj)) return pdf_to_name(ctx, obj);
  return nullptr;
}

}  // namespace kw::pdf
