// Packing a written file's objects into object streams. MuPDF 1.21 writes every object on its own,
// so a document whose many small objects (a structure tree, links) came packed grows several times
// over when it is rewritten. The file MuPDF wrote is read back: its streams and the encryption
// dictionary are copied byte for byte, every other object goes into object streams, and a
// cross-reference stream replaces the table.
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Pdf/Instance.h"

using namespace kw::pdf;

namespace {

constexpr int kObjectsPerStream = 100;

using OutputPtr = MuPtr<fz_output, fz_drop_output>;
using BufferPtr = MuPtr<fz_buffer, fz_drop_buffer>;

// Objects longer than this are read whole only when they are packed; of the others (streams,
// mostly) the last bytes tell.
constexpr int64_t kReadWhole = 1 << 20;
constexpr size_t kTail = 32;

// An object of the file MuPDF wrote and where it starts.
struct Placed {
  int64_t offset;
  int num;
  uint16_t gen;
};

// A row of the cross-reference stream: 0 free (next, generation), 1 at an offset (offset,
// generation), 2 in an object stream (stream number, index).
struct Row {
  uint8_t type = 0;
  uint64_t field2 = 0;
  uint16_t field3 = 0;
};

// Moves `in` to `offset`, keeping what it has read ahead when it is there already. Throws MuPDF
// errors.
void SeekTo(fz_context* ctx, fz_stream* in, int64_t offset) {
  if (fz_tell(ctx, in) != offset) fz_seek(ctx, in, offset, SEEK_SET);
}

// Copies `length` bytes of `in` from `from` to `out`. Throws MuPDF errors.
void CopyBytes(fz_context* ctx, fz_stream* in, int64_t from, int64_t length, fz_output* out) {
  unsigned char chunk[1 << 16];
  SeekTo(ctx, in, from);
  while (length > 0) {
    const size_t n = fz_read(ctx, in, chunk, static_cast<size_t>(std::min<int64_t>(length, sizeof chunk)));
    if (n == 0) fz_throw(ctx, FZ_ERROR_GENERIC, "the written file ends early");
    fz_write_data(ctx, out, chunk, n);
    length -= static_cast<int64_t>(n);
  }
}

// Reads `length` bytes of `in` from `from`. Throws MuPDF errors.
void ReadBytes(fz_context* ctx, fz_stream* in, int64_t from, char* data, size_t length) {
  SeekTo(ctx, in, from);
  if (fz_read(ctx, in, reinterpret_cast<unsigned char*>(data), length) != length)
    fz_throw(ctx, FZ_ERROR_GENERIC, "the written file ends early");
}

// Whether the end of an object MuPDF wrote ("... endobj") is that of a stream.
bool EndsStream(std::string_view text) {
  return text.find("\nendstream") != std::string_view::npos;
}

// The object's own text in what MuPDF wrote of it ("n g obj\n<text>\nendobj\n"): [from, to).
bool BodyOf(std::string_view text, size_t& from, size_t& to) {
  const size_t start = text.find(" obj");
  const size_t stop = text.rfind("endobj");
  if (start == std::string_view::npos || stop == std::string_view::npos || stop < start + 4) return false;
  from = start + 4;
  to = stop;
  while (from < to && std::isspace(static_cast<unsigned char>(text[from]))) ++from;
  while (to > from && std::isspace(static_cast<unsigned char>(text[to - 1]))) --to;
  return from < to;
}

bool Deflate(const std::string& data, std::string& packed) {
  uLongf size = compressBound(data.size());
  packed.resize(size);
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                data.size(), Z_DEFAULT_COMPRESSION) != Z_OK)
    return false;
  packed.resize(size);
  return true;
}

// Prints `obj` as MuPDF's writer does: tight, unless it holds the empty name. Throws MuPDF errors.
void PrintObject(fz_context* ctx, fz_output* out, pdf_obj* obj) {
  bool spaced = false;
  CxxInMu(ctx, [&] { spaced = HoldsEmptyName(ctx, obj); });
  pdf_print_obj(ctx, out, obj, !spaced, 0);
}

void WriteEncrypted(fz_context* ctx, void* out, const unsigned char* data, size_t n) {
  fz_write_data(ctx, static_cast<fz_output*>(out), data, n);
}

// Writes an object stream `num` holding `offsets` (its header: "number offset" pairs) and the
// objects' text, encrypted as the file is. Throws MuPDF errors.
void WriteObjectStream(fz_context* ctx, pdf_document* doc, fz_output* out, int num, int count,
                       const std::string& offsets, const std::string& text, std::string& scratch) {
  bool deflated = false;
  CxxInMu(ctx, [&] { deflated = Deflate(offsets + text, scratch); });
  if (!deflated) fz_throw(ctx, FZ_ERROR_GENERIC, "an object stream could not be compressed");
  const auto* data = reinterpret_cast<const unsigned char*>(scratch.data());
  const size_t length = doc->crypt ? pdf_encrypted_len(ctx, doc->crypt, num, 0, scratch.size()) : scratch.size();
  char head[160];
  std::snprintf(head, sizeof head, "%d 0 obj\n<</Type/ObjStm/N %d/First %zu/Filter/FlateDecode/Length %zu>>\nstream\n",
                num, count, offsets.size(), length);
  fz_write_string(ctx, out, head);
  if (doc->crypt)
    pdf_encrypt_data(ctx, doc->crypt, num, 0, WriteEncrypted, out, data, scratch.size());
  else
    fz_write_data(ctx, out, data, scratch.size());
  fz_write_string(ctx, out, "\nendstream\nendobj\n");
}

}  // namespace

namespace kw::pdf {

pdf_document* OpenWrittenFile(fz_context* ctx, const std::string& path, const std::vector<std::string>& passwords) {
  pdf_document* doc = pdf_open_document(ctx, path.c_str());
  fz_try(ctx) {
    bool open = !pdf_needs_password(ctx, doc);
    for (size_t i = 0; !open && i < passwords.size(); ++i)
      open = pdf_authenticate_password(ctx, doc, passwords[i].c_str()) != 0;
    if (!open) fz_throw(ctx, FZ_ERROR_GENERIC, "the written file does not open");
  }
  fz_catch(ctx) {
    pdf_drop_document(ctx, doc);
    fz_rethrow(ctx);
  }
  return doc;
}

bool CanPackObjects(fz_context* ctx, pdf_document* doc) {
  // PDF 1.4 (and so PDF/A-1) has no object streams; a signature made by the write covers the bytes
  // MuPDF writes.
  return doc->version >= 15 && !pdf_has_unsaved_sigs(ctx, doc);
}

std::vector<std::string> PasswordsOf(const PDF* pdf) {
  if (pdf->encryptMethod == PDF_ENCRYPT_KEEP) return {pdf->outPassword};
  if (pdf->encryptMethod == PDF_ENCRYPT_NONE) return {};
  return {pdf->ownerPassword, pdf->openPassword};
}

bool PackObjects(fz_context* ctx, const std::string& path, const std::string& packedPath,
                 const std::vector<std::string>& passwords) {
  DocumentPtr doc(ctx);
  StreamPtr source(ctx);
  OutputPtr out(ctx);
  BufferPtr text(ctx);
  OutputPtr textOut(ctx);
  ObjPtr object(ctx);
  std::vector<Placed> placed;
  std::vector<Row> rows;
  std::string span, offsets, objectText, scratch;
  int size = 0;
  int encrypt = 0;
  int64_t end = 0;
  // Where MuPDF wrote each object.
  if (MuTry(ctx, PDF_E_FILE, [&] {
        doc.reset(OpenWrittenFile(ctx, path, passwords));
        pdf_document* d = doc.get();
        size = pdf_xref_len(ctx, d);
        end = d->startxref;
        encrypt = pdf_to_num(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, d), PDF_NAME(Encrypt)));
        CxxInMu(ctx, [&] { rows.resize(size); });
        for (int num = 1; num < size; ++num) {
          const pdf_xref_entry* entry = pdf_get_xref_entry_no_null(ctx, d, num);
          if (entry->type == 'f' || entry->type == 0) {
            rows[num] = {0, 0, entry->gen};
            continue;
          }
          if (entry->type != 'n' || entry->ofs <= 0 || entry->ofs >= end)
            fz_throw(ctx, FZ_ERROR_GENERIC, "an object lies outside the written file");
          CxxInMu(ctx, [&] { placed.push_back({entry->ofs, num, entry->gen}); });
        }
        if (d->repair_attempted) fz_throw(ctx, FZ_ERROR_GENERIC, "the written file needed a repair");
      }))
    return false;
  if (placed.empty()) return false;
  std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.offset < b.offset; });
  rows[0] = {0, 0, 65535};

  const int result = MuTry(ctx, PDF_E_FILE, [&] {
    pdf_document* d = doc.get();
    source.reset(fz_open_file(ctx, path.c_str()));
    out.reset(fz_new_output_with_path(ctx, packedPath.c_str(), 0));
    text.reset(fz_new_buffer(ctx, 1 << 16));
    textOut.reset(fz_new_output_with_buffer(ctx, text.get()));
    CopyBytes(ctx, source.get(), 0, placed.front().offset, out.get());  // the header
    int streamNum = size;
    int count = 0;
    // Writes the objects gathered as the next object stream.
    auto flush = [&] {
      unsigned char* data = nullptr;
      const size_t textLength = fz_buffer_storage(ctx, text.get(), &data);
      CxxInMu(ctx, [&] {
        objectText.assign(reinterpret_cast<const char*>(data), textLength);
        rows.push_back({1, static_cast<uint64_t>(fz_tell_output(ctx, out.get())), 0});
      });
      WriteObjectStream(ctx, d, out.get(), streamNum, count, offsets, objectText, scratch);
      ++streamNum;
      count = 0;
      offsets.clear();
      fz_clear_buffer(ctx, text.get());
    };
    for (size_t i = 0; i < placed.size(); ++i) {
      const Placed& at = placed[i];
      const int64_t length = (i + 1 < placed.size() ? placed[i + 1].offset : end) - at.offset;
      // A long object is most likely a stream: only its end is read to tell.
      const bool whole = length <= kReadWhole;
      if (whole) {
        CxxInMu(ctx, [&] { span.resize(static_cast<size_t>(length)); });
        ReadBytes(ctx, source.get(), at.offset, span.data(), span.size());
      } else {
        CxxInMu(ctx, [&] { span.resize(kTail); });
        ReadBytes(ctx, source.get(), at.offset + length - kTail, span.data(), span.size());
      }
      const bool packs = at.gen == 0 && at.num != encrypt && !EndsStream(span);
      if (!packs) {
        rows[at.num] = {1, static_cast<uint64_t>(fz_tell_output(ctx, out.get())), at.gen};
        if (whole)
          fz_write_data(ctx, out.get(), span.data(), span.size());
        else
          CopyBytes(ctx, source.get(), at.offset, length, out.get());
        continue;
      }
      if (!whole) {
        CxxInMu(ctx, [&] { span.resize(static_cast<size_t>(length)); });
        ReadBytes(ctx, source.get(), at.offset, span.data(), span.size());
      }
      const int64_t offset = fz_tell_output(ctx, textOut.get());
      CxxInMu(ctx, [&] { offsets += std::to_string(at.num) + ' ' + std::to_string(offset) + ' '; });
      if (d->crypt) {
        // The object stream is encrypted as a whole: its objects' strings are written plain.
        object.reset(pdf_load_object(ctx, d, at.num));
        PrintObject(ctx, textOut.get(), object.get());
      } else {
        size_t from = 0, to = 0;
        if (!BodyOf(span, from, to)) fz_throw(ctx, FZ_ERROR_GENERIC, "an object of the written file is not whole");
        fz_write_data(ctx, textOut.get(), span.data() + from, to - from);
      }
      fz_write_byte(ctx, textOut.get(), '\n');
      rows[at.num] = {2, static_cast<uint64_t>(streamNum), static_cast<uint16_t>(count)};
      if (++count == kObjectsPerStream) flush();
    }
    if (count > 0) flush();
    fz_close_output(ctx, textOut.get());

    // The cross-reference stream, which lists itself.
    const int xrefNum = streamNum;
    const int64_t xrefAt = fz_tell_output(ctx, out.get());
    CxxInMu(ctx, [&] { rows.push_back({1, static_cast<uint64_t>(xrefAt), 0}); });
    int width = 1;
    while (width < 8 && (static_cast<uint64_t>(std::max<int64_t>(xrefAt, xrefNum)) >> (8 * width)) != 0) ++width;
    CxxInMu(ctx, [&] {
      objectText.clear();
      for (const Row& row : rows) {
        objectText += static_cast<char>(row.type);
        for (int b = width - 1; b >= 0; --b) objectText += static_cast<char>((row.field2 >> (8 * b)) & 255);
        objectText += static_cast<char>(row.field3 >> 8);
        objectText += static_cast<char>(row.field3 & 255);
      }
    });
    bool deflated = false;
    CxxInMu(ctx, [&] { deflated = Deflate(objectText, scratch); });
    if (!deflated) fz_throw(ctx, FZ_ERROR_GENERIC, "the cross-reference stream could not be compressed");
    char head[160];
    std::snprintf(head, sizeof head, "%d 0 obj\n<</Type/XRef/Size %d/W[1 %d 2]/Filter/FlateDecode/Length %zu", xrefNum,
                  xrefNum + 1, width, scratch.size());
    fz_write_string(ctx, out.get(), head);
    pdf_obj* trailer = pdf_trailer(ctx, d);
    static const char* const kTrailerKeys[] = {"Root", "Info", "ID", "Encrypt"};
    for (const char* key : kTrailerKeys) {
      pdf_obj* value = pdf_dict_gets(ctx, trailer, key);
      if (!value) continue;
      fz_write_byte(ctx, out.get(), '/');
      fz_write_string(ctx, out.get(), key);
      fz_write_byte(ctx, out.get(), ' ');
      PrintObject(ctx, out.get(), value);
    }
    fz_write_string(ctx, out.get(), ">>\nstream\n");
    fz_write_data(ctx, out.get(), scratch.data(), scratch.size());
    std::snprintf(head, sizeof head, "\nendstream\nendobj\nstartxref\n%lld\n%%%%EOF\n", static_cast<long long>(xrefAt));
    fz_write_string(ctx, out.get(), head);
    fz_close_output(ctx, out.get());
  });
  return result == 0;
}

}  // namespace kw::pdf
