/*
 * Drives the loading of raster files: it opens the document through a format's callbacks, then
 * creates page nodes on request and has the format read its picture into a raster block.
 * OpenRasterDocument must succeed before GetRasterNode, which finds its pages under the contents
 * made there. During a load RasterOutput stands between the format and the block: it weighs
 * declared sizes against the file's size, passes rows on and keeps the sinks' wish to stop. That
 * abort state is read again after the format returns, since a stopped reader may report success.
 */
#include "Filters/Framework/KwRasterFilter.h"

#include <cstring>
#include <string>

#include "Filters/Framework/KwStreamReader.h"
#include "Interfaces/KwRasterSource.h"
#include "Platform/Com/Variant.h"
#include "Platform/Image/Dib.h"

namespace kw::filter {

namespace {

constexpr LONG kRowsPerProgress = 64;

HRESULT PutNewPageAttributes(IKwContainer* page, LONG index, RasterFormat& format) {
  HRESULT hr = PutAttribute(page, "NodeID", Variant(index), 2);
  // Page 1 alone is the default, matching GetRasterNode, which takes index 1 when the node spec
  // names no page.
  if (SUCCEEDED(hr)) hr = PutAttribute(page, "Default", Variant(index == 1), 0);
  if (SUCCEEDED(hr)) hr = PutAttribute(page, "Loaded", Variant(false), 0);
  if (SUCCEEDED(hr)) hr = format.PutCreationAttributes(page);
  return hr;
}

// "The file does not start like a GIF Image file this reader reads", "... an X-Windows Dump ...".
std::string NotStartingLike(std::string_view format) {
  // Looks at the first letter only, and only at capitals: "Targa" gets "a". The empty test comes
  // first because front() needs a character.
  const bool vowel = !format.empty() && std::string_view("AEIOUX").find(format.front()) != std::string_view::npos;
  return "The file does not start like " + std::string(vowel ? "an " : "a ") + std::string(format) +
         " file this reader reads";
}

}  // namespace

HRESULT RasterOutput::CheckDeclaredSize(std::uint64_t width, std::uint64_t height) const {
  // Floating point, because the product of two 64-bit sizes could overflow an integer.
  const long double pixels = static_cast<long double>(width) * height;
  // With no figure set, 8 * width pixels a byte means eight rows a byte. For 32000 x 32000 in 38
  // bytes that allows 38 * 256000 = 9728000 pixels, or 304 rows, against 1024000000 declared, so
  // the picture is refused.
  const double perByte = pixelsPerByte_ > 0 ? pixelsPerByte_ : 8.0 * static_cast<double>(width);
  // The unbounded case is tested by itself: 0 bytes times infinity is not a number, and a
  // comparison with that would be false.
  if (perByte == kUnboundedPixelsPerByte || pixels <= kPixelsWithoutDataCheck || pixels <= static_cast<long double>(dataBytes_) * perByte) return S_OK;
  return ReportError("The file declares a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels, more than its " + std::to_string(dataBytes_) + " bytes hold",
                     IID_IKwFilter, E_FAIL);
}

HRESULT RasterOutput::CreateStorage(LONG width, LONG height, LONG bitsPerPixel, LONG dpiX, LONG dpiY,
                                    std::string_view compression, LONG noColors, LONG* colorTable) {
  // A negative size would become a huge unsigned one in the check, so sizes of 0 or less go to the
  // block unchecked.
  if (width > 0 && height > 0) {
    if (HRESULT hr = CheckDeclaredSize(std::uint64_t(width), std::uint64_t(height)); FAILED(hr)) return hr;
  }
  const Bstr text(compression);
  return block_->CreateRasterStorage(width, height, bitsPerPixel, dpiX, dpiY, text, noColors, colorTable);
}

bool RasterOutput::Progress(LONG row, LONG height) {
  // Rows 0, 64, 128 and so on fire the event; for the rows between, the answer rests on what the
  // last firing left in abort_.
  if (row % kRowsPerProgress == 0) {
    const auto done = static_cast<std::uint64_t>(row < 0 ? 0 : row);
    const auto total = static_cast<std::uint64_t>(height < 0 ? 0 : height);
    return FireProgress(ProgressPercent(done, total));
  }
  return !Aborted();
}

bool RasterOutput::FireProgress(LONG percent) {
  events_.Fire_Progress(percent, &abort_);
  return !Aborted();
}

HRESULT RasterOutput::AddRow(KW_RASTER_TYPE dataType, LONG line, std::span<const BYTE> row) {
  return block_->AddScanline1(dataType, line, 1, static_cast<LONG>(row.size()), const_cast<BYTE*>(row.data()));
}

HRESULT RasterOutput::PutDib(std::span<const BYTE> dib) {
  // The block takes sizes as LONG, which cannot hold more than INT32_MAX.
  if (dib.size() > static_cast<std::size_t>(INT32_MAX)) return E_OUTOFMEMORY;
  const auto size = static_cast<LONG>(dib.size());
  if (HRESULT hr = block_->SetDibSize(size); FAILED(hr)) return hr;
  return block_->PutDib(size, const_cast<BYTE*>(dib.data()));
}

HRESULT RasterOutput::PutSourceJpeg(std::span<const BYTE> jpeg) {
  const ComPtr<IKwRasterSource> source = block_.As<IKwRasterSource>();
  // S_FALSE passes a FAILED test, so a reader can go on when the block has no use for the JPEG.
  if (!source) return S_FALSE;
  if (jpeg.size() > static_cast<std::size_t>(INT32_MAX)) return E_OUTOFMEMORY;
  return source->PutSourceJpeg(static_cast<LONG>(jpeg.size()), const_cast<BYTE*>(jpeg.data()));
}

std::size_t RasterRowBytes(LONG width, LONG bitsPerPixel) {
  // Negative values count as 0, since the cast to unsigned would make them huge. A row of 10
  // pixels at 24 bits has 30 bytes and takes 32.
  return static_cast<std::size_t>(DibRowBytes(static_cast<std::uint64_t>(width < 0 ? 0 : width),
                                              static_cast<std::uint64_t>(bitsPerPixel < 0 ? 0 : bitsPerPixel)));
}

LONG ColorTableEntry(BYTE red, BYTE green, BYTE blue) {
  const BYTE bytes[4] = {blue, green, red, 0};
  LONG entry = 0;
  // Copying the bytes fixes their order in memory. On a little-endian machine red 0x12, green
  // 0x34, blue 0x56 give 0x00123456.
  std::memcpy(&entry, bytes, sizeof entry);
  return entry;
}

HRESULT OpenRasterDocument(FilterDocument& document, RasterFormat& format, IKwDataObject* dataObject,
                           IKwDocument* documentNode) {
  if (HRESULT hr = document.Attach(dataObject, documentNode); FAILED(hr)) return hr;
  // The header is read before anything is put on the document, so a refused file leaves no
  // attributes or contents there. The format's own HRESULT is kept and only the description is
  // chosen here.
  if (HRESULT hr = format.ReadHeader(document.Stream()); FAILED(hr)) {
    const std::string reason = format.RefusalReason();
    return ReportError(reason.empty() ? NotStartingLike(format.DocumentFormat()) : reason, IID_IKwFilter, hr);
  }
  Bstr storageName;
  // Without a storage name the format is asked with an empty one and must decide by the stream.
  if (FAILED(dataObject->get_StorageName(&storageName))) storageName = Bstr();
  if (!format.ClaimsFile(document.Stream(), storageName.View())) {
    return ReportError("The file is not named or marked as a " + std::string(format.DocumentFormat()) + " image",
                       IID_IKwFilter, E_FAIL);
  }
  // PageCount is asked for only now, as it is known once ReadHeader has succeeded.
  return document.CreateContents(KW_DOC_RASTER, format.DocumentFormat(), format.PageCount(),
                                 format.DocumentFormatType());
}

HRESULT GetRasterNode(FilterDocument& document, RasterFormat& format, CProxy_IKwFilterEvents& events,
                      const VARIANT& nodeSpec, BOOL load, IDispatch** node) {
  LONG kind = 0;
  LONG index = 0;
  if (HRESULT hr = CKwFilterSupport::ParseNodeSpec(nodeSpec, kind, index); FAILED(hr)) return hr;
  // Pages are numbered from 1; the default node is page 1.
  if (kind != KW_NODE_SPECIFIC) index = 1;
  // With 3 pages, 1 to 3 pass while 0 and 4 fail before any node is created.
  if (index < 1 || index > format.PageCount()) return E_FAIL;

  PageNode page;
  if (HRESULT hr = FindPageNode(document.Contents(), Variant(index), page); FAILED(hr)) {
    return hr;
  }
  if (page.created) {
    if (HRESULT hr = PutNewPageAttributes(page.node.Get(), index, format); FAILED(hr)) return hr;
  }
  // The node is handed out before loading, so the caller holds it even when the load then fails or
  // is stopped.
  if (HRESULT hr = ReturnNode(page.node.Get(), node); FAILED(hr)) return hr;
  if (!load || page.loaded) return S_OK;

  ComPtr<IKwRasterBlock> block;
  if (FAILED(CreateBlock(page.node.Get(), KW_RASTER_BLOCK, block))) return E_FAIL;
  RasterOutput output(block.Get(), events, StreamSize(document.Stream()));
  const HRESULT hr = format.ReadPageImage(document.Stream(), index, page.node.Get(), output);
  // Must come before the test of hr: a reader that stopped early returns S_OK, and the half-read
  // page would otherwise be marked as loaded.
  if (output.Aborted()) return format.AbortResult();
  if (FAILED(hr)) return hr;
  return EndPageLoad(page.node.Get(), block.Get());
}

}  // namespace kw::filter
