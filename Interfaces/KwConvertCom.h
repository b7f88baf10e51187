// The engine's converter, KwConvertCom.KwConverter: every output file of a document. Each
// conversion writes its output itself.
#pragma once

#include "Interfaces/KwDocCom.h"

struct IKwConverter : IDispatch {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("C70722B2-84CC-4E47-9935-B3837AD349A7");

  virtual HRESULT RasterSave(BSTR outputPath, IKwDoc* document, BSTR format) = 0;
  virtual HRESULT SetPublishFlag(LONG flag) = 0;
  virtual HRESULT VectorSaveTransform(BSTR outputPath, IKwDoc* document, BSTR format, double unitsPerInch, double scale,
                                      double angle) = 0;
  // An unknown format fails with E_INVALIDARG and error information naming it.
  virtual HRESULT SaveAsFormat(BSTR outputPath, IKwDoc* document, BSTR format, double reserved1, double reserved2,
                               double reserved3) = 0;
  virtual HRESULT Publish(BSTR outputPath, IKwDoc* document, LONG thumbnails, LONG width, LONG height,
                          double reserved) = 0;
  virtual HRESULT PublishPage(BSTR outputPath, IKwDoc* document, LONG layout, LONG page, LONG reserved1, BSTR reserved2,
                              LONG thumbnail, LONG width, LONG height, double reserved3) = 0;
  virtual HRESULT SetImageSizes(LONG largeSize, LONG smallSize, LONG thumbnailSize) = 0;
  virtual HRESULT VectorSaveTransformEx(BSTR outputPath, IKwDoc* document, BSTR format, double unitsPerInch,
                                        double scale, double angle, LONG flags) = 0;
  virtual HRESULT SetLoadAs3D(LONG flag) = 0;
  virtual HRESULT WebPublishPrintImages(BSTR inputPath, IKwDoc* document) = 0;
  virtual HRESULT WebPublish(BSTR outputPath, IKwDoc* document, LONG flags, BSTR folder) = 0;
  virtual HRESULT SaveCompareResult(BSTR outputPath, BSTR format, BSTR firstPath, BSTR secondPath, LONG backColor,
                                    LONG frontColor, LONG bitsPerPixel, LONG resolution, LONG equalColor) = 0;
  virtual HRESULT SaveCompareResultEx(BSTR outputPath, BSTR format, BSTR firstPath, BSTR secondPath, LONG backColor,
                                      LONG frontColor, LONG bitsPerPixel, LONG resolution, LONG equalColor,
                                      double xOffset, double yOffset, double xScale, double yScale) = 0;
  virtual HRESULT SetComparePaperFormat(BSTR paperFormat) = 0;
  virtual HRESULT IsOCRAvailable(VARIANT_BOOL* available) = 0;
  virtual HRESULT CreateSearchablePDF(BSTR inputPath, BSTR outputPath) = 0;
  virtual HRESULT SetMaxEmbeddedSize(LONG size) = 0;
  // The threads on which the pages of a web publication and its print images may be drawn at
  // once (1, the default: on the calling thread only); the files are the same however many draw
  // them.
  virtual HRESULT SetThreads(LONG threads) = 0;
};
inline constexpr IID IID_IKwConverter = IKwConverter::iid;

namespace kw {

// What every caller hands SetPublishFlag before it publishes.
inline constexpr LONG kPublishFlag = 1;

// Format names of the saves (format arguments of VectorSaveTransform, SaveAsFormat and
// SaveCompareResult) besides those of the catalog's save filters: PDF, and a page file of the
// whole document.
inline constexpr char kAcrobatPdfFormat[] = "Acrobat PDF";
inline constexpr char kPageFileFormat[] = "Corvane Content Format";

// Flags of WebPublish.
inline constexpr LONG kWebPublishNoThumbnails = 0x4;
inline constexpr LONG kWebPublishEmbedAllImages = 0x20;
inline constexpr LONG kWebPublishNoPrintImages = 0x40;

}  // namespace kw

#define CLSID_KWCONVERTER_TEXT "{DAF18345-6932-4DC6-94FB-B3A9EB1890D7}"
#define PROGID_KWCONVERTER "KwConvertCom.KwConverter"
inline constexpr CLSID CLSID_KwConverter = kw::MakeGuid(CLSID_KWCONVERTER_TEXT);
