// The converter (KwConvertCom.KwConverter), the display (KwViewCom.KwDisplay) and the markup
// components (KwRedCom.KwRedline, the markup set).
#pragma once

#include <string>

#include "Engine/Render.h"
#include "Interfaces/KwConvertCom.h"
#include "Interfaces/KwRedCom.h"
#include "Interfaces/KwViewCom.h"
#include "Platform/Com/ComObject.h"

namespace kw::engine {

class KwDoc;

// Page files (Publish, PublishPage, SaveAsFormat "Corvane Content Format"), the web publication
// (WebPublish) and print images (WebPublishPrintImages) are written; every other save names an
// unknown format and fails with E_INVALIDARG, and compare and OCR answer E_NOTIMPL.
class Converter final : public ComObject<Converter, IKwConverter> {
 public:
  HRESULT RasterSave(BSTR outputPath, IKwDoc* document, BSTR format) override;
  HRESULT SetPublishFlag(LONG flag) override;
  HRESULT VectorSaveTransform(BSTR outputPath, IKwDoc* document, BSTR format, double unitsPerInch,
                              double scale, double angle) override;
  HRESULT SaveAsFormat(BSTR outputPath, IKwDoc* document, BSTR format, double reserved1,
                       double reserved2, double reserved3) override;
  HRESULT Publish(BSTR outputPath, IKwDoc* document, LONG thumbnails, LONG width, LONG height,
                  double reserved) override;
  HRESULT PublishPage(BSTR outputPath, IKwDoc* document, LONG layout, LONG page, LONG reserved1,
                      BSTR reserved2, LONG thumbnail, LONG width, LONG height,
                      double reserved3) override;
  HRESULT SetImageSizes(LONG largeSize, LONG smallSize, LONG thumbnailSize) override;
  HRESULT VectorSaveTransformEx(BSTR outputPath, IKwDoc* document, BSTR format,
                                double unitsPerInch, double scale, double angle,
                                LONG flags) override;
  HRESULT SetLoadAs3D(LONG flag) override;
  HRESULT WebPublishPrintImages(BSTR inputPath, IKwDoc* document) override;
  HRESULT WebPublish(BSTR outputPath, IKwDoc* document, LONG flags, BSTR folder) override;
  HRESULT SaveCompareResult(BSTR outputPath, BSTR format, BSTR firstPath, BSTR secondPath,
                            LONG backColor, LONG frontColor, LONG bitsPerPixel, LONG resolution,
                            LONG equalColor) override;
  HRESULT SaveCompareResultEx(BSTR outputPath, BSTR format, BSTR firstPath, BSTR secondPath,
                              LONG backColor, LONG frontColor, LONG bitsPerPixel,
                              LONG resolution, LONG equalColor, double xOffset, double yOffset,
                              double xScale, double yScale) override;
  HRESULT SetComparePaperFormat(BSTR paperFormat) override;
  HRESULT IsOCRAvailable(VARIANT_BOOL* available) override;
  HRESULT CreateSearchablePDF(BSTR inputPath, BSTR outputPath) override;
  HRESULT SetMaxEmbeddedSize(LONG size) override;

 private:
  HRESULT Save(BSTR outputPath, IKwDoc* document, BSTR format);
  // Page `page` of the document as one web stream of the save format.
  HRESULT SavePageStream(const std::string& target, KwDoc& document, LONG page, const std::string& format,
                         bool embedAllImages);

  LONG publishFlag_ = 0;
  LONG largeImageSize_ = 2048;
  LONG smallImageSize_ = 0;
  LONG thumbnailSize_ = 0;  // 0: 160
  LONG loadAs3D_ = 0;
  LONG maxEmbeddedSize_ = 0;
  std::u16string paperFormat_;
};

class Display final : public ComObject<Display, IKwDisplay> {
 public:
  HRESULT Draw(LONG dc, IKwDoc* document, double angle, LONG x, LONG y, LONG width, LONG height,
               double xOffset, double yOffset, double xScale, double yScale) override;
  HRESULT SetRenderOptionA(LONG option) override;
  HRESULT SetRenderOptionB(LONG option) override;
  HRESULT SetRenderOptionC(LONG option) override;
  HRESULT SetBackgroundColor(DWORD color) override;
  HRESULT SetKeepColors(LONG keep) override;
  HRESULT SetMonochrome(LONG monochrome) override;
  HRESULT SetMonochromeColor(DWORD color) override;

 private:
  RenderOptions options_;
};

// The markup components arrive with the markup work: every operation answers E_NOTIMPL.
class Redline final : public ComObject<Redline, IKwRedline> {
 public:
  HRESULT AttachDocument(IKwDoc*) override { return E_NOTIMPL; }
  HRESULT RenderPageMarkups(LONG, IKwDoc*, DWORD) override { return E_NOTIMPL; }
  HRESULT DetachDocument(IKwDoc*) override { return E_NOTIMPL; }
  HRESULT LoadMarkupXML(BSTR) override { return E_NOTIMPL; }
  HRESULT SelectDocumentPage(IKwDoc*) override { return E_NOTIMPL; }
  HRESULT IsLayerVisible(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetMarkupSetCount(LONG*) override { return E_NOTIMPL; }
  HRESULT GetMarkupCount(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetMarkupId(LONG, LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetMarkupProperties(LONG, LONG*, LONG*, LONG*, LONG*, LONG*, LONG*, LONGLONG*,
                              LONG*) override {
    return E_NOTIMPL;
  }
  HRESULT IsMarkupSkipped(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetMarkupCreated(LONG, DATE*, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetMarkupModified(LONG, LONG*, DATE*, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetMarkupPage(LONG, BSTR*, BSTR*, double*, double*, double*, double*) override {
    return E_NOTIMPL;
  }
  HRESULT GetMarkupRecord(LONG, VARIANT*) override { return E_NOTIMPL; }
  HRESULT GetMarkupImage(LONG, VARIANT*, VARIANT_BOOL, VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT GetMarkupLink(LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetConsolidated(LONG*) override { return E_NOTIMPL; }
  HRESULT GetMarkupText(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetMarkupAnnotName(LONG, BSTR*) override { return E_NOTIMPL; }
};

class MarkupSet final : public ComObject<MarkupSet, IKwRED> {
 public:
  HRESULT SetDocument(BSTR) override { return E_NOTIMPL; }
  HRESULT Close(BSTR) override { return E_NOTIMPL; }
  HRESULT AttachPage(BSTR, BSTR, IDispatch*) override { return E_NOTIMPL; }
  HRESULT ExportToVectorBlock(IDispatch*) override { return E_NOTIMPL; }
  HRESULT Draw(BSTR, LONG, DWORD, LONG, LONG, LONG, IDispatch*) override { return E_NOTIMPL; }
  HRESULT PrepareDraw(BSTR) override { return E_NOTIMPL; }
  HRESULT OpenFileList(BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT SetMarkupFlag(LONG) override { return E_NOTIMPL; }
  HRESULT SetMonochrome(LONG) override { return E_NOTIMPL; }
  HRESULT SetMonochromeColor(DWORD) override { return E_NOTIMPL; }
  HRESULT LoadFileXML(BSTR) override { return E_NOTIMPL; }
  HRESULT SaveMarkupFile(BSTR) override { return E_NOTIMPL; }
  HRESULT IsLayerVisible(SHORT, LONG*) override { return E_NOTIMPL; }
  HRESULT GetMarkupSetCount(SHORT*) override { return E_NOTIMPL; }
  HRESULT GetMarkupCount(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetMarkupIdAndProperties(LONG, LONG, LONG*, LONG*, LONG*, LONG*, LONG*, LONG*, LONG*,
                                   LONGLONG*, LONG*) override {
    return E_NOTIMPL;
  }
  HRESULT IsMarkupSkipped(LONG, LONG*) override { return E_NOTIMPL; }
  HRESULT GetMarkupCreated(LONG, DATE*, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetMarkupModified(LONG, LONG*, DATE*, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetMarkupPage(LONG, BSTR*, BSTR*, double*, double*, double*, double*) override {
    return E_NOTIMPL;
  }
  HRESULT GetMarkupRecord(LONG, VARIANT*) override { return E_NOTIMPL; }
  HRESULT GetMarkupImage(LONG, VARIANT*, BOOL, BOOL) override { return E_NOTIMPL; }
  HRESULT GetMarkupLink(LONG, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetConsolidated(LONG*) override { return E_NOTIMPL; }
  HRESULT GetMarkupText(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetMarkupAnnotName(LONG, BSTR*) override { return E_NOTIMPL; }
};

}  // namespace kw::engine
