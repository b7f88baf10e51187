// The files the web stream writers fill: the temporary file a stream is assembled in before it is
// copied into the engine's output stream, and the side files written beside the output. Writes go
// through a buffer; the first failure is kept, later writes do nothing, and finishing the file
// reports it, so a full disk fails the save instead of leaving a short file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Com/Stream.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/TempFile.h"

namespace kw::websave {

class BufferedWriter {
 public:
  void Attach(int fd) { fd_ = fd; }
  void Write(std::string_view bytes);
  // Bytes written so far, buffered ones included.
  std::uint64_t Position() const { return position_; }
  HRESULT Flush();
  HRESULT error() const { return error_; }

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  int fd_ = -1;
  std::string buffer_;
  std::uint64_t position_ = 0;
  HRESULT error_ = S_OK;
};

// A temporary file <prefix>XXXXXX in the temporary folder, removed when the object goes.
class TempOutput {
 public:
  HRESULT Create(std::string_view prefix);
  bool IsOpen() const { return file_.has_value(); }
  void Write(std::string_view bytes) {
    if (file_) writer_.Write(bytes);
  }
  std::uint64_t Position() const { return writer_.Position(); }
  // Flushes the file, copies it into `storage` in pieces of 4096 bytes and removes it. The first
  // failure of a write, of the copy or of the stream is returned.
  HRESULT CopyInto(IStream* storage);

 private:
  std::optional<TempFile> file_;
  BufferedWriter writer_;
};

// A side file, written under a temporary name beside its path and renamed into place by Commit.
class SideFile {
 public:
  HRESULT Create(const std::string& path);
  bool IsOpen() const { return file_.has_value(); }
  void Write(std::string_view bytes) {
    if (file_) writer_.Write(bytes);
  }
  std::uint64_t Position() const { return writer_.Position(); }
  // Flushes and renames the file into place; the first failure is returned. Closes the file.
  HRESULT Commit();

 private:
  std::optional<AtomicFile> file_;
  BufferedWriter writer_;
};

// HRESULT of a failed system call's error code.
HRESULT HresultFromError(std::error_code error);

}  // namespace kw::websave
