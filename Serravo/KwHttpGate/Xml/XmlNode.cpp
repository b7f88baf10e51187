/*
 * Turns byte text into a tree of XmlNode objects, searches and edits that tree, and writes it back
 * as text. A parse runs in one XmlParser: Element reads a start tag and hands over to Content,
 * which calls Element again for each child until the closing tag. Comments, CDATA sections and
 * processing instructions are placed through the parent and document pointers of the node being
 * read, so those pointers are set before Element runs. The caller's options objects are also
 * working state: a parse records its first error there, and a write moves the depth up and down.
 */
#include "Serravo/KwHttpGate/Xml/XmlNode.h"

#include <algorithm>
#include <utility>

#include "Platform/System/Ascii.h"

namespace kw {
namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

bool IsSpace(char c) { return kSpace.find(c) != std::string_view::npos; }

// Empty text counts as blank too, which is how Content knows that an element has no value yet.
bool IsBlank(std::string_view text) { return text.find_first_not_of(kSpace) == std::string_view::npos; }

// The result is a view into the text passed in and lives no longer than that text. For " a b " the
// first non-blank is at 1 and the last at 3, so three characters are kept.
std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

template <class T>
T* FirstNamed(const std::vector<std::unique_ptr<T>>& list, std::string_view name) {
  for (const std::unique_ptr<T>& item : list) {
    if (item->name == name) return item.get();
  }
  return nullptr;
}

template <class T>
std::vector<T*> AllNamed(const std::vector<std::unique_ptr<T>>& list, std::string_view name) {
  std::vector<T*> found;
  for (const std::unique_ptr<T>& item : list) {
    if (item->name == name) found.push_back(item.get());
  }
  return found;
}

// Finds the item by address, not by name. Ownership is moved out before the erase, which would
// otherwise destroy the item; a null result means the list did not hold it and is unchanged.
template <class T>
std::unique_ptr<T> Remove(std::vector<std::unique_ptr<T>>& list, const T* item) {
  const auto at =
      std::find_if(list.begin(), list.end(), [item](const std::unique_ptr<T>& p) { return p.get() == item; });
  if (at == list.end()) return nullptr;
  std::unique_ptr<T> removed = std::move(*at);
  list.erase(at);
  return removed;
}

// The entity table is dereferenced only when encoding is on.
std::string Encoded(const XmlWriteOptions& options, std::string_view text) {
  return options.encodeEntities ? EncodeEntities(*options.entities, text) : std::string(text);
}

// Appends the node and its subtree to the output by recursion. The depth in the options is raised
// around an indented element's content and lowered again after it, so siblings start at the same
// depth and the caller gets its own value back.
void Write(const XmlNode& node, XmlWriteOptions& options, std::string& out) {
  const auto newLine = [&](int tabs) {
    out += "\r\n";
    // A negative depth would become a huge count in the conversion to size_t, so it is held at
    // zero.
    out.append(static_cast<std::size_t>(std::max(tabs, 0)), '\t');
  };
  const auto writeAttributes = [&] {
    // One space comes before the first attribute and one after each attribute, so an element a
    // with x set to 1 is written as <a x="1" >.
    if (!node.attributes().empty()) out += ' ';
    for (const std::unique_ptr<XmlAttribute>& attribute : node.attributes()) {
      out += attribute->name + "=" + options.quote + Encoded(options, attribute->value) + options.quote + " ";
    }
  };
  // This runs for a document node as well, so with new lines on, a document starts with two line
  // breaks: its own and that of its first child.
  if (options.newLines) newLine(options.depth);
  switch (node.kind) {
    case XmlNodeKind::kDocument:
      for (const std::unique_ptr<XmlNode>& child : node.children()) Write(*child, options, out);
      return;
    case XmlNodeKind::kProcessingInstruction:
      out += "<?" + node.name;
      writeAttributes();
      out += "?>";
      return;
    // Comment and CDATA text goes out as stored, without entity encoding, just as the parser
    // stores it without decoding.
    case XmlNodeKind::kComment: out += "<!--" + node.value + "-->"; return;
    case XmlNodeKind::kCData: out += "<![CDATA[" + node.value + "]]>"; return;
    case XmlNodeKind::kElement: break;
  }
  out += "<" + node.name;
  writeAttributes();
  if (node.children().empty() && node.value.empty()) {
    out += "/>";
    return;
  }
  out += ">";
  // An element that holds just a value stays on one line, because line breaks inside it would
  // become part of the value when the text is read again.
  const bool indented = options.newLines && !node.children().empty();
  if (indented) ++options.depth;
  for (const std::unique_ptr<XmlNode>& child : node.children()) Write(*child, options, out);
  // The value is written after the children, wherever it stood in the parsed text: the tree does
  // not keep its position among them.
  if (!node.value.empty()) {
    if (indented) newLine(options.depth);
    out += Encoded(options, node.value);
  }
  if (indented) newLine(options.depth - 1);
  out += "</" + node.name + ">";
  if (indented) --options.depth;
}

}  // namespace

const XmlEntityTable& DefaultXmlEntities() {
  static const XmlEntityTable table = {{'&', "&amp;"}, {'"', "&quot;"}, {'\'', "&apos;"}, {'<', "&lt;"}, {'>', "&gt;"}};
  return table;
}

// Looks at each input character once and does not scan its own output, so the ampersand of a new
// reference is not encoded again: a<b gives a&lt;b, while text that already holds &lt; gives
// &amp;lt;.
std::string EncodeEntities(const XmlEntityTable& table, std::string_view text) {
  const auto entryOf = [&table](char c) -> const XmlEntity* {
    for (const XmlEntity& entry : table) {
      if (entry.character == c) return &entry;
    }
    return nullptr;
  };
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (const XmlEntity* entry = entryOf(c)) {
      out += entry->reference;
    } else {
      out += c;
    }
  }
  return out;
}

// Decodes one level only, since output is not scanned again: &amp;lt; becomes &lt; and stays so.
// An ampersand that starts no reference of the table is copied as it is.
std::string DecodeEntities(const XmlEntityTable& table, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const XmlEntity* found = nullptr;
    for (const XmlEntity& entry : table) {
      // An empty reference would match at any position and advance by zero, and the loop would not
      // end.
      if (!entry.reference.empty() && text.substr(at).starts_with(entry.reference)) {
        found = &entry;
        break;
      }
    }
    if (found != nullptr) {
      out += found->character;
      at += found->reference.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

// One parse of a text: the text, the options and the nesting depth reached.
class XmlParser {
 public:
  // The options are held by reference so that errors reach the caller. The node budget is copied,
  // so a new parser starts with the full bound even when the options are reused.
  XmlParser(std::string_view text, XmlParseOptions& options)
      : text_(text), options_(options), nodesLeft_(options.maxNodes) {}

  std::optional<std::size_t> Element(XmlNode& node, std::size_t position, int depth);

  struct Misc {
    bool ok = true;
    std::size_t position = 0;
    bool movedToParent = false;  // a comment or CDATA section went to the node's element parent
  };
  Misc MiscPieces(XmlNode& node, std::size_t position);

 private:
  // A piece that begins with `opener` and ends with `closing` (comments and CDATA sections).
  struct Piece {
    std::string_view opener, closing, name;
    XmlNodeKind kind;
  };
  static constexpr Piece kComment{"<!--", "-->", "#COMMENT", XmlNodeKind::kComment};
  static constexpr Piece kCData{"<![CDATA[", "]]>", "#CDATA", XmlNodeKind::kCData};

  std::size_t size() const { return text_.size(); }
  std::size_t SkipSpace(std::size_t at) const {
    while (at < size() && IsSpace(text_[at])) ++at;
    return at;
  }
  bool At(std::size_t at, std::string_view opener) const {
    // An offset equal to the size is allowed and gives an empty view; substr throws for anything
    // beyond it.
    return at <= size() && StartsWithIgnoringCase(text_.substr(at), opener);
  }

  // The first occurrence of `closing` from `from`, without regard to case: an escape character
  // that is not itself escaped never starts a match and is passed over inside one. Its start and
  // the offset after it.
  std::optional<std::pair<std::size_t, std::size_t>> FindClosing(std::size_t from, std::string_view closing) const;
  // The offset of the next `stop` from `from`, a backslash escaping the character after it; the
  // end of the text when there is none.
  std::size_t ScanTo(std::size_t from, char stop) const;
  // Stores text_[begin, end) as a value into `target` (trim, escapes, entities); whether it did
  // (an empty value leaves the target).
  bool StoreValue(std::string& target, std::size_t begin, std::size_t end) const;
  void RecordError(std::int32_t code, std::size_t position, std::string message) const;
  // Counts one more node of the tree; false once the options' bound is reached.
  bool TakeNode() {
    // A bound of zero means unlimited, so it is tested before the counter, which is zero as well
    // in that case.
    if (options_.maxNodes == 0) return true;
    if (nodesLeft_ == 0) return false;
    --nodesLeft_;
    return true;
  }

  // A missing piece is not a failure: the result is then ok, with the position moved past blanks.
  // The failed flag is set when the piece has no closing text or the node bound is used up.
  Misc ReadPiece(XmlNode& node, std::size_t position, const Piece& piece, bool& failed);
  std::optional<std::size_t> Attributes(XmlNode& node, std::size_t position, std::size_t limit);
  std::optional<std::size_t> Content(XmlNode& node, std::size_t position, int depth);

  std::string_view text_;
  XmlParseOptions& options_;
  std::size_t nodesLeft_;
};

// Tries a match at each offset and returns both ends, because skipped escape characters can make
// the match longer than the closing text. With a backslash as escape, the four characters -\->
// match the three of a comment's end, giving start 0 and end 4.
std::optional<std::pair<std::size_t, std::size_t>> XmlParser::FindClosing(std::size_t from,
                                                                          std::string_view closing) const {
  const char escape = options_.escape;
  bool escaped = false;
  for (std::size_t start = from; start < size(); ++start) {
    if (escape != 0 && text_[start] == escape && !escaped) {
      escaped = true;
      continue;
    }
    escaped = false;
    std::size_t at = start, matched = 0;
    bool innerEscaped = false;
    while (matched < closing.size() && at < size()) {
      const char c = text_[at];
      // The first character of a match is exempt, since the outer loop has already dealt with an
      // escape there. A second escape in a row is compared like any other character and so ends
      // the attempt.
      if (at != start && escape != 0 && c == escape && !innerEscaped) {
        innerEscaped = true;
        ++at;
        continue;
      }
      innerEscaped = false;
      if (LowerAscii(c) != LowerAscii(closing[matched])) break;
      ++matched;
      ++at;
    }
    if (matched == closing.size()) return std::make_pair(start, at);
  }
  return std::nullopt;
}

// For the five characters a\"b" and a double quote as stop, the backslash at 1 makes the scan jump
// over the quote at 2, and the result is 4.
std::size_t XmlParser::ScanTo(std::size_t from, char stop) const {
  for (std::size_t at = from; at < size(); ++at) {
    if (text_[at] == '\\') {
      // A backslash as the last character has nothing to escape; the scan ends at the size rather
      // than stepping past it.
      if (at + 1 >= size()) return size();
      ++at;
    } else if (text_[at] == stop) {
      return at;
    }
  }
  return size();
}

// The order matters: blanks are trimmed first, then escape characters are dropped, then entities
// are decoded. A backslash before &lt; is therefore gone by the time of decoding and does not keep
// the reference from becoming a character.
bool XmlParser::StoreValue(std::string& target, std::size_t begin, std::size_t end) const {
  std::string_view span = text_.substr(begin, end - begin);
  if (options_.trimValues) span = Trimmed(span);
  // Leaving the target alone lets Content keep the value it has when a later run of text is empty.
  if (span.empty()) return false;
  std::string value;
  if (options_.escape != 0) {
    value.reserve(span.size());
    for (std::size_t at = 0; at < span.size(); ++at) {
      if (span[at] == options_.escape) {
        // An escape character at the very end has nothing after it and is dropped.
        if (++at >= span.size()) break;
      }
      value += span[at];
    }
  } else {
    value = span;
  }
  target = options_.decodeEntities ? DecodeEntities(*options_.entities, value) : std::move(value);
  return true;
}

void XmlParser::RecordError(std::int32_t code, std::size_t position, std::string message) const {
  // The record outlives one parse: options that are used again keep the old error until ClearError
  // is called.
  if (options_.errorSeen) return;
  options_.errorSeen = true;
  options_.errorCode = code;
  options_.errorPosition = position;
  options_.errorMessage = std::move(message);
}

XmlParser::Misc XmlParser::ReadPiece(XmlNode& node, std::size_t position, const Piece& piece, bool& failed) {
  Misc misc{true, SkipSpace(position), false};
  if (!At(misc.position, piece.opener)) return misc;
  const auto closing = FindClosing(misc.position + piece.opener.size(), piece.closing);
  if (!closing) {
    failed = true;
    return {false, misc.position, false};
  }
  // Inside an element the piece belongs to the enclosing element, which is the parent of the node
  // being read. A node with neither parent nor document has no place for it, so the piece is
  // checked for its closing text, passed over and not counted.
  XmlNode* receiver = node.parent != nullptr ? node.parent : node.document;
  if (receiver != nullptr && !TakeNode()) {
    failed = true;
    return {false, misc.position, false};
  }
  if (receiver != nullptr) {
    auto made = std::make_unique<XmlNode>();
    made->kind = piece.kind;
    made->name = piece.name;
    const std::size_t valueStart = misc.position + piece.opener.size();
    made->value = text_.substr(valueStart, closing->first - valueStart);
    made->document = node.document;
    made->parent = receiver;
    receiver->children_.push_back(std::move(made));
  }
  misc.position = closing->second;
  // Under an element the node being read is given up after one piece, so that Content can look for
  // text or a closing tag right behind it. Under a document the same node must still become the
  // root element, so reading goes on.
  misc.movedToParent = node.parent != nullptr && node.parent->kind != XmlNodeKind::kDocument;
  return misc;
}

// Repeats passes until one consumes nothing, not even blanks, so pieces may follow in any order
// and number. It stops early after a piece that went to an element parent.
XmlParser::Misc XmlParser::MiscPieces(XmlNode& node, std::size_t position) {
  for (;;) {
    const std::size_t passStart = position;
    position = SkipSpace(position);
    if (At(position, "<?")) {
      const auto closing = FindClosing(position + 2, "?>");
      if (!closing) return {false, position, false};
      // Instructions are attached to the document even when they stand inside an element; without
      // a document they are passed over.
      if (node.document != nullptr) {
        if (!TakeNode()) return {false, position, false};
        auto instruction = std::make_unique<XmlNode>();
        instruction->kind = XmlNodeKind::kProcessingInstruction;
        // For <?xml?> at offset 0 the name starts at 2 and ends at 5, where the closing text
        // begins, which leaves an empty range for the attributes.
        const std::size_t nameEnd = std::min(text_.find_first_of(" ?>", position + 2), size());
        instruction->name = text_.substr(position + 2, nameEnd - position - 2);
        instruction->document = node.document;
        instruction->parent = node.document;
        // An attribute error is recorded; the parse goes on.
        (void)Attributes(*instruction, nameEnd, closing->first);
        node.document->children_.push_back(std::move(instruction));
      }
      // Reading resumes behind the closing text, wherever the attribute scan stopped, so a faulty
      // attribute cannot shift what follows.
      position = closing->second;
    }
    for (const Piece* piece : {&kComment, &kCData}) {
      bool failed = false;
      const Misc misc = ReadPiece(node, position, *piece, failed);
      if (failed) return misc;
      position = misc.position;
      if (misc.movedToParent) return misc;
    }
    if (position == passStart) return {true, position, false};
  }
}

// In a start tag the result is the offset of the slash or the closing bracket, which Element then
// tells apart. A result at or past the limit means that neither was met.
std::optional<std::size_t> XmlParser::Attributes(XmlNode& node, std::size_t position, std::size_t limit) {
  while (position < limit) {
    position = SkipSpace(position);
    if (position >= limit) break;
    if (text_[position] == '/' || text_[position] == '>') return position;
    const std::size_t nameEnd = text_.find_first_of(" =", position);
    if (nameEnd == std::string_view::npos) {
      RecordError(kXmlAttributeError, position, "<" + node.name + "> attribute has error ");
      return std::nullopt;
    }
    if (!TakeNode()) return std::nullopt;
    // The reference stays good because the list holds pointers. Attaching before the value is read
    // also keeps the attribute in the tree if a later step fails.
    XmlAttribute& attribute =
        *node.AttachAttribute(XmlNode::NewAttribute(text_.substr(position, nameEnd - position), {}));
    position = SkipSpace(nameEnd);
    // An attribute without an equals sign keeps an empty value, and the loop goes on with the next
    // name: in <a x y="1"> x is empty and y is 1.
    if (position >= size() || text_[position] != '=') continue;
    position = SkipSpace(position + 1);
    if (position < size() && (text_[position] == '"' || text_[position] == '\'')) {
      const std::size_t end = ScanTo(position + 1, text_[position]);
      StoreValue(attribute.value, position + 1, end);
      // Without a closing quote, end is already the size, and adding one would leave the text.
      position = std::min(end + 1, size());
    } else {
      // An unquoted value ends at a space or a closing bracket, so a slash is part of it, as in
      // path=/a/b followed by a space.
      const std::size_t end = std::min(text_.find_first_of(" >", position), size());
      StoreValue(attribute.value, position, end);
      position = end;
    }
  }
  return position;
}

// Returns the offset behind the element. For <a/> the name spans 1 to 2, the slash is found at 2
// and the result is 4. A success that leaves the name empty tells Content that no child element
// was read here.
std::optional<std::size_t> XmlParser::Element(XmlNode& node, std::size_t position, int depth) {
  // The starting element has depth 0. At depth 256 a self-closed element still passes, but one
  // with a separate closing tag fails, because Content looks for that tag through a further call
  // at 257.
  if (depth > kMaxXmlDepth) return std::nullopt;
  node.Clear();
  // Text before the bracket is passed over here, which is how text after a child is skipped once
  // the element has its value.
  const std::size_t open = text_.find('<', position);
  if (open == std::string_view::npos) return std::nullopt;
  // This is the closing tag of the enclosing element. Its offset is returned unread so that
  // Content can compare the name.
  if (open + 1 < size() && text_[open + 1] == '/') return open;

  const Misc misc = MiscPieces(node, open);
  if (!misc.ok) return std::nullopt;
  if (misc.movedToParent) return misc.position;

  const std::size_t nameStart = misc.position + 1;
  if (nameStart >= size()) return std::nullopt;
  const std::size_t nameEnd = text_.find_first_of(" /\t\r\n>", nameStart);
  if (nameEnd == std::string_view::npos) return std::nullopt;
  if (nameEnd > nameStart) node.name = text_.substr(nameStart, nameEnd - nameStart);

  const std::optional<std::size_t> tagEnd = Attributes(node, nameEnd, size());
  // The start tag ran to the end of the text; this fails without an error code.
  if (!tagEnd || *tagEnd >= size()) return std::nullopt;
  if (text_[*tagEnd] == '/') {
    if (*tagEnd + 1 < size() && text_[*tagEnd + 1] == '>') return *tagEnd + 2;
    RecordError(kXmlElementNotClosed, *tagEnd + 1, "Element must be closed.");
    return std::nullopt;
  }
  return Content(node, *tagEnd + 1, depth);
}

// Each pass tries to read one child, then checks for a closing tag, then for text if the value is
// still blank. In <a>one<b/>two</a> the value is "one"; with blanks in place of "one" it would
// become "two".
std::optional<std::size_t> XmlParser::Content(XmlNode& node, std::size_t position, int depth) {
  // Whether the value is still blank is kept, not looked at again after each child: a long blank
  // value followed by many children would otherwise cost their product.
  bool blankValue = IsBlank(node.value);
  const auto takeText = [&] {
    const std::size_t end = ScanTo(position, '<');
    if (StoreValue(node.value, position, end)) blankValue = IsBlank(node.value);
    position = end;
  };
  if (blankValue) takeText();
  while (position < size()) {
    auto child = std::make_unique<XmlNode>();
    // Parent and document must be set before the call, since comments met on the way are attached
    // through them.
    child->parent = &node;
    child->document = node.document;
    child->kind = node.kind;
    const std::optional<std::size_t> after = Element(*child, position, depth + 1);
    // An unnamed child stood for a closing tag or a comment already attached, and is dropped. A
    // named one is attached even when its parse failed, so the tree keeps what was read up to that
    // point.
    if (!child->name.empty()) {
      if (!TakeNode()) return std::nullopt;
      node.children_.push_back(std::move(child));
    }
    if (!after) return std::nullopt;
    position = *after;

    if (text_.substr(position).starts_with("</")) {
      const std::size_t nameStart = SkipSpace(position + 2);
      const std::size_t nameEnd = text_.find_first_of(" >", nameStart);
      if (nameEnd == std::string_view::npos) {
        RecordError(kXmlClosingTagNotEnded, nameStart, "it must be closed with </" + node.name + ">");
        return std::nullopt;
      }
      const std::string_view closingName = text_.substr(nameStart, nameEnd - nameStart);
      position = nameEnd + 1;
      if (closingName == node.name) return position;
      // With forced parsing the foreign closing tag is consumed and this element stays open:
      // <a></b></a> ends at the last tag.
      if (!options_.forcedParsing) {
        RecordError(kXmlNotWellFormed, position,
                    "'<" + node.name + "> ... </" + std::string(closingName) + ">' is not wel-formed.");
        return std::nullopt;
      }
      continue;
    }
    if (position < size() && blankValue && text_[position] != '<') takeText();
  }
  return size();
}

XmlNode::~XmlNode() = default;

// Starts at depth 0 with this node's own parent and document. For a free-standing node both are
// null, so comments, CDATA sections and instructions before the element leave no nodes.
std::optional<std::size_t> XmlNode::ParseElement(std::string_view text, XmlParseOptions& options, std::size_t from) {
  XmlParser parser(text, options);
  return parser.Element(*this, from, 0);
}

XmlNode* XmlNode::ChildAt(std::size_t index) const {
  return index < children_.size() ? children_[index].get() : nullptr;
}

void XmlNode::Clear() {
  children_.clear();
  attributes_.clear();
}

// The options are taken by mutable reference because the depth changes during the write, so one
// object cannot serve two writes at the same time.
std::string XmlNode::WriteXml(XmlWriteOptions& options) const {
  std::string out;
  Write(*this, options, out);
  return out;
}

// Joins text in the order the writer uses, children first and then the element's own value: an
// element with value x and a child with value y gives yx.
std::string XmlNode::CollectText(const XmlWriteOptions& options) const {
  switch (kind) {
    case XmlNodeKind::kDocument: {
      std::string text;
      for (const std::unique_ptr<XmlNode>& child : children_) text += child->CollectText(options);
      return text;
    }
    case XmlNodeKind::kProcessingInstruction:
    case XmlNodeKind::kComment: return {};
    case XmlNodeKind::kCData: return value;
    case XmlNodeKind::kElement: break;
  }
  if (children_.empty() && value.empty()) return {};
  std::string text;
  // The caller's options reach only this element's own value; text from below is encoded with the
  // defaults.
  for (const std::unique_ptr<XmlNode>& child : children_) text += child->CollectText(XmlWriteOptions{});
  return text + Encoded(options, value);
}

XmlNode* XmlNode::FindChild(std::string_view childName) const { return FirstNamed(children_, childName); }

// Null means there is no such child, while an empty string means a child without text. The pointer
// refers to the child's own string and ends with the child.
const std::string* XmlNode::ChildValue(std::string_view childName) const {
  const XmlNode* child = FindChild(childName);
  return child ? &child->value : nullptr;
}

// A missing child and a child without text both give an empty string; ChildValue tells them apart.
std::string XmlNode::ChildText(std::string_view childName, const XmlWriteOptions& options) const {
  const XmlNode* child = FindChild(childName);
  return child ? child->CollectText(options) : std::string();
}

std::vector<XmlNode*> XmlNode::FindChildren(std::string_view childName) const { return AllNamed(children_, childName); }

std::vector<XmlNode*> XmlNode::Children() const {
  std::vector<XmlNode*> list;
  for (const std::unique_ptr<XmlNode>& child : children_) list.push_back(child.get());
  return list;
}

// This node's own name is not tested, only those below it.
XmlNode* XmlNode::FindDescendant(std::string_view descendantName) const {
  for (const std::unique_ptr<XmlNode>& child : children_) {
    if (child->name == descendantName) return child.get();
    if (XmlNode* found = child->FindDescendant(descendantName)) return found;
  }
  return nullptr;
}

XmlAttribute* XmlNode::FindAttribute(std::string_view attributeName) const {
  return FirstNamed(attributes_, attributeName);
}

const std::string* XmlNode::AttributeValue(std::string_view attributeName) const {
  const XmlAttribute* attribute = FindAttribute(attributeName);
  return attribute ? &attribute->value : nullptr;
}

// The parser keeps repeated attribute names, so the result can hold several; FindAttribute gives
// the first of them.
std::vector<XmlAttribute*> XmlNode::FindAttributes(std::string_view attributeName) const {
  return AllNamed(attributes_, attributeName);
}

XmlAttribute* XmlNode::AttributeAt(std::size_t index) const {
  return index < attributes_.size() ? attributes_[index].get() : nullptr;
}

XmlAttribute* XmlNode::ChildAttribute(std::string_view childName, std::string_view attributeName) const {
  const XmlNode* child = FindChild(childName);
  return child ? child->FindAttribute(attributeName) : nullptr;
}

const std::string* XmlNode::ChildAttributeValue(std::string_view childName, std::string_view attributeName) const {
  const XmlAttribute* attribute = ChildAttribute(childName, attributeName);
  return attribute ? &attribute->value : nullptr;
}

std::unique_ptr<XmlNode> XmlNode::NewNode(std::string_view nodeName, std::string_view nodeValue) {
  auto node = std::make_unique<XmlNode>();
  node->name = nodeName;
  node->value = nodeValue;
  return node;
}

// The child must not be null. The returned pointer stays valid while the list grows, because the
// list moves owning pointers and not nodes.
XmlNode* XmlNode::AttachChild(std::unique_ptr<XmlNode> child) {
  child->parent = this;
  // Nodes below the child keep the document they had.
  child->document = document;
  children_.push_back(std::move(child));
  return children_.back().get();
}

XmlNode* XmlNode::AddChild(std::string_view childName, std::string_view childValue) {
  return AttachChild(NewNode(childName, childValue));
}

bool XmlNode::DeleteChild(const XmlNode* child) { return Remove(children_, child) != nullptr; }

// The detached node still carries its old parent and document pointers; attaching it elsewhere
// replaces both.
std::unique_ptr<XmlNode> XmlNode::DetachChild(const XmlNode* child) { return Remove(children_, child); }

std::unique_ptr<XmlAttribute> XmlNode::NewAttribute(std::string_view attributeName, std::string_view attributeValue) {
  return std::make_unique<XmlAttribute>(XmlAttribute{std::string(attributeName), std::string(attributeValue), nullptr});
}

XmlAttribute* XmlNode::AttachAttribute(std::unique_ptr<XmlAttribute> attribute) {
  attribute->parent = this;
  attributes_.push_back(std::move(attribute));
  return attributes_.back().get();
}

XmlAttribute* XmlNode::AddAttribute(std::string_view attributeName, std::string_view attributeValue) {
  return AttachAttribute(NewAttribute(attributeName, attributeValue));
}

bool XmlNode::DeleteAttribute(const XmlAttribute* attribute) { return Remove(attributes_, attribute) != nullptr; }

std::unique_ptr<XmlAttribute> XmlNode::DetachAttribute(const XmlAttribute* attribute) {
  return Remove(attributes_, attribute);
}

// The source must be neither this node nor one below it, because Clear runs before anything is
// copied. Taking over the parent pointer does not enter this node in that parent's list of
// children.
void XmlNode::CopyFrom(const XmlNode& source) {
  Clear();
  document = source.document;
  parent = source.parent;
  name = source.name;
  value = source.value;
  kind = source.kind;
  for (const std::unique_ptr<XmlAttribute>& attribute : source.attributes_) {
    AddAttribute(attribute->name, attribute->value);
  }
}

void XmlNode::CopyTreeFrom(const XmlNode& source) {
  CopyFrom(source);
  CopyChildrenOf(source);
}

void XmlNode::CopyChildrenOf(const XmlNode& source) {
  for (const std::unique_ptr<XmlNode>& sourceChild : source.children_) {
    auto copy = std::make_unique<XmlNode>();
    copy->CopyFrom(*sourceChild);
    // Attaching comes before the recursion: it replaces the source's parent and document that
    // CopyFrom took over, and the levels below then inherit the new document.
    AttachChild(std::move(copy))->CopyChildrenOf(*sourceChild);
  }
}

// The copy is complete before it is attached, so the source may be this node itself or one above
// it without the copy growing into itself.
XmlNode* XmlNode::AddTreeCopy(const XmlNode& source) {
  auto copy = std::make_unique<XmlNode>();
  copy->CopyTreeFrom(source);
  return AttachChild(std::move(copy));
}

XmlDocument::XmlDocument() {
  kind = XmlNodeKind::kDocument;
  // A document is its own document, which AttachChild then passes to its direct children.
  document = this;
}

// Nodes are added to the children already present, so a document that is used again needs Clear
// first. On failure, pieces read before the root remain.
std::optional<std::size_t> XmlDocument::ParseDocument(std::string_view text, XmlParseOptions* parseOptions) {
  XmlParser parser(text, parseOptions != nullptr ? *parseOptions : options);
  auto root = std::make_unique<XmlNode>();
  root->parent = this;
  root->document = this;
  const std::optional<std::size_t> end = parser.Element(*root, 0, 0);
  if (!end) return std::nullopt;
  // The root is attached after its parse, when the pieces before it are already in the list, and
  // before the trailing pieces are read; this gives document order. Using the same parser makes
  // one node bound cover all three stages.
  XmlNode& element = *AttachChild(std::move(root));
  const XmlParser::Misc misc = parser.MiscPieces(element, *end);
  if (!misc.ok) return std::nullopt;
  return misc.position;
}

XmlNode* XmlDocument::RootElement() const {
  for (const std::unique_ptr<XmlNode>& child : children()) {
    if (child->kind == XmlNodeKind::kElement) return child.get();
  }
  return nullptr;
}

}  // namespace kw
