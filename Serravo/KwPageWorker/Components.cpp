/*
 * Creates components by ProgID through the project's CoCreateInstance and by class identifier
 * through the global one, returning the HRESULT unchanged.
 */
#include "Serravo/KwPageWorker/Components.h"

#include "Platform/Registry/Activation.h"

namespace kw::pageworker {

HRESULT RegisteredComponents::Create(std::string_view progId, REFIID iid, void** object) {
  return kw::CoCreateInstance(progId, nullptr, CLSCTX_ALL, iid, object);
}

HRESULT RegisteredComponents::Create(REFCLSID clsid, REFIID iid, void** object) {
  return ::CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, object);
}

}  // namespace kw::pageworker
