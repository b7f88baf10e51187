// Functions of a library loaded at run time with dlopen.
#pragma once

#include <dlfcn.h>

namespace kw {

// Sets `function` to the library's exported `name`; false when the library has none.
template <class Function>
bool FindSymbol(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

}  // namespace kw
