/*
 * Reads and writes OLE compound files, in which storages hold streams and further storages, by way
 * of libgsf. OpenCompoundFile gives a reader for the root, from which OpenStorage and OpenStream
 * lead down; each handle keeps its parent alive, so a reader may outlive the one it came from.
 * ReadCompoundFile walks these readers to build a StorageNode tree in memory. WriteCompoundFile
 * goes the other way: it checks the names, builds the whole file in memory and only then replaces
 * the target.
 */
#include "Platform/Storage/CompoundFile.h"

#include <gsf/gsf.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>

#include "Platform/System/Ascii.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Utf.h"

namespace kw::storage {

namespace detail {

// One reference to a libgsf object; the parent is kept alive as long as its element is.
struct Handle {
  // Takes over the caller's reference without adding one; the object must not be null.
  Handle(GObject* object, std::shared_ptr<Handle> parent) : object(object), parent(std::move(parent)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // The parent member is released after this body, so a child's reference always goes before its
  // parent's.
  ~Handle() { g_object_unref(object); }

  GsfInput* Input() const { return GSF_INPUT(object); }
  // The storage, or null for a stream: libgsf opens both as infiles, a stream's with no list of
  // children (a count of -1).
  GsfInfile* Infile() const {
    if (!GSF_IS_INFILE(object)) return nullptr;
    GsfInfile* infile = GSF_INFILE(object);
    return gsf_infile_num_children(infile) >= 0 ? infile : nullptr;
  }

  GObject* const object;
  const std::shared_ptr<Handle> parent;
};

}  // namespace detail

namespace {

// The name field of a directory entry has 32 UTF-16 units, one of them the terminating zero.
constexpr std::size_t kMaxNameUnits = 31;

void DropMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// libgsf complains on standard error about damaged files; the callers see the failures as results.
void InitializeOnce() {
  static std::once_flag once;
  // Both ways into libgsf, opening a file and building one, call this first. Two log domains are
  // silenced, for warnings and criticals only.
  std::call_once(once, [] {
    gsf_init();
    for (const char* domain : {"libgsf", "libgsf:msole"}) {
      g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING), DropMessage,
                        nullptr);
    }
  });
}

// unique_ptr does not call its deleter for null, so a GError that was never set needs no check.
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

// The handle takes over the reference to input, so the caller must not release it as well.
std::shared_ptr<detail::Handle> Wrap(GsfInput* input, std::shared_ptr<detail::Handle> parent) {
  return std::make_shared<detail::Handle>(G_OBJECT(input), std::move(parent));
}

bool IsStorage(const detail::Handle& handle) { return handle.Infile() != nullptr; }

// An element of a storage as libgsf opens it, with the kind asked for.
Result<std::shared_ptr<detail::Handle>> OpenChild(const std::shared_ptr<detail::Handle>& storage, std::string_view name,
                                                  bool wantStorage) {
  GsfInfile* infile = storage->Infile();
  if (infile == nullptr) return std::errc::not_a_directory;
  const std::string key(name);
  bool present = false;
  // Searching the list first tells a missing element (ENOENT) from a listed one that libgsf cannot
  // open (EBADMSG). The comparison is exact, case included, and a name with a NUL inside matches
  // nothing.
  for (int i = 0, count = gsf_infile_num_children(infile); i < count && !present; ++i) {
    const char* childName = gsf_infile_name_by_index(infile, i);
    present = childName != nullptr && key == childName;
  }
  if (!present) return std::errc::no_such_file_or_directory;
  GsfInput* child = gsf_infile_child_by_name(infile, key.c_str());
  if (child == nullptr) return std::errc::bad_message;
  auto handle = Wrap(child, storage);
  // An element of the other kind counts as missing; the handle releases the child on return.
  if (IsStorage(*handle) != wantStorage) return std::errc::no_such_file_or_directory;
  return handle;
}

bool NameFitsTheFormat(std::string_view name) {
  if (name.empty() || name.find_first_of("/\\:!") != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  // Counts UTF-16 units, not bytes: 31 letters of two UTF-8 bytes each still fit, while a
  // character outside the basic plane takes two units.
  return Utf8ToUtf16(name).size() <= kMaxNameUnits;
}

Result<void> CheckNames(const StorageNode& storage) {
  // One set per storage: "Data" and "DATA" clash as siblings but may stand in different storages.
  // The name of the storage passed in is not checked, so the root may be unnamed.
  std::set<std::string> folded;
  for (const StorageNode& element : storage.elements) {
    if (!NameFitsTheFormat(element.name) || !folded.insert(UpperAscii(element.name)).second) {
      return std::errc::invalid_argument;
    }
    if (element.isStorage) {
      if (auto checked = CheckNames(element); !checked) return checked;
    }
  }
  return {};
}

Result<void> WriteElements(GsfOutfile* outfile, const StorageNode& storage) {
  for (const StorageNode& element : storage.elements) {
    ObjectPtr<GsfOutput> child(gsf_outfile_new_child(outfile, element.name.c_str(), element.isStorage));
    if (!child) return std::errc::io_error;
    // A failure is remembered rather than returned at once, so that the child is closed in either
    // case before its reference goes. The recursion thereby closes inner elements before outer
    // ones.
    bool written = true;
    if (element.isStorage) {
      if (auto inner = WriteElements(GSF_OUTFILE(child.get()), element); !inner) written = false;
    } else if (!element.bytes.empty()) {
      written =
          gsf_output_write(child.get(), element.bytes.size(), reinterpret_cast<const guint8*>(element.bytes.data()));
    }
    const bool closed = gsf_output_close(child.get());
    if (!written || !closed) return std::errc::io_error;
  }
  return {};
}

Result<void> ReadElements(const StorageReader& storage, StorageNode& node, int depthLeft) {
  for (const StorageReader::Element& element : storage.Elements()) {
    if (element.isStorage) {
      // Bounds the recursion on deeply nested files. With a maxDepth of 1 the root's storages are
      // read, but a storage inside one of them gives EBADMSG; streams do not count.
      if (depthLeft <= 0) return std::errc::bad_message;
      auto inner = storage.OpenStorage(element.name);
      if (!inner) return inner.error();
      StorageNode child = StorageNode::Storage(element.name);
      if (auto read = ReadElements(*inner, child, depthLeft - 1); !read) return read;
      node.elements.push_back(std::move(child));
    } else {
      auto stream = storage.OpenStream(element.name);
      if (!stream) return stream.error();
      auto bytes = stream->Read(stream->Size());
      if (!bytes) return std::errc::bad_message;
      node.elements.push_back(StorageNode::Stream(element.name, std::move(*bytes)));
    }
  }
  return {};
}

std::optional<mode_t> ExistingMode(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
  return info.st_mode & 07777;
}

}  // namespace

// ---- reading ----

std::uint64_t StreamReader::Size() const { return static_cast<std::uint64_t>(gsf_input_size(handle_->Input())); }

Result<std::string> StreamReader::Read(std::uint64_t count) {
  // Checked before the buffer is allocated, so an absurd length from a damaged file costs no
  // memory. position_ moves only after a successful read, so a failed one can be repeated or
  // skipped.
  if (count > Remaining()) return std::errc::result_out_of_range;
  std::string bytes(static_cast<std::size_t>(count), '\0');
  GsfInput* input = handle_->Input();
  if (count > 0) {
    // gsf_input_seek answers TRUE on failure.
    if (gsf_input_seek(input, static_cast<gsf_off_t>(position_), G_SEEK_SET) ||
        gsf_input_read(input, bytes.size(), reinterpret_cast<guint8*>(bytes.data())) == nullptr) {
      return std::errc::bad_message;
    }
  }
  position_ += count;
  return bytes;
}

Result<std::uint32_t> StreamReader::ReadUint32() {
  auto bytes = Read(4);
  if (!bytes) return bytes.error();
  std::uint32_t value = 0;
  // The value is stored lowest byte first, so the loop starts at the last: 78 56 34 12 gives
  // 0x12345678. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over
  // the higher bits.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>((*bytes)[static_cast<std::size_t>(i)]);
  return value;
}

Result<void> StreamReader::Skip(std::uint64_t count) {
  if (count > Remaining()) return std::errc::result_out_of_range;
  // Only the reader's own position moves; the next Read seeks there itself.
  position_ += count;
  return {};
}

std::vector<StorageReader::Element> StorageReader::Elements() const {
  std::vector<Element> elements;
  GsfInfile* infile = handle_->Infile();
  if (infile == nullptr) return elements;
  for (int i = 0, count = gsf_infile_num_children(infile); i < count; ++i) {
    const char* name = gsf_infile_name_by_index(infile, i);
    // The child is opened just to learn its kind. An element without a name or one that cannot be
    // opened is left out of the list, so ReadElements passes over it too.
    GsfInput* child = gsf_infile_child_by_index(infile, i);
    if (name == nullptr || child == nullptr) {
      if (child != nullptr) g_object_unref(child);
      continue;
    }
    // Needs no parent: the handle lives for this pass only, and handle_ holds the storage
    // meanwhile.
    const auto handle = Wrap(child, nullptr);
    elements.push_back({name, IsStorage(*handle)});
  }
  return elements;
}

Result<StorageReader> StorageReader::OpenStorage(std::string_view name) const {
  auto child = OpenChild(handle_, name, true);
  if (!child) return child.error();
  return StorageReader(std::move(*child));
}

Result<StreamReader> StorageReader::OpenStream(std::string_view name) const {
  auto child = OpenChild(handle_, name, false);
  if (!child) return child.error();
  return StreamReader(std::move(*child));
}

Result<StorageReader> OpenCompoundFile(const std::string& path) {
  InitializeOnce();
  GError* rawError = nullptr;
  // Cleared first so that a leftover value is not taken for the cause, and saved right after the
  // call before anything else can change it. If the library sets none, EIO stands in.
  errno = 0;
  GsfInput* input = gsf_input_stdio_new(path.c_str(), &rawError);
  const int openErrno = errno;
  ErrorPtr openError(rawError);
  if (input == nullptr) return ErrnoError(openErrno != 0 ? openErrno : EIO);
  ObjectPtr<GsfInput> source(input);
  rawError = nullptr;
  GsfInfile* root = gsf_infile_msole_new(source.get(), &rawError);
  ErrorPtr parseError(rawError);
  // The file could be opened but is no readable compound file, hence EBADMSG rather than an errno
  // from opening.
  if (root == nullptr) return std::errc::bad_message;
  return StorageReader(Wrap(GSF_INPUT(root), nullptr));
}

// ---- the tree ----

StorageNode StorageNode::Stream(std::string name, std::string bytes) {
  StorageNode node;
  node.name = std::move(name);
  node.isStorage = false;
  node.bytes = std::move(bytes);
  return node;
}

StorageNode StorageNode::Storage(std::string name, std::vector<StorageNode> elements) {
  // isStorage keeps its default here, so the default has to mean a storage.
  StorageNode node;
  node.name = std::move(name);
  node.elements = std::move(elements);
  return node;
}

StorageNode* StorageNode::Find(std::string_view elementName) {
  // Looks at direct elements only, by exact name. The pointer is good until elements is next
  // changed.
  const auto found = std::find_if(elements.begin(), elements.end(),
                                  [&](const StorageNode& element) { return element.name == elementName; });
  return found == elements.end() ? nullptr : &*found;
}

const StorageNode* StorageNode::Find(std::string_view elementName) const {
  // The other overload changes nothing, so casting const away for the call is harmless.
  return const_cast<StorageNode*>(this)->Find(elementName);
}

bool StorageNode::Remove(std::string_view elementName) {
  // Takes out each direct element of that name, with all it contains; false means there was none.
  return std::erase_if(elements, [&](const StorageNode& element) { return element.name == elementName; }) > 0;
}

Result<StorageNode> ReadCompoundFile(const std::string& path, int maxDepth) {
  auto root = OpenCompoundFile(path);
  if (!root) return root.error();
  StorageNode tree = StorageNode::Storage("");
  if (auto read = ReadElements(*root, tree, maxDepth); !read) return read.error();
  return tree;
}

// ---- writing ----

Result<std::string> CompoundFileBytes(const StorageNode& root) {
  if (auto checked = CheckNames(root); !checked) return checked.error();
  InitializeOnce();
  ObjectPtr<GsfOutput> sink(gsf_output_memory_new());
  if (!sink) return std::errc::not_enough_memory;
  {
    ObjectPtr<GsfOutfile> outfile(gsf_outfile_msole_new(sink.get()));
    if (!outfile) return std::errc::io_error;
    const Result<void> written = WriteElements(outfile.get(), root);
    // Closing completes the file in the sink, so it comes before the bytes are fetched, and it
    // happens after a failed write too. The write error is then reported first.
    const bool closed = gsf_output_close(GSF_OUTPUT(outfile.get()));
    if (!written) return written.error();
    if (!closed) return std::errc::io_error;
  }
  const gsf_off_t size = gsf_output_size(sink.get());
  // The buffer belongs to the sink and goes with it, so the result is a copy.
  const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.get()));
  if (size < 0 || (size > 0 && bytes == nullptr)) return std::errc::io_error;
  // Closing the outfile has closed the sink.
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

Result<void> WriteCompoundFile(const std::string& path, const StorageNode& root) {
  auto bytes = CompoundFileBytes(root);
  if (!bytes) return bytes.error();
  // Reached only with the complete file in hand, so a refused or failed build leaves the target
  // alone. The mode is read before the replacement, so an existing file's permissions carry over.
  return WriteFileAtomically(path, *bytes, ExistingMode(path));
}

}  // namespace kw::storage
