// A filter module for the engine's tests, registered like a real one: three filter classes with
// catalog entries, reading a small text format that says what to build and which events to fire.
//
//   KWTESTDOC <reader>        alpha, beta, gamma, or any: which filter accepts the file
//   doctype N                 DocType of the document (3 when absent)
//   total N                   TotalNodes N on the contents (no count without it)
//   pages N                   the pages that exist (1 when absent)
//   password TEXT             loading asks twice for a password and needs TEXT from one answer;
//                             the answers land in the page's "PasswordAnswers" ("a|b")
//   progress                  loading fires Progress 50 and stops on an abort
//   xref PATH / font PATH     loading fires XrefPath / FontPath; the answer lands in "XrefAnswer" /
//                             "FontAnswer" ("path|action")
//   directiony, lpi N         page attributes
//   raster W H RRGGBB         a 24-bit raster block of one colour
//   rect X1 Y1 X2 Y2 RRGGBB   an integer vector block with one filled rectangle
//   line X1 Y1 X2 Y2          a double vector block with one black line
//   triangle                  a 3D block with one red triangle at (1000, 400)
//   assembly                  a 3D block of named parts: "Pump" (from C:\models\pump.ifc) holding
//                             an unnamed part from C:\models\bolt.ifc (attribute Material=Steel,
//                             BIM type 7), then a hidden, transparent part "A&B"; one triangle each
//   companion NAME            opens NAME (beside the file) through the filter collection and
//                             hangs its first page under this one, 100 units to the right
//   broken NAME               loading appends a line to NAME (beside the file), which counts the
//                             loads, and fails with "The page is broken"
//
// Every filter has the setting "Layers" (1 at first); a loaded page shows it as "LayersSetting".
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Interfaces/KwEngineNodes.h"
#include "Platform/Com/Com.h"
#include "Platform/Image/Dib.h"
#include "Platform/Registry/Activation.h"
#include "Platform/Registry/ModuleRegistration.h"

namespace {

using kw::Bstr;
using kw::ComPtr;
using kw::Variant;

// Splits the text into lines and each line into words at white space, so a carriage return at a
// line's end vanishes too. Lines without a word are dropped; Has, Number and Load rely on this
// when they read line[0] unchecked. The command counts as a word: "lpi 600" gives two, which is
// what the size checks in Load compare with.
std::vector<std::vector<std::string>> ParseLines(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> parts;
    for (std::string word; words >> word;) parts.push_back(word);
    if (!parts.empty()) lines.push_back(parts);
  }
  return lines;
}

// The result is there for callers that need it; GetNode returns it for "Loaded", while the other
// calls here carry on regardless.
HRESULT Put(IKwAttributes* node, const char* name, const Variant& value, LONG type = 2) {
  return node->PutAttribute(Bstr(name), value, type);
}

// Block has to be the interface that belongs to the given type, such as IKwVectorBlock with
// KW_VECTOR_BLOCK. Null stands for both failures, a child that wasn't created and one without that
// interface, so callers test the pointer before drawing.
template <class Block>
ComPtr<Block> CreateBlock(IKwContainer* page, KW_OBJECT_TYPE type) {
  ComPtr<IDispatch> child;
  if (FAILED(page->CreateChild(Variant(""), Variant(SHORT(type)), FALSE, nullptr, &child)) || !child) {
    return nullptr;
  }
  return child.As<Block>();
}

// Reads RRGGBB as one number with red in the highest byte: "0000FF" gives 255. Text that doesn't
// start with a hexadecimal number makes stoul throw.
unsigned long Hex(const std::string& text) { return std::stoul(text, nullptr, 16); }

// OpenDocument parses the whole file into lines_ and creates the contents node; GetNode later
// creates pages under it on demand and has Load replay the lines onto a page. OpenDocument
// therefore has to succeed before GetNode is called, which uses contents_ without a test. Reader
// makes a separate class for each header word.
template <const char* Reader>
class TestFilter final : public kw::ComObject<TestFilter<Reader>, IKwFilter, kw::ConnectionPointContainer, IKwSetup> {
 public:
  // Builds a new attribute set on every call, so changing the returned set has no effect on the
  // filter until it comes back through PutSettings.
  HRESULT GetSettings(IUnknown** settings) override {
    if (settings == nullptr) return E_POINTER;
    ComPtr<IKwAttributes> set;
    HRESULT hr = kw::CoCreateInstance("NelEngine.KwAttribute", nullptr, CLSCTX_ALL, IKwAttributes::iid,
                                      reinterpret_cast<void**>(&set));
    if (FAILED(hr)) return hr;
    // Detach passes the reference to the caller, who has to release it.
    Put(set, "Layers", Variant(layers_), 0);
    *settings = set.Detach();
    return S_OK;
  }
  // Takes over "Layers" only; a set without it leaves the old value and still succeeds. Pages
  // loaded earlier keep the "LayersSetting" they were given, as GetNode writes it only after a
  // load.
  HRESULT PutSettings(IUnknown* settings) override {
    ComPtr<IKwAttributes> set = ComPtr<IUnknown>(settings).As<IKwAttributes>();
    if (!set) return E_FAIL;
    Variant value;
    if (SUCCEEDED(set->GetAttribute(Bstr("Layers"), nullptr, &value))) layers_ = kw::GetI4(value, layers_);
    return S_OK;
  }
  // Reports success with a null string: the filter names no class of its own here.
  HRESULT GetFilterCLSID(BSTR* clsid) override {
    if (clsid != nullptr) *clsid = nullptr;
    return S_OK;
  }

  // The header is checked before the document is touched, so a file meant for another reader is
  // refused with E_FAIL and no attributes or children are left on the document.
  HRESULT OpenDocument(IKwDataObject* dataObject, IKwDocument* document, IKwFilters* filters) override {
    if (dataObject == nullptr || document == nullptr) return E_POINTER;
    filters_ = filters;
    Bstr name;
    dataObject->get_StorageName(&name);
    // Keeps everything up to and including the last slash: "/tmp/t/doc.kta" gives "/tmp/t/".
    // Without a slash, rfind returns npos, adding 1 wraps to 0 and the folder is empty, so names
    // beside the file become relative paths.
    folder_ = name.ToUtf8().substr(0, name.ToUtf8().rfind('/') + 1);
    ComPtr<IUnknown> storage;
    if (FAILED(dataObject->get_Storage(&storage)) || !storage) return E_FAIL;
    ComPtr<IStream> stream = storage.As<IStream>();
    if (!stream) return E_FAIL;
    std::string text(65536, '\0');
    ULONG read = 0;
    // One read of at most 65536 bytes; text beyond that isn't seen. The count starts at 0, so a
    // read that delivers nothing leaves no lines and is refused by the header check.
    stream->Read(text.data(), ULONG(text.size()), &read);
    text.resize(read);
    lines_ = ParseLines(text);
    // The emptiness test has to come first, since the others index lines_[0]. Comparing a
    // std::string with Reader compares the characters, not the pointers.
    if (lines_.empty() || lines_[0].size() != 2 || lines_[0][0] != "KWTESTDOC" ||
        (lines_[0][1] != Reader && lines_[0][1] != "any")) {
      return E_FAIL;
    }
    document_ = document;
    Put(ComPtr<IKwDocument>(document_).As<IKwAttributes>(), "DocType", Variant(LONG(Number("doctype", 3))));
    Put(ComPtr<IKwDocument>(document_).As<IKwAttributes>(), "Format", Variant(std::string("Test ") + Reader));
    ComPtr<IDispatch> contents;
    HRESULT hr = document->CreateChild(Variant("Contents"), Variant(SHORT(KW_CONTENTS)), TRUE, nullptr, &contents);
    if (FAILED(hr)) return hr;
    contents_ = contents.As<IKwContents>();
    if (!contents_) return E_FAIL;
    // Has keeps a missing line apart from a zero: without "total" the attribute isn't written,
    // while "total" with no number writes 0.
    if (Has("total")) contents_->PutAttribute(Bstr("TotalNodes"), Variant(LONG(Number("total", 0))), 2);
    return S_OK;
  }

  // Finds or creates the page, hands it out, and fills it if asked to. An empty or Boolean
  // nodeSpec means page 1; types other than these and the two integer ones fail.
  HRESULT GetNode(VARIANT nodeSpec, BOOL load, IDispatch** nodeObject) override {
    LONG number = 1;
    if (nodeSpec.vt == VT_I4 || nodeSpec.vt == VT_I2) {
      // The fallback 0 lies below the first page, so a value that can't be read is turned down by
      // the range check.
      number = kw::GetI4(nodeSpec, 0);
    } else if (nodeSpec.vt != VT_EMPTY && nodeSpec.vt != VT_BOOL) {
      return E_FAIL;
    }
    // Pages count from 1: with "pages 2", 1 and 2 pass while 0 and 3 fail.
    if (number < 1 || number > Number("pages", 1)) return E_FAIL;
    ComPtr<IDispatch> child;
    // Looks for the page first, so that a repeated request gets the existing node and not a second
    // one with the same number.
    contents_->GetChild(Variant(number), nullptr, nullptr, &child);
    if (!child) {
      HRESULT hr = contents_->CreateChild(Variant(number), Variant(LONG(KW_CONTAINER)), TRUE, nullptr, &child);
      if (FAILED(hr)) return hr;
      Put(child.As<IKwAttributes>(), "NodeID", Variant(number));
    }
    ComPtr<IKwContainer> page = child.As<IKwContainer>();
    if (!page) return E_FAIL;
    // Detaching a copy gives the caller a reference of its own and leaves child usable below. The
    // pointer may be null when only the loading matters.
    if (nodeObject != nullptr) *nodeObject = ComPtr<IDispatch>(child).Detach();
    ComPtr<IKwAttributes> attributes = child.As<IKwAttributes>();
    Variant loaded;
    // "Loaded" keeps a second request from replaying the lines, which would add the same blocks to
    // the page again.
    if (!load ||
        (SUCCEEDED(attributes->GetAttribute(Bstr("Loaded"), nullptr, &loaded)) && kw::GetBool(loaded, false))) {
      return S_OK;
    }
    HRESULT hr = Load(page, attributes);
    // A failed load leaves "Loaded" unset, so the next request with load runs all the lines again.
    // This is why a "broken" file gains one line per attempt.
    if (FAILED(hr)) return hr;
    Put(attributes, "LayersSetting", Variant(layers_));
    return Put(attributes, "Loaded", Variant(true));
  }

 private:
  bool Has(const std::string& command) const {
    for (const auto& line : lines_) {
      if (line[0] == command) return true;
    }
    return false;
  }

  // The first line with this command and a value wins; a command without a value is passed over.
  // "pages 2" gives 2, a bare "pages" the fallback.
  long Number(const std::string& command, long fallback) const {
    for (const auto& line : lines_) {
      if (line[0] == command && line.size() > 1) return std::stol(line[1]);
    }
    return fallback;
  }

  HRESULT Load(IKwContainer* page, IKwAttributes* attributes) {
    for (const auto& line : lines_) {
      const std::string& command = line[0];
      HRESULT hr = S_OK;
      if (command == "password" && line.size() == 2) {
        hr = AskPassword(line[1], attributes);
      } else if (command == "progress") {
        VARIANT_BOOL abort = VARIANT_FALSE;
        // abort stays VARIANT_FALSE unless a sink changes it, so a load nobody answers goes on.
        // Any other value counts as an abort.
        events_.Fire([&](_IKwFilterEvents* sink) { return sink->Progress(50, &abort); });
        if (abort != VARIANT_FALSE) return E_ABORT;
      } else if ((command == "xref" || command == "font") && line.size() == 2) {
        // In and out: the raw BSTR (a Bstr's & would empty it first).
        BSTR path = Bstr(line[1]).Detach();
        LONG action = 0;
        // A sink gets the address of the string and may put another in its place. If none does,
        // "font Arial" is recorded as "Arial|0".
        events_.Fire([&](_IKwFilterEvents* sink) {
          return command == "xref" ? sink->XrefPath(&path, &action) : sink->FontPath(&path, &action);
        });
        Put(attributes, command == "xref" ? "XrefAnswer" : "FontAnswer",
            Variant(kw::BstrToUtf8(path) + "|" + std::to_string(action)));
        // Detach left the string to this code, so whichever one path holds after the event is
        // freed here, once its text has been copied.
        SysFreeString(path);
      } else if (command == "directiony") {
        Put(attributes, "DirectionY", Variant(true), 0);
      } else if (command == "lpi" && line.size() == 2) {
        Put(attributes, "LpiX", Variant(std::stod(line[1])), 0);
        Put(attributes, "LpiY", Variant(std::stod(line[1])), 0);
      } else if (command == "raster" && line.size() == 4) {
        hr = Raster(page, std::stol(line[1]), std::stol(line[2]), Hex(line[3]));
      } else if (command == "rect" && line.size() == 6) {
        ComPtr<IKwVectorBlock> block = CreateBlock<IKwVectorBlock>(page, KW_VECTOR_BLOCK);
        if (!block) return E_FAIL;
        const unsigned long c = Hex(line[5]);
        // Splits the colour into its bytes: 3366CC becomes 51, 102, 204. Outline and fill get the
        // same colour, so the rectangle is uniform.
        block->AppendDrawColor1(LONG(c >> 16), LONG((c >> 8) & 0xFF), LONG(c & 0xFF));
        block->AppendFillColor1(LONG(c >> 16), LONG((c >> 8) & 0xFF), LONG(c & 0xFF));
        block->AppendRectangle(std::stol(line[1]), std::stol(line[2]), std::stol(line[3]), std::stol(line[4]), TRUE);
        hr = block->EndObject();
      } else if (command == "line" && line.size() == 5) {
        ComPtr<IKwVectorBlockD> block = CreateBlock<IKwVectorBlockD>(page, KW_VECTOR_BLOCKD);
        if (!block) return E_FAIL;
        block->AppendLine(std::stod(line[1]), std::stod(line[2]), std::stod(line[3]), std::stod(line[4]));
        hr = block->EndObject();
      } else if (command == "broken" && line.size() == 2) {
        // The temporary stream closes at the end of the statement, so the line is in the file
        // before the error is reported.
        std::ofstream(folder_ + line[1], std::ios::app) << "load\n";
        return kw::ReportError("The page is broken", IID_IKwFilter, E_FAIL);
      } else if (command == "companion" && line.size() == 2) {
        hr = Companion(page, folder_ + line[1]);
      } else if (command == "assembly") {
        hr = Assembly(page);
      } else if (command == "triangle") {
        ComPtr<IKwVectorBlock3D> block = CreateBlock<IKwVectorBlock3D>(page, KW_VECTOR_BLOCK_3D);
        if (!block) return E_FAIL;
        // Three corners of x, y, z: a right angle at (1000, 400) with sides of 100 units.
        float vertices[9] = {1000, 400, 0, 1100, 400, 0, 1000, 500, 0};
        block->AppendDrawColor1(255, 0, 0);
        block->AppendPrimitiveF(KW_TRIANGLES, 3, vertices, nullptr);
        hr = block->EndObject();
      }
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  // Parts nest by the order of calls: one started before the previous part's EndBlock becomes its
  // child. Moving an EndBlock changes the tree.
  static HRESULT Assembly(IKwContainer* page) {
    ComPtr<IKwVectorBlock3D> block = CreateBlock<IKwVectorBlock3D>(page, KW_VECTOR_BLOCK_3D);
    if (!block) return E_FAIL;
    float triangle[9] = {0, 0, 0, 10, 0, 0, 0, 10, 0};
    // Starts a part and draws its triangle but leaves the part open, so that attributes or
    // children can follow; the caller has to end it.
    auto part = [&](const char16_t* name, const char16_t* source, BOOL visible, BOOL transparent, LONG color, float z) {
      block->StartBlock(Bstr(name), Bstr(source), visible, transparent, color);
      // Indexes 2, 5 and 8 are the z of the three corners. Each part gets its own z, which keeps
      // the otherwise equal triangles apart.
      for (int i = 2; i < 9; i += 3) triangle[i] = z;
      block->AppendPrimitiveF(KW_TRIANGLES, 3, triangle, nullptr);
    };
    part(u"Pump", u"C:\\models\\pump.ifc", TRUE, FALSE, 0xFF0000, 1);
    part(u"", u"C:\\models\\bolt.ifc", TRUE, FALSE, 0x00FF00, 2);
    // The unnamed part is still open here, so the attribute and the BIM type go to it and not to
    // "Pump".
    block->AppendBlockAttribute(Bstr("Material"), Bstr("Steel"));
    block->AppendBlockBIMType(7);
    // The first call ends the unnamed part, the second "Pump"; "A&B" then starts beside them at
    // the top level.
    block->EndBlock();
    block->EndBlock();
    part(u"A&B", u"", FALSE, TRUE, 0x0000FF, 3);
    block->EndBlock();
    return block->EndObject();
  }

  // Opens another document through the filter collection, as a workspace reader does, and
  // places its first page under this page.
  HRESULT Companion(IKwContainer* page, const std::string& path) {
    ComPtr<IKwDocument> other;
    HRESULT hr = kw::CoCreateInstance("NelEngine.KwDocument", nullptr, CLSCTX_ALL, IKwDocument::iid,
                                      reinterpret_cast<void**>(&other));
    if (FAILED(hr)) return hr;
    Variant source(path);
    // Passes on the collection that OpenDocument received, so the companion may be read by a
    // different filter from this one.
    hr = other->Open(&source, filters_);
    if (FAILED(hr)) return hr;
    ComPtr<IDispatch> contents;
    other->GetChild(Variant("Contents"), nullptr, nullptr, &contents);
    ComPtr<IKwContents> otherContents = contents.As<IKwContents>();
    if (!otherContents) return E_FAIL;
    ComPtr<IDispatch> otherPage;
    // The node spec is a Boolean, which GetNode in these filters takes as page 1.
    hr = otherContents->LoadNode(Variant(false), TRUE, &otherPage);
    if (FAILED(hr)) return hr;
    Variant link;
    // The link returned for the new child is what carries its placement: the translation below is
    // applied to it and not to the page itself.
    hr = page->AddChild(Variant(""), otherPage, FALSE, &link);
    if (FAILED(hr)) return hr;
    ComPtr<IKwDescriptorNative> place = ComPtr<IUnknown>(kw::GetUnknown(link)).As<IKwDescriptorNative>();
    if (!place) return E_FAIL;
    place->Translate(KW_PRE_MULTIPLY, 100, 0, 0);
    // Closes the other document only after its page hangs under this one and has been placed.
    return other->Close();
  }

  // Asks both times even if the first answer fits, and one match is enough. With "secret" wanted,
  // the answers "no" and "secret" are recorded as "no|secret" and the load goes on.
  HRESULT AskPassword(const std::string& wanted, IKwAttributes* attributes) {
    std::string answers;
    bool matched = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
      // Declared inside the loop so that an attempt without an answer doesn't repeat the previous
      // one.
      Bstr password;
      events_.Fire([&](_IKwFilterEvents* sink) { return sink->Password(&password); });
      if (attempt > 0) answers += '|';
      answers += password.ToUtf8();
      matched = matched || password.ToUtf8() == wanted;
    }
    // Written before the result is returned, so the answers can be read from the page even when
    // none matched.
    Put(attributes, "PasswordAnswers", Variant(answers));
    return matched ? S_OK : E_FAIL;
  }

  // Creates the storage, sends the same prepared row once for every line, then ends the block.
  HRESULT Raster(IKwContainer* page, long width, long height, unsigned long color) {
    ComPtr<IKwRasterBlock> block = CreateBlock<IKwRasterBlock>(page, KW_RASTER_BLOCK);
    if (!block) return E_FAIL;
    HRESULT hr = block->CreateRasterStorage(width, height, 24, 0, 0, Bstr("None"), 0, nullptr);
    if (FAILED(hr)) return hr;
    // Rows of a DIB are padded to a multiple of four bytes: 5 pixels of 24 bits need 15 bytes and
    // take 16. The padding stays zero.
    const auto stride = long(kw::DibRowBytes(std::uint64_t(width), 24));
    std::vector<BYTE> row(std::size_t(stride), 0);
    for (long x = 0; x < width; ++x) {
      // Bytes go in as blue, green, red, and the cast keeps the low eight bits: FF0000 is stored
      // as 0, 0, 255.
      row[std::size_t(3 * x)] = BYTE(color);
      row[std::size_t(3 * x + 1)] = BYTE(color >> 8);
      row[std::size_t(3 * x + 2)] = BYTE(color >> 16);
    }
    for (long y = 0; y < height; ++y) {
      hr = block->AddScanline1(KW_RASTER_RGB, y, 1, stride, row.data());
      if (FAILED(hr)) return hr;
    }
    return block->EndObject();
  }

  kw::ConnectionPoint<_IKwFilterEvents> events_{this};
  // Belongs to the filter object, not to a document, so it carries over to whatever the same
  // object opens next.
  LONG layers_ = 1;
  ComPtr<IKwFilters> filters_;
  std::string folder_;
  // Kept after OpenDocument because Load goes through it again for each page.
  std::vector<std::vector<std::string>> lines_;
  ComPtr<IKwDocument> document_;
  ComPtr<IKwContents> contents_;
};

// Named arrays are needed because a string literal can't be a template argument. Their text is
// also what OpenDocument compares with the header's second word.
constexpr char kAlpha[] = "alpha";
constexpr char kBeta[] = "beta";
constexpr char kGamma[] = "gamma";

// Adjacent string literals are joined by the compiler, so the three arguments have to be literals
// themselves. The name appears in several places: "Alpha" gives the ProgID KwEngineTest.Alpha, the
// catalog key KwEngineTestAlpha and the format "Test Alpha".
#define KW_TEST_FILTER_SCRIPT(name, clsid, extension)                                          \
  "HKCR\n{\n"                                                                                  \
  "  KwEngineTest." name " = s 'Test filter'\n  {\n    CLSID = s '" clsid                      \
  "'\n  }\n"                                                                                   \
  "  NoRemove CLSID\n  {\n    ForceRemove " clsid                                              \
  " = s 'Test filter'\n    {\n"                                                                \
  "      InprocServer32 = s '%MODULE%'\n      {\n        val ThreadingModel = s 'Apartment'\n" \
  "      }\n    }\n  }\n}\n"                                                                   \
  "HKLM\n{\n  NoRemove Software\n  {\n    NoRemove Corvane\n    {\n"                           \
  "      NoRemove KwFilters = s 'Corvane COM Filters'\n      {\n"                              \
  "        ForceRemove KwEngineTest" name                                                      \
  "\n        {\n"                                                                              \
  "          val ProgID = s 'KwEngineTest." name                                               \
  "'\n"                                                                                        \
  "          val Group = s 'Vector'\n"                                                         \
  "          val Format = s 'Test " name                                                       \
  "'\n"                                                                                        \
  "          val Extension = s '" extension                                                    \
  "'\n"                                                                                        \
  "          val Version = s '%VERSION%'\n"                                                    \
  "        }\n      }\n    }\n  }\n}\n"

// Each GUID and ProgID stands both in the entry and in its script, and the two have to agree. The
// extension lists differ in letter case and separator, and Alpha and Beta both list the kta
// extension, so there it is the header word that decides which of them accepts a file.
constexpr kw::ClassEntry kClasses[] = {
    kw::ClassEntryFor<TestFilter<kAlpha>>(
        kw::MakeGuid("0CF594ED-637A-49B0-B86B-7162F0BC97F7"), "KwEngineTest.Alpha",
        KW_TEST_FILTER_SCRIPT("Alpha", "{0CF594ED-637A-49B0-B86B-7162F0BC97F7}", "*.kta")),
    kw::ClassEntryFor<TestFilter<kBeta>>(
        kw::MakeGuid("14278B3B-2495-4682-A59D-155DA5C43B60"), "KwEngineTest.Beta",
        KW_TEST_FILTER_SCRIPT("Beta", "{14278B3B-2495-4682-A59D-155DA5C43B60}", "*.KTA; *.ktb")),
    kw::ClassEntryFor<TestFilter<kGamma>>(
        kw::MakeGuid("BD1197FA-82A9-45DF-B972-AB14214DC7E0"), "KwEngineTest.Gamma",
        KW_TEST_FILTER_SCRIPT("Gamma", "{BD1197FA-82A9-45DF-B972-AB14214DC7E0}", "*.ktg,*.ktx")),
};

}  // namespace

KW_COM_MODULE(kClasses)
KW_COM_MODULE_REGISTRATION(nullptr)
