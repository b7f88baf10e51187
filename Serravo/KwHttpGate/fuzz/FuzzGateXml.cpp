// The server's XML parser on every input, bounded as the web client's posted requests are; the
// tree is written back and its text collected.
#include "Serravo/KwHttpGate/Xml/XmlNode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool forced : {false, true}) {
    kw::XmlParseOptions options;
    options.maxNodes = 10000;
    options.forcedParsing = forced;
    kw::XmlNode root;
    if (!root.ParseElement(text, options)) continue;
    kw::XmlWriteOptions write;
    (void)root.WriteXml(write);
    (void)root.CollectText(write);
  }
  return 0;
}
