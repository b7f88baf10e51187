// How the cache processor creates the engine's components: in the program, through the registry
// (CoCreateInstance); in tests, from objects of their own.
#pragma once

#include <string_view>

#include "Platform/Com/Guid.h"
#include "Platform/Com/Unknown.h"

namespace kw::pageworker {

class ComponentFactory {
 public:
  virtual ~ComponentFactory() = default;
  virtual HRESULT Create(std::string_view progId, REFIID iid, void** object) = 0;
  virtual HRESULT Create(REFCLSID clsid, REFIID iid, void** object) = 0;

  template <class T>
  HRESULT Create(std::string_view progId, T** object) {
    return Create(progId, T::iid, reinterpret_cast<void**>(object));
  }
  template <class T>
  HRESULT Create(REFCLSID clsid, T** object) {
    return Create(clsid, T::iid, reinterpret_cast<void**>(object));
  }
};

// The registered classes, created with CLSCTX_ALL and no aggregation.
class RegisteredComponents final : public ComponentFactory {
 public:
  HRESULT Create(std::string_view progId, REFIID iid, void** object) override;
  HRESULT Create(REFCLSID clsid, REFIID iid, void** object) override;
  using ComponentFactory::Create;
};

}  // namespace kw::pageworker
