// COM runtime basics: apartment bookkeeping per thread and the task memory allocator.
#pragma once

#include "Platform/Com/Types.h"

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// S_OK for the thread's first initialisation, S_FALSE for a nested one, RPC_E_CHANGED_MODE
// when the thread is already initialised with the other threading model. Every successful
// call is paired with one CoUninitialize.
HRESULT CoInitializeEx(LPVOID reserved, DWORD coinit);
HRESULT CoInitialize(LPVOID reserved);  // apartment-threaded
void CoUninitialize();

LPVOID CoTaskMemAlloc(SIZE_T size);
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
void CoTaskMemFree(LPVOID block);

namespace kw {

// Whether the calling thread is between CoInitialize(Ex) and its last CoUninitialize.
bool IsComInitialized();

}  // namespace kw
