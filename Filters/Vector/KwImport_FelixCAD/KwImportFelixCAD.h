// The FelixCAD drawing reader: one page node with one vector block in integer block units, y
// pointing up, a block node for each inserted block written on its own, and on the page the layer
// list, the pen table, the block references and the scale.
#pragma once

#include <string>
#include <vector>

#include "Filters/Framework/KwVectorFilter.h"

#define CLSID_KWIMPORTFELIXCAD_TEXT "{83916CAF-2309-11D3-BFA9-00A0C9442C18}"
inline constexpr CLSID CLSID_KwImportFelixCAD = kw::MakeGuid(CLSID_KWIMPORTFELIXCAD_TEXT);

class CKwImportFelixCAD final : public kw::filter::VectorImportFilter<CKwImportFelixCAD> {
 private:
  HRESULT OpenDrawing(IKwFilters* filters) override;
  HRESULT FindPage(const VARIANT& nodeSpec, IDispatch** node, kw::filter::PageNode& page) override;
  HRESULT LoadDrawing(IKwContainer* page) override;
  // The folder of the drawing file, where its shape fonts are looked for; empty when unknown.
  std::string DocumentFolder() const;

  kw::ComPtr<IKwContainer> page_;
  kw::ComPtr<IKwVectorBlock> block_;
  double scale_ = 1.0;
  // Blocks written as block nodes, by name: later inserts of them are drawn in place.
  std::vector<std::string> writtenBlocks_;
};
