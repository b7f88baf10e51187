/*
 * Assembles a document node by node: pages go under its "Contents" node and blocks under a page.
 * StartBuiltDocument has to run first, because NewPage fails with E_UNEXPECTED without that node.
 * Both append functions get their page from NewPage, which brings TotalNodes up to date, and then
 * add the page's attributes or blocks. A failure after that step leaves the new page in the
 * document.
 */
#include "Engine/BuiltPages.h"

#include <cmath>

#include "Common/Dib.h"
#include "Engine/RasterBlock.h"
#include "Engine/RenderContext.h"
#include "Engine/VectorBlock.h"
#include "Interfaces/KwDocCom.h"
#include "Interfaces/KwFilterTypes.h"

namespace kw::engine {

namespace {

constexpr double kDefaultDpi = 200;

// Creates the object and links it in one step; `child` keeps the caller's own reference, also when
// linking fails.
HRESULT NewChild(Node& parent, const ChildIndex& index, KW_OBJECT_TYPE type, ComPtr<IDispatch>& child) {
  HRESULT hr = CreateChildObject(type, &child);
  if (FAILED(hr)) return hr;
  return parent.LinkChild(index, child, false, nullptr);
}

ChildIndex NumberIndex(LONGLONG number) { return ChildIndex{true, number, {}}; }
ChildIndex TextIndex(std::u16string_view text) { return ChildIndex{false, 0, std::u16string(text)}; }

LONG PageCountOf(const Node& contents) { return LONG(contents.Children().size()); }

// A new last page of the built document, its TotalNodes counted.
HRESULT NewPage(DocumentNode& document, Node*& page) {
  Node* contents = document.Contents();
  if (contents == nullptr) return E_UNEXPECTED;
  ComPtr<IDispatch> created;
  // Pages are numbered from 1: with two present, the new one is linked as 3, and the count taken
  // again after linking makes TotalNodes 3.
  HRESULT hr = NewChild(*contents, NumberIndex(PageCountOf(*contents) + 1), KW_CONTAINER, created);
  if (FAILED(hr)) return hr;
  hr = contents->Attributes().Put(u"TotalNodes", Variant(PageCountOf(*contents)), 0);
  if (FAILED(hr)) return hr;
  // A borrowed pointer: `created` drops its reference on return, so the page lives on through its
  // link in the tree.
  page = EngineCast<Node>(created);
  return page != nullptr ? S_OK : E_UNEXPECTED;
}

HRESULT PutNumber(EngineObject& object, std::u16string_view name, double value) {
  return object.Attributes().Put(name, Variant(value), 0);
}

}  // namespace

HRESULT StartBuiltDocument(DocumentNode& document, LONG docType) {
  document.CloseFile();
  HRESULT hr = document.Attributes().Put(u"DocType", Variant(docType), 0);
  ComPtr<IDispatch> contents;
  if (SUCCEEDED(hr)) hr = NewChild(document, TextIndex(u"Contents"), KW_CONTENTS, contents);
  if (SUCCEEDED(hr)) hr = EngineCast<Node>(contents)->Attributes().Put(u"TotalNodes", Variant(LONG(0)), 0);
  return hr;
}

HRESULT AppendDibPage(DocumentNode& document, std::span<const std::uint8_t> dib) {
  // Checked before NewPage, so that a refused picture adds no page.
  const std::optional<DibParts> parts = CheckUncompressedDib(dib);
  if (!parts) return ReportError("The picture is no packed DIB", IKwDoc::iid, E_INVALIDARG);
  const Node* contents = document.Contents();
  // Has to be read before NewPage, which adds to the count.
  const bool first = contents != nullptr && PageCountOf(*contents) == 0;
  Node* page = nullptr;
  HRESULT hr = NewPage(document, page);
  ComPtr<IDispatch> block;
  if (SUCCEEDED(hr)) hr = NewChild(*page, NumberIndex(1), KW_RASTER_BLOCK, block);
  RasterBlock* raster = SUCCEEDED(hr) ? EngineCast<RasterBlock>(block) : nullptr;
  if (SUCCEEDED(hr) && raster == nullptr) hr = E_UNEXPECTED;
  if (SUCCEEDED(hr)) {
    hr = first ? raster->PutDib(LONG(dib.size()), const_cast<BYTE*>(dib.data())) : raster->PutDibKeptInFile(dib);
  }
  if (FAILED(hr)) return hr;
  // Pixels per metre times 0.0254 are pixels per inch; rounding undoes the header's whole numbers,
  // so 11811 gives 299.9994 and is stored as 300.
  const double dpiX =
      parts->header.biXPelsPerMeter > 0 ? std::round(parts->header.biXPelsPerMeter * 0.0254) : kDefaultDpi;
  // A picture that gives only its horizontal resolution uses it both ways.
  const double dpiY = parts->header.biYPelsPerMeter > 0 ? std::round(parts->header.biYPelsPerMeter * 0.0254) : dpiX;
  hr = PutNumber(*page, u"LpiX", dpiX);
  if (SUCCEEDED(hr)) hr = PutNumber(*page, u"LpiY", dpiY);
  return hr;
}

HRESULT AppendBlankPage(DocumentNode& document, double width, double height, double unitsPerInch) {
  if (!std::isfinite(width) || !std::isfinite(height)) return E_INVALIDARG;
  Node* page = nullptr;
  HRESULT hr = NewPage(document, page);
  if (FAILED(hr)) return hr;
  // For 600, or a value that is not finite and positive, DocType and the page's resolution are
  // left alone.
  if (std::isfinite(unitsPerInch) && unitsPerInch > 0 && unitsPerInch != 600) {
    hr = document.Attributes().Put(u"DocType", Variant(LONG(KW_DOC_RASTER)), 0);
    if (SUCCEEDED(hr)) hr = PutNumber(*page, u"LpiX", unitsPerInch);
    if (SUCCEEDED(hr)) hr = PutNumber(*page, u"LpiY", unitsPerInch);
  }
  if (SUCCEEDED(hr)) hr = PutNumber(*page, u"CropMinX", 0);
  if (SUCCEEDED(hr)) hr = PutNumber(*page, u"CropMinY", 0);
  // A zero or negative size becomes 1, which keeps the crop box from being empty.
  if (SUCCEEDED(hr)) hr = PutNumber(*page, u"CropMaxX", std::fmax(width, 1));
  if (SUCCEEDED(hr)) hr = PutNumber(*page, u"CropMaxY", std::fmax(height, 1));
  return hr;
}

Node* BuiltPage(const DocumentNode& document, LONG index) {
  const Node* contents = document.Contents();
  // The index counts from 0, unlike the numbers used for linking: index 0 is the page linked as 1.
  if (contents == nullptr || index < 0 || index >= PageCountOf(*contents)) return nullptr;
  return dynamic_cast<Node*>(contents->Children()[std::size_t(index)].object);
}

HRESULT AddVectorBlock(Node& page, std::u16string_view name, IDispatch** block) {
  if (block == nullptr) return E_POINTER;
  *block = nullptr;
  // On failure `*block` stays null; on success Detach hands the reference to the caller.
  ComPtr<IDispatch> created;
  HRESULT hr = NewChild(page, TextIndex(name), KW_VECTOR_BLOCKD, created);
  if (FAILED(hr)) return hr;
  *block = created.Detach();
  return S_OK;
}

// Returns the link's own pointer without adding a reference, so a caller that keeps it must add
// one.
IDispatch* FirstVectorBlock(const Node& page) {
  for (const Node::Link& link : page.Children()) {
    const auto* vector = dynamic_cast<const VectorBlockData*>(link.object);
    if (vector != nullptr && !IsPdfPageBlock(*vector)) return link.child;
  }
  return nullptr;
}

}  // namespace kw::engine
