// kwdoc: opens a document through the engine and tells what the filter made of it, draws one of
// its pages into a PNG file, or saves it in another format.
//
//   kwdoc info FILE
//   kwdoc render FILE [--page N] [--dpi D | --width W] -o OUT.png
//   kwdoc save FILE --format NAME -o OUT
//
// --help prints what follows here and the save formats, and exits with 0.
// --registry DIR (or KW_REGISTRY) selects the registry; --password TEXT opens password-protected
// PDF documents. save takes the names of the engine's save formats, in any case: the document
// formats ("Acrobat PDF", "Corvane Content Format" and those of the registered save filters) and
// the raster formats ("TIFF", "PNG" ...); the usage lists them. Exit status 0 on success; 1 with a
// one-line message on stderr when the work fails, 2 when the command line is wrong. info lists a
// page that cannot be loaded with the reason and goes on; it fails when no page can be loaded.
#include <cairo.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Interfaces/Engine.h"
#include "Interfaces/KwConvertCom.h"
#include "Interfaces/KwFilterCatalogKey.h"
#include "Platform/Com/Com.h"
#include "Platform/Com/HresultText.h"
#include "Platform/Gdi/Gdi.h"
#include "Platform/Image/Png.h"
#include "Platform/Registry/Activation.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/AtomicFile.h"

namespace {

using kw::Bstr;
using kw::ComPtr;
using kw::Variant;

// Runs one document job per process: main parses the arguments, then hands the options to the
// info, render or save job, which opens its own engine session and document. Steps that can fail
// return an optional Failure, where empty means success, and the first one travels up unchanged
// until main prints it and turns its status into the exit code. COM stays initialized from before
// the parsing until the job's objects are gone, because even a usage error asks the engine for its
// save formats. Error texts are taken from the thread's error information, so it is cleared before
// a call and read straight after a failure.
constexpr char kUsage[] =
    "usage: kwdoc info FILE | render FILE [--page N] [--dpi D | --width W] -o OUT.png | "
    "save FILE --format NAME -o OUT [--registry DIR] [--password TEXT]";
// The options here are repeated in kUsage and in ParseArguments, so a change to one needs the
// others. The save formats are not part of this text: main prints them after it from the
// registered filters.
constexpr char kHelp[] =
    "kwdoc: opens a document through the document engine, as the cache processor does.\n"
    "\n"
    "  kwdoc info FILE\n"
    "      tells what the import filter made of it: its kind and format, and each page's\n"
    "      name and size\n"
    "  kwdoc render FILE [--page N] [--dpi D | --width W] -o OUT.png\n"
    "      draws page N (from 1; default 1) into a PNG file, at D dots per inch or W pixels wide\n"
    "  kwdoc save FILE --format NAME -o OUT\n"
    "      saves it in one of the save formats below (the name in any case)\n"
    "\n"
    "  --registry DIR   the registry of the installation's modules (default: KW_REGISTRY)\n"
    "  --password TEXT  the password of a protected PDF\n"
    "  --help           this text\n"
    "\n"
    "Exit status 0 on success, 1 when the work fails, 2 when the command line is wrong; a\n"
    "failure is one line on stderr.\n";
// The limit applies to the --width argument and to both sides of the computed bitmap.
constexpr int kMaxSide = 32767;
// This is 268,435,456 pixels, or 1 GiB at 4 bytes each. A page of 16384 x 16384 just fits, while
// one of 32767 x 32767 passes the side limit and fails this one.
constexpr double kMaxPixels = double(1 << 28);

// A failure on its way to the one line kwdoc prints.
struct Failure {
  // The exit status: 2 for a wrong command line or an unknown save format, 1 for work that failed.
  int status;
  // Without the "kwdoc: " prefix and the line end, which main adds.
  std::string message;
};

// A text in double quotes, with quotes, backslashes and control characters escaped.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Only the backslash is added here; the character itself follows in the else branch below.
    if (c == '"' || c == '\\') out += '\\';
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there,
    // count as below 0x20 and be escaped. With it they pass through unchanged, and a tab becomes
    // \x09.
    if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The save formats of the engine: the document formats SaveAsFormat writes and the raster formats
// RasterSave writes.
struct SaveFormats {
  std::vector<std::string> document;
  std::vector<std::string> raster;

  // The names, quoted and separated by commas.
  std::string List() const;
};

// The formats of an engine session on the machine's catalog; none when there is no engine.
SaveFormats ReadSaveFormats() {
  SaveFormats formats;
  ComPtr<IKwEngine> engine;
  if (FAILED(kw::CoCreateInstance(PROGID_KWENGINE, nullptr, CLSCTX_ALL, IKwEngine::iid,
                                  reinterpret_cast<void**>(&engine)))) {
    return formats;
  }
  // The key is handed over before the filter lists are read, in the same order as OpenDocument
  // hands it over before opening a file.
  engine->SetFilterKey(0, Bstr(kw::filter::kFilterCatalogKey));
  // Starts at 0 so that a call that fails without writing a count leaves the list empty.
  LONG count = 0;
  engine->GetVectorSaveFilterCount(&count);
  for (LONG i = 0; i < count; ++i) {
    Bstr name, progId, format, extension, version;
    LONG blocks = 0;
    // An entry that cannot be read is left out and the rest are still listed. Only the format name
    // is kept, since that is what --format is compared with.
    if (SUCCEEDED(engine->GetVectorSaveFilterInfo(i, &name, &progId, &format, &extension, &version, &blocks))) {
      formats.document.push_back(format.ToUtf8());
    }
  }
  // The variable still holds the number of document formats; without the reset, a failing raster
  // call would run the loop below that many times.
  count = 0;
  engine->GetRasterSaveFilterCount(&count);
  for (LONG i = 0; i < count; ++i) {
    Bstr name, progId, format, extension, version;
    LONG bitsPerPixel = 0, reserved = 0;
    if (SUCCEEDED(engine->GetRasterSaveFilterInfo(i, &name, &progId, &format, &extension, &version, &bitsPerPixel,
                                                  &reserved))) {
      formats.raster.push_back(format.ToUtf8());
    }
  }
  engine->EndSession();
  return formats;
}

std::string SaveFormats::List() const {
  std::string list;
  // Document formats come before raster formats, the same preference Save has when a name is in
  // both lists.
  for (const std::vector<std::string>* names : {&document, &raster}) {
    for (const std::string& name : *names) list += (list.empty() ? "" : ", ") + Quoted(name);
  }
  return list;
}

// Builds a status 2 failure such as "no file (usage: ...; save formats: ...)". It starts an engine
// session to read the formats, so COM must be initialized by then; without an engine the part
// about formats is dropped.
Failure Usage(const std::string& problem) {
  const std::string formats = ReadSaveFormats().List();
  return {2, problem + " (" + kUsage + (formats.empty() ? "" : "; save formats: " + formats) + ")"};
}

// Forgets the thread's error information, so that a failure reported next is not explained by
// an earlier one.
void ClearErrorInfo() { SetErrorInfo(0, nullptr); }

// The message of a failed call: what the error information says, and the HRESULT.
Failure Failed(const std::string& what, HRESULT hr) {
  // This takes the description away from the thread, so Failed has to run right after the failing
  // call, before another call can replace the reason, and can report it only once.
  const std::string description = kw::TakeErrorDescription();
  return {1, what + (description.empty() ? "" : ": " + description) + " (hr = " + kw::HresultText(hr) + ")"};
}

// The optional members tell an option that was not given from one that was. That is how
// ParseArguments can refuse --page 1 outside render, and how an empty password still counts as a
// password.
struct Options {
  bool help = false;
  std::string command;
  std::string file;
  std::string output;
  std::string format;
  std::optional<std::string> password;
  std::optional<long> page;
  std::optional<double> dpi;
  std::optional<long> width;
};

// Accepts the text only if the whole of it is a number: "12" gives 12, while "12px", " 12", "+12",
// an empty text and a value out of range give nothing.
template <class T>
std::optional<T> Number(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Returns nothing when the command line is good. Options are checked one by one as they are read,
// and their combinations only after the loop, so the order of options and operands does not
// matter.
std::optional<Failure> ParseArguments(int argc, char** argv, Options& options) {
  std::vector<std::string_view> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the argument after the option and moves i past it, so the loop does not see it again.
    // The next argument is taken even if it begins with a dash, so a password may do so.
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--registry") {
      std::optional<std::string_view> dir = value();
      if (!dir || dir->empty()) return Usage("--registry needs a folder");
      // Set at once rather than after parsing, so that a usage error found later in the line
      // already lists the formats of this registry. The last argument makes the option win over a
      // KW_REGISTRY from the environment.
      setenv("KW_REGISTRY", std::string(*dir).c_str(), 1);
    } else if (arg == "--password") {
      std::optional<std::string_view> text = value();
      // Unlike the other texts, the password may be empty; only a missing argument is an error.
      if (!text) return Usage("--password needs a text");
      options.password = std::string(*text);
    } else if (arg == "-o") {
      std::optional<std::string_view> out = value();
      if (!out || out->empty()) return Usage("-o needs a file");
      options.output = *out;
    } else if (arg == "--format") {
      std::optional<std::string_view> name = value();
      if (!name || name->empty()) return Usage("--format needs a name");
      options.format = *name;
    } else if (arg == "--page") {
      std::optional<std::string_view> text = value();
      options.page = text ? Number<long>(*text) : std::nullopt;
      if (!options.page || *options.page < 1) return Usage("--page needs a page number from 1");
    } else if (arg == "--dpi") {
      std::optional<std::string_view> text = value();
      options.dpi = text ? Number<double>(*text) : std::nullopt;
      // The number parser also accepts "inf" and "nan". Writing the test as !(x > 0) turns away
      // NaN, for which every comparison is false, and isfinite turns away infinity.
      if (!options.dpi || !(*options.dpi > 0) || !std::isfinite(*options.dpi)) {
        return Usage("--dpi needs a resolution above 0");
      }
    } else if (arg == "--width") {
      std::optional<std::string_view> text = value();
      options.width = text ? Number<long>(*text) : std::nullopt;
      if (!options.width || *options.width < 1 || *options.width > kMaxSide) {
        // The number in this text is kMaxSide written out, so the two have to change together.
        return Usage("--width needs a pixel width from 1 to 32767");
      }
    } else if (arg.size() > 1 && arg.front() == '-') {
      return Usage("unknown option " + std::string(arg));
    } else {
      positional.push_back(arg);
    }
  }
  // Help needs no command or file, so the checks below are skipped. A bad option has already
  // returned its failure, even when --help stands before it.
  if (options.help) return std::nullopt;
  if (positional.empty()) return Usage("no command");
  options.command = positional[0];
  if (options.command != "info" && options.command != "render" && options.command != "save") {
    return Usage("unknown command " + options.command);
  }
  if (positional.size() < 2) return Usage("no file");
  if (positional.size() > 2) return Usage("one file only");
  options.file = positional[1];
  const bool render = options.command == "render";
  const bool save = options.command == "save";
  if ((render || save) && options.output.empty()) return Usage(options.command + " needs -o OUT");
  if (save && options.format.empty()) return Usage("save needs --format NAME");
  // Options that the chosen command would ignore are refused here instead of being dropped
  // silently.
  if (!render && (options.page || options.dpi || options.width)) {
    return Usage("--page, --dpi and --width belong to render");
  }
  if (options.dpi && options.width) return Usage("--dpi and --width exclude each other");
  if (!save && !options.format.empty()) return Usage("--format belongs to save");
  if (options.command == "info" && !options.output.empty()) return Usage("info writes no file");
  return std::nullopt;
}

// Creates the object and asks for T's own interface through T::iid. The result is the failure, so
// callers test for a value to find that the creation did not work; *object is to be used only when
// there is none.
template <class T>
std::optional<Failure> Create(const char* progId, T** object) {
  ClearErrorInfo();
  HRESULT hr = kw::CoCreateInstance(progId, nullptr, CLSCTX_ALL, T::iid, reinterpret_cast<void**>(object));
  if (FAILED(hr)) return Failed(std::string("cannot create ") + progId + ", is KwEngine.so registered?", hr);
  return std::nullopt;
}

// The engine session and the open document.
struct Session {
  // Members are destroyed in reverse order, so the document is released before the engine whose
  // session it was opened in.
  ComPtr<IKwEngine> engine;
  ComPtr<IKwDoc> document;
};

// The password as the engine's PDF password load setting.
std::optional<Failure> ApplyPassword(const std::string& password, IKwEngine* engine) {
  ComPtr<IKwLoadSettings> settings;
  if (std::optional<Failure> failure = Create(PROGID_KWLOADSETTINGS, &settings)) return failure;
  ClearErrorInfo();
  // The password reaches the engine in two steps, first into a settings object and then applied to
  // the session. The second is skipped if the first fails, and one message covers both.
  HRESULT hr = settings->SetString(kw::kSettingPdfPassword, Bstr(password));
  if (SUCCEEDED(hr)) hr = engine->ApplyLoadSettings(settings);
  if (FAILED(hr)) return Failed("cannot hand over the password", hr);
  return std::nullopt;
}

// The order matters: the engine gets its key and the password settings before the document is
// created and opened, since Open receives nothing but the path. On failure the session may be
// partly filled, and its pointers release what was made.
std::optional<Failure> OpenDocument(const Options& options, Session& session) {
  if (std::optional<Failure> failure = Create(PROGID_KWENGINE, &session.engine)) return failure;
  session.engine->SetFilterKey(0, Bstr(kw::filter::kFilterCatalogKey));
  if (options.password) {
    if (std::optional<Failure> failure = ApplyPassword(*options.password, session.engine)) {
      return failure;
    }
  }
  if (std::optional<Failure> failure = Create(PROGID_KWDOC, &session.document)) return failure;
  ClearErrorInfo();
  HRESULT hr = session.document->Open(Bstr(options.file));
  if (FAILED(hr)) return Failed("cannot open " + options.file, hr);
  return std::nullopt;
}

// Loads pages until the count is known. A document whose first page cannot be loaded and which
// then counts no page fails with the reason (a PDF document that needs a password, say).
std::optional<Failure> CountPages(IKwDoc* document, LONG& count) {
  // A negative count means that the number of pages is not known yet. If the filter tells it at
  // once, no page is loaded here and the caller meets the failures of single pages itself.
  HRESULT hr = document->GetPageCount(&count);
  std::optional<Failure> firstPage;
  // A page that fails to load does not end the loop; it goes on until the count becomes 0 or more,
  // or GetPageCount itself fails. It therefore relies on the document settling its count as pages
  // are tried.
  for (LONG index = 0; SUCCEEDED(hr) && count < 0; ++index) {
    ClearErrorInfo();
    const HRESULT selected = document->SelectPage(index);
    // The message is built now because the next pass clears the error information. Later pages are
    // not recorded, as only the first can explain a document that turns out to have no pages.
    if (FAILED(selected) && index == 0) firstPage = Failed("cannot load page 1", selected);
    hr = document->GetPageCount(&count);
  }
  if (FAILED(hr)) return Failed("cannot count the pages", hr);
  if (count == 0 && firstPage) return firstPage;
  return std::nullopt;
}

// The interfaces are tried in a fixed order and the first one whose count can be read decides the
// text. An object that offers several is described by the earliest, and attribute sets come last.
std::string DescribeObject(IUnknown* object) {
  if (object == nullptr) return "(nothing)";
  LONG count = 0;
  ComPtr<IUnknown> unknown(object);
  if (auto toc = unknown.As<IKwTOC>(); toc && SUCCEEDED(toc->EntryCount(&count))) {
    return "(bookmarks: " + std::to_string(count) + ")";
  }
  if (auto links = unknown.As<IKwHyperLink>(); links && SUCCEEDED(links->LinkCount(&count))) {
    return "(links: " + std::to_string(count) + ")";
  }
  if (auto layers = unknown.As<IKwLayers>(); layers && SUCCEEDED(layers->LayerCount(&count))) {
    return "(layers: " + std::to_string(count) + ")";
  }
  if (auto pens = unknown.As<IKwPenTable>(); pens && SUCCEEDED(pens->PenCount(&count))) {
    return "(pens: " + std::to_string(count) + ")";
  }
  if (auto refs = unknown.As<IKwBlockRefs>(); refs && SUCCEEDED(refs->BlockRefCount(&count))) {
    return "(block references: " + std::to_string(count) + ")";
  }
  if (auto set = unknown.As<IKwAttributes>(); set && SUCCEEDED(set->get_AttributeCount(&count))) {
    return "(attributes: " + std::to_string(count) + ")";
  }
  return "(object)";
}

std::string DescribeValue(const VARIANT& value) {
  char text[64];
  switch (value.vt) {
    case VT_EMPTY: return "(empty)";
    case VT_BSTR: return Quoted(kw::BstrToUtf8(value.bstrVal));
    case VT_BOOL: return value.boolVal ? "TRUE" : "FALSE";
    case VT_R4:
    // 17 significant digits are enough to tell any two doubles apart, at the price of texts such
    // as 0.10000000000000001 for 0.1.
    case VT_R8: std::snprintf(text, sizeof text, "%.17g", kw::GetR8(value, 0)); return text;
    case VT_I8: return std::to_string(value.llVal);
    case VT_DISPATCH:
    case VT_UNKNOWN: return DescribeObject(kw::GetUnknown(value));
    default: {
      // The largest 64-bit number serves as the fallback that means "not convertible to an
      // integer", and such a value is shown by its type number instead. VT_I8 is handled above, so
      // a genuine VT_I8 of that size still prints as a number.
      const LONGLONG number = kw::GetI8(value, LONGLONG(0x7FFFFFFFFFFFFFFF));
      if (number != 0x7FFFFFFFFFFFFFFF) return std::to_string(number);
      std::snprintf(text, sizeof text, "(type %u)", unsigned(value.vt));
      return text;
    }
  }
}

// Declared ahead because PrintEntries and PrintAttributes call each other. The default for
// objectsOnly can stand only here, not again at the definition.
void PrintAttributes(IKwAttributes* attributes, const std::string& indent, bool objectsOnly = false);

std::string Text(BSTR text) { return Quoted(kw::BstrToUtf8(text)); }

// The entries of a list or attribute set that a filter handed over, one a line.
void PrintEntries(IUnknown* object, const std::string& indent) {
  if (object == nullptr) return;
  ComPtr<IUnknown> unknown(object);
  LONG count = 0;
  // The kinds are tested in the same order as in DescribeObject, so the entries match the count
  // printed on the line above them. Pens and block references have no branch here and print
  // entries only if they are attribute sets as well.
  if (auto toc = unknown.As<IKwTOC>(); toc && SUCCEEDED(toc->EntryCount(&count))) {
    for (LONG i = 0; i < count; ++i) {
      LONG parent = 0, page = -1, kind = 0;
      Bstr title;
      double l, t, r, b;
      if (FAILED(toc->GetEntry(i, &parent, &title, &page, &kind, &l, &t, &r, &b))) continue;
      // Pages are numbered from 0 in the engine and from 1 in the output, so an entry whose page
      // is -1 shows as page 0.
      std::printf("%s%s page %ld\n", indent.c_str(), Text(title).c_str(), long(page + 1));
    }
  } else if (auto links = unknown.As<IKwHyperLink>(); links && SUCCEEDED(links->LinkCount(&count))) {
    for (LONG i = 0; i < count; ++i) {
      KW_LINK_KIND kind = KW_LINK_URL;
      Bstr target;
      LONG destPage = 0, page = 0;
      double l, t, r, b;
      if (FAILED(links->GetLink(i, &kind, &target, &destPage, &page, &l, &t, &r, &b))) continue;
      const std::string to = kind == KW_LINK_PAGE ? "page " + std::to_string(destPage)
                                                  : (kind == KW_LINK_FILE ? "file " : "") + Text(target);
      std::printf("%son page %ld: %s\n", indent.c_str(), long(page + 1), to.c_str());
    }
  } else if (auto layers = unknown.As<IKwLayers>(); layers && SUCCEEDED(layers->LayerCount(&count))) {
    ComPtr<IUnknown> enumUnknown;
    ComPtr<IEnumVARIANT> numbers;
    // Layers are walked by the numbers the enumerator yields and not from 0 to count - 1, because
    // GetLayerData is asked by layer number.
    if (SUCCEEDED(layers->EnumLayers(&enumUnknown)) && enumUnknown) numbers = enumUnknown.As<IEnumVARIANT>();
    Variant number;
    ULONG fetched = 0;
    // Next returns S_OK only when it delivered the one item asked for, so the end of the list and
    // an error both stop the loop.
    while (numbers && numbers->Next(1, number.Out(), &fetched) == S_OK && fetched == 1) {
      Bstr name;
      LONG color = 0;
      VARIANT_BOOL visible = VARIANT_TRUE, frozen, locked, printable;
      const LONG layer = kw::GetI4(number, 0);
      if (FAILED(layers->GetLayerData(layer, &name, &color, &visible, &frozen, &locked, &printable))) continue;
      std::printf("%s%ld %s %s\n", indent.c_str(), long(layer), Text(name).c_str(), visible ? "shown" : "hidden");
    }
  } else if (auto set = unknown.As<IKwAttributes>()) {
    PrintAttributes(set, indent);
  }
}

// The attributes of a node or set, each object followed by its entries (only the objects when
// asked).
void PrintAttributes(IKwAttributes* attributes, const std::string& indent, bool objectsOnly) {
  ComPtr<IUnknown> enumUnknown;
  if (FAILED(attributes->get__NewEnum(&enumUnknown)) || !enumUnknown) return;
  ComPtr<IEnumVARIANT> names = enumUnknown.As<IEnumVARIANT>();
  if (!names) return;
  Variant name;
  ULONG fetched = 0;
  while (names->Next(1, name.Out(), &fetched) == S_OK && fetched == 1) {
    Variant value;
    // The enumerator yields only names, and each value is fetched by its name. One that cannot be
    // read is skipped without a message.
    if (FAILED(attributes->GetAttribute(kw::GetBstr(name), nullptr, &value))) continue;
    const bool isObject = value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN;
    if (objectsOnly && !isObject) continue;
    std::printf("%s%s = %s\n", indent.c_str(), kw::GetString(name).c_str(), DescribeValue(value).c_str());
    // Sets inside sets are not followed further.
    if (isObject && indent.size() < 4) PrintEntries(kw::GetUnknown(value), indent + "  ");
  }
}

// The document node above a page node: its parent's parent.
ComPtr<IKwDocument> DocumentOf(IDispatch* page) {
  ComPtr<IKwDocument> node = ComPtr<IDispatch>(page).As<IKwDocument>();
  for (int level = 0; level < 2 && node; ++level) {
    ComPtr<IDispatch> parent;
    // A page with no parent, or whose parent has none, gives null, and Info then prints no
    // document attributes.
    if (FAILED(node->GetParent(0, nullptr, nullptr, &parent)) || !parent) return nullptr;
    node = parent.As<IKwDocument>();
  }
  return node;
}

// Describes the children in their order, for example "raster, vector". The block interfaces are
// tested before IKwDocument, so "node" means a child that offers none of them, and a page without
// readable children gives "none".
std::string BlockKinds(IDispatch* page) {
  ComPtr<IKwDocument> node = ComPtr<IDispatch>(page).As<IKwDocument>();
  ComPtr<IUnknown> enumUnknown;
  if (!node || FAILED(node->get__EnumChildren(&enumUnknown)) || !enumUnknown) return "none";
  ComPtr<IEnumVARIANT> children = enumUnknown.As<IEnumVARIANT>();
  std::string kinds;
  Variant child;
  ULONG fetched = 0;
  while (children && children->Next(1, child.Out(), &fetched) == S_OK && fetched == 1) {
    ComPtr<IUnknown> object(kw::GetUnknown(child));
    const char* kind = "other";
    if (object.As<IKwRasterBlock>()) {
      kind = "raster";
    } else if (object.As<IKwVectorBlock>()) {
      kind = "vector";
    } else if (object.As<IKwVectorBlockD>()) {
      kind = "vector (double)";
    } else if (object.As<IKwVectorBlock3D>()) {
      kind = "3D";
    } else if (object.As<IKwDocument>()) {
      kind = "node";
    }
    kinds += (kinds.empty() ? "" : ", ") + std::string(kind);
  }
  return kinds.empty() ? "none" : kinds;
}

std::optional<Failure> Info(const Options& options) {
  Session session;
  if (std::optional<Failure> failure = OpenDocument(options, session)) return failure;
  IKwDoc* document = session.document;
  Bstr filter;
  LONG flags = 1, docType = -1;
  document->GetDocumentInfo(&filter, &flags, &docType);
  LONG count = 0;
  if (std::optional<Failure> failure = CountPages(document, count)) return failure;

  // Every page is loaded first: filters hand some document attributes over page by page.
  struct Page {
    ComPtr<IDispatch> node;
    double width = 0, height = 0;
    LONG unitsPerInch = 0, direction = 1;
    std::string problem;  // "not loaded: " and why
  };
  // Listed as they load: the count is what the filter says.
  std::vector<Page> pages;
  // Stays empty when no page fails. A document that simply has no pages therefore prints "Pages:
  // 0" and succeeds.
  std::optional<Failure> pageFailure;
  for (LONG index = 0; index < count; ++index) {
    Page& page = pages.emplace_back();
    ClearErrorInfo();
    HRESULT hr = document->SelectPage(index);
    if (FAILED(hr)) {
      const Failure failure = Failed("not loaded", hr);
      if (!pageFailure) {
        // Only the first failure is kept for the exit message, with its page number added. It is
        // returned only if no page loads at all.
        pageFailure = Failure{1, "page " + std::to_string(index + 1) + " " + failure.message};
      }
      page.problem = failure.message;
      // The node stays null, which is what marks the page as not loaded in the listing below.
      continue;
    }
    // These calls answer for the current page, so they have to be made before the next SelectPage.
    // The node is kept as well, because its attributes and blocks are printed only after the whole
    // loop.
    document->GetCurrentPage(&page.node);
    document->GetPageExtents(0.0, &page.width, &page.height);
    document->GetUnitsPerInch(&page.unitsPerInch);
    document->GetDirectionY(&page.direction);
  }

  std::printf("File: %s\nFilter: %s\n", options.file.c_str(), filter.ToUtf8().c_str());
  // The first page that loaded serves as the way up to the document node, so the document
  // attributes can be shown even if page 1 failed.
  const auto loaded = std::find_if(pages.begin(), pages.end(), [](const Page& p) { return p.node; });
  if (loaded != pages.end()) {
    std::printf("Document attributes:\n");
    if (ComPtr<IKwDocument> root = DocumentOf(loaded->node)) PrintAttributes(root.As<IKwAttributes>(), "  ");
  }
  std::printf("Pages: %ld\n", long(count));
  for (std::size_t index = 0; index < pages.size(); ++index) {
    const Page& page = pages[index];
    if (!page.node) {
      std::printf("Page %zu: %s\n", index + 1, page.problem.c_str());
      continue;
    }
    std::printf("Page %zu: %g x %g units, %ld units per inch, y %s, blocks: %s\n", index + 1, page.width, page.height,
                long(page.unitsPerInch), page.direction < 0 ? "up" : "down", BlockKinds(page.node).c_str());
    if (ComPtr<IKwAttributes> attributes = ComPtr<IDispatch>(page.node).As<IKwAttributes>()) {
      // Pages list only their object attributes, such as links or layers, while the document above
      // lists plain values too.
      PrintAttributes(attributes, "  ", true);
    }
  }
  // Pages that cannot be loaded are listed; only a document without any page that loads fails.
  return loaded == pages.end() ? pageFailure : std::nullopt;
}

// The pixels must be 32 bits each, top row first, with rows of exactly width * 4 bytes, as Render
// makes them. The surface only borrows them, so the buffer has to live until the encoding is done.
std::optional<Failure> WritePng(const std::string& path, const void* pixels, int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create_for_data(static_cast<unsigned char*>(const_cast<void*>(pixels)),
                                                                 CAIRO_FORMAT_RGB24, width, height, width * 4);
  std::string png;
  const HRESULT encoded = kw::EncodeRgb24SurfaceAsPng(surface, png);
  cairo_surface_destroy(surface);
  if (FAILED(encoded)) return Failed("cannot encode the PNG", encoded);
  kw::Result<void> written = kw::WriteFileAtomically(path, png);
  if (!written) return Failure{1, "cannot write " + path + ": " + written.error().message()};
  return std::nullopt;
}

std::optional<Failure> Render(const Options& options) {
  Session session;
  if (std::optional<Failure> failure = OpenDocument(options, session)) return failure;
  IKwDoc* document = session.document;
  const LONG index = LONG(options.page.value_or(1) - 1);
  LONG count = -1;
  document->GetPageCount(&count);
  // With a known count the message can tell how many pages there are. A negative count is not yet
  // known, so the page is simply tried and SelectPage decides.
  if (count >= 0 && index >= count) {
    return Failure{
        1, "no page " + std::to_string(index + 1) + " in " + options.file + " (it has " + std::to_string(count) + ")"};
  }
  ClearErrorInfo();
  HRESULT hr = document->SelectPage(index);
  if (FAILED(hr)) return Failed("cannot load page " + std::to_string(index + 1), hr);

  double xMin, yMin, zMin, xMax, yMax, zMax;
  hr = document->GetExtents(&xMin, &yMin, &zMin, &xMax, &yMax, &zMax);
  if (FAILED(hr)) return Failed("cannot measure the page", hr);
  // The size comes from the extents, which need not start at 0; a page from -50 to 800 is 850
  // units wide.
  const double pageWidth = xMax - xMin, pageHeight = yMax - yMin;
  double geometryWidth = 0, geometryHeight = 0, unitsPerInch = 0;
  document->GetGeometry(&geometryWidth, &geometryHeight, &unitsPerInch);
  LONG flags = 1, docType = -1;
  Bstr filter;
  document->GetDocumentInfo(&filter, &flags, &docType);

  // Without a size: raster pages at one pixel per image pixel, everything else at 96 dots per
  // inch (3D models 1024 pixels on their longer side).
  double scale;
  // The scale is pixels per unit. A page 2048 units wide with --width 1024 gets 0.5; at 100 units
  // per inch, --dpi 200 gives 2. Where the page width or units per inch is not positive, the scale
  // is 1, which avoids a division by zero.
  if (options.width) {
    scale = pageWidth > 0 ? double(*options.width) / pageWidth : 1;
  } else if (options.dpi) {
    scale = unitsPerInch > 0 ? *options.dpi / unitsPerInch : 1;
  } else if (docType == KW_DOC_RASTER) {
    scale = 1;
  } else {
    scale = unitsPerInch > 0 ? 96.0 / unitsPerInch : 1;
  }
  // Part of a pixel at the edge gets a whole one. The small subtraction stops rounding noise from
  // adding a column: 850 units at 0.96 should give 816 pixels even if the product comes out as
  // 816.0000000001. At least 1 pixel is kept, so a page without height still makes a bitmap.
  const double width = std::max(1.0, std::ceil(pageWidth * scale - 1e-9));
  const double height = std::max(1.0, std::ceil(pageHeight * scale - 1e-9));
  // The sizes are still doubles here, because a value beyond the range of LONG must be turned away
  // before it is converted for the bitmap header.
  if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
    return Failure{1, "the page would be " + std::to_string(long(width)) + " x " + std::to_string(long(height)) +
                          " pixels: too large, choose a lower --dpi"};
  }

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = LONG(width);
  // A negative height makes the first row of the bitmap the top one, the order in which WritePng
  // hands the rows to cairo. At 32 bits per pixel the rows need no padding either.
  info.bmiHeader.biHeight = -LONG(height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (dc == nullptr || bitmap == nullptr || bits == nullptr) {
    if (bitmap != nullptr) DeleteObject(bitmap);
    if (dc != nullptr) DeleteDC(dc);
    return Failure{
        1, "cannot make a bitmap of " + std::to_string(long(width)) + " x " + std::to_string(long(height)) + " pixels"};
  }
  HGDIOBJ previous = SelectObject(dc, bitmap);
  const RECT all{0, 0, LONG(width), LONG(height)};
  // The page is drawn over white, so whatever the drawing leaves untouched appears white in the
  // PNG.
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));

  // From here on a failure is kept instead of returned, so that the bitmap and the device context
  // below are freed on each way out.
  std::optional<Failure> failure;
  ComPtr<IKwDisplay> display;
  failure = Create(PROGID_KWDISPLAY, &display);
  if (!failure) {
    const LONG handle = LONG(reinterpret_cast<std::uintptr_t>(dc));
    ClearErrorInfo();
    hr = display->Draw(handle, document, 0.0, 0, 0, LONG(width), LONG(height), 0.0, 0.0, scale, scale);
    if (FAILED(hr)) failure = Failed("cannot draw page " + std::to_string(index + 1), hr);
  }
  // The PNG has to be written before the cleanup, since bits points into memory that belongs to
  // the bitmap.
  if (!failure) failure = WritePng(options.output, bits, int(width), int(height));
  // The old bitmap is put back first because a bitmap should not be deleted while it is selected
  // into a device context.
  SelectObject(dc, previous);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return failure;
}

// The name in `names` that equals `name` without regard to case.
std::optional<std::string> Find(const std::vector<std::string>& names, const std::string& name) {
  // Returns the catalog's spelling, not the user's: "tiff" finds "TIFF", and that is what the
  // converter is given.
  for (const std::string& candidate : names) {
    if (kw::EqualsIgnoringCase(candidate, name)) return candidate;
  }
  return std::nullopt;
}

std::optional<Failure> Save(const Options& options) {
  // The format is checked before the file is opened, so a mistyped name fails quickly with status
  // 2. This uses a session of its own, which has ended before OpenDocument starts the next.
  const SaveFormats formats = ReadSaveFormats();
  const std::optional<std::string> document = Find(formats.document, options.format);
  // The raster formats are searched only if no document format matched, so at most one of the two
  // is set, and it decides between RasterSave and SaveAsFormat.
  const std::optional<std::string> raster = document ? std::nullopt : Find(formats.raster, options.format);
  // An empty list says nothing about the name, as it can mean that there is no engine. The work
  // then goes on: OpenDocument reports a missing engine, and otherwise the name is passed to
  // SaveAsFormat as it was typed.
  if (!document && !raster && !formats.List().empty()) {
    return Failure{2, "unknown save format " + Quoted(options.format) + "; the save formats are " + formats.List()};
  }
  Session session;
  if (std::optional<Failure> failure = OpenDocument(options, session)) return failure;
  ComPtr<IKwConverter> converter;
  if (std::optional<Failure> failure = Create(PROGID_KWCONVERTER, &converter)) return failure;
  ClearErrorInfo();
  const Bstr output(options.output);
  const HRESULT hr = raster ? converter->RasterSave(output, session.document, Bstr(*raster))
                            : converter->SaveAsFormat(output, session.document, Bstr(document.value_or(options.format)),
                                                      0.0, 0.0, 0.0);
  if (FAILED(hr)) return Failed("cannot save " + options.file + " as " + Quoted(options.format), hr);
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // The usage of a wrong command line asks the engine for its save formats too.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  Options options;
  std::optional<Failure> failure = ParseArguments(argc, argv, options);
  if (!failure) {
    if (options.help) {
      const std::string formats = ReadSaveFormats().List();
      std::fputs(kHelp, stdout);
      std::printf("\nSave formats: %s\n", formats.empty() ? "(none: the engine is not registered)" : formats.c_str());
    } else if (options.command == "info") {
      failure = Info(options);
    } else if (options.command == "render") {
      failure = Render(options);
    } else {
      failure = Save(options);
    }
  }
  // The sessions and documents are locals of the functions above and have been released by now.
  // The failure outlives them because it holds only text and a number.
  CoUninitialize();
  if (failure) {
    // Info may have printed a whole listing before it fails; flushing puts that ahead of the error
    // line when both streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "kwdoc: %s\n", failure->message.c_str());
    return failure->status;
  }
  return 0;
}
