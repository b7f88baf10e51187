// The RasterCAD workspace reader: a reference file (*.REF) ties a drawing to a scanned raster of
// the same name beside it. The engine opens both through its filters; the drawing's page hangs
// under the workspace's page, and the raster's block under the drawing's page, placed and clipped
// by the reference file's origin and scale.
#pragma once

#include <string>

#include "Filters/Framework/KwVectorFilter.h"
#include "Filters/Vector/KwImport_RasterCAD/ReferenceFile.h"

#define CLSID_KWIMPORTRASTERCAD_TEXT "{FB5CAB6F-259B-11D4-BFAF-00A0C9442C18}"
inline constexpr CLSID CLSID_KwImportRasterCAD = kw::MakeGuid(CLSID_KWIMPORTRASTERCAD_TEXT);

class CKwImportRasterCAD final : public kw::filter::VectorImportFilter<CKwImportRasterCAD> {
 private:
  struct Drawing;

  HRESULT OpenDrawing(IKwFilters* filters) override;
  // The workspace is composed whenever its page is asked for, loading or not.
  HRESULT GetDrawingNode(const VARIANT& nodeSpec, BOOL load, IDispatch** node) override;
  // Composes the workspace on its page.
  HRESULT LoadDrawing(IKwContainer* page) override;
  std::string WorkspacePath() const;
  HRESULT OpenDrawing(IKwContainer* page, const std::string& path, Drawing& drawing);
  HRESULT PlaceRaster(const std::string& path, const kw::rastercad::Reference& reference, Drawing& drawing);
  HRESULT PlaceRasterBlock(IDispatch* block, const std::string& path, const kw::rastercad::Reference& reference,
                           const Drawing& drawing);

  kw::ComPtr<IKwFilters> filters_;
};
