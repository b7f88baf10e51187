// The VC5 reader: one page node named "Default" with one vector block holding the drawing, y
// pointing up, and the drawing's layers and used colour-index pens as page attributes. Its one
// setting, "FontFolder", is the folder of the shape fonts its texts are drawn with.
#pragma once

#include "Filters/Framework/KwSetup.h"
#include "Filters/Framework/KwVectorFilter.h"
#include "Filters/Vector/KwImport_VC5/Vc5Drawing.h"

#define CLSID_KWIMPORTVC5_TEXT "{7AB8ABEF-AAF8-11D2-A31B-00A0C9442C18}"
#define CLSID_KWSETUPVC5_TEXT "{4E4B9F31-5C0D-4D7B-9E3A-6C2F1B8D7A55}"
#define LIBID_KWIMPORT_VC5_TEXT "{B53D1E8A-2F64-4C1B-8A0E-95D7C3F4A216}"
inline constexpr CLSID CLSID_KwImportVC5 = kw::MakeGuid(CLSID_KWIMPORTVC5_TEXT);
inline constexpr CLSID CLSID_KwSetupVC5 = kw::MakeGuid(CLSID_KWSETUPVC5_TEXT);

class CKwImportVC5 final : public kw::filter::VectorImportFilter<CKwImportVC5, kw::filter::IKwSetupImpl,
                                                                 kw::filter::SpecifyPropertyPagesImpl> {
 protected:
  void BuildSettingsTable(kw::filter::FilterSettings& table) override;
  const CLSID& FilterClsid() const override { return CLSID_KwImportVC5; }
  const CLSID& SetupPageClsid() const override { return CLSID_KwSetupVC5; }

 private:
  HRESULT OpenDrawing(IKwFilters* filters) override;
  // Pages are selected by name or by number; nothing or a Boolean selects "Default".
  HRESULT FindPage(const VARIANT& nodeSpec, IDispatch** node, kw::filter::PageNode& page) override;
  HRESULT LoadDrawing(IKwContainer* page) override;
  HRESULT PutLayers(IKwContainer* page, const std::vector<kw::vc5::Layer>& layers);
  HRESULT PutPenTable(IKwContainer* page);

  kw::Bstr fontFolder_;
  // Kept for the life of the filter object.
  kw::vc5::PenUse pensUsed_{};
};
