// Structured storage: compound files (OLE2 / CFB) of storages and streams.
//
// A file is read piece by piece: open it, list and open the elements of a storage, read a
// stream's bytes in order. It is written whole: a tree of storages and streams held in memory
// becomes the file's new contents in one atomic replacement. Element names are UTF-8; the format
// stores them as UTF-16 of at most 31 units, without '/', '\', ':' or '!'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/System/Result.h"

namespace kw::storage {

namespace detail {
struct Handle;  // a reference to an open element of the file
}  // namespace detail

// A stream opened for reading: its bytes from the start, in order. Nothing is read past its end.
class StreamReader {
 public:
  std::uint64_t Size() const;
  std::uint64_t Position() const { return position_; }
  std::uint64_t Remaining() const { return Size() - position_; }

  // Exactly `count` bytes; fails (result_out_of_range) without reading when fewer remain.
  Result<std::string> Read(std::uint64_t count);
  // A 32-bit little-endian number.
  Result<std::uint32_t> ReadUint32();
  // Passes over `count` bytes; fails (result_out_of_range) when fewer remain.
  Result<void> Skip(std::uint64_t count);

 private:
  friend class StorageReader;
  explicit StreamReader(std::shared_ptr<detail::Handle> handle) : handle_(std::move(handle)) {}

  std::shared_ptr<detail::Handle> handle_;
  std::uint64_t position_ = 0;
};

// A storage opened for reading.
class StorageReader {
 public:
  struct Element {
    std::string name;
    bool isStorage = false;
  };

  // The elements in the order the file's directory sorts them (shorter names first, then by name
  // without case).
  std::vector<Element> Elements() const;

  // The element of exactly that name: no_such_file_or_directory when there is none, or when it is
  // of the other kind; bad_message when the file is damaged.
  Result<StorageReader> OpenStorage(std::string_view name) const;
  Result<StreamReader> OpenStream(std::string_view name) const;

 private:
  friend Result<StorageReader> OpenCompoundFile(const std::string& path);
  explicit StorageReader(std::shared_ptr<detail::Handle> handle) : handle_(std::move(handle)) {}

  std::shared_ptr<detail::Handle> handle_;
};

// The root storage of a compound file: the error of opening it, or bad_message when it is no
// compound file.
Result<StorageReader> OpenCompoundFile(const std::string& path);

// A storage or stream held in memory, with its elements or bytes.
struct StorageNode {
  std::string name;  // empty for the root
  bool isStorage = true;
  std::string bytes;                  // a stream's contents
  std::vector<StorageNode> elements;  // a storage's elements, written in this order

  static StorageNode Stream(std::string name, std::string bytes);
  static StorageNode Storage(std::string name, std::vector<StorageNode> elements = {});

  // The element of exactly that name, or null.
  StorageNode* Find(std::string_view elementName);
  const StorageNode* Find(std::string_view elementName) const;
  // Removes the element of exactly that name; whether there was one.
  bool Remove(std::string_view elementName);
};

// A whole compound file read into memory, storages at most `maxDepth` deep (bad_message beyond).
Result<StorageNode> ReadCompoundFile(const std::string& path, int maxDepth = 16);

// The bytes of a compound file holding the tree. A name the format cannot hold, or two names
// within one storage that differ only in case, fail with invalid_argument.
Result<std::string> CompoundFileBytes(const StorageNode& root);

// Replaces the file at `path` with the tree (written whole under a temporary name and renamed into
// place); an existing file keeps its permission bits.
Result<void> WriteCompoundFile(const std::string& path, const StorageNode& root);

}  // namespace kw::storage
