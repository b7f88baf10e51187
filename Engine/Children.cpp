// The objects CreateChild makes.
#include "Engine/Block3D.h"
#include "Engine/Node.h"
#include "Engine/RasterBlock.h"
#include "Engine/VectorBlock.h"

namespace kw::engine {

namespace {

// `I` names the interface through which the object is turned into its IDispatch pointer. Detach
// gives the caller the only reference, so nothing is released here.
template <class T, class I>
HRESULT Make(IDispatch** child) {
  ComPtr<T> object = MakeComObject<T>();
  if (!object) return E_OUTOFMEMORY;
  *child = static_cast<I*>(object.Detach());
  return S_OK;
}

}  // namespace

// `*child` is cleared before the type is looked at, so an unsupported type leaves null beside the
// error. Each case pairs an engine class with the interface it is handed out as.
HRESULT CreateChildObject(KW_OBJECT_TYPE type, IDispatch** child) {
  if (child == nullptr) return E_POINTER;
  *child = nullptr;
  switch (type) {
    case KW_CONTENTS: return Make<ContentsNode, IKwContents>(child);
    case KW_CONTAINER: return Make<ContainerNode, IKwContainer>(child);
    case KW_RASTER_BLOCK: return Make<RasterBlock, IKwRasterBlock>(child);
    case KW_VECTOR_BLOCK: return Make<VectorBlock, IKwVectorBlock>(child);
    case KW_VECTOR_BLOCKD: return Make<VectorBlockD, IKwVectorBlockD>(child);
    case KW_VECTOR_BLOCK_3D: return Make<Block3D, IKwVectorBlock3D>(child);
    default: return ReportError("The engine makes no child of this object type", IKwDocument::iid, E_INVALIDARG);
  }
}

}  // namespace kw::engine
