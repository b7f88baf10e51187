// The registrar: runs ATL registration scripts (.rgs) against the registry.
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove {28F4CDA5-9F20-4294-8ADF-22C44B08A904} = s 'KwImportPDF Class'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Apartment'
//               }
//           }
//       }
//   }
//
// Roots HKCR, HKCU and HKLM (or their long names). Tokens are separated by white space; a quoted
// token uses single quotes, with '' for a quote inside. A key may carry a default value
// (`Name = s 'text'`) and a block of entries; `val Name = type 'data'` sets a value. Types: s (string),
// d (32-bit number, decimal or 0x hex) and b (hex bytes). %NAME% in a token is replaced by the
// caller's value of NAME (names without regard to case), %% by %; the replacement is made inside
// the token, so a value can never change the script's structure.
//
// Registering creates the keys and sets the values; a ForceRemove key is deleted first, so its old
// contents go; a Delete key is deleted and nothing else. Unregistering removes the values the script
// sets and the keys it names once they have no subkeys left, ForceRemove keys with everything below
// them, and never a NoRemove key (nor a NoRemove value). The whole script is one registry
// transaction: it is written at once or not at all.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "Platform/Registry/Registry.h"

namespace kw {

using RegistrarReplacements = std::map<std::string, std::string>;

struct RegistrarOptions {
  // Per-user registration: the script's HKCR goes to HKEY_CURRENT_USER\Software\Classes.
  bool perUser = false;
};

// S_OK; DISP_E_EXCEPTION for a script that does not parse or names an unknown %NAME%; else the
// HRESULT of the registry error. *error (when given) receives a one-line description.
HRESULT RunRegistrationScript(std::string_view script, bool registering, const RegistrarReplacements& replacements,
                              std::string* error = nullptr, RegistrarOptions options = {});

}  // namespace kw
