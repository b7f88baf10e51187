// Registry and module-version reads.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Registry/Registry.h"

namespace kw {

// Reads the default (unnamed) string value of root\subKey into value. Returns the result of
// opening the key (ERROR_SUCCESS when it opened); when the key opens but the value cannot be read,
// or it does not fit 260 bytes with its terminator, value is left as it was.
LSTATUS ReadRegistryDefaultValue(HKEY root, std::string_view subKey, std::string& value);

// The product version of a loaded module (a dlopen handle, or nullptr for the main program):
// S_OK, or E_FAIL when the module exports none.
HRESULT GetModuleVersionParts(void* module, WORD& major, WORD& minor, WORD& build, WORD& revision);

}  // namespace kw
