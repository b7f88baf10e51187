/*
 * Counts COM initialisations per thread and maps task memory onto the C heap. The first call fixes
 * the thread's threading model until matching CoUninitialize calls bring the depth back to 0.
 */
#include "Platform/Com/Runtime.h"

#include <cstdlib>

namespace {

constexpr DWORD kThreadingModel = COINIT_APARTMENTTHREADED;

struct Apartment {
  unsigned depth = 0;
  DWORD model = 0;
};

thread_local Apartment tApartment;

}  // namespace

HRESULT CoInitializeEx(LPVOID /*reserved*/, DWORD coinit) {
  // Other flags are ignored, so 0x6 and 0x2 count as the same model.
  const DWORD model = coinit & kThreadingModel;
  if (tApartment.depth > 0) {
    if (tApartment.model != model) return RPC_E_CHANGED_MODE;
    ++tApartment.depth;
    return S_FALSE;
  }
  tApartment.depth = 1;
  tApartment.model = model;
  return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (tApartment.depth > 0) --tApartment.depth;
}

LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size == 0 ? 1 : size); }

// Size 0 becomes 1 because realloc with 0 may free the block.
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size) { return std::realloc(block, size == 0 ? 1 : size); }

void CoTaskMemFree(LPVOID block) { std::free(block); }

namespace kw {

bool IsComInitialized() { return tApartment.depth > 0; }

}  // namespace kw
