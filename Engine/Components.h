// The converter (KwConvertCom.KwConverter), the display (KwViewCom.KwDisplay) and the markup
// components (KwRedCom.KwRedline, the markup set).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Engine/Markups.h"
#include "Engine/Render.h"
#include "Interfaces/KwConvertCom.h"
#include "Interfaces/KwRedCom.h"
#include "Interfaces/KwViewCom.h"
#include "Platform/Com/ComObject.h"

namespace kw::engine {

class KwDoc;

// Page files (Publish, PublishPage, SaveAsFormat "Corvane Content Format"), the web publication
// (WebPublish), print images (WebPublishPrintImages), "Acrobat PDF", the catalog's save formats,
// the raster save formats (RasterSave), comparisons and searchable PDFs are written; every other
// save names an unknown format and fails with E_INVALIDARG.
class Converter final : public ComObject<Converter, IKwConverter> {
 public:
  HRESULT RasterSave(BSTR outputPath, IKwDoc* document, BSTR format) override;
  HRESULT SetPublishFlag(LONG flag) override;
  HRESULT VectorSaveTransform(BSTR outputPath, IKwDoc* document, BSTR format, double unitsPerInch, double scale,
                              double angle) override;
  HRESULT SaveAsFormat(BSTR outputPath, IKwDoc* document, BSTR format, double reserved1, double reserved2,
                       double reserved3) override;
  HRESULT Publish(BSTR outputPath, IKwDoc* document, LONG thumbnails, LONG width, LONG height,
                  double reserved) override;
  HRESULT PublishPage(BSTR outputPath, IKwDoc* document, LONG layout, LONG page, LONG reserved1, BSTR reserved2,
                      LONG thumbnail, LONG width, LONG height, double reserved3) override;
  HRESULT SetImageSizes(LONG largeSize, LONG smallSize, LONG thumbnailSize) override;
  HRESULT VectorSaveTransformEx(BSTR outputPath, IKwDoc* document, BSTR format, double unitsPerInch, double scale,
                                double angle, LONG flags) override;
  HRESULT SetLoadAs3D(LONG flag) override;
  HRESULT WebPublishPrintImages(BSTR inputPath, IKwDoc* document) override;
  HRESULT WebPublish(BSTR outputPath, IKwDoc* document, LONG flags, BSTR folder) override;
  HRESULT SaveCompareResult(BSTR outputPath, BSTR format, BSTR firstPath, BSTR secondPath, LONG backColor,
                            LONG frontColor, LONG bitsPerPixel, LONG resolution, LONG equalColor) override;
  HRESULT SaveCompareResultEx(BSTR outputPath, BSTR format, BSTR firstPath, BSTR secondPath, LONG backColor,
                              LONG frontColor, LONG bitsPerPixel, LONG resolution, LONG equalColor, double xOffset,
                              double yOffset, double xScale, double yScale) override;
  HRESULT SetComparePaperFormat(BSTR paperFormat) override;
  HRESULT IsOCRAvailable(VARIANT_BOOL* available) override;
  HRESULT CreateSearchablePDF(BSTR inputPath, BSTR outputPath) override;
  HRESULT SetMaxEmbeddedSize(LONG size) override;
  HRESULT SetThreads(LONG threads) override;

 private:
  struct WebPageOptions;
  HRESULT Save(BSTR outputPath, IKwDoc* document, BSTR format, double unitsPerInch = 0, double scale = 1);
  // Page `page` of the document as one web stream of the save format.
  HRESULT SavePageStream(const std::string& target, KwDoc& document, LONG page, const std::string& format,
                         bool embedAllImages);
  // Writes the files of page `index` of a web publication and gives its element of data.xml.
  HRESULT PublishWebPage(KwDoc& document, LONG index, const WebPageOptions& options, std::string& element);

  LONG publishFlag_ = 0;
  LONG largeImageSize_ = 2048;
  LONG smallImageSize_ = 0;
  LONG thumbnailSize_ = 0;  // 0: 160
  LONG loadAs3D_ = 0;
  LONG maxEmbeddedSize_ = 0;
  LONG threads_ = 1;
  std::u16string paperFormat_;
};

class Display final : public ComObject<Display, IKwDisplay> {
 public:
  HRESULT Draw(LONG dc, IKwDoc* document, double angle, LONG x, LONG y, LONG width, LONG height, double xOffset,
               double yOffset, double xScale, double yScale) override;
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

// What both markup components hold and answer: the markups loaded, the walk operations over them,
// the document they are attached to.
class MarkupStore {
 public:
  MarkupModel& Model() { return *model_; }
  const std::shared_ptr<MarkupModel>& Shared() const { return model_; }

  HRESULT Load(BSTR path, bool append);
  HRESULT LoadList(BSTR path);
  HRESULT Save(BSTR path) const;
  HRESULT SetCount(LONG* count) const;
  HRESULT Count(LONG set, LONG* count) const;
  HRESULT Id(LONG set, LONG index, LONG* id) const;
  HRESULT Properties(LONG id, LONG* type, LONG* subtype, LONG* state, LONG* flags, LONG* color, LONG* layer,
                     LONGLONG* time, LONG* version) const;
  HRESULT Created(LONG id, DATE* date, BSTR* by) const;
  HRESULT Modified(LONG id, LONG* reserved, DATE* date, BSTR* by) const;
  HRESULT Page(LONG id, BSTR* layoutName, BSTR* pageName, double* x1, double* y1, double* x2, double* y2) const;
  HRESULT Record(LONG id, VARIANT* record) const;
  HRESULT Image(LONG id, VARIANT* data, bool asBitmap) const;
  HRESULT Link(LONG id, BSTR* link) const;
  HRESULT Text(BSTR request, BSTR* answer) const;
  // Draws the markups of the document's current page onto the device context's bitmap: where the
  // display last drew the page, else with the page filling the bitmap. `monochrome` draws them
  // all in `monochromeColor` (0x00BBGGRR).
  HRESULT DrawOnto(LONG dc, IKwDoc* document, bool monochrome = false, DWORD monochromeColor = 0) const;
  // Adds the markups of page `pageIndex`, whose geometry is `page` (else that of the block's own
  // page), to a vector block (IKwVectorBlockD) as the markup painter draws them.
  HRESULT ExportToBlock(IDispatch* block, int pageIndex, const std::optional<PageGeometry>& page) const;

 private:
  const Markup* Find(LONG id) const { return model_->Find(id); }
  std::shared_ptr<MarkupModel> model_ = std::make_shared<MarkupModel>();
};

class Redline final : public ComObject<Redline, IKwRedline> {
 public:
  HRESULT AttachDocument(IKwDoc* document) override;
  HRESULT RenderPageMarkups(LONG dc, IKwDoc* document, DWORD color) override;
  HRESULT DetachDocument(IKwDoc* document) override;
  HRESULT LoadMarkupXML(BSTR path) override { return store_.Load(path, true); }
  HRESULT SelectDocumentPage(IKwDoc*) override { return S_OK; }
  HRESULT IsLayerVisible(LONG, LONG* visible) override;
  HRESULT GetMarkupSetCount(LONG* count) override { return store_.SetCount(count); }
  HRESULT GetMarkupCount(LONG set, LONG* count) override { return store_.Count(set, count); }
  HRESULT GetMarkupId(LONG set, LONG index, LONG* id) override { return store_.Id(set, index, id); }
  HRESULT GetMarkupProperties(LONG id, LONG* type, LONG* subtype, LONG* state, LONG* flags, LONG* color, LONG* layer,
                              LONGLONG* time, LONG* version) override {
    return store_.Properties(id, type, subtype, state, flags, color, layer, time, version);
  }
  HRESULT IsMarkupSkipped(LONG, LONG* skip) override;
  HRESULT GetMarkupCreated(LONG id, DATE* date, BSTR* by) override { return store_.Created(id, date, by); }
  HRESULT GetMarkupModified(LONG id, LONG* reserved, DATE* date, BSTR* by) override {
    return store_.Modified(id, reserved, date, by);
  }
  HRESULT GetMarkupPage(LONG id, BSTR* layoutName, BSTR* pageName, double* x1, double* y1, double* x2,
                        double* y2) override {
    return store_.Page(id, layoutName, pageName, x1, y1, x2, y2);
  }
  HRESULT GetMarkupRecord(LONG id, VARIANT* record) override { return store_.Record(id, record); }
  HRESULT GetMarkupImage(LONG id, VARIANT* data, VARIANT_BOOL asBitmap, VARIANT_BOOL) override {
    return store_.Image(id, data, asBitmap != 0);
  }
  HRESULT GetMarkupLink(LONG id, BSTR* link) override { return store_.Link(id, link); }
  HRESULT GetConsolidated(LONG* state) override;
  HRESULT GetMarkupText(BSTR request, BSTR* answer) override { return store_.Text(request, answer); }
  HRESULT GetMarkupAnnotName(LONG, BSTR* name) override;

 private:
  MarkupStore store_;
};

class MarkupSet final : public ComObject<MarkupSet, IKwRED> {
 public:
  HRESULT SetDocument(BSTR) override { return S_OK; }
  HRESULT Close(BSTR) override;
  // The page whose markups ExportToVectorBlock adds: the page object's (a page the document
  // loaded), else the one `info` names ("Page 2"), else the first.
  HRESULT AttachPage(BSTR documentPath, BSTR info, IDispatch* page) override;
  HRESULT ExportToVectorBlock(IDispatch* block) override { return store_.ExportToBlock(block, page_, pageGeometry_); }
  HRESULT Draw(BSTR documentPath, LONG dc, DWORD color, LONG option1, LONG option2, LONG option3,
               IDispatch* pageOrView) override;
  HRESULT PrepareDraw(BSTR) override { return S_OK; }
  HRESULT OpenFileList(BSTR markupPath, BSTR documentPath) override;
  HRESULT SetMarkupFlag(LONG) override { return S_OK; }
  HRESULT SetMonochrome(LONG monochrome) override;
  HRESULT SetMonochromeColor(DWORD color) override;
  HRESULT LoadFileXML(BSTR path) override { return store_.Load(path, true); }
  HRESULT SaveMarkupFile(BSTR path) override { return store_.Save(path); }
  HRESULT IsLayerVisible(SHORT, LONG* visible) override;
  HRESULT GetMarkupSetCount(SHORT* count) override;
  HRESULT GetMarkupCount(LONG set, LONG* count) override { return store_.Count(set, count); }
  HRESULT GetMarkupIdAndProperties(LONG set, LONG index, LONG* id, LONG* type, LONG* subtype, LONG* state, LONG* flags,
                                   LONG* color, LONG* layer, LONGLONG* time, LONG* version) override;
  HRESULT IsMarkupSkipped(LONG, LONG* skip) override;
  HRESULT GetMarkupCreated(LONG id, DATE* date, BSTR* by) override { return store_.Created(id, date, by); }
  HRESULT GetMarkupModified(LONG id, LONG* reserved, DATE* date, BSTR* by) override {
    return store_.Modified(id, reserved, date, by);
  }
  HRESULT GetMarkupPage(LONG id, BSTR* layoutName, BSTR* pageName, double* x1, double* y1, double* x2,
                        double* y2) override {
    return store_.Page(id, layoutName, pageName, x1, y1, x2, y2);
  }
  HRESULT GetMarkupRecord(LONG id, VARIANT* record) override { return store_.Record(id, record); }
  HRESULT GetMarkupImage(LONG id, VARIANT* data, BOOL asBitmap, BOOL) override {
    return store_.Image(id, data, asBitmap != 0);
  }
  HRESULT GetMarkupLink(LONG id, BSTR* link) override { return store_.Link(id, link); }
  HRESULT GetConsolidated(LONG* state) override;
  HRESULT GetMarkupText(BSTR request, BSTR* answer) override { return store_.Text(request, answer); }
  HRESULT GetMarkupAnnotName(LONG, BSTR* name) override;

 private:
  MarkupStore store_;
  bool monochrome_ = false;
  DWORD monochromeColor_ = 0;
  int page_ = 0;
  std::optional<PageGeometry> pageGeometry_;  // the attached page's, when it was a loaded page
};

}  // namespace kw::engine
