/*
 * Loads an X Window dump into the engine's raster storage, one row at a time. ReadHeader fills
 * header_ from the first 100 bytes. ReadImage parses them again, then reads the colour entries and
 * the pixel rows in file order. The order matters: ReadColors leaves the stream at the first row,
 * and the row loop reads on without another seek.
 */
#include "Filters/Raster/KwImport_XWD/KwImportXWD.h"

#include <vector>

#include "Platform/Com/Variant.h"

namespace {

constexpr std::size_t kInputBufferBytes = 2048;

bool ReadHeaderBytes(kw::filter::StreamReader& in, XwdHeader& header) {
  BYTE bytes[XwdHeader::kSize];
  return SUCCEEDED(in.Seek(0)) && in.Read(bytes) && header.Parse(bytes);
}

}  // namespace

HRESULT CKwImportXWD::ReadHeader(IStream* stream) {
  kw::filter::StreamReader in(stream, XwdHeader::kSize);
  return ReadHeaderBytes(in, header_) ? S_OK : E_FAIL;
}

HRESULT CKwImportXWD::PutCreationAttributes(IKwContainer* page) {
  HRESULT hr = kw::filter::PutAttribute(page, "DirectionY", kw::Variant(false), 0);
  if (SUCCEEDED(hr)) hr = kw::filter::PutAttribute(page, "Compression", kw::Variant("None"), 2);
  return hr;
}

HRESULT CKwImportXWD::ReadColors(kw::filter::StreamReader& in, std::vector<XwdColor>& colors) {
  if (FAILED(in.Seek(header_.headerSize))) return E_FAIL;
  // Parse has limited colorCount to 256, so this takes at most 256 elements.
  colors.resize(header_.colorCount);
  for (XwdColor& color : colors) {
    BYTE entry[XwdHeader::kColorEntryBytes];
    if (!in.Read(entry)) return E_FAIL;
    color = XwdColor::Parse(entry);
  }
  return S_OK;
}

HRESULT CKwImportXWD::ReadImage(IStream* stream, IKwContainer* /*page*/, kw::filter::RasterOutput& output) {
  kw::filter::StreamReader in(stream, kInputBufferBytes);
  if (!ReadHeaderBytes(in, header_)) return Fail(E_FAIL, "The XWD header cannot be read again");
  const std::uint64_t size = kw::filter::StreamSize(stream);
  // A size of 0 skips this check and leaves short files to the reads below. Otherwise a false
  // width or height fails here, before storage and row buffers are taken.
  if (size > 0 && size < header_.FileBytes()) {
    return Fail(E_FAIL, "The XWD file is shorter than its image");
  }
  std::vector<XwdColor> colors;
  if (FAILED(ReadColors(in, colors))) return Fail(E_FAIL, "The XWD file ends in its colours");
  const XwdRowConverter converter(header_, colors);
  std::vector<LONG> table = converter.ColorTable();

  const auto width = static_cast<LONG>(header_.width);
  const auto height = static_cast<LONG>(header_.height);
  if (FAILED(output.CreateStorage(width, height, header_.StorageBits(), 0, 0, "None", static_cast<LONG>(table.size()),
                                  table.empty() ? nullptr : table.data()))) {
    return Fail(E_FAIL, "The engine refused the XWD image's raster storage");
  }

  // The rows follow the colour entries.
  std::vector<BYTE> fileRow(header_.bytesPerLine);
  std::vector<BYTE> storageRow(header_.StorageRowBytes(), 0);
  for (LONG y = 0; y < height; ++y) {
    // Stopping through Progress counts as success: the remaining rows are not read or added.
    if (!output.Progress(y, height)) return S_OK;
    if (!in.Read(fileRow)) return Fail(E_FAIL, "The XWD file ends before its last row");
    converter.Convert(fileRow, storageRow);
    if (HRESULT hr = output.AddRow(header_.DataType(), y, storageRow); FAILED(hr)) return hr;
  }
  return S_OK;
}
