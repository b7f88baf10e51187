// The engine's markups: the .kwml model (sets of markups, each a byte record with its page, times,
// link and picture), its loading and saving, and the drawing of a page's markups with Cairo.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Common/MarkupRecord.h"
#include "Platform/Com/Types.h"
#include "Platform/System/Result.h"

struct IKwVectorBlockD;

namespace kw::engine {

struct PageGeometry;

struct Markup {
  int32_t id = 0;
  int32_t layer = 0;
  std::string layout;
  std::string page;  // "Page 1" ...
  std::time_t created = 0;
  std::time_t modified = 0;
  std::string modifiedBy;
  MarkupRecord record;
  std::string link;
  std::string imageFormat;  // "png"
  std::string image;        // the picture's file bytes
};

struct MarkupSetData {
  std::string name;
  std::string author;
  std::vector<Markup> markups;
};

struct MarkupModel {
  std::vector<MarkupSetData> sets;

  const Markup* Find(int32_t id) const;
  size_t MarkupCount() const;
};

// Reads a .kwml file. A markup whose values cannot be read (a number that is no number, a colour
// that is no colour, points that are not pairs, parts that do not add up) is left out; the others
// load. Fails when the file is not a markup file.
Outcome LoadMarkupFile(const std::string& path, MarkupModel& model);
// Adds the markups of the model in `other` (the sets after those already there).
void AppendMarkups(MarkupModel& model, MarkupModel&& other);
// The model as .kwml text, and written to a file (complete or not at all).
std::string MarkupFileText(const MarkupModel& model);
Outcome SaveMarkupFile(const std::string& path, const MarkupModel& model);

// The 0-based page a markup's page name names (MarkupPageNumber less one); -1 for none.
int MarkupPageIndex(const std::string& pageName);

// The picture of an image markup as a packed 32-bit bottom-up DIB (white where it is transparent);
// empty when it has none that decodes.
std::vector<uint8_t> MarkupBitmap(const Markup& markup);

// Paints the markups of page `pageIndex`, whose geometry is `page`, with the markup painter; cr's
// current transform maps the page's document units to device pixels. `monochrome` paints
// everything but pictures in `monochromeColor` (0x00BBGGRR).
void DrawMarkups(cairo_t* cr, const MarkupModel& model, int pageIndex, const PageGeometry& page,
                 bool monochrome = false, uint32_t monochromeColor = 0);

// Records the same painting of the markups of page `pageIndex` into a vector block, in the units of
// the page it is drawn on (`target`): each markup where it lies on its page (`source`). A page
// without extents is taken as one of no size at the origin.
HRESULT RecordMarkups(IKwVectorBlockD* block, const MarkupModel& model, int pageIndex, const PageGeometry& source,
                      const PageGeometry& target);

}  // namespace kw::engine
