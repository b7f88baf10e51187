// The glTF filter: reads a glTF (.gltf) or binary glTF (.glb) model into one page with one 3D
// vector block, and saves 3D documents as GLB with two JSON side files.
#pragma once

#include <string>
#include <vector>

#include "Filters/Framework/KwImportFilter.h"
#include "Filters/Model/KwImport_GLTF/GlbSave.h"
#include "Filters/Model/KwImport_GLTF/ModelParts.h"
#include "Interfaces/KwEngineNodes.h"
#include "Interfaces/KwSaveInterfaces.h"

#define CLSID_KWIMPORTGLTF_TEXT "{973B28C5-4A33-4CEF-A74D-2835A25C4A5B}"
inline constexpr CLSID CLSID_KwImportGLTF = kw::MakeGuid(CLSID_KWIMPORTGLTF_TEXT);

class CKwImportGLTF final : public kw::filter::ImportFilter<CKwImportGLTF, IKwFilterSave> {
 public:
  // Accepts data whose first 199 bytes hold the GLB magic "glTF", or JSON whose top-level
  // object holds "asset" (with "version") and "scenes" in any order. The model is read from the
  // stream's file (".gltf" or ".glb" by its extension) here already, so that an invalid model
  // fails with its reason; a stream without a file name or with another extension opens and
  // fails to load.
  HRESULT OpenDocument(IKwDataObject* dataObject, IKwDocument* document, IKwFilters* filters) override;
  // The one page, named "Default" unless the node spec names another; loading gives it a
  // 3D block with one part per model part, named "0", "1" ... in order.
  HRESULT GetNode(VARIANT nodeSpec, BOOL load, IDispatch** node) override;

  // IKwFilterSave: a GLB save (GlbSave.h).
  HRESULT CreateDocument(IKwDataObject* dataObject, IKwDescriptorNative* descriptor, IUnknown** saveObject) override;
  HRESULT CloseDocument() override;

 private:
  HRESULT Open(IKwDataObject* dataObject, IKwDocument* document);
  HRESULT Node(const VARIANT& nodeSpec, BOOL load, IDispatch** node);
  HRESULT Load(IKwContainer* page);

  kw::filter::FilterDocument document_;
  std::vector<kw::gltf::ModelPart> parts_;
  std::string loadError_;  // why the model cannot be loaded; empty when parts_ holds it
  kw::ComPtr<IKwVectorBlock3D> block_;
  kw::gltf::GlbSave save_;
};
