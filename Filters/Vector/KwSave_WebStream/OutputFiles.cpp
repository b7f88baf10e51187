/*
 * Buffers output on a file descriptor and finishes it in one of two ways: TempOutput copies its
 * file into a stream, and SideFile commits its file to a path. Both rely on BufferedWriter to
 * remember the first error, so callers may ignore single writes but must check the finishing call.
 * Create has to come first, since finishing without a file gives E_FAIL.
 */
#include "Filters/Vector/KwSave_WebStream/OutputFiles.h"

#include <unistd.h>

#include <cerrno>

#include "Platform/System/Files.h"

namespace kw::websave {

HRESULT HresultFromError(std::error_code error) {
  return error && error.category() == std::generic_category() ? HresultFromErrno(error.value()) : E_FAIL;
}

void BufferedWriter::Write(std::string_view bytes) {
  // The position counts bytes even after an error, so offsets taken from it do not depend on
  // whether writing succeeded.
  position_ += bytes.size();
  if (FAILED(error_)) return;
  if (buffer_.size() + bytes.size() > kBufferSize) {
    if (FAILED(Flush())) return;
    // The buffer was flushed just above, so a large block can go straight to the file without
    // overtaking earlier bytes.
    if (bytes.size() >= kBufferSize) {
      if (const Result<void> written = WriteAll(fd_, bytes); !written) error_ = HresultFromError(written.error());
      return;
    }
  }
  buffer_.append(bytes);
}

HRESULT BufferedWriter::Flush() {
  if (SUCCEEDED(error_) && !buffer_.empty()) {
    if (const Result<void> written = WriteAll(fd_, buffer_); !written) error_ = HresultFromError(written.error());
    buffer_.clear();
  }
  return error_;
}

HRESULT TempOutput::Create(std::string_view prefix) {
  Result<TempFile> file = TempFile::Create(TempFolder(), prefix);
  if (!file) return E_FAIL;
  file_.emplace(std::move(*file));
  // A fresh writer drops the position, buffer and kept error of an earlier file.
  writer_ = BufferedWriter();
  writer_.Attach(file_->fd());
  return S_OK;
}

HRESULT TempOutput::CopyInto(IStream* storage) {
  if (!file_) return E_FAIL;
  HRESULT hr = writer_.Flush();
  char piece[4096];
  for (off_t offset = 0; SUCCEEDED(hr);) {
    // Reading at an explicit offset starts at byte 0 although writing left the file position at
    // the end.
    const ssize_t got = ::pread(file_->fd(), piece, sizeof piece, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      hr = HresultFromErrno(errno);
    } else if (got == 0) {
      break;
    } else {
      ULONG written = 0;
      hr = storage->Write(piece, static_cast<ULONG>(got), &written);
      if (SUCCEEDED(hr) && written != static_cast<ULONG>(got)) hr = STG_E_MEDIUMFULL;
      offset += got;
    }
  }
  file_.reset();
  return hr;
}

HRESULT SideFile::Create(const std::string& path) {
  Result<AtomicFile> file = AtomicFile::Create(path);
  if (!file) return HresultFromError(file.error());
  file_.emplace(std::move(*file));
  writer_ = BufferedWriter();
  writer_.Attach(file_->fd());
  return S_OK;
}

HRESULT SideFile::Commit() {
  if (!file_) return E_FAIL;
  HRESULT hr = writer_.Flush();
  // Committing only after a good flush keeps a partly written file from being put in place.
  if (SUCCEEDED(hr)) {
    if (const Result<void> committed = file_->Commit(); !committed) hr = HresultFromError(committed.error());
  }
  file_.reset();
  return hr;
}

}  // namespace kw::websave
