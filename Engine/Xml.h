// XML texts read with libxml2, which is loaded when first needed: few runs read markup or page
// files, and loading it (with ICU) costs every process that loads the engine.
#pragma once

#include <libxml/tree.h>

#include <memory>
#include <string>
#include <string_view>

namespace kw::engine {

struct XmlDocumentDeleter {
  void operator()(xmlDoc* document) const;
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocumentDeleter>;

// The parsed file or text, nullptr when it is not well-formed XML or libxml2 cannot be loaded.
// Nothing is fetched from the network and nothing is reported.
XmlDocument ReadXmlFile(const std::string& path);
XmlDocument ReadXmlText(std::string_view text);

// The document's root element, nullptr when it has none.
xmlNode* XmlRoot(xmlDoc* document);

// True when the node is an element of that name.
bool IsXmlElement(const xmlNode* node, const char* name);

// The node's attribute `name`; `present` says whether it has one.
std::string XmlAttribute(xmlNode* node, const char* name, bool& present);
std::string XmlAttribute(xmlNode* node, const char* name);

// The text the node holds, its descendants' included.
std::string XmlContent(xmlNode* node);

}  // namespace kw::engine
