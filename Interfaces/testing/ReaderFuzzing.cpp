/*
 * Drives a reader module with fuzz inputs and loads a few pages of whatever opens. LoadWithFilter
 * gives each input a new filter and passes both to LoadPages, which stops quietly at a refusal.
 * InputFile puts the bytes on disk instead, and RegisterFakeEngineObjects points the process at a
 * fresh registry. Setup failures abort or throw.
 */
#include "Interfaces/testing/ReaderFuzzing.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "Interfaces/testing/FakeEngine.h"
#include "Platform/Com/Variant.h"

namespace kw::fuzz {

namespace {

constexpr LONG kMostPagesLoaded = 4;

LONG TotalNodes(const testing::OpenedDocument& opened) {
  const testing::FakeNode* contents = opened.Contents();
  const testing::AttributeValue* total = contents ? contents->Attribute("TotalNodes") : nullptr;
  return total ? GetI4(total->value, 1) : 1;
}

}  // namespace

ComPtr<IKwFilter> FilterOf(const char* modulePath, const CLSID& clsid) {
  ComPtr<IKwFilter> filter = testing::CreateFromModule(modulePath, clsid).As<IKwFilter>();
  if (!filter) std::abort();
  return filter;
}

void LoadPages(IKwFilter* filter, IKwDataObject* data) {
  const testing::OpenedDocument opened = testing::OpenAndLoad(filter, data);
  if (FAILED(opened.openResult) || FAILED(opened.nodeResult)) return;
  const LONG pages = std::min(TotalNodes(opened), kMostPagesLoaded);
  // OpenAndLoad has loaded the default page, so this starts at 2: a count of 9 is cut to 4 and
  // loads pages 2, 3 and 4, a count of 1 loads nothing more.
  for (LONG page = 2; page <= pages; ++page) {
    ComPtr<IDispatch> node;
    filter->GetNode(Variant(page), TRUE, &node);
  }
}

void LoadWithFilter(const char* modulePath, const CLSID& clsid, const std::uint8_t* data, std::size_t size,
                    const std::string& storageName) {
  LoadPages(FilterOf(modulePath, clsid), testing::FakeDataObject::FromBytes(std::span(data, size), storageName));
}

void RegisterFakeEngineObjects(const char* modulePath) {
  const char* folder = std::getenv("TMPDIR");
  std::string registry = std::string(folder && *folder ? folder : "/tmp") + "/kwfuzzregXXXXXX";
  // mkdtemp puts the real name into the string in place, so KW_REGISTRY is set after it, and
  // before the module registers.
  if (::mkdtemp(registry.data()) == nullptr) std::abort();
  ::setenv("KW_REGISTRY", registry.c_str(), 1);
  if (FAILED(testing::CallModuleEntry(modulePath, "DllRegisterServer"))) std::abort();
}

InputFile::InputFile(const std::uint8_t* data, std::size_t size, const std::string& extension) {
  const char* folder = std::getenv("TMPDIR");
  std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/kwfuzzXXXXXX" + extension;
  // The suffix length lets mkstemps find the X's in front of the extension.
  const int fd = ::mkstemps(pattern.data(), int(extension.size()));
  if (fd < 0) throw std::runtime_error("no temporary file");
  path_ = pattern;
  for (std::size_t done = 0; done < size;) {
    const ssize_t wrote = ::write(fd, data + done, size - done);
    if (wrote <= 0) break;
    done += std::size_t(wrote);
  }
  ::close(fd);
}

InputFile::~InputFile() { ::unlink(path_.c_str()); }

}  // namespace kw::fuzz
