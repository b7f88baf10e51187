// The symbol library file: a compound file whose storage "Symbol Library" holds the stream
// "Symlib Header" (the library's name and description) and one stream per symbol, named by the
// symbol's key, describing it; the storages "Symbol Data" and "PNG Symbol Data" hold each
// symbol's data and PNG image under the same key. Texts are single-byte and zero-terminated,
// numbers 32-bit little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Storage/CompoundFile.h"
#include "Platform/System/Result.h"

namespace kw {

inline constexpr std::string_view kLibraryStorage = "Symbol Library";
inline constexpr std::string_view kSymbolDataStorage = "Symbol Data";
inline constexpr std::string_view kSymbolPngStorage = "PNG Symbol Data";
inline constexpr std::string_view kLibraryHeaderStream = "Symlib Header";

// The header stream: 1 at offset 0, the name (200 bytes) at 8, the description (128 bytes) at
// 208, 1 at 336.
inline constexpr std::size_t kLibraryHeaderBytes = 340;

// The widths of the text fields, their zero byte included: a longer text is cut to one less.
inline constexpr std::size_t kLibraryNameWidth = 200;
inline constexpr std::size_t kLibraryDescriptionWidth = 64;
inline constexpr std::size_t kLibraryPathWidth = 260;
inline constexpr std::size_t kSymbolTitleWidth = 200;
inline constexpr std::size_t kSymbolText1Width = 260;
inline constexpr std::size_t kSymbolText2Width = 200;
inline constexpr std::size_t kSymbolText3Width = 68;

// The flags of a symbol: which fields follow its preview, and whether it has a PNG image.
enum SymbolFlag : std::uint32_t {
  kSymbolText1 = 0x01,
  kSymbolText2 = 0x02,
  kSymbolText3 = 0x04,
  kSymbolTitle = 0x08,
  kSymbolScale = 0x10,
  kSymbolPng = 0x40,
};

// One symbol of a library.
struct SymbolRecord {
  bool deleted = false;  // the save removes the symbol's stream
  std::string key;       // the name of the symbol's streams
  std::string title;     // the key unless the stream gives a title
  std::uint32_t flags = 0;
  std::uint32_t previewTag = 0;
  std::uint32_t dataSize = 0;
  std::uint32_t dataTag = 0;
  std::string preview;
  std::string text1;
  std::string text2;
  std::string text3;
  double scale = 0.0;
  std::optional<std::string> data;  // read on first request
  std::optional<std::string> png;   // read on first request
};

struct LibraryHeader {
  std::string name;
  std::string description;
};

// The text of a field: up to its first zero byte, at most `width` - 1 bytes.
std::string FieldTextOf(std::string_view field, std::size_t width);

// The name and description of a header stream's bytes; nothing when fewer than 340.
std::optional<LibraryHeader> ParseLibraryHeader(std::string_view bytes);

// The 340 bytes of a header.
std::string LibraryHeaderBytes(std::string_view name, std::string_view description);

// Reads a symbol's stream into the record named by `key`: the 20-byte description, the preview
// and the fields its flags announce. A length that reaches past the stream's end fails
// (result_out_of_range); a text longer than its field is cut and a scale whose length is not 8
// is passed over, the following fields being read from their place.
Result<SymbolRecord> ReadSymbolRecord(std::string key, storage::StreamReader& stream);

// The bytes of a symbol's stream for the record.
std::string SymbolStreamBytes(const SymbolRecord& record);

}  // namespace kw
