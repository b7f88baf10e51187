/*
 * Saves a document as GLB into the caller's stream, in two steps. CreateDocument checks the
 * target, derives the side file paths and returns a save structure that shares a GlbSaveDocument
 * with this object. CloseDocument writes that document's GLB to a temporary file, writes the side
 * files and copies the temporary file into the stream. It needs a successful CreateDocument before
 * it.
 */
#include "Filters/Model/KwImport_GLTF/GlbSave.h"

#include <unistd.h>

#include <fstream>
#include <new>

#include "Common/Paths.h"
#include "Filters/Framework/KwStreamReader.h"
#include "Filters/Model/KwImport_GLTF/SaveObjects.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/System/TempFile.h"
#include "Platform/System/Utf.h"

namespace kw::gltf {
namespace {

constexpr std::size_t kCopyPieceBytes = 4096;

HRESULT Fail(std::string_view description, HRESULT hr = E_FAIL) {
  return ReportError(description, IID_IKwFilterSave, hr);
}

// Takes the name by value, so each side path is made from the unchanged output name.
std::string SidePath(std::u16string output, std::u16string_view extension) {
  ReplaceFileExtension(output, extension);
  return Utf16ToUtf8(output);
}

// Copies the file behind `fd` from its start into the stream, in pieces of kCopyPieceBytes.
HRESULT CopyIntoStream(int fd, IStream* stream) {
  // Reading starts at the descriptor's own offset, so it is set to the start first.
  if (::lseek(fd, 0, SEEK_SET) != 0) return Fail("The GLB file cannot be read back");
  char piece[kCopyPieceBytes];
  for (;;) {
    const ssize_t got = ::read(fd, piece, sizeof piece);
    if (got == 0) return S_OK;
    if (got < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      return Fail("The GLB file cannot be read back");
    }
    ULONG written = 0;
    const HRESULT hr = stream->Write(piece, static_cast<ULONG>(got), &written);
    if (FAILED(hr)) return Fail("The GLB cannot be written into the output", hr);
  }
}

}  // namespace

GlbSave::GlbSave() = default;
GlbSave::~GlbSave() = default;

HRESULT GlbSave::CreateDocument(IKwDataObject* dataObject, IKwDescriptorNative*, IUnknown** saveObject) {
  if (saveObject == nullptr) return E_POINTER;
  *saveObject = nullptr;
  if (dataObject == nullptr) return E_POINTER;
  try {
    ComPtr<IUnknown> storage;
    if (FAILED(dataObject->get_Storage(&storage)) || !storage) return Fail("The save target has no storage");
    ComPtr<IStream> stream = storage.As<IStream>();
    if (!stream) return Fail("The save target is not a stream");
    // The name is needed only for the side files; the GLB itself goes through the stream.
    const std::u16string output = filter::StreamFileName(stream);
    if (output.empty()) return Fail("The save target stream has no file name");

    auto document = std::make_shared<GlbSaveDocument>(SidePath(output, u"json"), SidePath(output, u"id.json"));
    ComPtr<CKwSaveStructure> root = MakeComObject<CKwSaveStructure>(document);
    if (!root) return E_OUTOFMEMORY;
    const HRESULT hr = root->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(saveObject));
    if (FAILED(hr)) return hr;
    // Stored only once the save object has been handed out, so a failed call leaves the members as
    // they were.
    output_ = std::move(stream);
    document_ = std::move(document);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT GlbSave::CloseDocument() {
  if (!document_) return E_UNEXPECTED;
  // Both members are moved out first, so the document is released on every path and a second call
  // gives E_UNEXPECTED, even after a failed save.
  const std::shared_ptr<GlbSaveDocument> document = std::move(document_);
  const ComPtr<IStream> output = std::move(output_);
  try {
    Result<TempFile> temp = TempFile::Create(TempFolder(), "glb", ".glb");
    if (!temp) return Fail("No temporary file for the GLB: " + temp.error().message());
    std::string error;
    {
      // Truncating by path keeps the same file, so the descriptor used for the copy sees what is
      // written here.
      std::ofstream glb(temp->path(), std::ios::binary | std::ios::trunc);
      const bool written = glb && document->glb.WriteGlb(glb, error);
      // Closed before the result is tested, since the last buffered bytes may fail only now, and
      // before the copy, which must find them in the file.
      glb.close();
      if (!written || !glb) return Fail(error.empty() ? "The GLB cannot be written" : error);
    }
    // The side files are extras beside the output: one that cannot be written is left out.
    (void)document->attributes.Write();
    (void)document->ids.Write();
    return CopyIntoStream(temp->fd(), output);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace kw::gltf
