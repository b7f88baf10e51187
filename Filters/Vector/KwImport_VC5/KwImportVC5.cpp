/*
 * Recognises a drawing by its first bytes, finds or creates the page node and converts the stream
 * into one vector block on that page. OpenDrawing comes first, because it creates the contents
 * that FindPage searches. LoadDrawing then hands the stream, the new block and pensUsed_ to the
 * drawing reader. Layers and pens become page attributes only after a successful read, and ending
 * the page load is the last step.
 */
#include "Filters/Vector/KwImport_VC5/KwImportVC5.h"

#include "Interfaces/NelEngine.h"
#include "Platform/Com/Variant.h"
#include "Platform/Registry/Activation.h"
#include "Platform/System/ModulePath.h"

namespace {

constexpr char kFormat[] = "Tessarin Vector";
constexpr BYTE kSignature[3] = {0x01, 0x05, 0xFB};

// The folder of this module, which holds the fallback shape font.
std::string ModuleFolder() {
  // The address of a static object lies inside this module, which is how the module is recognised;
  // a local variable on the stack would not do. The result is empty when no folder is found.
  static const int anchor = 0;
  return kw::ModuleFolderOfAddress(&anchor).value_or(std::string());
}

// The node a node spec selects: a name or a number; nothing or a Boolean is "Default".
HRESULT NodeIndex(const VARIANT& spec, kw::Variant& index) {
  LONG kind = 0;
  kw::Bstr name;
  // The name is tried first and the number only when that fails. A kind other than
  // KW_NODE_SPECIFIC selects "Default", whatever the name holds.
  if (SUCCEEDED(CKwFilterSupport::ParseNodeName(spec, kind, name))) {
    index = kind == KW_NODE_SPECIFIC ? kw::Variant(name) : kw::Variant("Default");
    return S_OK;
  }
  LONG number = 0;
  if (FAILED(CKwFilterSupport::ParseNodeSpec(spec, kind, number))) return E_FAIL;
  index = kw::Variant(number);
  return S_OK;
}

}  // namespace

void CKwImportVC5::BuildSettingsTable(kw::filter::FilterSettings& table) {
  table["FontFolder"] = kw::filter::FilterSetting::Text(KW_SETTING_TEXT, fontFolder_);
}

HRESULT CKwImportVC5::OpenDrawing(IKwFilters* /*filters*/) {
  kw::filter::StreamReader in(document_.Stream(), sizeof kSignature);
  BYTE signature[sizeof kSignature];
  // The order of the tests matters: the array is uninitialised until Read has filled it, so the
  // comparison must come last.
  if (FAILED(in.Seek(0)) || !in.Read(signature) ||
      !std::equal(std::begin(signature), std::end(signature), std::begin(kSignature))) {
    return E_FAIL;
  }
  return CreateDrawingContents(kFormat);
}

HRESULT CKwImportVC5::FindPage(const VARIANT& nodeSpec, IDispatch** node, kw::filter::PageNode& page) {
  kw::Variant index;
  if (FAILED(NodeIndex(nodeSpec, index))) return E_FAIL;
  if (FAILED(kw::filter::FindPageNode(document_.Contents(), index, page))) return E_FAIL;
  // Only a page made by this call gets the drawing attributes; one that was found keeps what it
  // has.
  if (page.created) {
    if (HRESULT hr = kw::filter::PutDrawingPageAttributes(page.node.Get()); FAILED(hr)) {
      return hr;
    }
  }
  return kw::filter::ReturnNode(page.node.Get(), node);
}

HRESULT CKwImportVC5::LoadDrawing(IKwContainer* page) {
  kw::ComPtr<IKwVectorBlock> block;
  if (FAILED(kw::filter::CreateBlock(page, KW_VECTOR_BLOCK, block))) return E_FAIL;

  kw::vc5::Vc5Drawing drawing(document_.Stream(), block.Get(), *this, pensUsed_,
                              {fontFolder_.ToUtf8(), ModuleFolder()});
  HRESULT hr = drawing.Read();
  // An abort is passed on before the general failure case, so it is never reported with a failure
  // reason.
  if (hr == E_ABORT) return E_ABORT;
  if (FAILED(hr)) {
    return drawing.FailureReason().empty() ? hr : Fail(hr, drawing.FailureReason());
  }
  if (hr = PutLayers(page, drawing.Layers()); FAILED(hr)) return hr;
  if (hr = PutPenTable(page); FAILED(hr)) return hr;
  return kw::filter::EndPageLoad(page, block.Get());
}

HRESULT CKwImportVC5::PutLayers(IKwContainer* page, const std::vector<kw::vc5::Layer>& layers) {
  // Without the engine's layer list the page goes without one.
  kw::ComPtr<IKwLayers> list;
  if (FAILED(
          kw::CoCreateInstance(PROGID_KWLAYERS, nullptr, CLSCTX_ALL, IID_IKwLayers, reinterpret_cast<void**>(&list)))) {
    return S_OK;
  }
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const kw::Bstr name(layers[i].name);
    // A flag of 0 means visible; any other value hides the layer.
    const SHORT visible = layers[i].flag == 0 ? 1 : 0;
    if (HRESULT hr = list->AddLayer(LONG(i), name, LONG(layers[i].color), visible); FAILED(hr)) {
      return hr;
    }
  }
  return kw::filter::PutAttribute(page, "Layers", kw::Variant(static_cast<IDispatch*>(list.Get())), 2);
}

HRESULT CKwImportVC5::PutPenTable(IKwContainer* page) {
  kw::ComPtr<IKwPenTable> table;
  if (FAILED(kw::CoCreateInstance(PROGID_KWPENTABLE, nullptr, CLSCTX_ALL, IID_IKwPenTable,
                                  reinterpret_cast<void**>(&table)))) {
    // As with the layers, a pen table object that cannot be created is no failure: the page loads
    // without the attribute.
    return S_OK;
  }
  for (std::size_t pen = 0; pen < pensUsed_.size(); ++pen) {
    // The index is the pen number, so gaps stay: with pens 1 and 7 marked, the table gets entries
    // 1 and 7.
    if (!pensUsed_[pen]) continue;
    if (HRESULT hr = table->AddPen(LONG(pen), -1, -1.0, -1); FAILED(hr)) return hr;
  }
  return kw::filter::PutAttribute(page, "PenTable", kw::Variant(static_cast<IDispatch*>(table.Get())), 2);
}
