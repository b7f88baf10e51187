// The symbol libraries: the sub-commands that list the libraries of the symbols folder and read
// their symbols' names, scales, previews and data. Numbers in byte bodies are 32-bit
// little-endian. A library or symbol number that names nothing answers an empty text, four zero
// bytes or no body, as the symbol's command does for a symbol number out of range.
#include <optional>
#include <string>
#include <vector>

#include "Platform/System/ByteFields.h"
#include "Platform/System/Numbers.h"
#include "Serravo/KwHttpGate/Commands.h"
#include "Serravo/KwHttpGate/Symbols/SymbolLibraries.h"

namespace kw {
namespace {

constexpr int kEverySymbol = -1;
constexpr std::string_view kNoData("\0\0\0\0", 4);

int LibraryNumber(const FormFields& fields) { return FieldNumber(fields, "Libnumber"); }
int SymbolNumber(const FormFields& fields) { return FieldNumber(fields, "Symbolnumber"); }

// A tag, a size and the bytes.
std::string TaggedBlock(const SymbolLibraries::Tagged& tagged) {
  std::string block;
  AppendU32LE(block, tagged.tag);
  AppendU32LE(block, static_cast<std::uint32_t>(tagged.bytes.size()));
  return block + tagged.bytes;
}

void Numlibs(Server& server, CHttpServerContext* pCtxt, const FormFields&) {
  *pCtxt << std::to_string(server.Symbols().GetLibraryCount());
}

void Selectlib(Server& server, CHttpServerContext* pCtxt, const FormFields& fields) {
  *pCtxt << (server.Symbols().SelectLibrary(LibraryNumber(fields)) ? "OK" : "!Out of range!");
}

void Libname(Server& server, CHttpServerContext* pCtxt, const FormFields& fields) {
  *pCtxt << server.Symbols().GetLibraryName(LibraryNumber(fields)).value_or("");
}

void Numsymbols(Server& server, CHttpServerContext* pCtxt, const FormFields& fields) {
  if (const std::optional<int> count = server.Symbols().GetSymbolCount(LibraryNumber(fields))) {
    *pCtxt << std::to_string(*count);
  }
}

void SymbolName(Server& server, CHttpServerContext* pCtxt, const FormFields& fields) {
  const SymbolLibraries& symbols = server.Symbols();
  if (SymbolNumber(fields) != kEverySymbol) {
    *pCtxt << symbols.GetSymbolTitle(LibraryNumber(fields), SymbolNumber(fields)).value_or("");
    return;
  }
  for (const std::string& title : symbols.GetSymbolTitles(LibraryNumber(fields)).value_or(std::vector<std::string>{})) {
    *pCtxt << title << "\r\n";
  }
}

void SymbolScale(Server& server, CHttpServerContext* pCtxt, const FormFields& fields) {
  if (const std::optional<double> scale =
          server.Symbols().GetSymbolScale(LibraryNumber(fields), SymbolNumber(fields))) {
    *pCtxt << FormatFixed(*scale, 12);
  }
}

void SymbolPreview(Server& server, CHttpServerContext* pCtxt, const FormFields& fields) {
  const SymbolLibraries& symbols = server.Symbols();
  if (SymbolNumber(fields) != kEverySymbol) {
    const auto preview = symbols.GetSymbolPreview(LibraryNumber(fields), SymbolNumber(fields));
    if (preview && !preview->bytes.empty()) *pCtxt << TaggedBlock(*preview);
    return;
  }
  for (const SymbolLibraries::Tagged& preview :
       symbols.GetSymbolPreviews(LibraryNumber(fields)).value_or(std::vector<SymbolLibraries::Tagged>{})) {
    if (!preview.bytes.empty()) *pCtxt << TaggedBlock(preview);
    *pCtxt << kNoData;
  }
}

void SymbolData(Server& server, CHttpServerContext* pCtxt, const FormFields& fields) {
  const auto data = server.Symbols().LoadSymbolData(LibraryNumber(fields), SymbolNumber(fields));
  *pCtxt << (data ? TaggedBlock(*data) : std::string(kNoData));
}

void SymbolPng(Server& server, CHttpServerContext* pCtxt, const FormFields& fields) {
  const int library = LibraryNumber(fields);
  const int symbol = SymbolNumber(fields);
  if (!server.Symbols().IsSymbol(library, symbol)) return;
  *pCtxt << server.Symbols().LoadSymbolPng(library, symbol).value_or("0");
}

}  // namespace

CommandFamily SymbolCommands() {
  CommandFamily family;
  family.subCommands = {
      {"Numlibs", false, Numlibs},
      {"Selectlib", false, Selectlib},
      {"Libname", false, Libname},
      {"Numsymbols", false, Numsymbols},
      {"symbolname", false, SymbolName},
      {"symbolscale", false, SymbolScale},
      {"symbolpreview", false, SymbolPreview},
      {"symboldata", false, SymbolData},
      {"symbolpng", false, SymbolPng},
  };
  return family;
}

}  // namespace kw
