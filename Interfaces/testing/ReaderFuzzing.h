// What the readers' libFuzzer harnesses share (the fuzz build only). A harness hands each input to
// its reader as users' files reach it, and the sanitizers and libFuzzer's limits judge the run:
// a crash, undefined behaviour, a leak, an allocation over the limit or a run over the time limit
// is a finding; a refusal of the input is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Interfaces/KwFilterContract.h"
#include "Platform/Com/ComPtr.h"

namespace kw::fuzz {

// A new filter of class `clsid` of the module at `modulePath` (loaded once, for good).
ComPtr<IKwFilter> FilterOf(const char* modulePath, const CLSID& clsid);

// Opens the data with the filter (through the filter contract, into the recording engine
// stand-in), then loads its default page and the next pages it counts, up to four.
void LoadPages(IKwFilter* filter, IKwDataObject* data);

// LoadPages for the input as a file named `storageName`, with a new filter of FilterOf.
void LoadWithFilter(const char* modulePath, const CLSID& clsid, const std::uint8_t* data, std::size_t size,
                    const std::string& storageName);

// A registry of its own for the process (KW_REGISTRY) with the engine stand-in's objects that
// readers create by ProgID (the module at `modulePath`, KwFakeEngineObjects) registered.
void RegisterFakeEngineObjects(const char* modulePath);

// The input as a file of its own (in the temporary folder, named with `extension`), for readers
// that read files by path; removed when it goes.
class InputFile {
 public:
  InputFile(const std::uint8_t* data, std::size_t size, const std::string& extension);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace kw::fuzz
