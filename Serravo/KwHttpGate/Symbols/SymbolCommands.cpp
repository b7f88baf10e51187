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

// As Symbolnumber, asks symbolname and symbolpreview for the whole library; symbolscale,
// symboldata and symbolpng pass it on like any other number.
constexpr int kEverySymbol = -1;
// The length is given because a view made from the literal alone would stop at the first NUL and
// be empty.
constexpr std::string_view kNoData("\0\0\0\0", 4);

int LibraryNumber(const FormFields& fields) { return FieldNumber(fields, "Libnumber"); }
int SymbolNumber(const FormFields& fields) { return FieldNumber(fields, "Symbolnumber"); }

// A tag, a size and the bytes.
std::string TaggedBlock(const SymbolLibraries::Tagged& tagged) {
  std::string block;
  // Tag 2 with three bytes gives 02 00 00 00, then 03 00 00 00, then the bytes: 11 in all.
  AppendU32LE(block, tagged.tag);
  AppendU32LE(block, static_cast<std::uint32_t>(tagged.bytes.size()));
  return block + tagged.bytes;
}

Reply Numlibs(Server& server, const Request&, const FormFields&) {
  return Reply::Page(std::to_string(server.Symbols().GetLibraryCount()));
}

Reply Selectlib(Server& server, const Request&, const FormFields& fields) {
  return Reply::Page(server.Symbols().SelectLibrary(LibraryNumber(fields)) ? "OK" : "!Out of range!");
}

Reply Libname(Server& server, const Request&, const FormFields& fields) {
  return Reply::Page(server.Symbols().GetLibraryName(LibraryNumber(fields)).value_or(""));
}

Reply Numsymbols(Server& server, const Request&, const FormFields& fields) {
  // No count gives an empty page, which a client can tell from the "0" of a library without
  // symbols.
  const std::optional<int> count = server.Symbols().GetSymbolCount(LibraryNumber(fields));
  return Reply::Page(count ? std::to_string(*count) : std::string());
}

Reply SymbolName(Server& server, const Request&, const FormFields& fields) {
  const SymbolLibraries& symbols = server.Symbols();
  if (SymbolNumber(fields) != kEverySymbol) {
    return Reply::Page(symbols.GetSymbolTitle(LibraryNumber(fields), SymbolNumber(fields)).value_or(""));
  }
  std::string titles;
  // Each title is followed by CR LF, the last one too, so two titles give two line ends. A library
  // that is not found lists nothing.
  for (const std::string& title : symbols.GetSymbolTitles(LibraryNumber(fields)).value_or(std::vector<std::string>{})) {
    titles += title + "\r\n";
  }
  return Reply::Page(std::move(titles));
}

Reply SymbolScale(Server& server, const Request&, const FormFields& fields) {
  const std::optional<double> scale = server.Symbols().GetSymbolScale(LibraryNumber(fields), SymbolNumber(fields));
  return Reply::Page(scale ? FormatFixed(*scale, 12) : std::string());
}

Reply SymbolPreview(Server& server, const Request&, const FormFields& fields) {
  const SymbolLibraries& symbols = server.Symbols();
  if (SymbolNumber(fields) != kEverySymbol) {
    const auto preview = symbols.GetSymbolPreview(LibraryNumber(fields), SymbolNumber(fields));
    // A symbol without a preview answers an empty body, not the four zero bytes of symboldata.
    return Reply::Page(preview && !preview->bytes.empty() ? TaggedBlock(*preview) : std::string());
  }
  std::string blocks;
  for (const SymbolLibraries::Tagged& preview :
       symbols.GetSymbolPreviews(LibraryNumber(fields)).value_or(std::vector<SymbolLibraries::Tagged>{})) {
    if (!preview.bytes.empty()) blocks += TaggedBlock(preview);
    // Added for each symbol, with or without a preview, so that the blocks can be matched to
    // symbols by position. A five-byte preview followed by a symbol with none gives 8 + 5 + 4 and
    // then 4, 21 bytes.
    blocks += kNoData;
  }
  return Reply::Page(std::move(blocks));
}

Reply SymbolData(Server& server, const Request&, const FormFields& fields) {
  const auto data = server.Symbols().LoadSymbolData(LibraryNumber(fields), SymbolNumber(fields));
  // Data that is there but empty still gets its eight bytes of tag and size; only missing data
  // gives the four zero bytes.
  return Reply::Page(data ? TaggedBlock(*data) : std::string(kNoData));
}

Reply SymbolPng(Server& server, const Request&, const FormFields& fields) {
  const int library = LibraryNumber(fields);
  const int symbol = SymbolNumber(fields);
  // Tells a number that names no symbol (empty body) from a symbol for which no PNG could be
  // loaded (the text "0").
  if (!server.Symbols().IsSymbol(library, symbol)) return Reply::Page({});
  return Reply::Page(server.Symbols().LoadSymbolPng(library, symbol).value_or("0"));
}

}  // namespace

CommandFamily SymbolCommands() {
  CommandFamily family;
  // The handlers share one signature so that they fit this table; those that do not use the
  // request or the form fields leave the parameter unnamed.
  family.subCommands = {
      {"Numlibs", kOpen, Numlibs},
      {"Selectlib", kOpen, Selectlib},
      {"Libname", kOpen, Libname},
      {"Numsymbols", kOpen, Numsymbols},
      {"symbolname", kOpen, SymbolName},
      {"symbolscale", kOpen, SymbolScale},
      {"symbolpreview", kOpen, SymbolPreview},
      {"symboldata", kOpen, SymbolData},
      {"symbolpng", kOpen, SymbolPng},
  };
  return family;
}

}  // namespace kw
