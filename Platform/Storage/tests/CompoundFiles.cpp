/*
 * Turns a tree of storages and streams into a real compound file, and turns a file or a tree into
 * text that can be compared. To make a file, the tree is laid out in a temporary folder, from
 * which gsf packs the top-level elements. To list a file, a python script run through the same
 * process helper writes to a temporary file. A tree's listing is built in memory in the same
 * format, so equal contents give equal strings.
 */
#include "Platform/Storage/tests/CompoundFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/Process.h"
#include "Platform/System/TempFile.h"

namespace kw::test {
namespace {

constexpr const char* kGsf = "/usr/bin/gsf";
// Debian's python, where python3-olefile installs the module.
constexpr const char* kPython = "/usr/bin/python3";

// Python sorts by code point and std::sort in TreeListing by byte; for UTF-8 the two agree, so
// both listings come out in one order.
constexpr const char* kListingScript = R"(import sys, olefile
ole = olefile.OleFileIO(sys.argv[1])
lines = []
for entry in ole.listdir(streams=True, storages=True):
    path = '/'.join(entry)
    if ole.get_type(entry) == olefile.STGTY_STORAGE:
        lines.append('D ' + path)
    else:
        lines.append('F ' + path + ' ' + ole.openstream(entry).read().hex())
print('\n'.join(sorted(lines)))
)";

// True only when the program started, exited by itself and returned 0. Its output is dropped
// unless a file is named for it.
bool Runs(const std::vector<std::string>& argv, const std::string& output = {}, const std::string& folder = {}) {
  RunOptions options;
  options.argv = argv;
  options.workingFolder = folder;
  options.output = output.empty() ? StdStream::Null() : StdStream::File(output);
  options.error = StdStream::Null();
  options.timeoutMs = 60000;
  const Result<RunResult> ran = RunProgram(options);
  return ran && ran->exited && ran->exitCode == 0;
}

void LayOut(const std::string& folder, const storage::StorageNode& storage) {
  for (const storage::StorageNode& element : storage.elements) {
    const std::string path = folder + "/" + element.name;
    if (element.isStorage) {
      if (::mkdir(path.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + path);
      LayOut(path, element);
    } else if (!WriteFileAtomically(path, element.bytes)) {
      throw std::runtime_error("cannot write " + path);
    }
  }
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // As unsigned char, c >> 4 stays within 0 to 15; a negative char would index before the table.
  // 'x' is 0x78 and gives "78".
  for (unsigned char c : bytes) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

void ListInto(const storage::StorageNode& storage, const std::string& prefix, std::vector<std::string>& lines) {
  for (const storage::StorageNode& element : storage.elements) {
    const std::string path = prefix + element.name;
    if (element.isStorage) {
      lines.push_back("D " + path);
      ListInto(element, path + "/", lines);
    } else {
      lines.push_back("F " + path + " " + Hex(element.bytes));
    }
  }
}

}  // namespace

std::string MissingCompoundFileTools() {
  if (!FileExists(kGsf)) return "gsf (libgsf-bin) is not installed";
  if (!Runs({kPython, "-c", "import olefile"})) return "python3-olefile is not installed";
  return {};
}

void MakeCompoundFileWithGsf(const std::string& path, const storage::StorageNode& root) {
  Result<TempDir> folder = TempDir::Create(TempFolder(), "kwole");
  if (!folder) throw std::runtime_error("no temporary folder");
  LayOut(folder->path(), root);
  // gsf runs inside the temporary folder so that the elements go by their bare names; `path` must
  // therefore be absolute.
  std::vector<std::string> argv{kGsf, "createole", path};
  for (const storage::StorageNode& element : root.elements) argv.push_back(element.name);
  if (!Runs(argv, {}, folder->path())) throw std::runtime_error("gsf createole failed for " + path);
}

std::string OlefileListing(const std::string& path) {
  Result<TempFile> output = TempFile::Create(TempFolder(), "kwole", ".txt");
  if (!output || !Runs({kPython, "-c", kListingScript, path}, output->path())) return {};
  // print ends its output with a newline that TreeListing does not have. Only newlines are cut,
  // because the line of an empty stream ends in a space.
  std::string listing = ReadFile(output->path(), 64 << 20).value_or("");
  while (!listing.empty() && listing.back() == '\n') listing.pop_back();
  return listing;
}

std::string TreeListing(const storage::StorageNode& root) {
  std::vector<std::string> lines;
  ListInto(root, "", lines);
  std::sort(lines.begin(), lines.end());
  std::string listing;
  for (const std::string& line : lines) listing += (listing.empty() ? "" : "\n") + line;
  return listing;
}

}  // namespace kw::test
