// KwDocCom.KwDoc: one document as the server and the cache processor see it: opening through the
// filter catalog, pages loaded one by one through the filter, the current page's geometry, and
// the events of the filter relayed to _IKwDocEvents.
#pragma once

#include <optional>
#include <vector>

#include "Engine/Block3D.h"
#include "Engine/BuiltPages.h"
#include "Engine/Document.h"
#include "Engine/Markups.h"
#include "Engine/Render.h"
#include "Engine/Session.h"
#include "Interfaces/KwDocCom.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/System/Files.h"

namespace kw::engine {

class KwDoc final : public ComObject<KwDoc, IKwDoc, ConnectionPointContainer, IKwEngineObject>,
                    public EngineObject,
                    private DocumentEventTarget {
 public:
  // Pages that a document without a page count may have at most: SelectPage fails past it.
  static constexpr LONG kMaxPages = 100000;

  ~KwDoc() override;

  KW_OBJECT_TYPE ObjectType() const override { return KW_VAPI; }
  EngineObject& Object() override { return *this; }

  HRESULT Open(BSTR path) override;
  HRESULT Close() override;
  HRESULT GetDocumentInfo(BSTR* info, LONG* flags, LONG* docType) override;
  HRESULT GetPageCount(LONG* count) override;
  HRESULT GetWidth(double* width) override;
  HRESULT GetHeight(double* height) override;
  HRESULT GetCurrentPage(IDispatch** page) override;
  HRESULT SelectPage(LONG index) override;
  HRESULT GetViewObject(IDispatch** view) override;
  HRESULT GetPageExtents(double angle, double* width, double* height) override;
  HRESULT GetUnitsPerInch(LONG* unitsPerInch) override;
  HRESULT GetGeometry(double* width, double* height, double* unitsPerInch) override;
  HRESULT GetPageInfo(LONG page, BSTR* layoutName, BSTR* pageName, LONG* unitsPerInch, double* scale, LONG* reserved1,
                      LONG* reserved2, double* width, double* height) override;
  HRESULT CreateFromDIB(LONG dib) override;
  HRESULT SetGeometry(double width, double height, double unitsPerInch) override;
  HRESULT GetVectorBlock(IDispatch** block) override;
  HRESULT SetSourceName(BSTR name) override;
  HRESULT GetPalette(LONG* palette) override;
  HRESULT AppendPageFromDIB(LONG dib) override;
  // Opens the file and loads every page, collecting what it refers to.
  HRESULT OpenForXrefs(BSTR path, LONG mode) override;
  HRESULT GetXrefCount(LONG* count) override;
  HRESULT GetXref(LONG index, BSTR* path) override;
  HRESULT AppendVectorBlock(BSTR name, IDispatch** block) override;
  HRESULT ConvertCtbToJson(BSTR ctbPath, BSTR jsonPath) override;
  HRESULT GetLayoutCount(LONG* count) override;
  HRESULT GetLayoutName(LONG index, BSTR* name, LONG* reserved1, LONG* reserved2) override;
  HRESULT GetCurrentLayout(LONG* index) override;
  HRESULT SetCurrentLayout(LONG index) override;
  HRESULT GetExtents(double* xMin, double* yMin, double* zMin, double* xMax, double* yMax, double* zMax) override;
  HRESULT GetDirectionY(LONG* direction) override;
  HRESULT GetCurrentPage(LONG* index) override;
  HRESULT SetCurrentPage(LONG index) override;
  HRESULT GetUnits(double* units, double* reserved1, double* reserved2) override;
  HRESULT GetFileName(BSTR* path) override;
  HRESULT GetPartCount(LONG* count) override;
  HRESULT GetPartInfo(LONG part, BSTR* name, BSTR* text, BSTR* path, LONG* state, LONG* reserved1,
                      LONG* reserved2) override;
  HRESULT GetNodeChildCount(LONG node, LONG* count) override;
  HRESULT GetNodeChild(LONG node, LONG position, LONG* child) override;
  HRESULT GetNodePart(LONG node, LONG* part) override;

  // The document node, or null while none is open.
  DocumentNode* Document() const { return document_.Get(); }
  // Loads every page (the current page stays current).
  HRESULT LoadAllPages();
  // The current page node (loading the first page when none is current), or null.
  Node* CurrentPageNode();
  // The current page's geometry; E_UNEXPECTED without an open document.
  HRESULT CurrentGeometry(PageGeometry& geometry);
  // The document's name: the one SetSourceName gave it (an uploaded file's own name), else the
  // file name of its path.
  std::string DisplayName() const;
  // The current page's number from 0, -1 before one is loaded.
  LONG CurrentIndex() const { return current_; }

  // Where the display last drew the current page into a device context: its top-left corner and
  // its device pixels per unit. The view object (GetViewObject) draws the markups there.
  struct ViewPlacement {
    double x = 0, y = 0, scaleX = 1, scaleY = 1;
  };
  void SetViewPlacement(const ViewPlacement& placement) { view_ = placement; }
  const std::optional<ViewPlacement>& View() const { return view_; }

  // What opens the same document again, for another handle on another thread: the file, the
  // session settings it was opened with and the file's version then. None for a document the
  // engine built, one whose file is not the version it was opened from, one with markups
  // attached, or one whose filter asked this handle's callers for font or cross-reference paths
  // (their answers belong to this handle).
  struct Source {
    std::u16string path;
    SessionSettings settings;
    FileVersion version;  // of the file when the document was opened
  };
  std::optional<Source> ReopenableSource() const;

  // Markups attached to the document are drawn above its pages.
  void AttachMarkups(std::shared_ptr<const MarkupModel> markups);
  void DetachMarkups(const MarkupModel* markups);
  bool HasAttachedMarkups() const { return !markups_.empty(); }
  // Draws the attached markups of the current page; cr's transform maps document units.
  void DrawAttachedMarkups(cairo_t* cr);

  // The open document's DocType (KW_DOC_TYPE), -1 without one.
  LONG DocType() const;

 private:
  bool Progress(LONG percent) override;
  void FontPath(BSTR* path, LONG* action) override;
  void XrefPath(BSTR* path, LONG* action) override;

  HRESULT RequireDocument() const;
  // E_UNEXPECTED unless the document is one the engine builds (from DIBs or a geometry).
  HRESULT RequireBuiltDocument() const;
  // Starts an empty document that the engine builds, replacing the open one.
  HRESULT StartBuilt(LONG docType);
  // One value of the current page's geometry into *out.
  template <class T, class Read>
  HRESULT GeometryValue(T* out, Read read);
  HRESULT LoadPage(LONG index, bool fireProgress);
  void SettleFirstPage();
  // The parts of the current page's 3D blocks in block order, and the children of each navigator
  // node; made again when the page or its parts change.
  struct Navigator {
    const Node* page = nullptr;
    std::vector<const Block3DInfo*> parts;
    std::vector<std::vector<LONG>> children;  // by node: 0 the root, n + 1 part n
  };
  const Navigator& CurrentNavigator();
  // TotalNodes of the contents, the end found by loading, or -1.
  LONG PageCount() const;

  ConnectionPoint<_IKwDocEvents> events_{this};
  ComPtr<DocumentNode> document_;
  std::vector<ComPtr<IDispatch>> pages_;
  LONG current_ = -1;
  std::optional<LONG> end_;
  std::u16string sourceName_;
  Navigator navigator_;
  std::vector<std::shared_ptr<const MarkupModel>> markups_;
  std::optional<ViewPlacement> view_;
  // Why the first page did not load when the document was opened, where a password cannot change
  // it: the callers' loads of that page are answered with it instead of loading it again.
  struct Failed {
    HRESULT hr;
    ComPtr<IErrorInfo> reason;
  };
  std::optional<Failed> firstPageFailure_;
  bool askedForPaths_ = false;                // the filter asked for a font or cross-reference path
  std::optional<FileVersion> openedVersion_;  // of the file the document was opened from
};

}  // namespace kw::engine
