// Saving a document through a save filter of the catalog (the web streams, GLB): the filter is
// found by its save format, and the document's pages and the blocks they recorded are handed to
// its save objects in the order of the save interfaces. The output appears under its name only
// when the filter has written all of it.
#pragma once

#include <string>

#include "Engine/Node.h"
#include "Engine/Session.h"

namespace kw::engine {

struct FilterSaveRequest {
  std::u16string target;     // the output file
  std::string format;        // a SaveFormat of the catalog
  SessionSettings settings;  // the catalog to look in
  // Further save options handed to the filter's descriptor as they are (may be null); the
  // request sets SaveFormat and Pages over them.
  IKwAttributes* options = nullptr;
  // The engine document the node tree belongs to, handed over as "OriginalKwDocument" (may be
  // null).
  IUnknown* sourceDocument = nullptr;
  // The largest side of an embedded picture ("MaxEmbeddedSize"); 0: no limit.
  LONG maxEmbeddedSize = 0;
  // One page node of the document's contents, saved alone as page 1; null: every page.
  const Node* page = nullptr;
};

// Whether the catalog has a save filter for the format (ASCII case ignored).
bool HasSaveFilter(const SessionSettings& settings, std::string_view format);

// Saves the document node's pages (the page nodes of its contents; the first page only for a
// filter of single-page formats) through the filter. E_FAIL when the catalog has no filter for
// the format; otherwise the first failure of the filter, of a save object or of the output.
HRESULT SaveThroughFilter(const Node& document, const FilterSaveRequest& request);

}  // namespace kw::engine
