// Functions of a library loaded at run time with dlopen: libraries that only some runs need are
// loaded when first used, so that every other process starts without them.
#pragma once

#include <dlfcn.h>

namespace kw {

// Sets `function` to the library's exported `name`; false when the library has none.
template <class Function>
bool FindSymbol(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// The functions of the library `file` (a soname), loaded and bound by `bind(library, functions)`
// on the first call and kept to the end of the process; nullptr when the library cannot be loaded
// or `bind` says one is missing. One library a `Functions` type: the outcome of the first call
// is that of every later one. Thread-safe.
template <class Functions, class Bind>
const Functions* LoadedFunctions(const char* file, Bind bind) {
  static const Functions* const loaded = [&]() -> const Functions* {
    void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static Functions functions{};
    return bind(library, functions) ? &functions : nullptr;
  }();
  return loaded;
}

}  // namespace kw
