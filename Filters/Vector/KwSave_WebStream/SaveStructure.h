// CKwSaveStructure: the save object of the document, contents and page levels. The engine creates
// contents and pages through it, puts their attributes, and creates the block save objects of a
// page; before the first block of a page the page header goes to the exporter. In page mode only
// the page (and, in 2D, the layout) asked for is written; the others are skipped.
#pragma once

#include <memory>
#include <string>

#include "Filters/Vector/KwSave_WebStream/Export.h"
#include "Filters/Vector/KwSave_WebStream/XdataFile.h"
#include "Interfaces/KwEngineNodes.h"
#include "Platform/Com/ComObject.h"

namespace kw::websave {

// What a structure object hands down to the objects it creates.
struct SaveContext {
  std::shared_ptr<CExport> exporter;
  std::shared_ptr<XdataFile> xdata;            // 2D binary with HaveXDATA only
  std::shared_ptr<NavigatorSource> navigator;  // the source document's part tree
  ComPtr<IKwLayers> layers;
  LONG pageCount = 1;
  bool skip = false;
  bool is3D = false;
  bool navigatorTree = false;
  std::string pageToSelect;  // UTF-8, empty outside page mode
  std::string layoutToSelect;
  double scaling = 1.0;
};

class CKwSaveStructure final : public ComObject<CKwSaveStructure, IKwSaveStructure> {
 public:
  static constexpr std::size_t kMaxNodeName = 259;
  static constexpr std::size_t kMaxLayoutName = 199;

  CKwSaveStructure(KW_OBJECT_TYPE type, SaveContext context, IKwDescriptorNative* descriptor)
      : type_(type), context_(std::move(context)), descriptor_(descriptor) {}

  HRESULT PutAttribute(BSTR name, VARIANT value) override;
  HRESULT CreateObject(KW_OBJECT_TYPE objectType, VARIANT objectIndex, IKwDescriptorNative* descriptor,
                       IUnknown** saveObject) override;
  HRESULT EndObject() override { return S_OK; }

 private:
  bool IsPageSkipped(const VARIANT& index) const;
  HRESULT WritePageHeader();
  void AddLayersToExporter();

  KW_OBJECT_TYPE type_;
  SaveContext context_;
  IKwDescriptorNative* descriptor_;  // no reference, as the engine keeps it
  double cropMinX_ = 0, cropMinY_ = 0, cropMinZ_ = 0, cropMaxX_ = 0, cropMaxY_ = 0, cropMaxZ_ = 0;
  double lpiX_ = 0, lpiY_ = 0;
  double translationX_ = 0, translationY_ = 0;
  bool directionY_ = false;
  std::string nodeName_;
  std::string layoutName_ = "Default";
  bool headerWritten_ = false;
};

}  // namespace kw::websave
