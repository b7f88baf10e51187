// Helper of the registry tests, run as a separate process:
//   RegistryTestHelper rewrite COUNT [PAUSE FILE]
//                                      rewrites the test keys COUNT times, each time as one write;
//                                      after round PAUSE it waits until FILE exists (exit code 5
//                                      when it does not within a minute), so that a test can
//                                      meet the writer in the middle of its run
//   RegistryTestHelper create PROGID   creates the test plug-in's greeter by ProgID and greets
//                                      (exit code 3 when creation fails, 4 for a wrong greeting)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Runtime.h"
#include "Platform/Registry/Activation.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/Registry/RegistryTransaction.h"
#include "Platform/Registry/tests/RegistryTestShared.h"
#include "Platform/Registry/tests/TestPlugin.h"
#include "Platform/System/tests/WaitUntil.h"

namespace {

int Rewrite(int count, int pause = 0, const char* pauseFile = nullptr) {
  for (int round = 1; round <= count; ++round) {
    kw::RegistryTransaction transaction;
    if (transaction.Status() != ERROR_SUCCESS) return 1;
    for (int i = 0; i < kw::testing::kRewriteKeys; ++i) {
      kw::RegKey key;
      if (key.Create(HKEY_LOCAL_MACHINE, kw::testing::RewriteKey(i)) != ERROR_SUCCESS ||
          key.SetDword("Round", static_cast<DWORD>(round)) != ERROR_SUCCESS) {
        return 1;
      }
    }
    kw::RegKey big;
    if (big.Create(HKEY_LOCAL_MACHINE, "Rewrite") != ERROR_SUCCESS ||
        big.SetString("Data", kw::testing::RewriteData(round)) != ERROR_SUCCESS ||
        transaction.Commit() != ERROR_SUCCESS) {
      return 1;
    }
    if (round == pause && !kw::testing::WaitUntil([&] { return std::filesystem::exists(pauseFile); })) {
      return 5;
    }
  }
  return 0;
}

int Create(const char* progId) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int result = 0;
  {
    kw::ComPtr<IKwTestGreeter> greeter;
    HRESULT hr =
        kw::CoCreateInstance(progId, nullptr, CLSCTX_ALL, IKwTestGreeter::iid, reinterpret_cast<void**>(&greeter));
    kw::Bstr text;
    if (FAILED(hr)) {
      std::fprintf(stderr, "create %s: hr = %08x\n", progId, static_cast<unsigned>(hr));
      result = 3;
    } else if (FAILED(greeter->Greet(&text)) || text.ToUtf8() != kw::testing::kGreeting) {
      result = 4;
    } else {
      std::printf("%s\n", text.ToUtf8().c_str());
    }
  }
  CoUninitialize();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "rewrite" && argc == 3) return Rewrite(std::atoi(argv[2]));
  if (command == "rewrite" && argc == 5) return Rewrite(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
  if (command == "create" && argc == 3) return Create(argv[2]);
  std::fprintf(stderr, "RegistryTestHelper: bad arguments\n");
  return 2;
}
