/*
 * Builds the tree of save objects for a document and writes each page's header at the right
 * moment. Every structure object holds its own copy of the context and passes a copy on to the
 * structure objects it creates, while the exporter is shared by all of them. Attributes that
 * children inherit must therefore be put before the child is created. Block requests end the
 * chain: the first one on a page that is not skipped writes the header, then the matching block
 * object is handed out.
 */
#include "Filters/Vector/KwSave_WebStream/SaveStructure.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Filters/Vector/KwSave_WebStream/Encoding.h"
#include "Filters/Vector/KwSave_WebStream/SaveRasterData.h"
#include "Filters/Vector/KwSave_WebStream/SaveVectorData.h"
#include "Filters/Vector/KwSave_WebStream/SaveVectorData3D.h"
#include "Platform/Com/EnumVariant.h"
#include "Platform/System/Ascii.h"

namespace kw::websave {

namespace {

// This is 2 to the power 24, the end of the range in which a float holds every whole number;
// 16777217 would already round to 16777216.
constexpr double kSinglePrecisionLimit = 16777216.0;

std::string Cut(std::string text, std::size_t bytes) {
  if (text.size() > bytes) text.resize(bytes);
  return text;
}

// QueryInterface gives the caller a reference of its own, so the object survives when the local
// pointer is released on return.
template <class T>
HRESULT HandOut(ComPtr<T> object, IUnknown** saveObject) {
  if (!object) return E_OUTOFMEMORY;
  return object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(saveObject));
}

}  // namespace

// Unknown names and unsuitable types are ignored and still give S_OK. Names are matched exactly,
// except Layers and LayoutName, which ignore case.
HRESULT CKwSaveStructure::PutAttribute(BSTR name, VARIANT value) {
  const std::string key = BstrToUtf8(name);
  // OriginalScaling is the one number stored in the context, so it reaches children created later;
  // the crop box and translation stay with this object.
  const std::pair<const char*, double*> numbers[] = {{"CropMinX", &cropMinX_},
                                                     {"CropMinY", &cropMinY_},
                                                     {"CropMinZ", &cropMinZ_},
                                                     {"CropMaxX", &cropMaxX_},
                                                     {"CropMaxY", &cropMaxY_},
                                                     {"CropMaxZ", &cropMaxZ_},
                                                     {"LpiX", &lpiX_},
                                                     {"LpiY", &lpiY_},
                                                     {"OriginalScaling", &context_.scaling},
                                                     {"OriginalTranslationX", &translationX_},
                                                     {"OriginalTranslationY", &translationY_}};
  if (key == "NodeID") {
    if (value.vt == VT_BSTR) {
      nodeName_ = Cut(BstrToUtf8(value.bstrVal), kMaxNodeName);
    } else if (value.vt == VT_I4) {
      nodeName_ = std::to_string(value.lVal);
    }
  } else if (auto number = std::find_if(std::begin(numbers), std::end(numbers),
                                        [&](const auto& entry) { return key == entry.first; });
             number != std::end(numbers)) {
    // NaN serves as the mark for a value that cannot be read as a number, in which case the field
    // keeps its former value.
    const double read = GetR8(value, std::numeric_limits<double>::quiet_NaN());
    if (!std::isnan(read)) *number->second = read;
  } else if (EqualsIgnoringCase(key, "Layers")) {
    // The old layers are dropped first, so a value without a layers interface leaves none rather
    // than the previous set.
    context_.layers = nullptr;
    if (IUnknown* object = GetUnknown(value))
      object->QueryInterface(IID_IKwLayers, reinterpret_cast<void**>(&context_.layers));
  } else if (key == "DirectionY") {
    // The flag can only be switched on; a false value does not reset it.
    if (value.vt == VT_BOOL && value.boolVal == VARIANT_TRUE) directionY_ = true;
  }
  if (type_ == KW_CONTENTS && EqualsIgnoringCase(key, "LayoutName") && value.vt == VT_BSTR)
    layoutName_ = Cut(BstrToUtf8(value.bstrVal), kMaxLayoutName);
  return S_OK;
}

// A numeric index 3 is compared as "Page 3", a string index as it stands, and case is ignored in
// both. The layout is checked only in 2D, against the name put on this contents object or its
// default.
bool CKwSaveStructure::IsPageSkipped(const VARIANT& index) const {
  std::string pageName;
  if (index.vt == VT_BSTR) {
    pageName = BstrToUtf8(index.bstrVal);
  } else if (index.vt == VT_I4) {
    pageName = "Page " + std::to_string(index.lVal);
  }
  if (!EqualsIgnoringCase(pageName, context_.pageToSelect)) return true;
  return !context_.is3D && !EqualsIgnoringCase(layoutName_, context_.layoutToSelect);
}

HRESULT CKwSaveStructure::CreateObject(KW_OBJECT_TYPE objectType, VARIANT objectIndex, IKwDescriptorNative* descriptor,
                                       IUnknown** saveObject) {
  if (saveObject == nullptr) return E_POINTER;
  *saveObject = nullptr;
  switch (objectType) {
    case KW_DOCUMENT:
    case KW_CONTENTS: return HandOut(MakeComObject<CKwSaveStructure>(objectType, context_, descriptor), saveObject);
    case KW_CONTAINER:
      // The flag is set before the context is copied, so the new page and its blocks inherit it.
      // It is worked out afresh for each page.
      if (type_ == KW_CONTENTS) context_.skip = IsPageSkipped(objectIndex);
      return HandOut(MakeComObject<CKwSaveStructure>(objectType, context_, descriptor), saveObject);
    case KW_RASTER_BLOCK:
    case KW_VECTOR_BLOCK:
    case KW_VECTOR_BLOCK_3D:
    case KW_VECTOR_BLOCKD: break;
    default: return E_INVALIDARG;
  }
  if (!context_.exporter) return E_FAIL;
  // The flag belongs to this object, so each page writes its own header once. It waits until the
  // first block because crop box, translation and name arrive as attributes beforehand.
  if (!headerWritten_ && !context_.skip) {
    if (const HRESULT hr = WritePageHeader(); FAILED(hr)) return hr;
  }
  switch (objectType) {
    case KW_RASTER_BLOCK:
      // The descriptor is passed as a bare pointer and is used when the raster block ends, so it
      // must live until then.
      return HandOut(MakeComObject<CKwSaveRasterData>(context_.exporter, descriptor, context_.skip, directionY_),
                     saveObject);
    case KW_VECTOR_BLOCK:
      return HandOut(MakeComObject<CKwSaveVectorData>(context_.exporter, context_.skip), saveObject);
    case KW_VECTOR_BLOCKD:
      return HandOut(MakeComObject<CKwSaveVectorDataD>(context_.exporter, context_.skip, context_.xdata), saveObject);
    // Only the 3D vector block can get here, as the first switch has already returned or refused
    // every other type.
    default: return HandOut(MakeComObject<CKwSaveVectorData3D>(context_.exporter), saveObject);
  }
}

// Needs the layers pointer to be set. The enumerator gives layer numbers, and each number is then
// looked up for its data. Any failure ends the loop quietly, and layers added up to that point
// stay with the exporter.
void CKwSaveStructure::AddLayersToExporter() {
  IKwLayers* layers = context_.layers;
  LONG count = 0;
  if (FAILED(layers->LayerCount(&count)) || count <= 0) return;
  ComPtr<IUnknown> enumObject;
  if (FAILED(layers->EnumLayers(&enumObject)) || !enumObject) return;
  ComPtr<IEnumVARIANT> numbers = enumObject.As<IEnumVARIANT>();
  if (!numbers) return;
  CExport& exporter = *context_.exporter;
  for (LONG i = 0; i < count; ++i) {
    Variant item;
    ULONG fetched = 0;
    // Both the reported count and the enumerator limit the loop, so a count that is too high ends
    // here.
    if (numbers->Next(1, item.Out(), &fetched) != S_OK || fetched != 1) break;
    const LONG number = GetI4(item, 0);
    Bstr name;
    LONG color = 0;
    VARIANT_BOOL visible = VARIANT_TRUE, frozen = VARIANT_TRUE, locked = VARIANT_TRUE, printable = VARIANT_TRUE;
    if (FAILED(layers->GetLayerData(number, &name, &color, &visible, &frozen, &locked, &printable))) break;
    // A full table drops further layers.
    exporter.AddLayer(BstrView(name), number, static_cast<COLORREF>(color), visible != 0, locked != 0);
  }
}

HRESULT CKwSaveStructure::WritePageHeader() {
  CExport& exporter = *context_.exporter;
  if (!context_.is3D) {
    // The exporter is shared between pages, so the choice is reset before the bounds are tested. A
    // CropMaxX of 20000000 switches the page to double precision, while bounds of exactly 16777216
    // do not.
    exporter.doublePrecision = false;
    for (double bound : {cropMinX_, cropMaxX_, cropMinY_, cropMaxY_})
      if (bound > kSinglePrecisionLimit || bound < -kSinglePrecisionLimit) exporter.doublePrecision = true;
  }
  // The header calls below receive only the crop box, so scale, offsets, page name and layers must
  // be on the exporter before them.
  exporter.scale = context_.scaling;
  exporter.offsetX = translationX_;
  exporter.offsetY = translationY_;
  exporter.pageName = nodeName_;
  if (context_.layers) AddLayersToExporter();
  headerWritten_ = true;
  if (context_.is3D) {
    // The navigator is handed over ahead of the 3D header, since a 3D XML stream carries its
    // entries inside that header.
    exporter.navigatorTree = context_.navigatorTree;
    exporter.navigator = context_.navigator;
    return exporter.WriteHeader3D(cropMinX_, cropMinY_, cropMinZ_, cropMaxX_, cropMaxY_, cropMaxZ_);
  }
  return exporter.WriteHeader(cropMinX_, cropMinY_, cropMaxX_, cropMaxY_);
}

}  // namespace kw::websave
