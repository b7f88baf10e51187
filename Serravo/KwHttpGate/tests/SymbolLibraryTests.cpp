// Symbol libraries made here with gsf: served through the real server, scanned, reloaded when the
// folder changes, edited and saved (the saved file read back by olefile).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <bit>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Storage/tests/CompoundFiles.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/TempFile.h"
#include "Serravo/KwHttpGate/Extension.h"
#include "Serravo/KwHttpGate/Symbols/SymbolLibraries.h"
#include "Serravo/KwHttpGate/tests/GateServer.h"

namespace kw::test {
namespace {

using storage::StorageNode;

// Writes the low byte first whatever the host's byte order: 300 becomes 2C 01 00 00.
std::string Le32(std::uint32_t value) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  return bytes;
}

// The length counts the closing NUL: "after" is written as 6, five letters and a zero byte.
std::string Text(const std::string& text) { return Le32(static_cast<std::uint32_t>(text.size() + 1)) + text + '\0'; }

// The byte count 8 comes first, then the bits of the double from the low byte up. The count lets a
// reader recognise a scale of another size, which the damaged library below uses.
std::string Scale(double scale) {
  std::string bytes = Le32(8);
  const auto bits = std::bit_cast<std::uint64_t>(scale);
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(bits >> (8 * i)));
  return bytes;
}

// One symbol as a test wants it in a library. SymbolStream makes its description from these
// fields, and LibraryTree puts the data and the image into storages of their own. An optional
// field left unset clears its flag bit, which differs from a field that is set but empty.
struct Symbol {
  std::string key{};
  std::optional<std::string> title{};
  std::string preview{};
  // Written beside the preview's size. The server's answer repeats it in front of the preview, and
  // dataTag is treated the same way for the data.
  std::uint32_t previewTag = 0;
  // The description holds only the size and tag of these bytes. The bytes themselves go into the
  // stream of the same key under "Symbol Data".
  std::string data{};
  std::uint32_t dataTag = 0;
  std::optional<std::string> text1{};
  std::optional<double> scale{};
  std::optional<std::string> png{};
  // The stream's bytes as they stand, in place of those the fields above give.
  std::optional<std::string> stream{};
};

// Lays out five 32-bit numbers (flags, preview size, preview tag, data size, data tag), 20 bytes
// together, then the preview and the optional parts. A preset stream is returned untouched, which
// is how the tests make lengths that do not fit.
std::string SymbolStream(const Symbol& symbol) {
  if (symbol.stream) return *symbol.stream;
  // The gate valve sets all four bits: 0x08 + 0x01 + 0x10 + 0x40 = 0x59. The image has a bit here
  // although its bytes are stored elsewhere.
  const std::uint32_t flags =
      (symbol.title ? 0x08 : 0) | (symbol.text1 ? 0x01 : 0) | (symbol.scale ? 0x10 : 0) | (symbol.png ? 0x40 : 0);
  std::string bytes = Le32(flags) + Le32(static_cast<std::uint32_t>(symbol.preview.size())) + Le32(symbol.previewTag) +
                      Le32(static_cast<std::uint32_t>(symbol.data.size())) + Le32(symbol.dataTag) + symbol.preview;
  // The parts follow in the order title, text, scale, which is not the order of their bits.
  if (symbol.title) bytes += Text(*symbol.title);
  if (symbol.text1) bytes += Text(*symbol.text1);
  if (symbol.scale) bytes += Scale(*symbol.scale);
  return bytes;
}

// Builds the fixed 340 bytes: a number at 0, the name in 200 bytes from 8, the description in 128
// bytes from 208 and a number at 336. The rest stays zero.
std::string Header(const std::string& name, const std::string& description) {
  std::string header(340, '\0');
  header.replace(0, 4, Le32(1));
  // The replaced length equals the inserted one, so the header keeps its size and the later
  // offsets hold. A name of 200 bytes or more fills the field and leaves no closing NUL.
  header.replace(8, std::min<std::size_t>(name.size(), 200), name.substr(0, 200));
  header.replace(208, std::min<std::size_t>(description.size(), 128), description.substr(0, 128));
  header.replace(336, 4, Le32(1));
  return header;
}

// Builds the tree of a library file: descriptions beside the header, data and images in two more
// storages, tied together by the symbol's key.
StorageNode LibraryTree(const std::string& header, const std::vector<Symbol>& symbols) {
  StorageNode library = StorageNode::Storage("Symbol Library", {StorageNode::Stream("Symlib Header", header)});
  StorageNode data = StorageNode::Storage("Symbol Data");
  StorageNode pngs = StorageNode::Storage("PNG Symbol Data");
  for (const Symbol& symbol : symbols) {
    library.elements.push_back(StorageNode::Stream(symbol.key, SymbolStream(symbol)));
    // The data stream is made even for a symbol without data, so its key is present in this
    // storage too.
    data.elements.push_back(StorageNode::Stream(symbol.key, symbol.data));
    // The image stream starts with its own length, and a symbol without an image gets no stream at
    // all.
    if (symbol.png) pngs.elements.push_back(StorageNode::Stream(symbol.key, Le32(symbol.png->size()) + *symbol.png));
  }
  // The storages are copied into the root, so this has to come after the loop has filled them.
  return StorageNode::Storage("", {library, data, pngs});
}

// A gate valve with everything, a pump with nothing but its key.
std::vector<Symbol> ValveAndPump() {
  std::string data(300, '\0');
  // 13 is odd, so the first 256 bytes take each byte value once, including NUL, CR and LF. Data
  // handled as text would not come back whole.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
  Symbol gate{.key = "Gate",
              .title = "Gate valve",
              .preview = "0123456789",
              .previewTag = 7,
              .data = data,
              .dataTag = 9,
              .text1 = "DIN 3202",
              .scale = 1.0,
              .png = "\x89PNG\r\n\x1a\n-image-"};
  Symbol pump{.key = "Pump"};
  return {gate, pump};
}

// Gives each test a temporary folder with a "libraries" folder inside. Further folders can be made
// beside it without being scanned.
class SymbolLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = MissingCompoundFileTools();
    // A skip in SetUp keeps the test body from running, so the tests need no check of their own
    // for the tools.
    if (!missing.empty()) GTEST_SKIP() << missing;
    Result<TempDir> dir = TempDir::Create(TempFolder(), "kwsym");
    ASSERT_TRUE(dir);
    dir_ = std::move(*dir);
    folder_ = dir_.path() + "/libraries";
    ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  }

  // Writes the tree as a compound file into the given folder, or into folder_ when none is named,
  // and returns the full path.
  std::string Make(const std::string& name, const StorageNode& tree, const std::string& folder = {}) {
    const std::string path = (folder.empty() ? folder_ : folder) + "/" + name;
    MakeCompoundFileWithGsf(path, tree);
    return path;
  }

  TempDir dir_;
  std::string folder_;
};

TEST_F(SymbolLibraryTest, TheServerAnswersFromTheLibrariesOfItsFolder) {
  const std::string valves = Make("a.kwsl", LibraryTree(Header("Valves", "Fittings"), ValveAndPump()));
  Make("b.KWSL", LibraryTree(Header("Pipes", ""), {Symbol{.key = "Elbow", .title = "Elbow 90"}}));
  // By name this file falls between the two libraries. It gets no number, so "Pipes" is still
  // library 1.
  ASSERT_TRUE(WriteFileAtomically(folder_ + "/a1.kwsl", "no compound file"));
  Make("c.ole", LibraryTree(Header("Other extension", ""), {}));

  GateServer server({"[Symbols]\nfolder=" + folder_ + "\n"});
  HttpClient client;
  const auto ask = [&](const std::string& fields) {
    return client.Send("POST", server.Url("/kwhttpgate?FormRequest"), fields);
  };
  const auto body = [&](const std::string& fields) { return ask(fields).body; };

  // b.KWSL counts because the extension matches in either case. c.ole is a proper library but has
  // another extension.
  EXPECT_EQ(body("Command=Numlibs"), "2");
  EXPECT_EQ(body("Command=Libname&Libnumber=0"), "Valves");
  EXPECT_EQ(body("Command=libname&Libnumber=1"), "Pipes");
  EXPECT_EQ(body("Command=Selectlib&Libnumber=1"), "OK");
  EXPECT_EQ(body("Command=Numsymbols&Libnumber=0"), "2");

  const std::string zero("\0\0\0\0", 4);
  const std::vector<Symbol> symbols = ValveAndPump();
  // The block is tag, length and bytes: 4 + 4 + 10 = 18 bytes.
  const std::string previewBlock = Le32(7) + Le32(10) + "0123456789";
  struct Case {
    std::string fields;
    std::string answer;
  };
  // Symbol number -1 asks for the whole library: the names each end in CR LF, and the pump without
  // a preview adds eight zero bytes. A single name comes without the line end. The pump has no
  // title, so its key is answered instead. A number past the end gives an empty body, except for
  // the data, where four zero bytes stand for nothing found.
  const Case cases[] = {
      {"Command=symbolname&Libnumber=0&Symbolnumber=-1", "Gate valve\r\nPump\r\n"},
      {"Command=symbolname&Libnumber=0&Symbolnumber=1", "Pump"},
      {"Command=symbolname&Libnumber=0&Symbolnumber=2", ""},
      {"Command=symbolscale&Libnumber=0&Symbolnumber=0", "1.000000000000"},
      {"Command=symbolscale&Libnumber=0&Symbolnumber=1", "0.000000000000"},
      {"Command=symbolscale&Libnumber=0&Symbolnumber=2", ""},
      {"Command=symbolpreview&Libnumber=0&Symbolnumber=-1", previewBlock + zero + zero},
      {"Command=symbolpreview&Libnumber=0&Symbolnumber=0", previewBlock},
      {"Command=symbolpreview&Libnumber=0&Symbolnumber=1", ""},
      {"Command=symboldata&Libnumber=0&Symbolnumber=0", Le32(9) + Le32(300) + symbols[0].data},
      {"Command=symboldata&Libnumber=0&Symbolnumber=1", zero},  // no data
      {"Command=symboldata&Libnumber=0&Symbolnumber=-1", zero},
      {"Command=symbolpng&Libnumber=0&Symbolnumber=0", *symbols[0].png},
      {"Command=symbolpng&Libnumber=0&Symbolnumber=1", "0"},
      {"Command=symbolpng&Libnumber=0&Symbolnumber=2", ""},
      // Library numbers that name nothing.
      {"Command=Selectlib&Libnumber=2", "!Out of range!"},
      {"Command=Selectlib&Libnumber=-1", "!Out of range!"},
      {"Command=Libname&Libnumber=2", ""},
      {"Command=Numsymbols&Libnumber=-5", ""},
      {"Command=symbolname&Libnumber=9&Symbolnumber=-1", ""},
      {"Command=symbolscale&Libnumber=9&Symbolnumber=0", ""},
      {"Command=symbolpreview&Libnumber=2147483647&Symbolnumber=-1", ""},
      {"Command=symboldata&Libnumber=9&Symbolnumber=0", zero},
      {"Command=symbolpng&Libnumber=9&Symbolnumber=0", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(body(c.fields), c.answer) << c.fields;
  EXPECT_EQ(HeaderValue(ask("Command=symbolpng&Libnumber=0&Symbolnumber=0").headers, "Access-Control-Allow-Origin"),
            "*");

  // Data and images once read are answered from memory.
  ASSERT_TRUE(RemoveIfExists(valves).value_or(false));
  // The cases above have already asked for the data and the image, so with the file gone these
  // answers must come from the copies kept then.
  EXPECT_EQ(body("Command=symboldata&Libnumber=0&Symbolnumber=0"), Le32(9) + Le32(300) + symbols[0].data);
  EXPECT_EQ(body("Command=symbolpng&Libnumber=0&Symbolnumber=0"), *symbols[0].png);
}

// Lengths that reach past their streams leave the symbol out (an empty record at the end); texts
// longer than their fields are cut; files that are no library are passed over.
TEST_F(SymbolLibraryTest, DamagedLibrariesAreServedWithoutTheirDamage) {
  const std::string description20 = Le32(0) + Le32(0) + Le32(0) + Le32(0) + Le32(0);
  const std::vector<Symbol> symbols = {
      // A preview of 1000 bytes in a stream of 20.
      {.key = "Bad", .stream = Le32(0) + Le32(1000) + Le32(1) + Le32(0) + Le32(0)},
      // A title of nearly 4 GiB.
      {.key = "Long", .stream = Le32(0x08) + Le32(0) + Le32(0) + Le32(0) + Le32(0) + Le32(0xFFFFFFF0) + "abc"},
      // Data and an image longer than their streams; a title longer than its field.
      {.key = "Big", .stream = Le32(0x48) + Le32(0) + Le32(0) + Le32(1u << 30) + Le32(0) + Text(std::string(300, 'T'))},
      // A scale of 4 bytes is passed over, the text after it still read.
      {.key = "Odd",
       .stream = Le32(0x11) + Le32(0) + Le32(0) + Le32(0) + Le32(0) + Text("after") + Le32(4) + "\1\2\3\4"},
  };
  // Both texts fill their fields to the last byte, so no NUL ends them. The reader has to stop by
  // length.
  StorageNode tree = LibraryTree(Header(std::string(250, 'N'), std::string(128, 'D')), symbols);
  // The description of "Big" promises 1 << 30 bytes, and the stream holds five.
  tree.Find("Symbol Data")->Find("Big")->bytes = "short";
  // LibraryTree made no image stream for "Big" because its png is unset, so one is added by hand.
  // It claims 0x7FFFFFFF bytes and has three.
  tree.Find("PNG Symbol Data")->elements.push_back(StorageNode::Stream("Big", Le32(0x7FFFFFFF) + "png"));
  Make("damaged.kwsl", tree);
  // A header of 100 bytes instead of 340 makes the file no library.
  Make("short header.kwsl", LibraryTree(std::string(100, 'h'), {}));
  Make("no library.kwsl", StorageNode::Storage("", {StorageNode::Storage("Symbol Data")}));
  // A folder may carry the extension too and must not be taken for a file.
  ASSERT_EQ(::mkdir((folder_ + "/folder.kwsl").c_str(), 0700), 0);

  GateServer server({"[Symbols]\nfolder=" + folder_ + "\n"});
  HttpClient client;
  const auto body = [&](const std::string& fields) {
    return client.Send("POST", server.Url("/kwhttpgate?FormRequest"), fields).body;
  };
  EXPECT_EQ(body("Command=Numlibs"), "1");
  EXPECT_EQ(body("Command=Libname&Libnumber=0"), std::string(199, 'N'));
  // The damaged symbols still count. The readable ones come first, "Big" as 0 and "Odd" as 1, and
  // two empty records follow as 2 and 3.
  EXPECT_EQ(body("Command=Numsymbols&Libnumber=0"), "4");
  EXPECT_EQ(body("Command=symbolname&Libnumber=0&Symbolnumber=-1"), std::string(199, 'T') + "\r\nOdd\r\n\r\n\r\n");
  EXPECT_EQ(body("Command=symboldata&Libnumber=0&Symbolnumber=0"), std::string("\0\0\0\0", 4));
  EXPECT_EQ(body("Command=symbolpng&Libnumber=0&Symbolnumber=0"), "0");
  EXPECT_EQ(body("Command=symbolscale&Libnumber=0&Symbolnumber=1"), "0.000000000000");
  EXPECT_EQ(body("Command=symbolscale&Libnumber=0&Symbolnumber=3"), "0.000000000000");
  // Sixteen bytes are two empty blocks of tag and length, 2 * 8. Four blocks would be 32, so the
  // two empty records add none.
  EXPECT_EQ(body("Command=symbolpreview&Libnumber=0&Symbolnumber=-1"), std::string(16, '\0'));

  SymbolLibraries table;
  table.Reload(folder_, false);
  EXPECT_EQ(table.GetSymbolText1(0, 1).value_or("-"), "after");
  // The description is cut to 63 characters, although the field in the file holds 128.
  EXPECT_EQ(table.Libraries().at(0).description, std::string(63, 'D'));
}

TEST_F(SymbolLibraryTest, TheFirstFiftyLibrariesInNameOrderAreTaken) {
  // This makes 51 files, of which number 5 is no library. The 50 that remain just fit, so lib50 is
  // taken only if the limit counts libraries and not files.
  for (int i = 0; i <= 50; ++i) {
    // The leading zero makes name order equal number order. Without it "lib10" would come before
    // "lib2".
    const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
    if (i == 5) {
      ASSERT_TRUE(WriteFileAtomically(folder_ + "/lib05.kwsl", "not a library"));
      continue;
    }
    Make("lib" + number + ".kwsl", LibraryTree(Header("Library " + number, ""), {}));
  }
  const std::vector<SymbolLibrary> libraries = ScanSymbolLibraries(folder_);
  // The indexes up to 49 below need this size, so a mismatch ends the test here.
  ASSERT_EQ(libraries.size(), 50u);
  EXPECT_EQ(libraries[4].name, "Library 04");
  EXPECT_EQ(libraries[5].name, "Library 06");
  EXPECT_EQ(libraries[49].name, "Library 50");
  EXPECT_EQ(libraries[49].path, folder_ + "/lib50.kwsl");
  EXPECT_TRUE(ScanSymbolLibraries("").empty());
  // A missing folder gives an empty list and no error.
  EXPECT_TRUE(ScanSymbolLibraries(dir_.path() + "/missing").empty());
}

// "Symlib Header" is matched exactly: another case of it is a symbol.
TEST_F(SymbolLibraryTest, OnlyTheExactHeaderNameIsNoSymbol) {
  StorageNode tree = LibraryTree(Header("L", ""), {Symbol{.key = "A", .title = "first"}});
  // The key "x" is not written into the stream's bytes. The symbol has no title, so the name of
  // its stream becomes the title, as the last check shows.
  tree.Find("Symbol Library")->elements.push_back(StorageNode::Stream("SYMLIB HEADER", SymbolStream({.key = "x"})));
  const std::string path = Make("case.kwsl", tree);
  const auto symbols = LoadLibrarySymbols(path);
  ASSERT_TRUE(symbols);
  ASSERT_EQ(symbols->size(), 2u);
  EXPECT_EQ((*symbols)[0].title, "first");
  EXPECT_EQ((*symbols)[1].title, "SYMLIB HEADER");
}

TEST_F(SymbolLibraryTest, TheServerReadsTheFolderAgainWhenItChanges) {
  const std::string other = dir_.path() + "/other";
  ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
  Make("a.kwsl", LibraryTree(Header("First", ""), ValveAndPump()));
  Make("x.kwsl", LibraryTree(Header("X", ""), {}), other);
  Make("y.kwsl", LibraryTree(Header("Y", ""), {}), other);

  CKwHttpGateExtension server;
  GateSettings settings;
  settings.symbolsFolder = folder_;
  server.ReplaceSettings(settings);
  // With true a table already there is kept. This first call finds none and reads the folder.
  server.ReloadSymbolLibraries(true);
  // The same reference is used after each reload below, so a reload must change the contents of
  // this object and not put another in its place.
  SymbolLibraries& symbols = server.Symbols();
  ASSERT_EQ(symbols.GetLibraryCount(), 1);
  // The data is read before the file changes, so the later check of 300 bytes looks at the kept
  // copy.
  ASSERT_TRUE(symbols.LoadSymbolData(0, 0));

  // Start-up keeps a table it has; files changed meanwhile are not seen.
  Make("a.kwsl", LibraryTree(Header("Changed", ""), {Symbol{.key = "Gate", .data = "new"}}));
  server.ReloadSymbolLibraries(true);
  EXPECT_EQ(symbols.GetLibraryName(0).value_or(""), "First");
  EXPECT_EQ(symbols.LoadSymbolData(0, 0)->bytes.size(), 300u);

  // A reload reads the files again, data included.
  server.ReloadSymbolLibraries(false);
  EXPECT_EQ(symbols.GetLibraryName(0).value_or(""), "Changed");
  EXPECT_EQ(symbols.LoadSymbolData(0, 0)->bytes, "new");

  settings.symbolsFolder = other;
  server.ReplaceSettings(settings);
  // ReplaceSettings comes first, since the reload takes the folder from the settings in force.
  server.ReloadSymbolLibraries(false);
  EXPECT_EQ(symbols.GetLibraryCount(), 2);
  EXPECT_EQ(symbols.GetLibraryName(1).value_or(""), "Y");

  settings.symbolsFolder.clear();
  server.ReplaceSettings(settings);
  server.ReloadSymbolLibraries(false);
  // Clearing the folder empties the table. The libraries loaded before do not linger, and
  // selecting one fails.
  EXPECT_EQ(symbols.GetLibraryCount(), 0);
  EXPECT_FALSE(symbols.SelectLibrary(0));
  EXPECT_TRUE(symbols.Libraries().empty());
}

// Readers meet a table that another thread replaces: each sees the old table or the new one whole.
TEST_F(SymbolLibraryTest, ReadersAndReloadsAtOnce) {
  Make("a.kwsl", LibraryTree(Header("Valves", ""), ValveAndPump()));
  SymbolLibraries table;
  table.Reload(folder_, false);
  // The readers only count mismatches, and the main thread checks the sum once they are done.
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        // The two calls may meet different tables. That does no harm, because the file does not
        // change and both tables must hold the same values.
        const auto data = table.LoadSymbolData(0, 0);
        const auto titles = table.GetSymbolTitles(0);
        if (!data || data->bytes.size() != 300 || !titles || titles->size() != 2) ++wrong;
        if (table.LoadSymbolPng(0, 0).value_or("") != *ValveAndPump()[0].png) ++wrong;
      }
    });
  }
  for (int i = 0; i < 20; ++i) table.Reload(folder_, false);
  // The threads use the table and the counter by reference, so they must end before the counter is
  // judged and both go out of scope.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(SymbolLibraryTest, ASaveWritesTheEditsAndKeepsDataAndImages) {
  const std::string path = Make("a.kwsl", LibraryTree(Header("Valves", "Fittings"), ValveAndPump()));
  SymbolLibraries table;
  table.Reload(folder_, false);
  ASSERT_EQ(table.GetSymbolCount(0).value_or(0), 2);

  EXPECT_FALSE(table.IsLibraryModified(0));
  EXPECT_TRUE(table.SetSymbolTitle(0, 0, "Gate valve"));  // the same text changes nothing
  EXPECT_FALSE(table.IsLibraryModified(0));
  EXPECT_TRUE(table.SetLibraryName(0, "Valves 2"));
  EXPECT_TRUE(table.SetSymbolTitle(0, 1, "Centrifugal pump"));
  EXPECT_TRUE(table.SetSymbolText1(0, 0, "DIN"));
  // The library has symbols 0 and 1, so 2 is refused, as is library 1 below. A refused edit
  // reports false.
  EXPECT_FALSE(table.SetSymbolTitle(0, 2, "none"));
  EXPECT_FALSE(table.SetLibraryName(1, "none"));
  EXPECT_TRUE(table.IsLibraryModified(0));
  ASSERT_TRUE(table.SaveSymbolLibrary(0));
  EXPECT_FALSE(table.IsLibraryModified(0));

  // A second table reads the file afresh, so the checks see what was saved and not the first
  // table's memory.
  SymbolLibraries again;
  again.Reload(folder_, false);
  EXPECT_EQ(again.GetLibraryName(0).value_or(""), "Valves 2");
  EXPECT_EQ(again.GetSymbolTitle(0, 0).value_or(""), "Gate valve");
  EXPECT_EQ(again.GetSymbolText1(0, 0).value_or(""), "DIN");
  EXPECT_EQ(again.GetSymbolScale(0, 0).value_or(0.0), 1.0);
  EXPECT_EQ(again.GetSymbolTitle(0, 1).value_or(""), "Centrifugal pump");
  EXPECT_EQ(again.GetSymbolPreview(0, 0)->bytes, "0123456789");
  EXPECT_EQ(again.LoadSymbolData(0, 0)->bytes, ValveAndPump()[0].data);
  EXPECT_EQ(again.LoadSymbolPng(0, 0).value_or(""), *ValveAndPump()[0].png);

  // A deleted symbol's description goes; its data stays. Another reader sees the same file.
  EXPECT_TRUE(again.DeleteSymbol(0, 1));
  // Deletion first only marks the symbol. The file loses the description with the save that
  // follows.
  EXPECT_TRUE(again.IsSymbolDeleted(0, 1).value_or(false));
  ASSERT_TRUE(again.SaveSymbolLibrary(0));
  const std::string listing = OlefileListing(path);
  // The trailing space ends the name, so a longer key that begins with "Pump" would not match.
  EXPECT_EQ(listing.find("F Symbol Library/Pump "), std::string::npos) << listing;
  EXPECT_NE(listing.find("F Symbol Data/Pump "), std::string::npos) << listing;
  EXPECT_NE(listing.find("F Symbol Library/Symlib Header "), std::string::npos) << listing;
  EXPECT_EQ(LoadLibrarySymbols(path).value_or(std::vector<SymbolRecord>{}).size(), 1u);

  // A library whose file has gone cannot be saved.
  ASSERT_TRUE(RemoveIfExists(path));
  const Outcome lost = again.SaveSymbolLibrary(0);
  // The save reports failure, and it does not create a new file in place of the lost one.
  EXPECT_FALSE(lost);
  EXPECT_FALSE(FileExists(path));
}

}  // namespace
}  // namespace kw::test
