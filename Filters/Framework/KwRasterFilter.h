// The shape every raster reader gives the engine: a document (DocType 2) with a page node for each
// picture of the file (one unless the format says more), and under each one raster block that receives the image row by
// row while Progress fires every 64 rows. A reader supplies its format through RasterFormat and derives its filter
// class from RasterImportFilter:
//
//   class CKwImportTGA final : public kw::filter::RasterImportFilter<CKwImportTGA> {
//     std::string_view DocumentFormat() const override { return "Targa"; }
//     HRESULT ReadHeader(IStream* stream) override;
//     HRESULT ReadImage(IStream* stream, IKwContainer* page, RasterOutput& output) override;
//   };
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "Filters/Framework/KwImportFilter.h"

namespace kw::filter {

// Pictures of up to this many pixels are taken whatever data their file holds.
inline constexpr std::uint64_t kPixelsWithoutDataCheck = std::uint64_t(1) << 22;
// The pixels a byte of a coding without a floor on its bits a pixel can give.
inline constexpr double kUnboundedPixelsPerByte = std::numeric_limits<double>::infinity();

// The raster block of a page being loaded, with the progress and abort state of the load.
class RasterOutput {
 public:
  // `dataBytes`: the size of the file the picture comes from.
  RasterOutput(IKwRasterBlock* block, CProxy_IKwFilterEvents& events, std::uint64_t dataBytes = UINT64_MAX)
      : block_(block), events_(events), dataBytes_(dataBytes) {}

  // A picture's size is the file's claim: one larger than kPixelsWithoutDataCheck must fit in the
  // file's data at the most pixels a byte of its coding gives, before anything is reserved for it.
  // A reader whose coding is known to give fewer than the eight rows a byte that every coding here
  // stays within (a row of CCITT's two-dimensional coding takes a bit) says how many.
  void SetMostPixelsPerByte(double pixelsPerByte) { pixelsPerByte_ = pixelsPerByte; }
  // S_OK, or E_FAIL with the reason ("The file declares a picture of 32000 x 32000 pixels, more
  // than its 38 bytes hold").
  HRESULT CheckDeclaredSize(std::uint64_t width, std::uint64_t height) const;

  // The block's CreateRasterStorage after CheckDeclaredSize; colorTable holds noColors entries
  // (ColorTableEntry).
  HRESULT CreateStorage(LONG width, LONG height, LONG bitsPerPixel, LONG dpiX, LONG dpiY, std::string_view compression,
                        LONG noColors, LONG* colorTable);

  // Call before row `row` of `height`: every 64 rows (row 0 first) fires Progress with
  // row * 100 / height. False when a sink asked to stop; the reading must end then.
  bool Progress(LONG row, LONG height);
  // Fires Progress with a percentage of the reader's own measure; false as above.
  bool FireProgress(LONG percent);

  // One row through AddScanline1; `line` counts from the top row.
  HRESULT AddRow(KW_RASTER_TYPE dataType, LONG line, std::span<const BYTE> row);

  // The whole picture as a packed DIB, in place of a storage and rows: SetDibSize, then PutDib
  // with the same size.
  HRESULT PutDib(std::span<const BYTE> dib);

  // After every row: the JPEG file whose decoded picture the rows are (IKwRasterSource), for the
  // engine to write as it stands where it can. S_FALSE when the block does not take one.
  HRESULT PutSourceJpeg(std::span<const BYTE> jpeg);

  bool Aborted() const { return abort_ != VARIANT_FALSE; }

 private:
  ComPtr<IKwRasterBlock> block_;
  CProxy_IKwFilterEvents& events_;
  VARIANT_BOOL abort_ = VARIANT_FALSE;
  std::uint64_t dataBytes_;
  double pixelsPerByte_ = 0;  // 0: eight rows a byte
};

// Bytes of a plain row: the 4-byte aligned row of a device-independent bitmap.
std::size_t RasterRowBytes(LONG width, LONG bitsPerPixel);

// A colour table entry: the bytes blue, green, red, 0.
LONG ColorTableEntry(BYTE red, BYTE green, BYTE blue);

// What one raster format supplies.
class RasterFormat {
 public:
  // The document's "Format", and the attribute class it is put with.
  virtual std::string_view DocumentFormat() const = 0;
  virtual LONG DocumentFormatType() const { return 2; }
  // Reads and tests the header at the start of the stream: E_FAIL when the input is not this
  // format, or a variant of it that the reader does not read (nothing is set on the document then).
  virtual HRESULT ReadHeader(IStream* stream) = 0;
  // After ReadHeader failed: why a file of this format is not read (a variant of it, a header cut
  // short), for the open error; empty when the file is not of this format at all.
  virtual std::string RefusalReason() const { return {}; }
  // The number of pictures, known once ReadHeader succeeded; each is a page.
  virtual LONG PageCount() const { return 1; }
  // Whether the format claims the file whose header it read, named fileName (its storage name).
  // A format whose header has no signature claims only files named as its own or marked by
  // something else it tests, so that it never takes another format's file.
  virtual bool ClaimsFile(IStream* /*stream*/, std::u16string_view /*fileName*/) { return true; }
  // Attributes a new page node receives after NodeID, Default and Loaded.
  virtual HRESULT PutCreationAttributes(IKwContainer* /*page*/) { return S_OK; }
  // Loads the image: the load-time attributes on the page, the storage, every row. Ends early,
  // with S_OK, when output.Progress answers false.
  virtual HRESULT ReadImage(IStream* stream, IKwContainer* page, RasterOutput& output) = 0;
  // Loads picture `index` (from 1) of a file of several; the one picture of others.
  virtual HRESULT ReadPageImage(IStream* stream, LONG /*index*/, IKwContainer* page, RasterOutput& output) {
    return ReadImage(stream, page, output);
  }
  // What GetNode answers when a sink stopped the load.
  virtual HRESULT AbortResult() const { return E_ABORT; }

 protected:
  ~RasterFormat() = default;
};

// OpenDocument and GetNode of a raster reader.
HRESULT OpenRasterDocument(FilterDocument& document, RasterFormat& format, IKwDataObject* dataObject,
                           IKwDocument* documentNode);
HRESULT GetRasterNode(FilterDocument& document, RasterFormat& format, CProxy_IKwFilterEvents& events,
                      const VARIANT& nodeSpec, BOOL load, IDispatch** node);

template <class Derived>
class RasterImportFilter : public ImportFilter<Derived>, protected RasterFormat {
 public:
  HRESULT OpenDocument(IKwDataObject* dataObject, IKwDocument* document, IKwFilters* /*filters*/) override {
    return Guarded([&] { return OpenRasterDocument(document_, *this, dataObject, document); });
  }

  HRESULT GetNode(VARIANT nodeSpec, BOOL load, IDispatch** node) override {
    return Guarded([&] { return GetRasterNode(document_, *this, *this, nodeSpec, load, node); });
  }

 private:
  FilterDocument document_;
};

}  // namespace kw::filter
