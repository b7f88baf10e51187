/*
 * Opens a glTF or GLB model as a 3D document and passes saves on to a save object. Opening tests
 * the start of the stream, reads the whole model by its file name and keeps the drawable parts in
 * a member. Asking for a node finds or creates its page, and on the first load those parts are
 * written into a 3D block on it. So OpenDocument must come before GetNode, and CreateDocument
 * before CloseDocument.
 */
#include "Filters/Model/KwImport_GLTF/KwImportGLTF.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "Filters/Framework/KwStreamReader.h"
#include "Filters/Model/KwImport_GLTF/GltfModel.h"
#include "Filters/Model/KwImport_GLTF/GltfSignature.h"
#include "Platform/Com/Variant.h"
#include "Platform/System/Utf.h"

namespace {

constexpr std::string_view kFormat = "Graphics Library Transmission Format";
constexpr ULONG kSignatureBytes = 200;  // the last one is never tested

constexpr std::size_t kScanBufferBytes = 4096;

// The word may stand anywhere in the head, so JSON that mentions it early also skips the scan; the
// file extension, not this test, picks the parser.
bool HoldsGlbMagic(std::string_view head) { return head.find("glTF") != std::string_view::npos; }

// What the stream holds from its start (within the size a model may have).
kw::gltf::GltfJson ScanStream(IStream* stream) {
  kw::filter::StreamReader in(stream, kScanBufferBytes);
  // ReadHead has moved the stream on, and the scan needs the JSON from its first byte.
  if (FAILED(in.Seek(0))) return kw::gltf::GltfJson::kOther;
  return kw::gltf::ScanGltfJson(
      [&](char& c) {
        BYTE byte = 0;
        if (!in.ReadByte(byte)) return false;
        c = static_cast<char>(byte);
        return true;
      },
      kw::gltf::kMaxModelFileBytes);
}

// The beginning of the stream up to its first NUL, at most kSignatureBytes - 1 bytes.
bool ReadHead(IStream* stream, std::string& head) {
  char bytes[kSignatureBytes] = {};
  ULONG got = 0;
  if (FAILED(stream->Read(bytes, kSignatureBytes, &got))) return false;
  // A GLB of version 2 starts with "glTF", 02, 00, so its head is five bytes long. A full read of
  // 200 bytes without a NUL gives 199.
  head.assign(bytes, strnlen(bytes, std::min<ULONG>(got, kSignatureBytes - 1)));
  return true;
}

}  // namespace

HRESULT CKwImportGLTF::OpenDocument(IKwDataObject* dataObject, IKwDocument* document, IKwFilters* /*filters*/) {
  return kw::filter::Guarded([&] { return Open(dataObject, document); });
}

HRESULT CKwImportGLTF::GetNode(VARIANT nodeSpec, BOOL load, IDispatch** node) {
  return kw::filter::Guarded([&] { return Node(nodeSpec, load, node); });
}

HRESULT CKwImportGLTF::CreateDocument(IKwDataObject* dataObject, IKwDescriptorNative* descriptor,
                                      IUnknown** saveObject) {
  return kw::filter::Guarded([&] { return save_.CreateDocument(dataObject, descriptor, saveObject); });
}

HRESULT CKwImportGLTF::CloseDocument() {
  return kw::filter::Guarded([&] { return save_.CloseDocument(); });
}

HRESULT CKwImportGLTF::Open(IKwDataObject* dataObject, IKwDocument* document) {
  if (HRESULT hr = document_.Attach(dataObject, document); FAILED(hr)) return hr;
  std::string head;
  if (!ReadHead(document_.Stream(), head)) return E_FAIL;
  if (!HoldsGlbMagic(head)) {
    switch (ScanStream(document_.Stream())) {
      case kw::gltf::GltfJson::kModel: break;
      case kw::gltf::GltfJson::kWithoutScenes:
        return Fail(E_FAIL,
                    "The file is glTF JSON without \"scenes\": a model that names no scene is not read, as it "
                    "says nothing to draw");
      case kw::gltf::GltfJson::kOther:
        return Fail(E_FAIL, "The file is neither GLB nor glTF JSON with \"asset\", \"version\" and \"scenes\"");
    }
  }

  parts_.clear();
  loadError_.clear();
  // The model is read from this path, not from the stream, because a .gltf names resources
  // relative to its own folder.
  const std::string path = kw::Utf16ToUtf8(kw::filter::StreamFileName(document_.Stream()));
  const std::optional<kw::gltf::ModelFormat> format = kw::gltf::ModelFormatOf(path);
  if (path.empty()) {
    // A missing or unknown name does not fail the open: the text is kept, and Load reports it when
    // a page is to be filled.
    loadError_ = "The model's stream has no file name";
  } else if (!format) {
    loadError_ = "The model's file name ends neither in .gltf nor in .glb: " + path;
  } else {
    tinygltf::Model model;
    std::string error;
    // ReadModelParts runs only on a model that loaded. After a failure of either, parts_ is
    // emptied so that no half-read model stays behind.
    if (!kw::gltf::LoadModel(path, *format, model, error) || !kw::gltf::ReadModelParts(model, parts_, error)) {
      parts_.clear();
      return Fail(E_FAIL, "Invalid glTF model " + path + ": " + error);
    }
  }
  return document_.CreateContents(KW_DOC_3D, kFormat, 1);
}

HRESULT CKwImportGLTF::Node(const VARIANT& nodeSpec, BOOL load, IDispatch** node) {
  LONG kind = 0;
  kw::Bstr name;
  if (HRESULT hr = ParseNodeName(nodeSpec, kind, name); FAILED(hr)) return hr;
  // Any other kind of node request leads to the one page called "Default".
  if (kind != KW_NODE_SPECIFIC) name = kw::Bstr("Default");

  kw::filter::PageNode page;
  if (HRESULT hr = kw::filter::FindPageNode(document_.Contents(), kw::Variant(name.View()), page); FAILED(hr)) {
    return E_FAIL;
  }
  if (page.created) {
    using kw::Variant;
    // The node id is "Default" whatever the page is called.
    HRESULT hr = kw::filter::PutAttribute(page.node.Get(), "NodeID", Variant("Default"), 2);
    if (SUCCEEDED(hr)) hr = kw::filter::PutAttribute(page.node.Get(), "Loaded", Variant(false), 0);
    if (SUCCEEDED(hr)) hr = kw::filter::PutAttribute(page.node.Get(), "DirectionY", Variant(true), 0);
    if (SUCCEEDED(hr)) hr = kw::filter::PutAttribute(page.node.Get(), "Default", Variant(true), 2);
    if (FAILED(hr)) return hr;
  }
  // The node is handed out before loading, so the caller's pointer is already set if Load then
  // fails.
  if (HRESULT hr = kw::filter::ReturnNode(page.node.Get(), node); FAILED(hr)) return hr;
  // A page that is already loaded is left alone; loading it again would append the parts a second
  // time.
  if (!load || page.loaded) return S_OK;
  return Load(page.node.Get());
}

HRESULT CKwImportGLTF::Load(IKwContainer* page) {
  if (!loadError_.empty()) return Fail(E_FAIL, loadError_);
  if (FAILED(kw::filter::CreateBlock(page, KW_VECTOR_BLOCK_3D, block_))) {
    return Fail(E_FAIL, "No 3D block for the model");
  }
  if (HRESULT hr = kw::gltf::AppendPartsToBlock(block_.Get(), parts_); FAILED(hr)) return hr;
  const HRESULT hr = block_->EndObject();
  if (FAILED(hr)) return hr;
  using kw::Variant;
  HRESULT put = kw::filter::PutAttribute(page, "NativeBlocks", Variant(true), 2);
  if (SUCCEEDED(put)) put = kw::filter::PutAttribute(page, "OriginalScaling", Variant(1.0), 2);
  // Set last, so a page whose loading failed at an earlier step is not marked as loaded.
  if (SUCCEEDED(put)) put = kw::filter::PutAttribute(page, "Loaded", Variant(true), 2);
  // On success the caller gets the code EndObject returned, which need not be S_OK.
  return FAILED(put) ? put : hr;
}
