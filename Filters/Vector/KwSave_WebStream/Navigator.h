// The part tree of a 3D document as the web viewer's navigator shows it: read from the source
// document and written as <partref> entries (into "navigator.xml" beside a 3D binary stream, or
// into the header of a 3D XML stream).
#pragma once

#include <memory>
#include <string>

#include "Platform/Com/Unknown.h"

namespace kw::websave {

// The five operations of the source document that the navigator reads. Node 0 is the root.
class NavigatorSource {
 public:
  virtual ~NavigatorSource() = default;
  virtual HRESULT GetPartCount(LONG* count) = 0;
  // The part's name, the path of the file it came from, and its state.
  virtual HRESULT GetPartInfo(LONG part, std::u16string* name, std::u16string* path, LONG* state) = 0;
  virtual HRESULT GetNodeChildCount(LONG node, LONG* count) = 0;
  virtual HRESULT GetNodeChild(LONG node, LONG position, LONG* child) = 0;
  virtual HRESULT GetNodePart(LONG node, LONG* part) = 0;
};

// The navigator of the engine document `document`, or null when it offers none.
std::shared_ptr<NavigatorSource> NavigatorOfDocument(IUnknown* document);

// The <partref> lines of the navigator (CRLF line ends), names escaped for XML:
// - as a list (tree false): one self-closed entry per part, in part order;
// - as a tree: the nodes below the root, each nested in its parent's entry. A node whose part or
//   part information cannot be had is left out with everything below it; a node reached twice is
//   left out the second time, so a cyclic tree ends.
// No source gives no lines.
std::string NavigatorEntries(NavigatorSource* source, bool tree);

}  // namespace kw::websave
