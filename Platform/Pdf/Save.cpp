// Writing the output document: the page content, the embedded font subsets, then the file,
// complete or not at all.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/Pdf/Instance.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Utf.h"

using namespace kw::pdf;

namespace kw::pdf {

// Called by pdfEndPage while the page is still open.
int FinishOpenPage(PDF* pdf) {
  if (!pdf->writer || !pdf->pageNumber) return 1;
  if (pdf->writer->appearance) {  // an appearance left open is dropped
    pdf->writer->appearance.reset();
    pdf->writer->appearanceAnnot = -1;
  }
  return FlushPageCanvas(pdf);
}

bool HoldsEmptyName(fz_context* ctx, pdf_obj* obj) {
  std::vector<pdf_obj*> pending{obj};
  while (!pending.empty()) {
    pdf_obj* next = pending.back();
    pending.pop_back();
    if (!next || pdf_is_indirect(ctx, next)) continue;
    if (pdf_is_name(ctx, next)) {
      if (!*pdf_to_name(ctx, next)) return true;
    } else if (pdf_is_array(ctx, next)) {
      for (int i = 0, n = pdf_array_len(ctx, next); i < n; ++i) pending.push_back(pdf_array_get(ctx, next, i));
    } else if (pdf_is_dict(ctx, next)) {
      for (int i = 0, n = pdf_dict_len(ctx, next); i < n; ++i) {
        pending.push_back(pdf_dict_get_key(ctx, next, i));
        pending.push_back(pdf_dict_get_val(ctx, next, i));
      }
    }
  }
  return false;
}

}  // namespace kw::pdf

namespace {

// Whether pdfCloseFile appends the changes to the import file's bytes: a signed document read
// from a file, with pdfSetKeepSignatures asked.
bool AppendsToImportFile(PDF* pdf) {
  return pdf->keepSignatures && pdf->out.get()->file && HoldsSignatures(pdf);
}

// Whether the changes can be appended to the bytes of the file the document was read from: not when
// MuPDF had to repair the file (its objects no longer lie where the file's tables say) or redacted
// it. MuPDF's own test (pdf_can_be_saved_incrementally) also refuses a file that has both kinds of
// cross-reference section, as a signature followed by an update holding long-term validation data
// (a DSS dictionary) often has; an update with a cross-reference stream, as MuPDF writes one for
// such a file, is as valid after either kind.
bool CanAppend(const pdf_document* doc) { return !doc->repair_attempted && !doc->redacted; }

// The bytes of the file the document was read from. Throws MuPDF errors.
fz_buffer* ImportFileBytes(fz_context* ctx, pdf_document* doc) {
  fz_seek(ctx, doc->file, 0, SEEK_SET);
  return fz_read_all(ctx, doc->file, 0);
}

// Whether the write encrypts with AES, newly or as the document was.
bool WritesAes(fz_context* ctx, pdf_document* doc, const pdf_write_options& options) {
  if (options.do_encrypt == PDF_ENCRYPT_KEEP) return doc->crypt && !strcmp(pdf_crypt_method(ctx, doc->crypt), "AES");
  return options.do_encrypt == PDF_ENCRYPT_AES_128 || options.do_encrypt == PDF_ENCRYPT_AES_256;
}

// MuPDF writes an empty stream encrypted with AES as no bytes under a /Length that counts the
// cipher's block; every empty stream is given the compressed form of nothing instead, which
// decodes to the same nothing. Throws MuPDF errors.
void GiveEmptyStreamsData(fz_context* ctx, pdf_document* doc) {
  static const unsigned char kDeflatedNothing[] = {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
  fz_buffer* nothing = nullptr;
  fz_buffer* raw = nullptr;
  pdf_obj* ref = nullptr;
  fz_var(nothing);
  fz_var(raw);
  fz_var(ref);
  fz_try(ctx) {
    for (int num = 1, n = pdf_xref_len(ctx, doc); num < n; ++num) {
      if (!pdf_obj_num_is_stream(ctx, doc, num)) continue;
      ref = pdf_new_indirect(ctx, doc, num, 0);
      if (pdf_dict_get_int(ctx, ref, PDF_NAME(Length)) == 0) {
        raw = pdf_load_raw_stream_number(ctx, doc, num);
        if (fz_buffer_storage(ctx, raw, nullptr) == 0) {
          if (!nothing) nothing = fz_new_buffer_from_copied_data(ctx, kDeflatedNothing, sizeof kDeflatedNothing);
          pdf_dict_put(ctx, ref, PDF_NAME(Filter), PDF_NAME(FlateDecode));
          pdf_dict_del(ctx, ref, PDF_NAME(DecodeParms));
          pdf_update_stream(ctx, doc, ref, nothing, 1);
        }
        fz_drop_buffer(ctx, raw);
        raw = nullptr;
      }
      pdf_drop_obj(ctx, ref);
      ref = nullptr;
    }
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, ref);
    fz_drop_buffer(ctx, raw);
    fz_drop_buffer(ctx, nothing);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
}

// Whether the trailer or an object of `doc` that MuPDF holds in memory holds the empty name; with
// `changedOnly`, only the objects an append writes (which are all in memory). Throws MuPDF errors.
bool EmptyNameInMemory(fz_context* ctx, pdf_document* doc, bool changedOnly) {
  bool found = false;
  CxxInMu(ctx, [&] { found = HoldsEmptyName(ctx, pdf_trailer(ctx, doc)); });
  for (int num = 1, n = pdf_xref_len(ctx, doc); num < n && !found; ++num) {
    if (changedOnly && (doc->num_incremental_sections == 0 || !pdf_xref_is_incremental(ctx, doc, num))) continue;
    pdf_obj* obj = pdf_get_xref_entry_no_null(ctx, doc, num)->obj;
    if (obj) CxxInMu(ctx, [&] { found = HoldsEmptyName(ctx, obj); });
  }
  return found;
}

// Writes the document to `path`: whole, or appended to a copy of the file it was read from.
// Objects are printed tight unless the document holds the empty name (HoldsEmptyName). Throws
// MuPDF errors.
void SaveDocument(fz_context* ctx, pdf_document* doc, const std::string& path, pdf_write_options& options,
                  bool append) {
  if (!append) {
    if (WritesAes(ctx, doc, options)) GiveEmptyStreamsData(ctx, doc);
    pdf_save_document(ctx, doc, path.c_str(), &options);
    // Every object written is in memory now; what MuPDF did not need to read cannot be written.
    if (!options.do_pretty && EmptyNameInMemory(ctx, doc, false)) {
      options.do_pretty = 1;
      pdf_save_document(ctx, doc, path.c_str(), &options);
    }
    return;
  }
  options.do_pretty = EmptyNameInMemory(ctx, doc, true);
  fz_buffer* original = ImportFileBytes(ctx, doc);
  fz_output* out = nullptr;
  fz_var(out);
  fz_try(ctx) {
    out = fz_new_output_with_path(ctx, path.c_str(), 0);
    fz_write_buffer(ctx, out, original);
    fz_close_output(ctx, out);
  }
  fz_always(ctx) {
    fz_drop_output(ctx, out);
    fz_drop_buffer(ctx, original);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
  options.do_incremental = 1;
  options.do_garbage = 0;
  pdf_save_document(ctx, doc, path.c_str(), &options);
}

// Replaces the written output with the same file with its objects packed into object streams,
// when that can be made; else the output stays as MuPDF wrote it. A small file stays as it is:
// reading it back would cost more than packing saves (split writes many such files).
void PackOutput(PDF* pdf, kw::AtomicFile& output) {
  constexpr off_t kWorthPacking = 64 * 1024;
  struct stat written {};
  if (stat(output.tempPath().c_str(), &written) != 0 || written.st_size < kWorthPacking) return;
  auto packed = kw::AtomicFile::Create(pdf->outputPath);
  if (packed) packed->CloseDescriptor();
  if (packed && PackObjects(pdf->ctx, output.tempPath(), packed->tempPath(), PasswordsOf(pdf)))
    output = std::move(*packed);
}

// The options of every write: streams, images and fonts compressed.
pdf_write_options CompressingOptions() {
  pdf_write_options options = pdf_default_write_options;
  options.do_compress = 1;
  options.do_compress_images = 1;
  options.do_compress_fonts = 1;
  return options;
}

// Reads back the complete file written for the instance's pending signature and signs it in an
// update appended to it; the output becomes the signed file. 0, or PDF_E_... .
int AppendPendingSignature(PDF* pdf, kw::AtomicFile& output) {
  auto signedOutput = kw::AtomicFile::Create(pdf->outputPath);
  if (!signedOutput) return PDF_E_FILE;
  signedOutput->CloseDescriptor();  // MuPDF writes the file anew by its path
  fz_context* ctx = pdf->ctx;
  const std::vector<std::string> passwords = PasswordsOf(pdf);
  DocumentPtr written(ctx);
  if (int failed = MuTry(ctx, PDF_E_FAILED, [&] {
        written.reset(OpenWrittenFile(ctx, output.tempPath(), passwords));
        SignWrittenDocument(pdf, written.get());
        pdf_write_options options = CompressingOptions();  // the file's own encryption
        SaveDocument(ctx, written.get(), signedOutput->tempPath(), options, true);
      }))
    return failed;
  output = std::move(*signedOutput);
  return 0;
}

}  // namespace

int pdfSetKeepSignatures(PDF* pdf, int keep) {
  if (!pdf) return PDF_E_INVALID_ARGUMENT;
  pdf->keepSignatures = keep != 0;
  return 1;
}

int pdfOpenOutputFileW(PDF* pdf, const char16_t* outputPath) {
  if (!pdf || !outputPath) return PDF_E_INVALID_ARGUMENT;
  try {
    pdf->outputPath = kw::Utf16ToUtf8(outputPath);
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
  return 1;
}

namespace {

// Writes the output document to its path; 1, or PDF_E_... .
int WriteOutput(PDF* pdf) {
  // Another encryption, or none, would give away what the file's permissions keep.
  if (pdf->refused || (pdf->encryptMethod != PDF_ENCRYPT_KEEP && Allow(pdf, Change::kProtection)))
    return PDF_E_ACCESS_DENIED;
  int result = FinishCopy(pdf);
  result = result ? result : 1;
  if (result >= 0 && pdf->pageNumber) result = pdfEndPage(pdf);
  if (result >= 0) result = EmbedFonts(pdf);
  if (result >= 0 && pdf->outputPath.empty()) result = PDF_E_INVALID_ARGUMENT;
  const bool append = result >= 0 && AppendsToImportFile(pdf);
  // A signed file is appended to or not written at all: a rewrite breaks its signatures, and so
  // does a new encryption, which changes every string and stream they cover.
  if (append && (!CanAppend(pdf->out.get()) || pdf->encryptMethod != PDF_ENCRYPT_KEEP)) result = PDF_E_SIGNED;
  if (result >= 0) {
    // MuPDF may still read the import file lazily, and the output may replace it: the document is
    // written beside the target and renamed over it only when complete.
    auto output = kw::AtomicFile::Create(pdf->outputPath);
    if (!output) {
      result = PDF_E_FILE;
    } else {
      output->CloseDescriptor();  // MuPDF writes the file anew by its path
      fz_context* ctx = pdf->ctx;
      pdf_write_options options = CompressingOptions();
      options.do_garbage = 1;
      ApplyEncryption(pdf, options);
      const std::string& path = output->tempPath();
      pdf_document* doc = pdf->out.get();
      // A repair that the write itself sets off (an object not where the file's table says) forgets
      // the changes made to the document: the file written would lack them.
      const bool repaired = doc->repair_attempted;
      // An append keeps every byte before it.
      const bool packs = !append && CanPackObjects(ctx, doc);
      bool changed = false;
      result = MuTry(ctx, PDF_E_FILE, [&] {
        changed = pdf_has_unsaved_changes(ctx, doc);
        SaveDocument(ctx, doc, path, options, append);
      });
      if (!result && changed && !repaired && doc->repair_attempted) result = PDF_E_DAMAGED;
      if (!result && packs) PackOutput(pdf, *output);
      if (!result && pdf->pendingSignature) result = AppendPendingSignature(pdf, *output);
      if (!result && pdf->outputBatch) result = pdf->outputBatch->Add(std::move(*output)) ? 1 : PDF_E_FILE;
      if (!result) result = output->Commit() ? 1 : PDF_E_FILE;
    }
  }
  return result;
}

}  // namespace

int pdfCloseFile(PDF* pdf) {
  if (int result = PDF::CheckOutput(pdf)) return result;
  const int result = WriteOutput(pdf);
  pdf->Close();
  return result;
}

void kw::pdf::WriteOutputsInto(PDF* pdf, kw::AtomicFileBatch* batch) {
  if (pdf) pdf->outputBatch = batch;
}

int kw::pdf::CloseOutput(PDF* pdf) {
  if (int result = PDF::CheckOutput(pdf)) return result;
  const int result = WriteOutput(pdf);
  pdf->CloseOutput();
  return result;
}
