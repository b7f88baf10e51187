/*
 * Brings a FelixCAD drawing into the engine's document in stages. OpenDrawing recognises the
 * header and creates the contents node, FindPage finds or creates the page under it, and
 * LoadDrawing fills a page with one vector block. Loading reads the stream in file order, header,
 * tables, then entities, because layers, text styles and the active view must be known before
 * drawing starts. The tables written to the page come last, since the pens depend on the colours
 * the painter met.
 */
#include "Filters/Vector/KwImport_FelixCAD/KwImportFelixCAD.h"

#include <cmath>

#include "Common/Paths.h"
#include "Filters/Vector/KwImport_FelixCAD/FelixColors.h"
#include "Filters/Vector/KwImport_FelixCAD/FelixPainter.h"
#include "Filters/Vector/KwImport_FelixCAD/FelixRecords.h"
#include "Filters/Vector/KwImport_FelixCAD/FelixText.h"
#include "Interfaces/NelEngine.h"
#include "Platform/Com/Variant.h"
#include "Platform/Registry/Activation.h"

namespace {

using kw::Variant;
using namespace kw::felix;

constexpr LONG kBlockIndex = 1000;
// The bytes behind the header that are read with it and not interpreted.
constexpr std::size_t kHeaderTailBytes = 248;

template <class Interface>
kw::ComPtr<Interface> CreateEngineObject(const char* progId) {
  // Failure comes back as a null pointer, not an error code; the callers then leave out that table
  // and carry on loading.
  kw::ComPtr<Interface> object;
  if (FAILED(kw::CoCreateInstance(progId, nullptr, CLSCTX_ALL, Interface::iid, reinterpret_cast<void**>(&object)))) {
    object.Reset();
  }
  return object;
}

// The scale that fits the active view into 16384 x 12288 block units; nothing for a view of no
// height or width.
std::optional<double> ViewScale(const ActiveView& view) {
  // The smaller quotient wins so that both sides fit: height 100 and aspect 2 give min(122.88,
  // 81.92) = 81.92. A height of 0 makes the quotients infinite, which the next check rejects.
  const double scale = std::fabs(std::min(12288 / view.height, 16384 / (view.height * view.aspect)));
  if (!std::isfinite(scale) || !(scale > 0)) return std::nullopt;
  return scale;
}

HRESULT PutLayers(IKwContainer* page, const Tables& tables) {
  if (tables.layers.empty()) return S_OK;
  const kw::ComPtr<IKwLayers> layers = CreateEngineObject<IKwLayers>(PROGID_KWLAYERS);
  if (!layers) return S_OK;
  LONG index = 0;
  for (const Layer& layer : tables.layers) {
    // The sign only marks visibility, so the colour is looked up by magnitude: -7 is a hidden
    // layer in colour 7. Magnitudes above 255 take the fallback colour.
    const int number = std::abs(int{layer.color});
    const Rgb color = ColorOfNumber(number <= 255 ? number : kFallbackColor);
    const bool visible = layer.color >= 0 && (layer.flags & 1) == 0;
    // Layers are numbered from 0 in table order, hidden ones included.
    if (HRESULT hr = layers->AddLayer(index++, kw::Bstr(layer.name), ColorRef(color), SHORT(visible ? 1 : 0));
        FAILED(hr)) {
      return hr;
    }
  }
  return kw::filter::PutAttribute(page, "Layers", Variant(static_cast<IDispatch*>(layers.Get())), 2);
}

HRESULT PutPens(IKwContainer* page, const std::bitset<256>& used) {
  const kw::ComPtr<IKwPenTable> pens = CreateEngineObject<IKwPenTable>(PROGID_KWPENTABLE);
  if (!pens) return S_OK;
  for (std::size_t number = 0; number < used.size(); ++number) {
    // Only colour numbers set in the bitset get a pen, and each pen keeps its colour number, so
    // the numbering may have gaps.
    if (!used.test(number)) continue;
    if (HRESULT hr = pens->AddPen(LONG(number), -1, -1.0, ColorRef(ColorOfNumber(int(number)))); FAILED(hr)) {
      return hr;
    }
  }
  return kw::filter::PutAttribute(page, "PenTable", Variant(static_cast<IDispatch*>(pens.Get())), 2);
}

}  // namespace

HRESULT CKwImportFelixCAD::OpenDrawing(IKwFilters* /*filters*/) {
  BYTE header[kHeaderBytes];
  kw::filter::StreamReader in(document_.Stream(), kHeaderBytes);
  if (FAILED(in.Seek(0)) || !in.Read(header)) return E_FAIL;
  const std::optional<std::string_view> format = FormatOfHeader(header);
  if (!format) return E_FAIL;

  IKwDocument* doc = document_.Document();
  if (HRESULT hr = kw::filter::PutAttribute(doc, "DocType", Variant(LONG{KW_DOC_VECTOR}), 2); FAILED(hr)) {
    return hr;
  }
  if (HRESULT hr = kw::filter::PutAttribute(doc, "Format", Variant(*format), 2); FAILED(hr)) {
    return hr;
  }
  return document_.CreateContentsNode(std::nullopt);
}

HRESULT CKwImportFelixCAD::FindPage(const VARIANT& nodeSpec, IDispatch** node, kw::filter::PageNode& page) {
  LONG kind = 0;
  kw::Bstr name;
  if (HRESULT hr = ParseNodeName(nodeSpec, kind, name); FAILED(hr)) return hr;
  // Any request that does not name a specific node goes to the page "Default", whatever name was
  // parsed.
  if (kind != KW_NODE_SPECIFIC) name = kw::Bstr("Default");

  if (FAILED(kw::filter::FindPageNode(document_.Contents(), Variant(name), page))) return E_FAIL;
  page_ = page.node;
  // Only a new page gets its starting attributes; a page found again is not set back to "Loaded"
  // false.
  if (page.created) {
    IKwContainer* p = page.node.Get();
    HRESULT hr = kw::filter::PutAttribute(p, "Loaded", Variant(false), 0);
    if (SUCCEEDED(hr)) hr = kw::filter::PutAttribute(p, "DirectionY", Variant(true), 0);
    if (SUCCEEDED(hr)) hr = kw::filter::PutAttribute(p, "NodeID", Variant("Default"), 2);
    if (SUCCEEDED(hr)) hr = kw::filter::PutAttribute(p, "Default", Variant(true), 0);
    if (FAILED(hr)) return hr;
  }
  return kw::filter::ReturnNode(page.node.Get(), node);
}

std::string CKwImportFelixCAD::DocumentFolder() const {
  kw::Bstr name;
  IKwDataObject* data = document_.DataObject();
  if (data == nullptr || FAILED(data->get_StorageName(&name))) return {};
  const std::string path = name.ToUtf8();
  if (path.empty()) return {};
  // Cutting off just the file name keeps the separator: "plans/a.dat" gives "plans/". A bare file
  // name leaves nothing and becomes ".", because an empty result means the folder is unknown.
  const std::string folder(path.substr(0, path.size() - kw::FileNameOfPathA(path).size()));
  return folder.empty() ? "." : folder;
}

HRESULT CKwImportFelixCAD::LoadDrawing(IKwContainer* page) {
  kw::ComPtr<IDispatch> child;
  if (FAILED(page->CreateChild(Variant(kBlockIndex), Variant(SHORT{KW_VECTOR_BLOCK}), FALSE, nullptr, &child))) {
    return E_FAIL;
  }
  // The block is kept in a member, and the entities are later drawn into it.
  block_ = child.As<IKwVectorBlock>();
  if (!block_) return E_FAIL;
  const std::uint64_t fileSize = kw::filter::StreamSize(document_.Stream());

  FieldReader in(document_.Stream());
  BYTE header[kHeaderBytes];
  if (FAILED(in.Seek(0)) || !in.Bytes(header)) {
    return Fail(E_FAIL, "The drawing's header cannot be read again");
  }
  // ReadTables continues from the current stream position, so these bytes must be passed over
  // first.
  in.Skip(kHeaderTailBytes);
  Tables tables;
  std::string failure;
  if (HRESULT hr = ReadTables(in, ParseHeader(header), fileSize, tables, failure); FAILED(hr)) {
    return Fail(hr, failure);
  }
  Transform transform;
  if (tables.activeView) {
    // Scale and rotation are set together. Without a usable view the transform stays the identity
    // and scale_ keeps the value it had.
    if (const std::optional<double> scale = ViewScale(*tables.activeView)) {
      scale_ = *scale;
      transform = ViewRotation(tables.activeView->direction);
    }
  }

  const kw::ComPtr<IKwBlockRefs> blockRefs = CreateEngineObject<IKwBlockRefs>(PROGID_KWBLOCKREFS);
  // The library holds a reference to tables.styles, so tables must outlive fonts.
  FontLibrary fonts(tables.styles, DocumentFolder());
  EntityPainter painter(in, tables, fonts, {page, blockRefs.Get(), &writtenBlocks_}, scale_, transform);
  const std::int32_t entities = ParseHeader(header).entities;
  // A count of -1 skips drawing, but the page still gets its tables and its load is still ended.
  if (entities != -1) {
    if (HRESULT hr = painter.DrawEntities(block_.Get(), entities); FAILED(hr)) {
      // The painter's message is reported if it left one; otherwise the bare error code goes back.
      return painter.Failure().empty() ? hr : Fail(hr, painter.Failure());
    }
  }

  HRESULT hr = S_OK;
  // blockRefs is null if the engine object could not be created; the attribute is then left out.
  if (blockRefs) {
    hr = kw::filter::PutAttribute(page, "BlockRefs", Variant(static_cast<IDispatch*>(blockRefs.Get())), 2);
  }
  if (SUCCEEDED(hr)) hr = PutLayers(page, tables);
  // Must come after DrawEntities, as ColorsUsed is complete only once the entities are drawn.
  if (SUCCEEDED(hr)) hr = PutPens(page, painter.ColorsUsed());
  if (SUCCEEDED(hr)) hr = kw::filter::PutAttribute(page, "OriginalScaling", Variant(scale_), 2);
  // The first failure above skips the remaining attributes and returns before EndPageLoad.
  if (FAILED(hr)) return hr;
  return kw::filter::EndPageLoad(page, block_.Get());
}
