// The instance behind PDF*: its context, output document, import file, open page and the lists it
// has read from the output document.
#pragma once

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Pdf/MuPdf.h"
#include "Platform/Pdf/PageCopy.h"
#include "Platform/Pdf/Writer.h"

namespace kw::pdf {

struct Destination {
  int page = 0;
  int type = dtXYZ;
  PdfRect pos{};
};

struct Bookmark {
  int parent;
  Destination dest;
  std::string title;
};

struct Annotation {
  int type;
  PdfRect rect;
  std::optional<std::string> author, content, target;
  Destination dest;
};

struct InfoEntry {
  int type;
  std::string key, value;
};

struct Field {
  int type;
  std::string name;
  int object;  // its object number, 0 when the field is not an indirect object
};

// A PDF name and the code this layer gives it.
struct NamedCode {
  const char* name;
  int code;
};

// The code of `name` in `table`, `otherwise` when the table does not have it.
template <size_t N>
int CodeOf(const char* name, const NamedCode (&table)[N], int otherwise) {
  for (const NamedCode& entry : table)
    if (!std::strcmp(name, entry.name)) return entry.code;
  return otherwise;
}

// The size of the list in `cache`, which `read(list)` fills first when it is empty; PDF_E_... when
// reading fails.
template <class Entry, class Read>
int CachedCount(std::optional<std::vector<Entry>>& cache, Read&& read) {
  try {
    if (!cache) {
      std::vector<Entry> list;
      if (int result = read(list)) return result;
      cache = std::move(list);
    }
    return static_cast<int>(cache->size());
  } catch (...) {
    return PDF_E_OUT_OF_MEMORY;
  }
}

// Sets the visibility of every optional content group of `doc` from configuration `index`: 0 is the
// default (/D), 1 and on the entries of /Configs. Throws MuPDF errors.
void ApplyLayerConfig(fz_context* ctx, pdf_document* doc, int index);

// The number of optional content group `group` (a reference or the dictionary) in the document's
// /OCGs, -1 when it is not one of them. Throws MuPDF errors.
int LayerNumber(fz_context* ctx, pdf_document* doc, pdf_obj* group);

// The number of pages the document's page tree holds, or PDF_E_... . Nodes whose /Count says
// otherwise are given the count of their pages, so that a count the file claims is never taken
// for pages. A node reached again (a loop, or a second parent) or too deep counts as one page,
// which does not load.
int SettlePageCount(fz_context* ctx, pdf_document* doc);

// 0, or PDF_E_... . MuPDF repairs a damaged file once, when it first meets an object that is not
// where the file's table says, and reads every object from the file again, the counts its page
// tree claims with them: the tree of a document repaired since it was opened is settled again
// (once; pdf->repairSettled keeps the document) before its page count is read or laid out.
int SettleRepairedPageTree(PDF* pdf, pdf_document* doc);

// The page's media box as MuPDF lays the page out: inherited, normalised, Letter when it is missing
// or empty. Throws MuPDF errors.
fz_rect PageMediaBox(fz_context* ctx, pdf_obj* pageObj);

// Sets the page's /Contents to a stream of `before`, the streams its content had (parts that are no
// stream, such as a reference to an object the file freed, are left out) and a stream of `after`.
// Throws MuPDF errors.
void WrapPageContent(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, fz_buffer* before, fz_buffer* after);

// Adds the image XObjects of a resource dictionary and of the forms in it to `images`, by object
// number. Throws MuPDF errors.
void CollectImages(fz_context* ctx, pdf_obj* resources, std::map<int, pdf_obj*>& images, int depth = 0);

// The fonts fontconfig matches for the family, weight and slant (with a character: a face that has
// it): the font file and the face's index in it.
bool MatchFont(const std::string& family, int weight, bool italic, char32_t character, std::string& file, int& index);

// Every kw::pdf::Change bit.
inline constexpr unsigned kAllChanges = 63;

// The changes (Change bits) an open document grants: all unless it is encrypted and `owner` is
// false. Throws MuPDF errors.
unsigned GrantedChanges(fz_context* ctx, pdf_document* doc, bool owner);

struct ContextDrop {
  void operator()(fz_context* ctx) const { fz_drop_context(ctx); }
};

// A signature of a document that holds none yet (pdfCloseAndSignFileEx), made when the output is
// written: appended as an update to the complete file written first, which may then have its
// objects packed like any other (Sign.cpp).
struct PendingSignature;
struct PendingSignatureDrop {
  void operator()(PendingSignature* signature) const;
};
using PendingSignaturePtr = std::unique_ptr<PendingSignature, PendingSignatureDrop>;

}  // namespace kw::pdf

struct PdfPage {
  PDF* pdf;
  int number;
};

struct PDF {
  explicit PDF(fz_context* context) : owner(context), ctx(context) {}

  // 0 when there is an output document, else PDF_E_NO_DOCUMENT (PDF_E_INVALID_ARGUMENT for null).
  static int CheckOutput(const PDF* pdf) {
    if (!pdf) return PDF_E_INVALID_ARGUMENT;
    return pdf->out.get() ? 0 : PDF_E_NO_DOCUMENT;
  }

  // Forgets what was read from the output document and closes its open page; called whenever the
  // output document is replaced or gains pages.
  void OutputChanged();
  // Closes both documents.
  void Close();
  // Closes the output document and forgets how it was to be written; the import file stays open.
  void CloseOutput();

  std::unique_ptr<fz_context, kw::pdf::ContextDrop> owner;  // first: outlives the documents
  fz_context* const ctx;

  kw::pdf::DocumentPtr out{ctx};
  bool outBlank = false;  // out is new and empty: importing into it may take the import file itself
  std::string outputPath;
  kw::pdf::DocumentPtr in{ctx};
  // The repaired document whose page tree was settled again (SettleRepairedPageTree).
  kw::pdf::DocumentPtr repairSettled{ctx};
  bool inOwner = false;  // the import file is not encrypted or was opened with its owner password
  // The changes (kw::pdf::Change bits) the import file's permissions grant, and the output
  // document's: the import file's when it took the import file whole, all for a new document.
  unsigned inGrants = kw::pdf::kAllChanges;
  unsigned outGrants = kw::pdf::kAllChanges;
  bool refused = false;  // a change the output document's permissions do not grant was asked: nothing is written
  // Copies pages of the import file into the output document (pdfImportPageEx, pdfImportPDFFile);
  // finished when the import file or the output document is closed or replaced.
  std::unique_ptr<kw::pdf::PageCopier> copier;
  kw::pdf::SourcePages inPages;  // the import file's page tree, read for the copiers
  // The encryption of the written file (pdfSetEncryption); PDF_ENCRYPT_KEEP keeps the import file's.
  int encryptMethod = PDF_ENCRYPT_KEEP;
  int permissions = 0;
  std::string openPassword, ownerPassword;
  // The password that opened the import file, and the output document's when it took the import
  // file whole (empty: none was needed).
  std::string inPassword, outPassword;
  kw::AtomicFileBatch* outputBatch = nullptr;  // kw::pdf::WriteOutputsInto
  bool keepSignatures = false;        // pdfSetKeepSignatures
  bool topDownCoords = false;         // pdfSetPageCoords
  int signatureField = 0;             // object number of the field pdfCreateSigField made
  int signaturePage = 0;              // and its page
  kw::pdf::PendingSignaturePtr pendingSignature;  // the signature the write appends
  std::vector<std::string> errorLog;  // pdfCheckConformance's messages
  std::string conformanceProfiles[2];  // pdfSetConformanceProfilesW: the RGB and the CMYK profile file

  kw::pdf::PagePtr page{ctx};  // the page open for editing
  int pageNumber = 0;          // its number, 0 when none is open
  int lastPageNumber = 0;      // the page open last
  std::map<int, std::unique_ptr<PdfPage>> pageHandles;

  std::optional<std::vector<kw::pdf::Bookmark>> bookmarks;
  std::optional<std::vector<kw::pdf::InfoEntry>> info;
  std::optional<std::vector<kw::pdf::Field>> fields;
  std::optional<std::vector<std::string>> layerNames;
  std::optional<std::vector<kw::pdf::Annotation>> annotations;  // of the open page
  std::array<std::u16string, 7> inInfo;                         // pdfGetInDocInfo results
  std::unique_ptr<kw::pdf::Writer> writer;                      // what is drawn and written into the output document
};

namespace kw::pdf {
// 0 when the output document's permissions grant the change; else PDF_E_ACCESS_DENIED, and the
// instance writes nothing from then on.
int Allow(PDF* pdf, Change change);
// 0 when pages of the import file may be copied into the output document: the import file must grant
// kProtection and the output document kPages; else as Allow.
int AllowCopy(PDF* pdf);
// Completes the output document for the pages copied from the import file (PageCopier::Finish);
// 0, or PDF_E_... .
int FinishCopy(PDF* pdf);
// The write options for the encryption the instance asks for (pdfSetEncryption).
void ApplyEncryption(const PDF* pdf, pdf_write_options& options);
// Whether a signature field of the output document holds a signature; false when the form
// cannot be read.
bool HoldsSignatures(PDF* pdf);

// Whether the whole file MuPDF writes of `doc` may have its objects packed into object streams
// afterwards (asked before the write).
bool CanPackObjects(fz_context* ctx, pdf_document* doc);
// The passwords that open the file the instance writes (one is enough).
std::vector<std::string> PasswordsOf(const PDF* pdf);
// Writes the complete PDF at `path` again to `packedPath`, opened with one of `passwords`: streams
// and the encryption dictionary as they are, every other object in object streams, encrypted as
// the file is. False when the file cannot be read back or the packed one written (the file at
// `path` stays the output then).
bool PackObjects(fz_context* ctx, const std::string& path, const std::string& packedPath,
                 const std::vector<std::string>& passwords);
// Whether `obj` holds the empty name (the objects it refers to are not looked at). MuPDF's tight
// printing leaves out the space after a name, so that the empty name followed by a number, a
// reference or a keyword is read back as one name ("/ 5 0 R" as "/5 0 R"): what holds it is
// printed with spaces. Throws std::bad_alloc.
bool HoldsEmptyName(fz_context* ctx, pdf_obj* obj);
// Opens the complete PDF the instance wrote at `path` with the first of `passwords` that it takes.
// Throws MuPDF errors.
pdf_document* OpenWrittenFile(fz_context* ctx, const std::string& path, const std::vector<std::string>& passwords);
// Makes the pending signature in `written`, the document read back from the file written for it.
// Throws MuPDF errors.
void SignWrittenDocument(PDF* pdf, pdf_document* written);
}  // namespace kw::pdf
