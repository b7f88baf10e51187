// MuPDF inside the PDF layer: contexts, and the two crossings between C++ and MuPDF's errors.
//
// MuPDF reports errors with setjmp/longjmp (fz_try/fz_catch). A longjmp must not skip a C++ frame
// that holds objects with destructors, and a C++ exception must not leave an fz_try body. So every
// MuPDF call runs inside MuTry, whose body (a lambda) holds no such objects; results and MuPDF
// objects go to variables of the caller, which owns them (MuPtr) and is never skipped. C++ work
// that may throw inside a body goes through CxxInMu, which turns the exception into a MuPDF error.
#pragma once

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <memory>
#include <utility>

#include "Platform/Pdf/Pdf.h"

namespace kw::pdf {

// A new context for one instance, with a resource store and caches of its own: only the instance's
// documents ever meet in its store (in practice its output document alone, as nothing loads
// resources of the import file), and no other thread uses it at the same time. Null when out of
// memory.
fz_context* NewContext();

// Counts the warnings MuPDF gives on a context while it lives (a damaged stream is padded and
// drawn with a warning, not an error); the context is quiet again afterwards.
class WarningCounter {
 public:
  explicit WarningCounter(fz_context* ctx);
  WarningCounter(const WarningCounter&) = delete;
  WarningCounter& operator=(const WarningCounter&) = delete;
  ~WarningCounter();

  // The warnings given so far, repeated ones included.
  int count() const;

 private:
  static void Count(void* counter, const char*);
  fz_context* ctx_;
  int count_ = 0;
};

// Counts the errors MuPDF reports on a context while it lives, those it recovers from included (a
// stream that fails to decode reads as ended, with an error reported); the context's earlier
// error callback is restored afterwards.
class ErrorCounter {
 public:
  explicit ErrorCounter(fz_context* ctx);
  ErrorCounter(const ErrorCounter&) = delete;
  ErrorCounter& operator=(const ErrorCounter&) = delete;
  ~ErrorCounter();

  int count() const { return count_; }

 private:
  static void Count(void* counter, const char*);
  fz_context* ctx_;
  fz_error_cb* previous_;
  void* previousUser_ = nullptr;
  int count_ = 0;
};

// The PDF_E_... result for the error MuPDF caught last, `otherwise` for errors other than memory.
int CaughtResult(fz_context* ctx, int otherwise);

// Runs body() under fz_try. Returns 0, or the PDF_E_... result of the error (see CaughtResult).
template <class Body>
int MuTry(fz_context* ctx, int otherwise, Body&& body) noexcept {
  int result = 0;
  fz_try(ctx) { body(); }
  fz_catch(ctx) { result = CaughtResult(ctx, otherwise); }
  return result;
}

// Runs C++ code that may throw from inside an fz_try body; an exception becomes a MuPDF error.
template <class Work>
void CxxInMu(fz_context* ctx, Work&& work) {
  bool ok = false;
  try {
    std::forward<Work>(work)();
    ok = true;
  } catch (...) {}
  if (!ok) fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
}

// Owns a MuPDF object: the drop function runs with the context when the owner goes.
template <class T, void (*Drop)(fz_context*, T*)>
class MuPtr {
 public:
  explicit MuPtr(fz_context* ctx, T* object = nullptr) : ctx_(ctx), object_(object) {}
  MuPtr(const MuPtr&) = delete;
  MuPtr& operator=(const MuPtr&) = delete;
  ~MuPtr() { reset(); }

  T* get() const { return object_; }
  void reset(T* object = nullptr) {
    if (object_) Drop(ctx_, object_);
    object_ = object;
  }
  T* release() { return std::exchange(object_, nullptr); }

 private:
  fz_context* ctx_;
  T* object_;
};

inline void DropPage(fz_context* ctx, pdf_page* page) { fz_drop_page(ctx, &page->super); }

using DocumentPtr = MuPtr<pdf_document, pdf_drop_document>;
using PagePtr = MuPtr<pdf_page, DropPage>;
using DevicePtr = MuPtr<fz_device, fz_drop_device>;
using PixmapPtr = MuPtr<fz_pixmap, fz_drop_pixmap>;
using ProcessorPtr = MuPtr<pdf_processor, pdf_drop_processor>;
using StreamPtr = MuPtr<fz_stream, fz_drop_stream>;
using ObjPtr = MuPtr<pdf_obj, pdf_drop_obj>;

// Text of a PDF string or name as UTF-8, null for other objects. Throws MuPDF errors.
const char* TextOf(fz_context* ctx, pdf_obj* obj);

}  // namespace kw::pdf
