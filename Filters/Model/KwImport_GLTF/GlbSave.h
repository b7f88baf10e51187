// A GLB save as the glTF filter's IKwFilterSave carries it out: CreateDocument hands the engine
// the document's save object, the save objects build the model, CloseDocument writes the GLB
// into the output stream and the two JSON side files beside the output.
#pragma once

#include <memory>

#include "Interfaces/KwFilterContract.h"
#include "Interfaces/KwSaveInterfaces.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Stream.h"

namespace kw::gltf {

struct GlbSaveDocument;

class GlbSave {
 public:
  GlbSave();
  ~GlbSave();

  // Starts a save into the data object's storage, which must be a stream with a file name: the
  // side files are that name with the extension "json" and "id.json". E_POINTER for a null data
  // object or out pointer, E_FAIL without a named stream.
  HRESULT CreateDocument(IKwDataObject* dataObject, IKwDescriptorNative* descriptor, IUnknown** saveObject);

  // Writes the side files and the GLB, assembled in a temporary file and then written into the
  // output stream. A side file that cannot be written is left out; the save goes on. E_FAIL
  // (with error information) when the GLB cannot be made or written, E_UNEXPECTED without a save
  // in progress.
  HRESULT CloseDocument();

 private:
  ComPtr<IStream> output_;
  std::shared_ptr<GlbSaveDocument> document_;
};

}  // namespace kw::gltf
