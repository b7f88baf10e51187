// Helper of the registry tests, run as a separate process:
//   RegistryTestHelper rewrite COUNT   rewrites the test keys COUNT times, each time as one write
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform/Registry/RegKey.h"
#include "Platform/Registry/RegistryTransaction.h"
#include "Platform/Registry/tests/RegistryTestShared.h"

namespace {

int Rewrite(int count) {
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
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "rewrite" && argc == 3) return Rewrite(std::atoi(argv[2]));
  std::fprintf(stderr, "RegistryTestHelper: bad arguments\n");
  return 2;
}
