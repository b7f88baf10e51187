// The server's XML parser: the lenient rules case by case, its error codes, a differential run
// against libxml2 on generated well-formed documents, the writer, the nesting bound and a bounded
// run on random bytes.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <random>
#include <string>
#include <vector>

#include "Serravo/KwHttpGate/Xml/XmlNode.h"

namespace kw {
namespace {

// A tree as text, for comparisons: name, value and attributes, then the children in brackets.
std::string Shape(const XmlNode& node) {
  // Recursive: each child's shape is written the same way and ended with ";", so <a>t<b/></a>
  // gives "a=t [b=;]". Values go in as stored, after entities are decoded. Where a text run stood
  // among the children does not show.
  std::string shape = node.name + "=" + node.value;
  for (const auto& attribute : node.attributes()) shape += " @" + attribute->name + "=" + attribute->value;
  if (!node.children().empty()) {
    shape += " [";
    for (const auto& child : node.children()) shape += Shape(*child) + ";";
    shape += "]";
  }
  return shape;
}

struct Parsed {
  bool ok;
  std::string shape;
  std::int32_t errorCode;
};

// Parses into a fresh node with fresh options, so no error code or tree carries over from one case
// to the next.
Parsed ParseElementText(std::string_view text, bool forced = false) {
  XmlNode node;
  XmlParseOptions options;
  options.forcedParsing = forced;
  const std::optional<std::size_t> end = node.ParseElement(text, options);
  if (end) {
    // A returned end is a position in the text and may equal its size. Checking it here covers
    // every test that parses through this helper.
    EXPECT_LE(*end, text.size()) << text;
  }
  // The shape and the code are filled in on failure too, so a caller has to look at ok before it
  // relies on the shape.
  return {end.has_value(), Shape(node), options.errorCode};
}

TEST(XmlNodeTest, LenientRules) {
  struct Case {
    std::string text;
    std::string shape;
  };
  // Rows whose result is easy to misread: "&amp;lt;" is decoded once, to "&lt;", while "&#60;" and
  // an unended "&lt" stay as written. In "<a> <b/>y<c/>z</a>" the value is the first run that is
  // not blank, "y", and "z" is dropped. In "</b >" the blank ends the closing tag, so the ">"
  // falls into the text of a. Elements still open when the text ends, as in "<a><b>x", count as
  // parsed.
  const Case cases[] = {
      // What stands before the element is skipped; the declaration and the comment go nowhere.
      {"junk <?xml version=\"1.0\"?>\n<!-- note -->\n<Vistagate a=\"1\">x</Vistagate>", "Vistagate=x @a=1"},
      // Comments and CDATA sections are children between the elements; CDATA is no part of the value.
      {"<a>t<!--c--><b/><![CDATA[<d>]]></a>", "a=t [#COMMENT=c;b=;#CDATA=<d>;]"},
      {"<a><![cdata[x]]></a>", "a= [#CDATA=x;]"},
      {"<a />", "a="},
      {"<a><b>x", "a= [b=x;]"},
      {"<a b c=\"1\"/>", "a= @b= @c=1"},
      {"<a b=x\ty c='q\"z'>", "a= @b=x\ty @c=q\"z"},
      {"<a>\\q \\\\ </a>", "a=q \\ "},
      {"<a b=\"\\\"x\"/>", "a= @b=\"x"},
      {"<a>&lt;&#60;&amp;lt;&lt</a>", "a=<&#60;&lt;&lt"},
      {"<a>&lt", "a=&lt"},
      {"<a>x<b/>y</a>", "a=x [b=;]"},
      {"<a> <b/>y<c/>z</a>", "a=y [b=;c=;]"},
      {"<a><b>x</b >y</a>", "a=>y [b=x;]"},
      // The escape character is passed over in closing texts.
      {"<a><!--c-\\->x</a>", "a=x [#COMMENT=c;]"},
      {"<a\n\tb='1'\r\n></a>", "a= @b=1"},
  };
  for (const Case& c : cases) {
    const Parsed parsed = ParseElementText(c.text);
    EXPECT_TRUE(parsed.ok) << c.text;
    EXPECT_EQ(parsed.shape, c.shape) << c.text;
    // Success has to leave the code untouched, even for input that XML itself would reject.
    EXPECT_EQ(parsed.errorCode, kXmlNoError) << c.text;
  }
}

TEST(XmlNodeTest, FailuresAndTheirCodes) {
  struct Case {
    std::string text;
    std::int32_t code;
    std::string message;
  };
  // Two kinds of failure: malformed markup sets a code and a message, while a text with no
  // element, or one that breaks off inside a tag, comment or section, mostly fails with
  // kXmlNoError. A caller therefore has to test the returned optional, not the code.
  const Case cases[] = {
      {"<a / >", kXmlElementNotClosed, "Element must be closed."},
      {"<a></a", kXmlClosingTagNotEnded, "it must be closed with </a>"},
      {"<a></A>", kXmlNotWellFormed, "'<a> ... </A>' is not wel-formed."},
      {"<a><b></a></b>", kXmlNotWellFormed, "'<b> ... </a>' is not wel-formed."},
      {"<a b", kXmlAttributeError, "<a> attribute has error "},
      {"", kXmlNoError, ""},
      {"no element", kXmlNoError, ""},
      {"<abc", kXmlNoError, ""},
      {"<a b=\"1\"", kXmlNoError, ""},
      {"<a><!-- x</a>", kXmlNoError, ""},
      {"<?xml version='1'", kXmlNoError, ""},
      {"<a><![CDATA[x</a>", kXmlNoError, ""},
      {"<!--only a comment-->", kXmlNoError, ""},
  };
  for (const Case& c : cases) {
    XmlNode node;
    XmlParseOptions options;
    EXPECT_FALSE(node.ParseElement(c.text, options)) << c.text;
    EXPECT_EQ(options.errorCode, c.code) << c.text;
    EXPECT_EQ(options.errorMessage, c.message) << c.text;
  }

  // The first error stays; forced parsing passes over a stray closing tag.
  XmlParseOptions options;
  XmlNode node;
  EXPECT_FALSE(node.ParseElement("<a></b>", options));
  // "<a>" takes 3 characters and "</b>" takes 4, so 7 is the position just past the mismatched
  // closing tag.
  EXPECT_EQ(options.errorPosition, 7u);
  // On its own this text gives kXmlElementNotClosed, as in the table above. With the same options
  // it fails again, but the earlier code is kept until ClearError is called.
  EXPECT_FALSE(node.ParseElement("<a / >", options));
  EXPECT_EQ(options.errorCode, kXmlNotWellFormed);
  options.ClearError();
  EXPECT_FALSE(options.errorSeen);
  const Parsed forced = ParseElementText("<a>x</b><c/></a>", true);
  EXPECT_TRUE(forced.ok);
  // The stray "</b>" neither closes a nor ends its reading: the text before it is kept and <c/>
  // after it is still attached.
  EXPECT_EQ(forced.shape, "a=x [c=;]");
}

TEST(XmlNodeTest, DocumentsKeepWhatStandsAroundTheRoot) {
  XmlDocument document;
  const std::string text = "<?xml version=\"1.0\" encoding='UTF-8'?><!--c--><r><?pi x=\"1\"?><s/></r><!--after-->  ";
  // The end equals the text's size, so the two trailing blanks are consumed as well. ASSERT is
  // used because the lines below dereference children.
  ASSERT_EQ(document.ParseDocument(text), text.size());
  ASSERT_EQ(document.ChildCount(), 5u);
  const XmlNode& declaration = *document.ChildAt(0);
  EXPECT_EQ(declaration.kind, XmlNodeKind::kProcessingInstruction);
  EXPECT_EQ(Shape(declaration), "xml= @version=1.0 @encoding=UTF-8");
  EXPECT_EQ(document.ChildAt(1)->kind, XmlNodeKind::kComment);
  // An instruction inside the root goes to the document, ahead of the root, which is attached
  // once it is read.
  EXPECT_EQ(Shape(*document.ChildAt(2)), "pi= @x=1");
  EXPECT_EQ(document.RootElement(), document.ChildAt(3));
  EXPECT_EQ(Shape(*document.RootElement()), "r= [s=;]");
  EXPECT_EQ(document.ChildAt(4)->value, "after");
  // The parent has to be the document for each child, including the instruction that was met while
  // the root was being read.
  for (const auto& child : document.children()) EXPECT_EQ(child->parent, &document);
  // Two comments are children here; the search gives the first in order, "c" and not "after".
  EXPECT_EQ(document.FindChild("#COMMENT")->value, "c");
}

TEST(XmlNodeTest, WritingAndEditingTrees) {
  XmlNode node;
  XmlParseOptions parse;
  ASSERT_TRUE(node.ParseElement("<a x=\"1&amp;2\"><b>t</b><!--c-->v&lt;</a>", parse));
  XmlWriteOptions write;
  // The element's own value is written after its children, on a line of its own, and "<" and "&"
  // are encoded again. A start tag with attributes gets a blank before its ">".
  EXPECT_EQ(node.WriteXml(write), "\r\n<a x=\"1&amp;2\" >\r\n\t<b>t</b>\r\n\t<!--c-->\r\n\tv&lt;\r\n</a>");
  // The same options hold the running depth, so it must be back at 0 before they are used for
  // another write.
  EXPECT_EQ(write.depth, 0);
  // Turning new lines off drops the tab indentation too, which leaves no added blanks between the
  // nodes.
  write.newLines = false;
  write.quote = '\'';
  EXPECT_EQ(node.WriteXml(write), "<a x='1&amp;2' ><b>t</b><!--c-->v&lt;</a>");
  // The children's text comes before the node's own value, comments are left out and the result is
  // encoded.
  EXPECT_EQ(node.CollectText(write), "tv&lt;");
  EXPECT_EQ(node.ChildText("b", write), "t");
  EXPECT_EQ(*node.AttributeValue("x"), "1&2");

  XmlNode copy;
  copy.CopyTreeFrom(node);
  EXPECT_EQ(Shape(copy), Shape(node));
  // A copied child must point to the copy. A parent still naming the source would dangle once the
  // source is gone.
  EXPECT_EQ(copy.ChildAt(0)->parent, &copy);
  XmlNode* added = copy.FindChild("b")->AddChild("deep", "d");
  EXPECT_EQ(copy.FindDescendant("deep"), added);
  // Detaching hands ownership to the caller: the subtree, with "deep" in it, lives on in the
  // unique_ptr but can no longer be found from copy.
  std::unique_ptr<XmlNode> detached = copy.DetachChild(copy.FindChild("b"));
  ASSERT_TRUE(detached);
  // A node that is no longer a child is refused and not deleted, so the unique_ptr stays its sole
  // owner.
  EXPECT_FALSE(copy.DeleteChild(detached.get()));
  EXPECT_EQ(copy.FindDescendant("deep"), nullptr);
  // The source is unchanged after the edits to the copy, so the two trees share no nodes.
  EXPECT_EQ(Shape(node), "a=v< @x=1&2 [b=t;#COMMENT=c;]");
  EXPECT_EQ(EncodeEntities(DefaultXmlEntities(), "a<'\">&"), "a&lt;&apos;&quot;&gt;&amp;");
  // One pass, with no second look at what was decoded: "&amp;amp;" becomes "&amp;" and not "&".
  // "&quot" without its semicolon is kept.
  EXPECT_EQ(DecodeEntities(DefaultXmlEntities(), "&amp;amp;&quot&apos;"), "&amp;&quot'");
}

TEST(XmlNodeTest, NestingIsBounded) {
  // The tags are left open on purpose, since elements still open at the end of the text are
  // accepted. Depth is then the sole reason for a failure.
  const auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<n>";
    return text + "x";
  };
  // The root and 256 levels below it parse; one level more does not.
  EXPECT_TRUE(ParseElementText(nested(257)).ok);
  const Parsed over = ParseElementText(nested(258));
  EXPECT_FALSE(over.ok);
  // Passing the bound sets no error code, so it shows in the missing end position alone.
  EXPECT_EQ(over.errorCode, kXmlNoError);
  // A depth far past the bound must end just as one level past it does.
  const Parsed deep = ParseElementText(nested(200000));
  EXPECT_FALSE(deep.ok);
  EXPECT_EQ(deep.errorCode, kXmlNoError);
}

// The nodes a parse builds are bounded, whatever kind they are.
TEST(XmlNodeTest, NodesAreBounded) {
  struct Case {
    std::string text;
    std::size_t nodes;  // below the root
  };
  // Attributes count like child nodes, text does not: in the last row x, e, y and f make 4, and in
  // the first the "t" inside b adds nothing to 3.
  const Case cases[] = {{"<r><a/><b>t</b><c/></r>", 3},
                        {"<r a='1' b=\"2\" c=3/>", 3},
                        {"<r><!--c--><![CDATA[d]]><e/></r>", 3},
                        {"<r x='1'><e y='2'><f/></e></r>", 4}};
  for (const Case& c : cases) {
    // Both sides of the limit: with 3 nodes a bound of 3 must parse and a bound of 2 must fail.
    for (const std::size_t bound : {c.nodes, c.nodes - 1}) {
      XmlNode root;
      XmlParseOptions options;
      options.maxNodes = bound;
      EXPECT_EQ(root.ParseElement(c.text, options).has_value(), bound == c.nodes) << c.text << " " << bound;
    }
  }
  // Without a bound, as many as the text holds.
  std::string many = "<r>";
  for (int i = 0; i < 200000; ++i) many += "<a/>";
  XmlNode root;
  XmlParseOptions options;
  ASSERT_TRUE(root.ParseElement(many + "</r>", options));
  EXPECT_EQ(root.ChildCount(), 200000u);
}

// ---- the differential run against libxml2 ----

// Well-formed documents within what the lenient rules read as XML does: no backslashes, no
// numeric references, no blanks inside closing tags, no instructions inside elements.
class DocumentMaker {
 public:
  // A fixed seed makes a failure repeatable with the same standard library; the numbers
  // uniform_int_distribution draws may differ in another.
  explicit DocumentMaker(unsigned seed) : random_(seed) {}

  std::string Document() {
    std::string text;
    // XML allows the declaration at the very start alone, so no Space() may come before it.
    if (Chance(2)) text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    for (int i = Below(3); i > 0; --i) text += Space() + Misc();
    text += Space() + Element(0);
    for (int i = Below(3); i > 0; --i) text += Space() + Misc();
    return text + Space();
  }

 private:
  // Gives 0 to n - 1, so n must be at least 1. Loops over Below(3) therefore run 0 to 2 times, and
  // Chance(n) is true about once in n.
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool Chance(int n) { return Below(n) == 0; }
  char Pick(std::string_view from) { return from[static_cast<std::size_t>(Below(static_cast<int>(from.size())))]; }

  std::string Name() {
    std::string name(1, Pick("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_"));
    // The later characters hold no "m" or "l", so the reserved instruction name "xml" cannot come
    // up.
    for (int i = Below(6); i > 0; --i) name += Pick("abcxyzXYZ0123456789_.-");
    return name;
  }
  std::string Space() {
    std::string space;
    for (int i = Below(3); i > 0; --i) space += Pick(" \t\n");
    return space;
  }
  // Text with references; `except` names what may not appear raw.
  std::string Text(int length, std::string_view except) {
    static const std::string kReferences[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    std::string text;
    for (int i = 0; i < length; ++i) {
      // References are put in whatever `except` says, so a comment or CDATA section may hold
      // "&amp;", which both parsers must leave undecoded there.
      if (Chance(8)) {
        text += kReferences[Below(5)];
      } else if (Chance(10)) {
        // Both bytes of the UTF-8 character go in together; a lone one would make the document
        // invalid.
        text += "\xC3\xA9";
      } else {
        char c;
        // The set has no "<", no "]" that could form "]]>", no backslash and no carriage return,
        // which an XML parser would turn into a line feed. The loop ends because `except` leaves
        // other characters to pick.
        do c = Pick("abc XYZ 019 .,;:!?=/>'\"\t\n-_()");
        while (except.find(c) != std::string_view::npos);
        text += c;
      }
    }
    return text;
  }
  std::string Misc() {
    // XML forbids "--" inside a comment and a hyphen right before its end, so raw hyphens are kept
    // out.
    if (Chance(2)) return "<!--" + Text(Below(12), "-&") + "-->";
    std::string instruction = "<?" + Name();
    for (int i = Below(3); i > 0; --i) instruction += " p" + std::to_string(i) + "=\"" + Name() + "\"";
    return instruction + "?>";
  }
  std::string Element(int depth) {
    const std::string name = Name();
    std::string text = "<" + name;
    for (int i = Below(4); i > 0; --i) {
      const char quote = Chance(2) ? '"' : '\'';
      // The counter makes the names a3, a2, a1 differ, as XML rejects a repeated attribute. Tabs
      // and line feeds are kept out of values because XML turns them into blanks there, while the
      // lenient rules keep them.
      text += Pick(" \n\t") + std::string("a") + std::to_string(i) + (Chance(3) ? " = " : "=") + quote +
              Text(Below(10), std::string("\t\n&") + quote) + quote;
    }
    text += Space();
    if (Chance(4)) return text + "/>";
    text += ">";
    // libxml2 joins CDATA sections that follow each other: there is always something between.
    bool afterCData = false;
    // Elements at depth 5 get no content, which ends the recursion far below the parser's nesting
    // bound.
    for (int i = depth < 5 ? Below(6) : 0; i > 0; --i) {
      const int item = Below(5);
      if (afterCData && item == 4) continue;
      afterCData = item == 4;
      switch (item) {
        case 0:
        // At least one character: an empty text would clear afterCData and still let two CDATA
        // sections touch.
        case 1: text += Text(1 + Below(12), "<&"); break;
        case 2: text += Element(depth + 1); break;
        case 3: text += "<!--" + Text(Below(8), "-&") + "-->"; break;
        default: text += "<![CDATA[" + Text(Below(8), "&") + "]]>";
      }
    }
    return text + "</" + name + ">";
  }

  std::mt19937 random_;
};

// Declared ahead because the two functions call each other, one per element and one per node.
std::string LibxmlShape(const xmlNode* node);

// An element as the lenient rules see libxml2's tree: its value is the first text run that is
// not blank (else the last blank one), runs ending at every node that is not text.
std::string LibxmlElementShape(const xmlNode* element) {
  std::string value, run;
  bool inRun = false;
  const auto endRun = [&] {
    // A run replaces the value while the value is still blank. For the runs " ", "y", "z" it
    // becomes " ", then "y", and "z" is ignored.
    if (inRun && !run.empty() && value.find_first_not_of(" \t\n\v\f\r") == std::string::npos) value = run;
    run.clear();
    inRun = false;
  };
  std::string children;
  for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (child->type == XML_TEXT_NODE) {
      // Text nodes that follow each other are joined into one run; a run ends at the next node of
      // another kind.
      run += reinterpret_cast<const char*>(child->content);
      inRun = true;
      continue;
    }
    endRun();
    children += LibxmlShape(child) + ";";
  }
  // The last run has no node after it to end it, so it is closed here.
  endRun();
  std::string shape = std::string(reinterpret_cast<const char*>(element->name)) + "=" + value;
  for (const xmlAttr* attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
    // The string is a copy that the caller must free, and it may be null for an empty attribute,
    // which is then shown as an empty value.
    xmlChar* text = xmlNodeListGetString(element->doc, attribute->children, 1);
    shape += " @" + std::string(reinterpret_cast<const char*>(attribute->name)) + "=" +
             (text ? reinterpret_cast<const char*>(text) : "");
    xmlFree(text);
  }
  return children.empty() ? shape : shape + " [" + children + "]";
}

std::string LibxmlShape(const xmlNode* node) {
  const auto content = [node] { return std::string(reinterpret_cast<const char*>(node->content)); };
  switch (node->type) {
    case XML_ELEMENT_NODE: return LibxmlElementShape(node);
    case XML_COMMENT_NODE: return "#COMMENT=" + content();
    case XML_CDATA_SECTION_NODE: return "#CDATA=" + content();
    case XML_PI_NODE: {
      std::string shape = std::string(reinterpret_cast<const char*>(node->name)) + "=";
      // Our maker writes pseudo-attributes as p="v" separated by single blanks.
      const std::string text = node->content ? content() : "";
      // For p2="x" p1="y" the "=" is at 2 and the closing quote at 5, which gives p2 and x. Then
      // at becomes 7, past the quote and the blank. After the last pair it lies beyond the size
      // and the loop ends.
      for (std::size_t at = 0; at < text.size();) {
        const std::size_t equals = text.find('=', at), close = text.find('"', equals + 2);
        shape += " @" + text.substr(at, equals - at) + "=" + text.substr(equals + 2, close - equals - 2);
        at = close + 2;
      }
      return shape;
    }
    // No shape from our parser reads "?", so a node type not handled above shows up as a mismatch.
    default: return "?";
  }
}

TEST(XmlNodeTest, ReadsGeneratedDocumentsAsLibxml2Does) {
  DocumentMaker maker(20240611);
  for (int i = 0; i < 400; ++i) {
    const std::string text = maker.Document();
    SCOPED_TRACE(text);
    xmlDoc* reference = xmlReadMemory(text.data(), static_cast<int>(text.size()), "generated.xml", nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ASSERT_NE(reference, nullptr) << "the maker wrote a document that is not well-formed";
    std::string expected, rootExpected;
    for (const xmlNode* child = reference->children; child != nullptr; child = child->next) {
      expected += LibxmlShape(child) + ";";
      if (child->type == XML_ELEMENT_NODE) rootExpected = LibxmlShape(child);
    }
    // libxml2 keeps the declaration out of its node list, while XmlDocument holds it as the first
    // child. It is skipped below so that the two lists match.
    const bool declared = text.starts_with("<?xml ");
    // The expected shapes are strings of their own, so the tree can be freed before the checks,
    // and a failed ASSERT below does not leak it.
    xmlFreeDoc(reference);

    XmlDocument document;
    ASSERT_TRUE(document.ParseDocument(text));
    std::string shape;
    for (const auto& child : document.children()) {
      if (!(declared && child.get() == document.ChildAt(0))) shape += Shape(*child) + ";";
    }
    EXPECT_EQ(shape, expected);

    // The same text read as a bare element must skip what stands before the root and give the same
    // tree as libxml2's root.
    XmlNode root;
    XmlParseOptions options;
    ASSERT_TRUE(root.ParseElement(text, options));
    EXPECT_EQ(Shape(root), rootExpected);

    // Written without new lines and read again, the tree is the same.
    XmlWriteOptions write;
    // Added line breaks and tabs would be read back as text and could become the value of an
    // element that had none.
    write.newLines = false;
    XmlNode again;
    ASSERT_TRUE(again.ParseElement(root.WriteXml(write), options));
    EXPECT_EQ(Shape(again), Shape(root));
  }
}

TEST(XmlNodeTest, RandomBytesNeitherCrashNorHang) {
  std::mt19937 random(7);
  DocumentMaker maker(11);
  // Mostly markup characters, so that random text often opens tags, comments and sections instead
  // of being skipped as junk.
  const std::string alphabet = "<>/=\"' \t\n!?-[]CDATAab&;\\x";
  for (int i = 0; i < 10000; ++i) {
    std::string text;
    if (i % 2 == 0) {
      text = maker.Document();
      // One to four edits to a well-formed document reach deeper states than noise does. The check
      // for empty text also keeps the modulo below from dividing by zero.
      for (int edits = 1 + static_cast<int>(random() % 4); edits > 0 && !text.empty(); --edits) {
        const std::size_t at = random() % text.size();
        text[at] = random() % 3 == 0 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
        // Removes 0 to 7 bytes. As at lies inside the text, erase cannot throw, and it stops at
        // the end by itself.
        if (random() % 2 == 0) text.erase(at, random() % 8);
      }
    } else {
      for (std::size_t n = random() % 200; n > 0; --n) {
        text += random() % 4 == 0 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
      }
    }
    // Results are not compared, since random input has no expected tree. What counts is that each
    // call returns and that an end stays within the text.
    for (const bool forced : {false, true}) {
      XmlParseOptions options;
      options.forcedParsing = forced;
      options.trimValues = forced;
      XmlNode node;
      const std::optional<std::size_t> end = node.ParseElement(text, options);
      if (end) {
        ASSERT_LE(*end, text.size());
      }
      XmlDocument document;
      // The options come straight from the element parse, so this call may start with an error
      // already recorded.
      if (const std::optional<std::size_t> documentEnd = document.ParseDocument(text, &options)) {
        ASSERT_LE(*documentEnd, text.size());
      }
      // Writing and collecting run after failed parses too, so half-built trees have to be fit to
      // walk.
      XmlWriteOptions write;
      (void)document.WriteXml(write);
      (void)node.CollectText(write);
    }
  }
}

}  // namespace
}  // namespace kw
