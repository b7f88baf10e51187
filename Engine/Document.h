// The document node (NelEngine.KwDocument, and the root of every KwDoc): opens a file through the
// filter catalog and keeps the filter that owns it, relaying the filter's events.
#pragma once

#include <string>
#include <vector>

#include "Engine/Node.h"
#include "Engine/Session.h"
#include "Platform/Com/ConnectionPoint.h"

namespace kw::engine {

class DocumentNode;

// Receives a filter's events for the document that opened it.
class FilterEventSink final : public ComObject<FilterEventSink, _IKwFilterEvents> {
 public:
  explicit FilterEventSink(DocumentNode* document) : document_(document) {}

  // The document has closed: events are answered without it.
  void Detach() { document_ = nullptr; }

  HRESULT Progress(LONG progress, VARIANT_BOOL* abort) override;
  HRESULT FontPath(BSTR* fontPath, LONG* action) override;
  HRESULT XrefPath(BSTR* xrefPath, LONG* action) override;
  HRESULT XrefPathEx(BSTR* xrefPath, BSTR xrefOriginalPath, LONG* action) override;
  HRESULT Password(BSTR* password) override;

 private:
  DocumentNode* document_;
};

// Who hears a document's events (the KwDoc that holds it).
class DocumentEventTarget {
 public:
  // True asks the filter to stop.
  virtual bool Progress(LONG percent) = 0;
  virtual void FontPath(BSTR* path, LONG* action) = 0;
  virtual void XrefPath(BSTR* path, LONG* action) = 0;

 protected:
  ~DocumentEventTarget() = default;
};

class DocumentNode final : public NodeObject<DocumentNode, IKwDocument> {
 public:
  DocumentNode() : NodeObject(KW_DOCUMENT) {}
  ~DocumentNode() override;

  // Open and LoadDocument take the file path as a VT_BSTR (or a reference to one) and the filter
  // collection to search (null: one of the thread's session). Close and ReleaseDoc release the
  // filter and the document's content.
  HRESULT LoadDocument(VARIANT* source, IDispatch* filters) override;
  HRESULT Close() override;
  HRESULT Open(VARIANT* source, IDispatch* filters) override;
  HRESULT ReleaseDoc() override;
  // Saves the pages through the save filter that the descriptor's "SaveFormat" names: target is
  // the output path (VT_BSTR, or a reference to one); the descriptor's other attributes are
  // handed on as save options; the filter is looked for in the catalog of the filter
  // collection (an engine one), else of the document's session.
  HRESULT SaveDocument(VARIANT* target, IDispatch* filters, IDispatch* descriptor) override;

  HRESULT OpenFile(std::u16string_view path, IKwFilters* filters);
  void CloseFile();
  bool IsOpen() const { return filter_ != nullptr; }

  // The filter's GetNode; for a document the engine built (without a filter), its page.
  HRESULT LoadPage(VARIANT nodeSpec, BOOL load, IDispatch** node);
  // The "Contents" child, or null.
  Node* Contents() const;
  const std::u16string& Path() const { return path_; }
  const std::string& FilterProgId() const { return filterProgId_; }
  // The files the document refers to: references its filter asked for (XrefPath events) and the
  // documents it opened through its filter collection, each once, in the order met.
  const std::vector<std::u16string>& Xrefs() const { return xrefs_; }
  const SessionSettings& Settings() const { return settings_; }
  void SetEventTarget(DocumentEventTarget* target) { target_ = target; }

  // Hands the document to one filter (the filter collection's search): on failure the document is
  // left empty and the filter released.
  HRESULT TryFilter(IKwFilter* filter, const std::string& progId, IKwDataObject* data, IKwFilters* filters);
  void NoteReference(std::u16string_view path);

  // Filter events.
  bool OnProgress(LONG percent);
  void OnFontPath(BSTR* path, LONG* action);
  void OnXrefPath(BSTR* path, LONG* action, std::u16string_view original);
  // The first request gets the PDF password setting (160), every later one the empty text.
  void OnPassword(BSTR* password);
  // The next password request counts as the first again.
  void RestartPasswordRequests() { passwordRequests_ = 0; }
  // Whether the filter asked for a password since the open or the last restart.
  bool AskedForPassword() const { return passwordRequests_ > 0; }

 private:
  void Unadvise();

  ComPtr<IKwDataObject> data_;
  ComPtr<IKwFilter> filter_;
  ComPtr<IKwFilters> filters_;
  ComPtr<FilterEventSink> sink_;
  ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
  std::string filterProgId_;
  std::u16string path_;
  std::vector<std::u16string> xrefs_;
  SessionSettings settings_;
  int passwordRequests_ = 0;
  DocumentEventTarget* target_ = nullptr;
};

}  // namespace kw::engine
