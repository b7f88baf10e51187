// The frame every vector reader's filter class shares: OpenDocument and GetNode guarded against
// escaping exceptions, the engine objects held from OpenDocument on, the drawing's page that
// GetNode finds or creates and loads when asked, and the stop flag of a load. A reader supplies
// its format's steps:
//
//   class CKwImportSLD final : public kw::filter::VectorImportFilter<CKwImportSLD> {
//     HRESULT OpenDrawing(IKwFilters* filters) override;  // tests the input, describes it
//     HRESULT LoadDrawing(IKwContainer* page) override;   // fills the page
//   };
#pragma once

#include <string_view>

#include "Filters/Framework/KwImportFilter.h"

namespace kw::filter {

template <class Derived, class... More>
class VectorImportFilter : public ImportFilter<Derived, More...> {
 public:
  HRESULT OpenDocument(IKwDataObject* dataObject, IKwDocument* document, IKwFilters* filters) final {
    return Guarded([&] {
      if (HRESULT hr = document_.Attach(dataObject, document); FAILED(hr)) return hr;
      return OpenDrawing(filters);
    });
  }

  HRESULT GetNode(VARIANT nodeSpec, BOOL load, IDispatch** node) final {
    return Guarded([&] { return GetDrawingNode(nodeSpec, load, node); });
  }

 protected:
  // The rest of OpenDocument once the input is held: E_FAIL when it is not the reader's format
  // (nothing is set on the document then), else the document's attributes and contents node.
  virtual HRESULT OpenDrawing(IKwFilters* filters) = 0;

  // GetNode: the page FindPage selects, loaded through LoadDrawing when asked and not yet done.
  virtual HRESULT GetDrawingNode(const VARIANT& nodeSpec, BOOL load, IDispatch** node) {
    PageNode page;
    if (HRESULT hr = FindPage(nodeSpec, node, page); FAILED(hr)) return hr;
    if (!load || page.loaded) return S_OK;
    return LoadDrawing(page.node.Get());
  }

  // The page node a node spec selects, found or created under the contents and handed to the
  // caller when it asked for it; by default the one page FindDrawingPage selects.
  virtual HRESULT FindPage(const VARIANT& nodeSpec, IDispatch** node, PageNode& page) {
    return FindDrawingPage(document_.Contents(), nodeSpec, node, page);
  }

  virtual HRESULT LoadDrawing(IKwContainer* page) = 0;

  // The contents of a one-page drawing: DocType vector, the format and TotalNodes 1.
  HRESULT CreateDrawingContents(std::string_view format) { return document_.CreateContents(KW_DOC_VECTOR, format, 1); }

  // Fires Progress; false when a sink asked to stop the load.
  bool FireProgress(LONG percent) {
    this->Fire_Progress(percent, &abort_);
    return !Aborted();
  }
  bool Aborted() const { return abort_ != VARIANT_FALSE; }
  // A new load has not been asked to stop.
  void ResetAbort() { abort_ = VARIANT_FALSE; }

  FilterDocument document_;

 private:
  VARIANT_BOOL abort_ = VARIANT_FALSE;
};

}  // namespace kw::filter
