// The server's own XML parser and writer: narrow (byte) text into a tree of nodes and back.
//
// It is lenient. An element's value is its first run of text that is not blank; text after a
// child element is passed over once the element holds such a value. A backslash escapes the
// character after it (the escape character of the parse options); the five references of the
// entity table are decoded, numeric character references are not. An element left open at the
// end of the text parses successfully. Only four kinds of error carry a code (XmlErrorCode); the
// other failures (no '<' at all, a start tag or name that runs to the end of the text, a
// processing instruction, comment or CDATA section without its closing text, nesting deeper than
// kMaxXmlDepth, more nodes than the options allow) fail without one.
//
// Names are compared exactly; the first match is the first in list order.
//
//   kw::XmlNode root;
//   kw::XmlParseOptions options;  // each parse its own copy of the defaults
//   if (!root.ParseElement(body, options)) ...;
//   for (std::size_t i = 0; i < root.ChildCount(); ++i) Use(root.ChildAt(i)->name, root.ChildAt(i)->value);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// The deepest nesting a parse accepts: every level is one level of recursion.
inline constexpr int kMaxXmlDepth = 256;

enum class XmlNodeKind : std::int32_t {
  kElement = 0,
  kProcessingInstruction = 1,
  kComment = 2,
  kCData = 3,
  kDocument = 4,
};

enum XmlErrorCode : std::int32_t {
  kXmlNoError = 0,
  kXmlElementNotClosed = 1,    // "/" in a start tag not followed by ">"
  kXmlClosingTagNotEnded = 2,  // a closing name followed by neither blank nor ">"
  kXmlNotWellFormed = 3,       // a closing tag of another element (forced parsing off)
  kXmlAttributeError = 4,      // an attribute name followed by neither blank nor "="
};

struct XmlEntity {
  char character;
  std::string reference;  // "&amp;"
};

using XmlEntityTable = std::vector<XmlEntity>;

// & " ' < > as &amp; &quot; &apos; &lt; &gt;, in that order.
const XmlEntityTable& DefaultXmlEntities();

// Each character of the text that has an entry replaced by its reference.
std::string EncodeEntities(const XmlEntityTable& table, std::string_view text);
// Each complete reference of the table (its ';' included) replaced by its character, left to
// right, the first entry that stands at a position winning.
std::string DecodeEntities(const XmlEntityTable& table, std::string_view text);

// What a parse does with values, and the record of its first error. A default-made object holds
// the defaults: no trimming, decoding with the default table, the escape character '\', forced
// parsing off, no error.
struct XmlParseOptions {
  bool trimValues = false;
  bool decodeEntities = true;
  const XmlEntityTable* entities = &DefaultXmlEntities();
  char escape = '\\';          // 0: none
  bool forcedParsing = false;  // a closing tag of another element is passed over
  // The most nodes (elements, attributes, comments, CDATA sections and processing instructions
  // together) a parse builds, so that the tree of an outside text stays a small multiple of it;
  // 0: no bound.
  std::size_t maxNodes = 0;

  // The first error of the parses that used these options; later errors leave it.
  bool errorSeen = false;
  std::size_t errorPosition = 0;  // an offset in the parsed text
  std::int32_t errorCode = kXmlNoError;
  std::string errorMessage;

  void ClearError() {
    errorSeen = false;
    errorPosition = 0;
    errorCode = kXmlNoError;
    errorMessage.clear();
  }
};

// How a tree is written. Defaults: new lines (CR LF and a tab per level), entities encoded,
// attribute values in double quotes, depth 0.
struct XmlWriteOptions {
  bool newLines = true;
  bool encodeEntities = true;
  char quote = '"';
  const XmlEntityTable* entities = &DefaultXmlEntities();
  int depth = 0;  // changed while writing
};

class XmlNode;
class XmlDocument;

struct XmlAttribute {
  std::string name;
  std::string value;
  XmlNode* parent = nullptr;
};

// A node of a tree: it owns its children and its attributes.
class XmlNode {
 public:
  XmlNode() = default;
  XmlNode(const XmlNode&) = delete;
  XmlNode& operator=(const XmlNode&) = delete;
  virtual ~XmlNode();

  std::string name;   // "#COMMENT" and "#CDATA" for those kinds; a processing instruction's target
  std::string value;  // an element's text, a comment's or CDATA section's text
  XmlNode* parent = nullptr;
  XmlNodeKind kind = XmlNodeKind::kElement;
  XmlDocument* document = nullptr;

  const std::vector<std::unique_ptr<XmlNode>>& children() const { return children_; }
  const std::vector<std::unique_ptr<XmlAttribute>>& attributes() const { return attributes_; }

  // Parses one element, with whatever stands before it, from `text` at `from` into this node,
  // which becomes that element. The offset just after the element; nothing on failure, when what
  // was built so far stays in the node.
  std::optional<std::size_t> ParseElement(std::string_view text, XmlParseOptions& options, std::size_t from = 0);

  std::size_t ChildCount() const { return children_.size(); }
  // The child at that index, null when out of range.
  XmlNode* ChildAt(std::size_t index) const;

  // Destroys the children and attributes; name and value stay.
  void Clear();

  std::string WriteXml(XmlWriteOptions& options) const;
  std::string CollectText(const XmlWriteOptions& options) const;

  XmlNode* FindChild(std::string_view childName) const;
  const std::string* ChildValue(std::string_view childName) const;
  std::string ChildText(std::string_view childName, const XmlWriteOptions& options) const;
  std::vector<XmlNode*> FindChildren(std::string_view childName) const;
  std::vector<XmlNode*> Children() const;
  // Depth first in document order: a child before its own children, those before the next child.
  XmlNode* FindDescendant(std::string_view descendantName) const;

  XmlAttribute* FindAttribute(std::string_view attributeName) const;
  const std::string* AttributeValue(std::string_view attributeName) const;
  std::vector<XmlAttribute*> FindAttributes(std::string_view attributeName) const;
  XmlAttribute* AttributeAt(std::size_t index) const;
  XmlAttribute* ChildAttribute(std::string_view childName, std::string_view attributeName) const;
  const std::string* ChildAttributeValue(std::string_view childName, std::string_view attributeName) const;

  static std::unique_ptr<XmlNode> NewNode(std::string_view nodeName, std::string_view nodeValue);
  // Appends the child; it takes this node as parent and this node's document.
  XmlNode* AttachChild(std::unique_ptr<XmlNode> child);
  XmlNode* AddChild(std::string_view childName, std::string_view childValue);
  bool DeleteChild(const XmlNode* child);
  std::unique_ptr<XmlNode> DetachChild(const XmlNode* child);

  static std::unique_ptr<XmlAttribute> NewAttribute(std::string_view attributeName, std::string_view attributeValue);
  XmlAttribute* AttachAttribute(std::unique_ptr<XmlAttribute> attribute);
  XmlAttribute* AddAttribute(std::string_view attributeName, std::string_view attributeValue);
  bool DeleteAttribute(const XmlAttribute* attribute);
  std::unique_ptr<XmlAttribute> DetachAttribute(const XmlAttribute* attribute);

  // Clear, then the source's document, parent, name, value and kind and copies of its
  // attributes; no children.
  void CopyFrom(const XmlNode& source);
  // CopyFrom and copies of the whole subtree below the source; each copied node's parent is its
  // copied parent and its document this node's document.
  void CopyTreeFrom(const XmlNode& source);
  // A copy of the source's tree attached as a child.
  XmlNode* AddTreeCopy(const XmlNode& source);

 private:
  friend class XmlParser;
  void CopyChildrenOf(const XmlNode& source);

  std::vector<std::unique_ptr<XmlNode>> children_;
  std::vector<std::unique_ptr<XmlAttribute>> attributes_;
};

// A document: its children are the processing instructions, comments and CDATA sections outside
// the root element, and the root element, in document order.
class XmlDocument : public XmlNode {
 public:
  XmlDocument();

  // Used by ParseDocument when it is given no options.
  XmlParseOptions options;

  // Parses the root element and the processing instructions, comments and CDATA sections before
  // and after it. The offset after them; nothing on failure.
  std::optional<std::size_t> ParseDocument(std::string_view text, XmlParseOptions* parseOptions = nullptr);

  // The first child that is an element, or null.
  XmlNode* RootElement() const;
};

}  // namespace kw
