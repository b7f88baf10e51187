/*
 * Composes one page from a short reference text and the files of the same base name beside it: a
 * .dwg drawing and one raster. Opening checks the text's signature and keeps the filters; the
 * companions are read when the page is first asked for. The drawing goes first, because the raster
 * is added to the drawing's page and placed with its scale and translation. Companions are opened
 * through the engine, which may come back here for another workspace, so a thread-local list of
 * the workspaces being composed stops loops and deep nesting. Other companion failures mostly
 * leave the companion out and still let the page load.
 */
#include "Filters/Vector/KwImport_RasterCAD/KwImportRasterCAD.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Common/Paths.h"
#include "Interfaces/NelEngine.h"
#include "Platform/Com/Variant.h"
#include "Platform/Registry/Activation.h"
#include "Platform/System/Files.h"
#include "Platform/System/SafePath.h"

namespace {

using kw::ComPtr;
using kw::Variant;

// A reference file holds a line of text; more than this is not read.
constexpr std::size_t kMostReferenceBytes = 64 << 10;
// The order is the order of preference: loading tries them from the left and uses the first one
// whose file can be bound.
constexpr const char* kRasterExtensions[] = {".tif", ".gp4", ".cal", ".cg4", ".ig4", ".rlc"};

// The space after the version is part of the match, so a longer version number is not accepted. A
// text shorter than the prefix simply does not match.
bool HasSignature(std::string_view start) {
  return start.starts_with("REF_v1.1 ") || start.starts_with("GtxRaster(2.5) ");
}

// Seeks to the start on each call, so the signature check and the later parse can share one
// stream. A failed seek gives an empty text and a failed read gives what came before it; the
// caller cannot tell either from a short file.
std::string ReadText(IStream* stream, std::size_t most) {
  std::string text;
  if (FAILED(stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr))) return text;
  char chunk[4096];
  while (text.size() < most) {
    ULONG read = 0;
    // The last chunk is cut to what is still allowed, so the text does not grow past the limit: a
    // limit of 17 asks for 17 bytes, not 4096.
    const ULONG want = ULONG(std::min(sizeof chunk, most - text.size()));
    if (FAILED(stream->Read(chunk, want, &read)) || read == 0) break;
    text.append(chunk, read);
  }
  return text;
}

template <class Interface>
ComPtr<Interface> CreateEngineObject(const char* progId) {
  ComPtr<Interface> object;
  if (FAILED(kw::CoCreateInstance(progId, nullptr, CLSCTX_ALL, Interface::iid, reinterpret_cast<void**>(&object)))) {
    // A null pointer is the one sign of failure the callers get.
    object.Reset();
  }
  return object;
}

// An attribute as a number; `fallback` when it is absent or not a number.
double Number(IKwAttributes* attributes, const char* name, double fallback) {
  Variant value;
  if (attributes == nullptr || FAILED(attributes->GetAttribute(kw::Bstr(name), nullptr, &value))) {
    return fallback;
  }
  return kw::GetR8(value, fallback);
}

// Workspaces open their companions through the engine, which composes a companion that is a
// workspace too on the same thread: the workspaces this thread is composing, outermost first, so
// that a companion leading back to one of them is refused rather than followed without end.
struct Composing {
  std::vector<kw::FileVersion> workspaces;  // compared by device and inode
  std::string refusal;                      // why a companion was refused, for the outer workspaces
};
thread_local Composing composing;

// Workspaces within workspaces deeper than this are refused.
constexpr std::size_t kMostNestedWorkspaces = 8;

// A workspace being composed while the scope lives.
class ComposingScope {
 public:
  explicit ComposingScope(const std::string& workspace) {
    const kw::Result<kw::FileVersion> file = kw::VersionOfFile(workspace);
    // An entry is added even when the file cannot be identified, so that the destructor's pop_back
    // has its match and the depth still counts this workspace.
    composing.workspaces.push_back(file.value_or(kw::FileVersion{}));
  }
  ComposingScope(const ComposingScope&) = delete;
  ComposingScope& operator=(const ComposingScope&) = delete;
  ~ComposingScope() {
    composing.workspaces.pop_back();
    // The refusal outlives the inner scopes and is cleared with the outermost one. Cleared sooner,
    // it would be gone before the outer workspace could report it; kept longer, it would fail the
    // next workspace opened on this thread.
    if (composing.workspaces.empty()) composing.refusal.clear();
  }

  // Why the companion at `path` may not be opened: it is a workspace being composed (opening it
  // would lead back), or it would nest workspaces too deep. Empty when it may; the reason is kept
  // for the outer workspaces otherwise.
  static std::string CompanionRefusal(const std::string& path) {
    // When the file cannot be identified the loop check is passed over, but the depth check still
    // applies. The list includes the workspace now asking, so with eight entries its next
    // companion is refused, whether or not that companion is a workspace.
    const kw::Result<kw::FileVersion> file = kw::VersionOfFile(path);
    const auto& open = composing.workspaces;
    std::string why;
    if (file && std::any_of(open.begin(), open.end(), [&](const kw::FileVersion& w) {
          return w.device == file->device && w.inode == file->inode;
        })) {
      why = "The workspace's companion " + path + " leads back to a workspace being opened";
    } else if (open.size() >= kMostNestedWorkspaces) {
      why = "The workspace's companion " + path + " nests workspaces more than " +
            std::to_string(kMostNestedWorkspaces) + " deep";
    }
    // The first reason is kept, so an outer workspace reports the refusal that started the
    // failure.
    if (!why.empty() && composing.refusal.empty()) composing.refusal = why;
    return why;
  }
  // The refusal met while composing, inner workspaces included; empty when there was none.
  static const std::string& Refused() { return composing.refusal; }
};

// The page a document opened by the engine loads by default.
ComPtr<IKwContainer> DefaultPage(IKwDocument* document, const Variant& contentsIndex) {
  // Goes from the document to its contents node and from there to the page; a failure at either
  // step gives null, which callers treat as a companion without a page.
  ComPtr<IDispatch> child;
  if (FAILED(document->GetChild(contentsIndex, nullptr, nullptr, &child)) || !child) return {};
  const ComPtr<IKwContents> contents = child.As<IKwContents>();
  ComPtr<IDispatch> page;
  if (!contents || FAILED(contents->LoadNode(Variant(false), TRUE, &page)) || !page) return {};
  return page.As<IKwContainer>();
}

}  // namespace

// The drawing's page that the workspace holds, with its placement values.
struct CKwImportRasterCAD::Drawing {
  // Stays null when no drawing could be opened and added, and the raster is then not placed on a
  // page. The values below keep their defaults in that case.
  ComPtr<IKwContainer> page;
  ComPtr<IKwAttributes> attributes;
  double scale = 1, translationX = 0, translationY = 0;
};

HRESULT CKwImportRasterCAD::OpenDrawing(IKwFilters* filters) {
  // 17 bytes are enough for the longer signature, which has 15. The check comes before the
  // attributes are put, so a file of another kind is refused with the document unchanged.
  if (!HasSignature(ReadText(document_.Stream(), 17))) return E_FAIL;
  // Kept because the companions are opened later, in LoadDrawing, with the same filters.
  filters_ = filters;
  IKwDocument* doc = document_.Document();
  if (HRESULT hr = kw::filter::PutAttribute(doc, "Format", Variant("GTX RasterCAD"), 2); FAILED(hr)) {
    return hr;
  }
  if (HRESULT hr = kw::filter::PutAttribute(doc, "DocType", Variant(LONG{KW_DOC_WORKSPACE}), 2); FAILED(hr)) {
    return hr;
  }
  return document_.CreateContentsNode(1);
}

HRESULT CKwImportRasterCAD::GetDrawingNode(const VARIANT& nodeSpec, BOOL /*load*/, IDispatch** node) {
  LONG kind = 0;
  kw::Bstr name;
  if (FAILED(ParseNodeName(nodeSpec, kind, name))) return E_FAIL;
  // Requests that do not name a specific page all lead to the page called Default.
  if (kind != KW_NODE_SPECIFIC) name = kw::Bstr("Default");
  kw::filter::PageNode page;
  if (FAILED(kw::filter::FindPageNode(document_.Contents(), Variant(name), page))) return E_FAIL;
  // A page composed before is returned as it is, without opening the companions again.
  if (page.loaded) return kw::filter::ReturnNode(page.node.Get(), node);

  if (page.created) {
    IKwContainer* p = page.node.Get();
    HRESULT hr = kw::filter::PutAttribute(p, "NodeID", Variant(name), 2);
    // Loaded starts as false and turns true only after LoadDrawing has succeeded, so a failed or
    // refused load does not leave the page marked as complete.
    if (SUCCEEDED(hr)) hr = kw::filter::PutAttribute(p, "Loaded", Variant(false), 0);
    if (SUCCEEDED(hr)) hr = kw::filter::PutAttribute(p, "DirectionY", Variant(true), 0);
    if (FAILED(hr)) return hr;
  }
  if (HRESULT hr = LoadDrawing(page.node.Get()); FAILED(hr)) return hr;
  if (HRESULT hr = kw::filter::PutAttribute(page.node.Get(), "Loaded", Variant(true), 0); FAILED(hr)) {
    return hr;
  }
  return kw::filter::ReturnNode(page.node.Get(), node);
}

// The document's original URL comes before the storage name of its data object. An empty result
// means that neither is known, and LoadDrawing fails on it because the companions could not be
// located.
std::string CKwImportRasterCAD::WorkspacePath() const {
  Variant url;
  if (SUCCEEDED(kw::filter::GetAttribute(document_.Document(), "Original URL", url))) {
    const std::string path = kw::GetString(url);
    if (!path.empty()) return path;
  }
  kw::Bstr name;
  IKwDataObject* data = document_.DataObject();
  if (data != nullptr && SUCCEEDED(data->get_StorageName(&name))) return name.ToUtf8();
  return {};
}

HRESULT CKwImportRasterCAD::LoadDrawing(IKwContainer* page) {
  const std::string path = WorkspacePath();
  if (path.empty()) return Fail(E_FAIL, "The workspace's own path is not known");
  const kw::rastercad::Reference reference =
      kw::rastercad::ParseReference(ReadText(document_.Stream(), kMostReferenceBytes));
  if (reference.scale == 0 && reference.unit != 'I' && reference.unit != 'M') return S_OK;

  // Companions are looked for beside the workspace only.
  const kw::rastercad::Companions companions = kw::rastercad::CompanionsOf(path);
  // Gives an empty path when the folder has no such file, which the code below takes as no
  // companion.
  auto companion = [&](const char* extension) -> std::string {
    kw::Result<std::string> found = kw::FindFileInFolder(companions.folder, companions.base + extension);
    return found ? *found : std::string();
  };

  // A companion's failure leaves it out, unless it was refused for leading back to a workspace.
  const ComposingScope scope(path);
  // Must run before the companion is opened: once the engine has followed a path that leads back,
  // the nesting has already begun.
  auto refused = [&](const std::string& companionPath) {
    if (std::string why = ComposingScope::CompanionRefusal(companionPath); !why.empty()) return Fail(E_FAIL, why);
    return S_OK;
  };
  // Run after a companion was opened. A refusal inside it looks like an ordinary failed open,
  // which would just leave the companion out; the kept reason turns it into a failure of this
  // workspace too.
  auto refusedInside = [&] {
    return ComposingScope::Refused().empty() ? S_OK : Fail(E_FAIL, ComposingScope::Refused());
  };
  Drawing drawing;
  // Comes before the rasters because it fills in drawing, on which their placement depends.
  if (const std::string drawingPath = companion(".dwg"); !drawingPath.empty()) {
    if (HRESULT hr = refused(drawingPath); FAILED(hr)) return hr;
    if (HRESULT hr = OpenDrawing(page, drawingPath, drawing); FAILED(hr)) return hr;
    if (HRESULT hr = refusedInside(); FAILED(hr)) return hr;
  }
  for (const char* extension : kRasterExtensions) {
    const std::string rasterPath = companion(extension);
    if (rasterPath.empty()) continue;
    const ComPtr<IKwDataObject> probe = CreateEngineObject<IKwDataObject>(PROGID_KWDATAOBJECT);
    // A raster that cannot be bound gives way to the next extension, for example .tif to .gp4.
    // Once one is bound the loop ends with it, even if it then cannot be opened or placed.
    if (!probe || FAILED(probe->BindToStorage(kw::Bstr(rasterPath), FALSE))) continue;
    if (HRESULT hr = refused(rasterPath); FAILED(hr)) return hr;
    if (HRESULT hr = PlaceRaster(rasterPath, reference, drawing); FAILED(hr)) return hr;
    if (HRESULT hr = refusedInside(); FAILED(hr)) return hr;
    break;
  }

  if (!drawing.page) return S_OK;
  // The workspace's page takes over these objects from the drawing's page. One that is absent or
  // not an object is skipped; failing to store one fails the load.
  for (const char* name : {"BlockRefs", "PenTable", "Layers"}) {
    Variant value;
    if (FAILED(kw::filter::GetAttribute(drawing.attributes.Get(), name, value)) || kw::GetDispatch(value) == nullptr) {
      continue;
    }
    if (HRESULT hr = kw::filter::PutAttribute(page, name, value, 2); FAILED(hr)) return hr;
  }
  return S_OK;
}

// An engine object that cannot be made, a file that does not open or a document without a page
// returns S_OK with drawing untouched. Only a failure to add the page to the workspace is passed
// on.
HRESULT CKwImportRasterCAD::OpenDrawing(IKwContainer* page, const std::string& path, Drawing& drawing) {
  const ComPtr<IKwDocument> document = CreateEngineObject<IKwDocument>(PROGID_KWDOCUMENT);
  if (!document) return S_OK;
  Variant source(path);
  if (SUCCEEDED(document->Open(&source, filters_.Get()))) {
    if (ComPtr<IKwContainer> node = DefaultPage(document.Get(), Variant("Contents"))) {
      HRESULT hr = page->AddChild(Variant(""), node.Get(), FALSE, nullptr);
      if (FAILED(hr)) {
        document->Close();
        return hr;
      }
      // Set only after AddChild has succeeded, so a non-null page is one that already hangs under
      // the workspace's page. The reference held here keeps the node usable after the document is
      // closed below.
      drawing.page = node;
      drawing.attributes = node.As<IKwAttributes>();
      drawing.scale = Number(drawing.attributes.Get(), "OriginalScaling", 1);
      drawing.translationX = Number(drawing.attributes.Get(), "OriginalTranslationX", 0);
      drawing.translationY = Number(drawing.attributes.Get(), "OriginalTranslationY", 0);
    }
  }
  document->Close();
  return S_OK;
}

// The raster is the first child of its document's default page. Failing to get that far leaves the
// raster out; an error while placing it is returned, after the document is closed.
HRESULT CKwImportRasterCAD::PlaceRaster(const std::string& path, const kw::rastercad::Reference& reference,
                                        Drawing& drawing) {
  const ComPtr<IKwDocument> document = CreateEngineObject<IKwDocument>(PROGID_KWDOCUMENT);
  if (!document) return S_OK;
  Variant source(path);
  HRESULT hr = S_OK;
  if (SUCCEEDED(document->Open(&source, filters_.Get()))) {
    ComPtr<IDispatch> child;
    const ComPtr<IKwContainer> rasterPage = DefaultPage(document.Get(), Variant(LONG{0}));
    if (rasterPage && SUCCEEDED(rasterPage->GetChild(Variant(LONG{0}), nullptr, nullptr, &child)) && child) {
      hr = PlaceRasterBlock(child.Get(), path, reference, drawing);
    }
  }
  document->Close();
  return hr;
}

HRESULT CKwImportRasterCAD::PlaceRasterBlock(IDispatch* child, const std::string& path,
                                             const kw::rastercad::Reference& reference, const Drawing& drawing) {
  const ComPtr<IKwAttributes> attributes = ComPtr<IDispatch>(child).As<IKwAttributes>();
  const ComPtr<IKwRasterBlock> block = ComPtr<IDispatch>(child).As<IKwRasterBlock>();
  // A first child that is not a raster block, or has no attributes, is left out without failing
  // the workspace.
  if (!attributes || !block) return S_OK;

  IKwAttributes* a = attributes.Get();
  HRESULT hr = kw::filter::PutAttribute(a, "BlockSource", Variant(path), 2);
  if (SUCCEEDED(hr)) hr = kw::filter::PutAttribute(a, "BlockDefState", Variant(true), 2);
  if (SUCCEEDED(hr)) {
    hr = kw::filter::PutAttribute(a, "BlockName", Variant(kw::FileNameOfPathA(path)), 2);
  }
  if (FAILED(hr)) return hr;
  Variant refs;
  ComPtr<IKwBlockRefs> blockRefs;
  if (SUCCEEDED(kw::filter::GetAttribute(drawing.attributes.Get(), "BlockRefs", refs)) &&
      kw::GetDispatch(refs) != nullptr) {
    blockRefs = ComPtr<IDispatch>(kw::GetDispatch(refs)).As<IKwBlockRefs>();
  }
  // Adds the raster to the drawing's own block references. A drawing without them goes on without
  // this step, and the result does not affect the placement.
  if (blockRefs) blockRefs->AddBlockRef(child);

  // The raster's size in pixels and its resolution.
  const double w = Number(attributes.Get(), "CropMaxX", -1) + 1;
  // The crop maximum is the index of the last pixel, so 1727 means 1728 pixels. An absent value
  // gives -1 + 1 = 0, which ends the placement below.
  const double h = Number(attributes.Get(), "CropMaxY", -1) + 1;
  auto resolution = [&](const char* name) {
    const double lpi = Number(attributes.Get(), name, 200);
    // A resolution that is absent, zero, negative, infinite or not a number becomes 200, so the
    // placement gets a positive, finite value for both axes.
    return lpi > 0 && std::isfinite(lpi) ? lpi : 200.0;
  };
  const double lpiX = resolution("LpiX"), lpiY = resolution("LpiY");
  // The block attributes and the block reference are already in place here; a raster without a
  // size, or without a drawing to lie on, is just not added to a page.
  if (w == 0 || h == 0 || !drawing.page) return S_OK;

  kw::rastercad::Placement p = kw::rastercad::PlacementOf(reference, drawing.scale, drawing.translationX,
                                                          drawing.translationY, w, h, lpiX, lpiY);
  Variant link;
  // The child goes to the drawing's page, not the workspace's, since its placement is worked out
  // from the drawing's scale and translation. The link returned is what carries the raster's
  // position.
  if (HRESULT added = drawing.page->AddChild(Variant(LONG{0}), child, FALSE, &link); FAILED(added)) {
    return added;
  }
  ComPtr<IKwDescriptorNative> place;
  if (IDispatch* descriptor = kw::GetDispatch(link)) {
    place = ComPtr<IDispatch>(descriptor).As<IKwDescriptorNative>();
  }
  if (!place) return Fail(E_FAIL, "The engine gave no placement for the raster");
  hr = place->SetClipRect(KW_RECT_SOURCE, &p.source);
  if (SUCCEEDED(hr)) hr = place->SetClipRect(KW_RECT_DEST, &p.destination);
  // The factor -1 turns the y axis over: pixel row 40 becomes -40. The two scalings and the
  // translation build on one another, so moving the Translate before them would put the raster
  // elsewhere.
  if (SUCCEEDED(hr)) hr = place->Scale(KW_PRE_MULTIPLY, 1, -1, 1);
  if (SUCCEEDED(hr)) hr = place->Scale(KW_PRE_MULTIPLY, p.unitsPerPixel, p.unitsPerPixel, 1);
  if (SUCCEEDED(hr)) hr = place->Translate(KW_PRE_MULTIPLY, p.x0, p.y1, 0);
  // Ends the block only when the clip rectangles and the whole transform were accepted; an earlier
  // failure is returned instead.
  if (SUCCEEDED(hr)) hr = block->EndObject();
  return hr;
}
