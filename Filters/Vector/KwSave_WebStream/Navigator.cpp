/*
 * Turns the part tree of a source document into the text lines a web navigator reads.
 * NavigatorOfDocument wraps the engine document in an adapter, and NavigatorEntries sends any
 * source either through a flat walk over part numbers or through a depth-first walk over nodes.
 * Both walks see the document only through the NavigatorSource interface. A failing call costs
 * entries in the text and is not reported to the caller.
 */
#include "Filters/Vector/KwSave_WebStream/Navigator.h"

#include <unordered_set>
#include <vector>

#include "Common/Paths.h"
#include "Common/Text.h"
#include "Interfaces/KwDocCom.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/System/Utf.h"

namespace kw::websave {

namespace {

// The navigator operations of the engine's document.
class DocumentNavigator final : public NavigatorSource {
 public:
  explicit DocumentNavigator(ComPtr<IKwDoc> document) : document_(std::move(document)) {}

  HRESULT GetPartCount(LONG* count) override { return document_->GetPartCount(count); }
  // Only the name, path and state are passed on; the second text and the two reserved numbers are
  // dropped. On failure the two strings keep what the caller put in them.
  HRESULT GetPartInfo(LONG part, std::u16string* name, std::u16string* path, LONG* state) override {
    Bstr nameText, secondText, pathText;
    LONG reserved1 = 0, reserved2 = 0;
    const HRESULT hr = document_->GetPartInfo(part, &nameText, &secondText, &pathText, state, &reserved1, &reserved2);
    if (SUCCEEDED(hr)) {
      *name = std::u16string(nameText.View());
      *path = std::u16string(pathText.View());
    }
    return hr;
  }
  HRESULT GetNodeChildCount(LONG node, LONG* count) override { return document_->GetNodeChildCount(node, count); }
  HRESULT GetNodeChild(LONG node, LONG position, LONG* child) override {
    return document_->GetNodeChild(node, position, child);
  }
  HRESULT GetNodePart(LONG node, LONG* part) override { return document_->GetNodePart(node, part); }

 private:
  ComPtr<IKwDoc> document_;
};

std::string EscapedName(std::string name) {
  XmlEscape(name);
  return name;
}

// The name goes in as it is, so callers must pass it through EscapedName first. An entry that is
// not closed obliges the caller to write the matching end tag later.
std::string PartRef(const std::string& name, LONG part, LONG state, bool closed) {
  return "<partref name=\"" + name + "\" index='" + std::to_string(part) + "' state='" + std::to_string(state) +
         (closed ? "' />\r\n" : "'>\r\n");
}

std::string ListEntries(NavigatorSource& source) {
  std::string out;
  LONG count = 0;
  if (FAILED(source.GetPartCount(&count))) return out;
  for (LONG part = 0; part < count; ++part) {
    std::u16string name, path;
    LONG state = 1;
    // The result is not checked: a part whose information fails still gets its line, with an empty
    // name and, unless the call changed it, state 1. This keeps one line per index.
    source.GetPartInfo(part, &name, &path, &state);
    out += PartRef(EscapedName(Utf16ToUtf8(name)), part, state, true);
  }
  return out;
}

// A failed call and a negative count both read as no children, so the node is treated as a leaf.
LONG ChildCount(NavigatorSource& source, LONG node) {
  LONG count = 0;
  return SUCCEEDED(source.GetNodeChildCount(node, &count)) && count > 0 ? count : 0;
}

// Walks depth first with its own stack, so depth is not bound by the call stack. For a root with a
// leaf 5 and a node 7 that has the leaf 8, it writes 5 closed, 7 open, 8 closed, then the end tag
// of 7.
std::string TreeEntries(NavigatorSource& source) {
  struct Level {
    LONG node;
    LONG children;
    LONG next;
  };
  std::string out;
  // The root counts as visited from the start, so a child link back to node 0 is dropped as well.
  std::unordered_set<LONG> visited{0};
  std::vector<Level> stack{{0, ChildCount(source, 0), 0}};
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next >= level.children) {
      // The root has no entry of its own, hence no end tag. Other levels were pushed only after an
      // open entry, so they are closed here even if all their children were left out.
      if (level.node != 0) out += "</partref>\r\n";
      stack.pop_back();
      continue;
    }
    LONG child = 0;
    // The position moves on before the result is known; otherwise a failing child would be asked
    // for forever.
    if (FAILED(source.GetNodeChild(level.node, level.next++, &child))) continue;
    if (!visited.insert(child).second) continue;
    LONG part = -1;
    if (FAILED(source.GetNodePart(child, &part))) continue;
    std::u16string name, path;
    LONG state = 0;
    if (FAILED(source.GetPartInfo(part, &name, &path, &state))) continue;
    std::string text = Utf16ToUtf8(name);
    if (name.empty() && !path.empty()) text = std::string(FileNameOfPathA(Utf16ToUtf8(path)));
    const LONG children = ChildCount(source, child);
    out += PartRef(EscapedName(std::move(text)), part, state, children == 0);
    // Pushing can move the stack's storage and leave the reference `level` dangling, so this must
    // stay the last step of the loop.
    if (children > 0) stack.push_back({child, children, 0});
  }
  return out;
}

}  // namespace

std::shared_ptr<NavigatorSource> NavigatorOfDocument(IUnknown* document) {
  ComPtr<IKwDoc> engineDocument;
  if (document == nullptr || FAILED(document->QueryInterface(IID_IKwDoc, reinterpret_cast<void**>(&engineDocument))))
    return nullptr;
  return std::make_shared<DocumentNavigator>(std::move(engineDocument));
}

std::string NavigatorEntries(NavigatorSource* source, bool tree) {
  if (source == nullptr) return {};
  return tree ? TreeEntries(*source) : ListEntries(*source);
}

}  // namespace kw::websave
