// The markup walk shared by the annotation export, the burn-in and the XFDF export: for every
// PDF page, markup set and markup, the engine's markup object is asked for the markup, the markups
// of the page are mapped into PDF user space and handed to the export's output.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Common/MarkupPainter.h"
#include "Common/MarkupPlacement.h"
#include "Interfaces/KwDocCom.h"
#include "Interfaces/KwRedCom.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Pdf/Pdf.h"

namespace kw::pdftools {

// The two markup interfaces behind one face; all calls go to the one the markup object has.
class MarkupSource {
 public:
  // False when the object has neither interface.
  bool Attach(IDispatch* markup);
  LONG SetCount();
  LONG MarkupCount(LONG set);
  // The id and layer of markup `index` of set `set`.
  void Identify(LONG set, LONG index, LONG& id, LONG& layer);
  bool Skipped(LONG id);
  bool LayerVisible(LONG layer);
  bool Consolidated();
  void Times(LONG id, int64_t& created, int64_t& modified);
  void Page(LONG id, std::u16string& layout, std::u16string& page);
  // The record's bytes; false when the call fails or gives no byte array.
  bool Record(LONG id, std::vector<uint8_t>& bytes);
  // The stamp picture; false when there is none.
  bool Image(LONG id, bool asBitmap, std::vector<uint8_t>& bytes);
  // The link; false unless the call answers S_OK.
  bool Link(LONG id, std::u16string& link);
  std::u16string Text(const std::u16string& request);
  std::u16string AnnotName(LONG id);

 private:
  ComPtr<IKwRedline> redline_;
  ComPtr<IKwRED> red_;
};

// What the markup painter asks the engine's markup object for, for the markup selected.
class EngineSupply final : public MarkupSupply {
 public:
  explicit EngineSupply(MarkupSource& source) : source_(source) {}
  void Select(LONG id) { id_ = id; }

  bool Picture(std::vector<uint8_t>& dib) override;
  // The engine's answer to "42;<id>;": the offset as two numbers separated by ':' or ';'. A piece
  // that is missing or no number counts as 0.
  void LabelOffset(double& dx, double& dy) override;

 private:
  MarkupSource& source_;
  LONG id_ = 0;
};

// A markup placed on its PDF page (PDF user space, points).
struct PlacedMarkup : MarkupPlacement {
  LONG id = 0;
  int page = 0;  // 0-based PDF page
  int64_t created = 0, modified = 0;
  std::u16string annotName;
};

enum class WalkKind { Annotations, BurnIn, Xfdf };

struct WalkOptions {
  WalkKind kind = WalkKind::Annotations;
  bool exportAllLayers = true;
  bool exportConsolidatedOnly = false;
};

// What an export does: per page before and after its markups, and per markup. An HRESULT other
// than S_OK from Markup ends the walk with it.
struct WalkOutput {
  std::function<HRESULT(int page)> pageStart = [](int) { return S_OK; };
  std::function<HRESULT(PlacedMarkup& markup)> markup;
  std::function<HRESULT(int page)> pageEnd = [](int) { return S_OK; };
};

// Runs the walk over the pages of `pdf`, whose output document holds the PDF. The document's
// current layout and page are restored at the end.
HRESULT WalkMarkups(PDF* pdf, IKwDoc* document, MarkupSource& source, double scale, const WalkOptions& options,
                    WalkOutput& output);

// A link that is not a web address is written as a file link only when it is a plain relative
// file name: no scheme, drive, share or root, and no "..".
bool IsPlainRelativeFileName(std::u16string_view path);

}  // namespace kw::pdftools
