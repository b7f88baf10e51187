// A kwpageworker process as the server runs it: an installation folder and a registry of its own,
// with the engine, its filters and the PDF tools component registered; the runs' logs and page
// files read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Common/PageFile.h"
#include "Interfaces/testing/Tools.h"
#include "Platform/System/Files.h"
#include "Platform/System/Process.h"
#include "Platform/System/TempFile.h"

namespace kw::pageworker {

inline std::uint32_t Le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

class WorkerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<TempDir> root = TempDir::Create();
    ASSERT_TRUE(root);
    root_ = std::move(*root);
    home_ = root_.path() + "/home";
    cache_ = root_.path() + "/cache";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(cache_);
    std::filesystem::create_directories(Temp());
    const std::string installed = std::getenv("KW_HOME");
    std::filesystem::copy_file(installed + "/kwpageworker", home_ + "/kwpageworker");
    registry_ = root_.path() + "/registry";
    RunOptions options;
    options.argv = {installed + "/kwregsvr"};
    for (const char* module : {"KwEngine.so", "KwImport_TGA.so", "KwImport_SLD.so", "KwSave_WebStream.so"}) {
      options.argv.push_back(installed + "/" + module);
    }
    for (const char* module : {"KwImport_PDF.so", "KwPdfTools.so", "KwImport_Image.so"})
      if (FileExists(installed + "/" + module)) options.argv.push_back(installed + "/" + module);
    options.argv.push_back(KW_ENGINE_TEST_FILTER);
    options.environment = {{"KW_REGISTRY", registry_}};
    options.output = StdStream::Null();
    Result<RunResult> registered = RunProgram(options);
    ASSERT_TRUE(registered && registered->exited && registered->exitCode == 0);
  }

  std::string Cache(const std::string& name) const { return cache_ + "/" + name; }
  // The runs' own temporary folder.
  std::string Temp() const { return root_.path() + "/tmp"; }

  std::string WriteSettings(const std::string& text) const {
    const std::string path = root_.path() + "/run.ini";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // A TGA of 64 x 32 pixels made by ImageMagick: red on the left half, blue on the right.
  std::string MakeTga(const std::string& name) const {
    if (testing::ConvertTool().empty()) return {};
    const std::string path = Cache(name);
    const std::string made = testing::RunTool({testing::ConvertTool(), "-size", "64x32", "xc:red", "-fill", "blue",
                                               "-draw", "rectangle 32,0 63,31", "-type", "TrueColor", path});
    EXPECT_EQ(made, "");
    return path;
  }

  RunResult Run(const std::vector<std::string>& arguments, std::function<bool()> cancel = {}) const {
    RunOptions options;
    options.argv = {program_.empty() ? home_ + "/kwpageworker" : program_};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment = {{"KW_REGISTRY", registry_}, {"LD_LIBRARY_PATH", std::getenv("KW_HOME")}, {"TMPDIR", Temp()}};
    options.environment.insert(options.environment.end(), environment_.begin(), environment_.end());
    options.timeoutMs = 120'000;
    options.pollInterval = std::chrono::milliseconds(10);
    options.cancel = std::move(cancel);
    options.output = StdStream::File(root_.path() + "/stdout");
    options.error = StdStream::File(root_.path() + "/stderr");
    Result<RunResult> run = RunProgram(options);
    EXPECT_TRUE(run.ok()) << run.error().message();
    return run.value_or(RunResult{});
  }

  std::string Log() const { return ReadFile(home_ + "/kwpageworker.log", 1 << 20).value_or(""); }

  // The page file's header fields and blocks, checked as the viewer and the server read them.
  struct PageFileParts {
    std::string magic;
    std::uint32_t flags = 0, pages = 0;
    std::string xml, images;
  };
  static PageFileParts Parts(const std::string& path) {
    const std::string bytes = ReadFile(path, 64 << 20).value_or("");
    PageFileParts parts;
    if (bytes.size() < pagefile::kHeaderSize) return parts;
    parts.magic = bytes.substr(0, bytes.find('\0'));
    parts.flags = Le32(bytes, pagefile::kFlagsAt);
    parts.pages = Le32(bytes, pagefile::kPageCountAt);
    parts.xml = bytes.substr(pagefile::kHeaderSize, Le32(bytes, pagefile::kBlock1LengthAt));
    parts.images = bytes.substr(pagefile::kHeaderSize + parts.xml.size(), Le32(bytes, pagefile::kBlock2LengthAt));
    return parts;
  }

  TempDir root_;
  std::string home_, cache_, registry_;
  std::string program_;  // the path the runs start the program under, when not the one in home_
  std::vector<std::pair<std::string, std::string>> environment_;  // added to the runs'
};

}  // namespace kw::pageworker
