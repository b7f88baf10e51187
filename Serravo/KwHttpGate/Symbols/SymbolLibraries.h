// The symbol libraries of the symbols folder: at most 50 library files (*.kwsl, taken in name
// order), each with its symbols' titles, texts, scales and previews in memory; a symbol's data and
// PNG image are read from the file on first request and kept until the next reload.
//
// One lock guards the table: every operation holds it while it touches the table. Library
// numbers N and symbol numbers S come from clients: an N outside 0 .. libraries - 1, or an S
// outside 0 .. symbols - 1, names nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/System/Result.h"
#include "Serravo/KwHttpGate/Symbols/SymbolLibraryFormat.h"

namespace kw {

// One library of the table.
struct SymbolLibrary {
  std::string name;
  std::string path;
  std::string description;
  std::optional<std::vector<SymbolRecord>> symbols;  // once loaded
  bool modified = false;                             // edited since the last save
};

class SymbolLibraries {
 public:
  static constexpr std::size_t kMaxLibraries = 50;

  // Without `keep`, or without a table, replaces the table by the libraries of `folder` (no table
  // when it is empty) and loads their symbols; with `keep` a table present stays.
  void Reload(const std::string& folder, bool keep);

  // ---- reading ----
  int GetLibraryCount() const;
  // The libraries in table order, without their symbols' buffers, for the status page.
  struct LibrarySummary {
    std::string name;
    std::string path;
    std::string description;
    int symbolCount = 0;
  };
  std::vector<LibrarySummary> Libraries() const;
  // Loads the symbols of library N unless they are; false when N names no library.
  bool SelectLibrary(int library);
  std::optional<std::string> GetLibraryName(int library) const;
  std::optional<int> GetSymbolCount(int library) const;
  // Whether S names a symbol of library N.
  bool IsSymbol(int library, int symbol) const;
  // Every symbol's title in order; nothing when N names no library.
  std::optional<std::vector<std::string>> GetSymbolTitles(int library) const;
  std::optional<std::string> GetSymbolTitle(int library, int symbol) const;
  std::optional<double> GetSymbolScale(int library, int symbol) const;
  std::optional<std::string> GetSymbolText1(int library, int symbol) const;
  std::optional<std::string> GetSymbolText2(int library, int symbol) const;
  std::optional<std::string> GetSymbolText3(int library, int symbol) const;

  struct Tagged {
    std::uint32_t tag = 0;
    std::string bytes;
  };
  // The preview with its tag (empty bytes when the symbol has none); every symbol's in order.
  std::optional<Tagged> GetSymbolPreview(int library, int symbol) const;
  std::optional<std::vector<Tagged>> GetSymbolPreviews(int library) const;
  // The symbol's data with its data tag, read from the file on first request; nothing when it
  // cannot be had (also when its size is 0).
  std::optional<Tagged> LoadSymbolData(int library, int symbol);
  // The symbol's PNG image, read from the file on first request; nothing when it has none.
  std::optional<std::string> LoadSymbolPng(int library, int symbol);

  // ---- editing ----
  // Each answers false when the library (and, for a symbol, its loaded symbol) does not exist.
  // A change marks the library modified; a text that differs sets the field's flag.
  bool SetLibraryName(int library, std::string_view name);
  bool SetSymbolTitle(int library, int symbol, std::string_view title);
  bool SetSymbolText1(int library, int symbol, std::string_view text);
  bool SetSymbolText2(int library, int symbol, std::string_view text);
  bool SetSymbolText3(int library, int symbol, std::string_view text);
  bool SetSymbolDeleted(int library, int symbol, bool deleted);
  bool DeleteSymbol(int library, int symbol);
  std::optional<bool> IsSymbolDeleted(int library, int symbol) const;
  bool IsLibraryModified(int library) const;
  // Writes the library's header and its symbols' streams back into its file (removing the
  // streams of deleted symbols); the data and images stay as they are. The file is rewritten
  // whole and replaced atomically. Fails when the symbols are not loaded or the file cannot be
  // read or written.
  Outcome SaveSymbolLibrary(int library);

 private:
  struct Table {
    std::vector<SymbolLibrary> libraries;
  };

  SymbolLibrary* Library(int library);
  const SymbolLibrary* Library(int library) const;
  SymbolRecord* Symbol(int library, int symbol);
  const SymbolRecord* Symbol(int library, int symbol) const;
  template <class Value, class Read>
  std::optional<Value> ReadSymbol(int library, int symbol, Read read) const;
  template <class Edit>
  bool EditSymbol(int library, int symbol, Edit edit);
  bool SetSymbolText(int library, int symbol, std::string_view text, std::string SymbolRecord::*field, SymbolFlag flag,
                     std::size_t width);

  mutable std::mutex m_lock;
  std::optional<Table> m_table;
};

// ScanSymbolLibraries: the libraries of the folder's *.kwsl files (extension without case), in
// name order, at most 50; files that are no library, or whose path is longer than 259 bytes, are
// passed over.
std::vector<SymbolLibrary> ScanSymbolLibraries(const std::string& folder);

// LoadLibrarySymbols: the symbols of the library file, in the order of its storage; a symbol
// whose stream cannot be opened or whose lengths overrun it stays an empty record at the end.
// Nothing when the file or its storage "Symbol Library" cannot be opened.
std::optional<std::vector<SymbolRecord>> LoadLibrarySymbols(const std::string& path);

}  // namespace kw
