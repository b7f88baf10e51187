/*
 * Recognises a HEIC document by its signature and loads its primary image onto a page. ReadHeader
 * judges the first bytes of the stream; ReadImage has FileToDecode settle on a path, decodes the
 * file there, then puts the bitmap and the page's attributes. The data object kept by a successful
 * OpenDocument links opening and loading, because its storage name is the first choice of path.
 */
#include "Filters/Raster/KwImport_HEIC/KwImportHEIC.h"

#include <array>
#include <string_view>

#include "Filters/Framework/KwStreamReader.h"
#include "Filters/Raster/KwImport_HEIC/HeicImage.h"
#include "Platform/Com/Variant.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/Files.h"
#include "Platform/System/Utf.h"

namespace {

constexpr double kLinesPerInch = 72.0;
constexpr std::size_t kCopyBufferBytes = 64 * 1024;

// A storage name that is a web or FTP address rather than a file.
bool IsRemoteName(std::string_view name) {
  const std::string upper = kw::UpperAscii(name);
  for (std::string_view scheme : {"HTTP://", "HTTPS:", "FTP:"}) {
    if (upper.find(scheme) != std::string::npos) return true;
  }
  return false;
}

// Copies the whole stream into the file.
bool CopyStream(IStream* stream, const kw::TempFile& file) {
  const LARGE_INTEGER start{0};
  // ReadHeader has read from this stream, so without going back to the start the copy could lack
  // the file's first bytes.
  if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) return false;
  std::vector<char> buffer(kCopyBufferBytes);
  for (;;) {
    ULONG read = 0;
    if (FAILED(stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &read))) {
      return false;
    }
    if (read == 0) return true;
    if (!kw::WriteAll(file.fd(), std::string_view(buffer.data(), read))) return false;
  }
}

}  // namespace

HRESULT CKwImportHEIC::OpenDocument(IKwDataObject* dataObject, IKwDocument* document, IKwFilters* filters) {
  const HRESULT hr = RasterImportFilter::OpenDocument(dataObject, document, filters);
  if (SUCCEEDED(hr)) dataObject_ = dataObject;
  return hr;
}

HRESULT CKwImportHEIC::ReadHeader(IStream* stream) {
  kw::filter::StreamReader in(stream, kHeicSignatureBytes);
  std::array<BYTE, kHeicSignatureBytes> start{};
  if (FAILED(in.Seek(0))) return E_FAIL;
  const std::size_t read = in.ReadSome(start);
  // Only the bytes really read are judged, so a file shorter than the buffer is not matched
  // against the zeros that fill the rest.
  return HasHeicSignature(std::span(start).first(read)) ? S_OK : E_FAIL;
}

HRESULT CKwImportHEIC::PutCreationAttributes(IKwContainer* page) {
  return kw::filter::PutAttribute(page, "Compression", kw::Variant("ECW"), 2);
}

HRESULT CKwImportHEIC::FileToDecode(IStream* stream, kw::TempFile& copy, std::string& path) {
  kw::Bstr storageName;
  if (dataObject_ && SUCCEEDED(dataObject_->get_StorageName(&storageName)) && !storageName.Empty()) {
    path = storageName.ToUtf8();
    if (!IsRemoteName(path)) return S_OK;
  }
  path = kw::Utf16ToUtf8(kw::filter::StreamFileName(stream));
  if (!path.empty()) return S_OK;

  auto file = kw::TempFile::Create(kw::TempFolder(), "dwg");
  if (!file || !CopyStream(stream, *file)) {
    return Fail(E_FAIL, "The HEIC image cannot be copied to a temporary file");
  }
  // The descriptor is done with once the copy is written; libheif opens the file again by its
  // path.
  file->Close();
  // The caller's object takes over the file, so it outlives this method and lasts until ReadImage
  // has decoded it. The path is taken from `copy` because `file` has been moved from.
  copy = std::move(*file);
  path = copy.path();
  return S_OK;
}

HRESULT CKwImportHEIC::ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) {
  kw::TempFile copy;  // removed on every way out
  std::string path;
  if (HRESULT hr = FileToDecode(stream, copy, path); FAILED(hr)) return hr;
  HeicPicture picture;
  // A refusal made before decoding brings its own reason, which is reported in place of the
  // general message.
  if (HRESULT hr = DecodeHeicFile(path, picture); FAILED(hr)) {
    return Fail(hr, picture.refusal.empty() ? "libheif cannot decode the HEIC image" : picture.refusal);
  }
  if (HRESULT hr = output.PutDib(picture.dib); FAILED(hr)) return hr;

  HRESULT hr = kw::filter::PutAttribute(page, "LpiX", kw::Variant(kLinesPerInch), 0);
  if (SUCCEEDED(hr)) hr = kw::filter::PutAttribute(page, "LpiY", kw::Variant(kLinesPerInch), 0);
  if (SUCCEEDED(hr)) {
    hr = kw::filter::PutAttribute(page, "BitsPerPixel", kw::Variant(picture.bitsPerPixel), 2);
  }
  return hr;
}
