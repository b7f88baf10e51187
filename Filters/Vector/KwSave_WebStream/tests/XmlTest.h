// Well-formedness of the XML outputs, checked with libxml2.
#pragma once

#include <libxml/parser.h>

#include <string>

namespace kw::websave::testing {

// The root element's name when the text is well-formed XML, else empty.
inline std::string ParsedRootName(const std::string& text) {
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "stream.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return {};
  std::string name = reinterpret_cast<const char*>(xmlDocGetRootElement(doc)->name);
  xmlFreeDoc(doc);
  return name;
}

}  // namespace kw::websave::testing
