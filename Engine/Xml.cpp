/*
 * Parses XML through libxml2 functions looked up at run time and hands the results on as owned
 * documents and std::string copies. Parsing yields an XmlDocument, whose deleter frees it through
 * the same function table. The attribute and content readers use that table unchecked, because a
 * node comes from a document and a document needs the loaded library.
 */
#include "Engine/Xml.h"

#include <libxml/parser.h>

#include <climits>
#include <cstring>

#include "Platform/System/LoadedLibrary.h"

namespace kw::engine {
namespace {

// XML_PARSE_RECOVER is left out, so malformed input gives a null document instead of a partly
// built tree.
constexpr int kReadOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

struct LibXml {
  decltype(&::xmlReadFile) readFile = nullptr;
  decltype(&::xmlReadMemory) readMemory = nullptr;
  decltype(&::xmlFreeDoc) freeDoc = nullptr;
  decltype(&::xmlDocGetRootElement) rootElement = nullptr;
  decltype(&::xmlGetProp) getProp = nullptr;
  decltype(&::xmlNodeGetContent) nodeGetContent = nullptr;
  // Looking up a variable gives its address, hence the extra dereference at the call.
  xmlFreeFunc* free = nullptr;  // libxml2's xmlFree is a variable holding the function
};

// libxml2, nullptr when it cannot be loaded.
const LibXml* LoadedLibXml() {
  // One missing symbol fails the whole load, so callers never meet a half-filled table.
  return LoadedFunctions<LibXml>("libxml2.so.2", [](void* library, LibXml& xml) {
    return FindSymbol(library, "xmlReadFile", xml.readFile) && FindSymbol(library, "xmlReadMemory", xml.readMemory) &&
           FindSymbol(library, "xmlFreeDoc", xml.freeDoc) &&
           FindSymbol(library, "xmlDocGetRootElement", xml.rootElement) &&
           FindSymbol(library, "xmlGetProp", xml.getProp) &&
           FindSymbol(library, "xmlNodeGetContent", xml.nodeGetContent) && FindSymbol(library, "xmlFree", xml.free) &&
           *xml.free != nullptr;
  });
}

// The text libxml2 allocated, freed.
std::string TakeText(const LibXml& xml, xmlChar* value) {
  // Copied before the free below; null becomes an empty string.
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  if (value) (*xml.free)(value);
  return text;
}

}  // namespace

// A document exists only when libxml2 was loaded.
void XmlDocumentDeleter::operator()(xmlDoc* document) const { LoadedLibXml()->freeDoc(document); }

XmlDocument ReadXmlFile(const std::string& path) {
  const LibXml* xml = LoadedLibXml();
  return XmlDocument(xml ? xml->readFile(path.c_str(), nullptr, kReadOptions) : nullptr);
}

XmlDocument ReadXmlText(std::string_view text) {
  const LibXml* xml = LoadedLibXml();
  // libxml2 takes the length as an int, so a longer text would be cut or turn negative in the
  // cast.
  if (!xml || text.size() > INT_MAX) return nullptr;
  return XmlDocument(xml->readMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, kReadOptions));
}

xmlNode* XmlRoot(xmlDoc* document) { return document ? LoadedLibXml()->rootElement(document) : nullptr; }

bool IsXmlElement(const xmlNode* node, const char* name) {
  // The type is tested first, as other node kinds may have no such name. The comparison is
  // case-sensitive.
  return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

std::string XmlAttribute(xmlNode* node, const char* name, bool& present) {
  const LibXml& xml = *LoadedLibXml();
  xmlChar* value = xml.getProp(node, reinterpret_cast<const xmlChar*>(name));
  // Tells an attribute set to "" from a missing one, since both return an empty string.
  present = value != nullptr;
  return TakeText(xml, value);
}

std::string XmlAttribute(xmlNode* node, const char* name) {
  bool present;
  return XmlAttribute(node, name, present);
}

std::string XmlContent(xmlNode* node) {
  const LibXml& xml = *LoadedLibXml();
  return TakeText(xml, xml.nodeGetContent(node));
}

}  // namespace kw::engine
