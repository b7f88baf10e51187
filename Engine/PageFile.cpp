/*
 * Builds a page file in two passes. First each requested page is measured, drawn and encoded, its
 * PNG going to a temporary file while its size and offset are noted; then the header, the XML, the
 * images and the thumbnail are written in that order to the target. The images must wait in the
 * temporary file because the header and the XML before them hold lengths and offsets known only
 * once the last page is encoded. The helpers for XML text and for counting pages serve other
 * callers too.
 */
#include "Engine/PageFile.h"

#include <unistd.h>
#include <zlib.h>

#include <charconv>

#include "Common/PageFile.h"
#include "Common/Paths.h"
#include "Common/Text.h"
#include "Engine/PageImage.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/TempFile.h"

namespace kw::engine {
namespace {

// Only a generic-category error is turned into an HRESULT by its errno value; another category
// gives E_FAIL, with its text still in the message.
HRESULT Failed(const std::string& what, std::error_code error) {
  return ReportError(what + ": " + error.message(), IKwConverter::iid,
                     error.category() == std::generic_category() ? HresultFromErrno(error.value()) : E_FAIL);
}

// What block 1 tells of one page. The offset counts from the start of block 2, not of the file, so
// it does not depend on the length of the XML.
struct PageEntry {
  MeasuredPage page;
  int pixelWidth = 0;
  int pixelHeight = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Needs the finished entries, since it writes their offsets and lengths. Page indexes count from 0
// in the entries and from 1 in the XML: index 0 is written as 1 and named "Page 1".
std::string Block1(const std::string& name, const PageFileRequest& request, const std::vector<PageEntry>& entries) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<content version=\"1\" document=\"" +
                    XmlAttribute(name) + "\" pages=\"" + std::to_string(entries.size()) + "\" imagesize=\"" +
                    std::to_string(request.imageSize) + "\">\n";
  for (const PageEntry& e : entries) {
    const PageGeometry& g = e.page.geometry;
    xml += "<page index=\"" + std::to_string(e.page.index + 1) + "\" layout=\"1\" name=\"Page " +
           std::to_string(e.page.index + 1) + "\" width=\"" + XmlNumber(g.bounds.Width()) + "\" height=\"" +
           XmlNumber(g.bounds.Height()) + "\" unitsperinch=\"" + XmlNumber(g.unitsPerInch) + "\" pixelwidth=\"" +
           std::to_string(e.pixelWidth) + "\" pixelheight=\"" + std::to_string(e.pixelHeight) + "\" offset=\"" +
           std::to_string(e.offset) + "\" length=\"" + std::to_string(e.length) + "\"/>\n";
  }
  return xml + "</content>\n";
}

// The thumbnail's header and zlib stream.
HRESULT Thumbnail(const PageImage& image, std::string& out) {
  const std::string dib = PackedDib24(image);
  // compressBound gives the worst case, so the buffer cannot be too short. compress2 then sets
  // size to the bytes really used, and just those are appended after the header.
  uLongf size = compressBound(dib.size());
  std::string compressed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(dib.data()),
                dib.size(), Z_DEFAULT_COMPRESSION) != Z_OK) {
    return E_OUTOFMEMORY;
  }
  pagefile::ThumbnailHeader header;
  header.width = std::uint32_t(image.width);
  header.height = std::uint32_t(image.height);
  header.compressedSize = std::uint32_t(size);
  header.inflatedSize = std::uint32_t(dib.size());
  out = pagefile::ThumbnailHeaderBytes(header);
  out.append(compressed, 0, size);
  return S_OK;
}

// Copies the whole of the file behind `fd` into the output.
Result<void> CopyInto(int fd, AtomicFile& output) {
  // The writes left the file position at the end; without the rewind the first read would return 0
  // and block 2 would be empty.
  if (::lseek(fd, 0, SEEK_SET) != 0) return LastError();
  std::string buffer(1 << 16, '\0');
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A read broken off by a signal has moved no data, so it is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return LastError();
    if (got == 0) return {};
    if (Result<void> written = output.Write(std::string_view(buffer.data(), std::size_t(got))); !written)
      return written;
  }
}

}  // namespace

std::string XmlAttribute(std::string text) {
  XmlEscape(text);
  return text;
}

std::string XmlNumber(double value) {
  char text[32];
  // to_chars ignores the locale, so the decimal separator is a point on every system. The longest
  // shortest form of a double has 24 characters and fits the buffer.
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : "0";
}

// A negative count means that the document does not know it yet. A count known from the start is
// returned without loading a page, even when it is 0.
HRESULT CountDocumentPages(KwDoc& document, LONG& count) {
  HRESULT hr = document.GetPageCount(&count);
  HRESULT firstPage = S_OK;
  // If a document of three pages learns its count only past the end, pages 0 to 2 load with the
  // count still negative, and the try at index 3 makes it 3. That last load may fail without harm:
  // a failed load counts as an error only while the count stays unknown.
  for (LONG index = 0; SUCCEEDED(hr) && count < 0 && index <= KwDoc::kMaxPages; ++index) {
    const HRESULT loaded = document.SetCurrentPage(index);  // past the last page, the count is known
    if (index == 0) firstPage = loaded;
    hr = document.GetPageCount(&count);
    if (SUCCEEDED(hr) && count < 0 && FAILED(loaded)) hr = loaded;
  }
  if (SUCCEEDED(hr) && count < 0) hr = E_FAIL;
  // A document that counts no page once its first could not be loaded cannot be read (a PDF that
  // needs a password, say): the load's failure says why.
  if (SUCCEEDED(hr) && count == 0 && FAILED(firstPage)) hr = firstPage;
  return hr;
}

HRESULT WritePageFile(KwDoc& document, const PageFileRequest& request) {
  if (request.target.empty() || request.pages.empty()) return E_INVALIDARG;
  if (request.imageSize < 1 || request.imageSize > kMaxImageSide) {
    return ReportError("The page image size must lie between 1 and " + std::to_string(kMaxImageSide), IKwConverter::iid,
                       E_INVALIDARG);
  }
  // A thumbnail without a positive width and height is dropped silently, while one that is too
  // large is refused.
  const bool thumbnail = request.thumbnail && request.thumbnailWidth > 0 && request.thumbnailHeight > 0;
  if (thumbnail && (request.thumbnailWidth > kMaxImageSide || request.thumbnailHeight > kMaxImageSide)) {
    return ReportError("The thumbnail size is too large", IKwConverter::iid, E_INVALIDARG);
  }
  const std::string parent = DirectoryOfPathA(request.target);
  const std::string folder = parent == request.target ? std::string(".") : parent;
  Result<TempFile> images = TempFile::Create(folder, "kwp");
  if (!images) return Failed("Cannot write beside " + request.target, images.error());

  std::vector<PageEntry> entries;
  std::string thumbnailBytes;
  std::uint64_t offset = 0;
  for (const LONG index : request.pages) {
    PageEntry entry;
    HRESULT hr = MeasureDocumentPage(document, index, entry.page);
    PageImage image;
    if (SUCCEEDED(hr))
      hr = DrawDocumentPage(document, entry.page, ScaleForPageImage(document, entry.page.geometry, request.imageSize),
                            image);
    std::string png;
    if (SUCCEEDED(hr)) hr = EncodePng(image, png);
    if (FAILED(hr)) return hr;
    // The images follow each other without gaps, so the running sum is the next offset: PNGs of
    // 5000 and 7000 bytes get offsets 0 and 5000, and block 2 is 12000 bytes long.
    if (Result<void> written = WriteAll(images->fd(), png); !written)
      return Failed("Cannot write the page images", written.error());
    entry.pixelWidth = image.width;
    entry.pixelHeight = image.height;
    entry.offset = offset;
    entry.length = png.size();
    offset += png.size();
    // The list is empty only during the first requested page, so this must come before push_back.
    // The page is drawn again at the smaller scale rather than shrunk from the large image.
    if (thumbnail && entries.empty()) {
      PageImage small;
      hr = DrawDocumentPage(document, entry.page,
                            ScaleToFit(entry.page.geometry, request.thumbnailWidth, request.thumbnailHeight), small);
      if (SUCCEEDED(hr)) hr = Thumbnail(small, thumbnailBytes);
      if (FAILED(hr)) return hr;
    }
    entries.push_back(entry);
  }
  // The header keeps this length in 32 bits, so the sum is checked before it is narrowed below.
  if (offset > UINT32_MAX)
    return ReportError("The page images are too large for a page file", IKwConverter::iid, E_FAIL);

  const std::string block1 = Block1(document.DisplayName(), request, entries);
  pagefile::Header fields;
  fields.wholeDocument = request.wholeDocument;
  fields.flags = thumbnail ? pagefile::kFlagThumbnail : 0;
  fields.pageCount = std::uint32_t(entries.size());
  fields.block1Length = std::uint32_t(block1.size());
  fields.block2Length = std::uint32_t(offset);
  const std::string header = pagefile::HeaderBytes(fields);

  Result<AtomicFile> output = AtomicFile::Create(request.target);
  if (!output) return Failed("Cannot write " + request.target, output.error());
  // Each write runs only if the one before succeeded, and Commit comes last, so a failure on the
  // way never publishes a partial file. Without a thumbnail its bytes are empty and add nothing.
  Result<void> written = output->Write(header);
  if (written) written = output->Write(block1);
  if (written) written = CopyInto(images->fd(), *output);
  if (written) written = output->Write(thumbnailBytes);
  if (written) written = output->Commit();
  if (!written) return Failed("Cannot write " + request.target, written.error());
  return S_OK;
}

}  // namespace kw::engine
