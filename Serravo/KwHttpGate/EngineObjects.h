// Engine and component objects that the server creates in its own process for one request.
#pragma once

#include "Interfaces/KwDocCom.h"
#include "Interfaces/KwFilterCatalogKey.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Registry/Activation.h"

namespace kw {

// A new object of the class a ProgID names, asked for the interface T; empty when it cannot be made.
template <class T>
ComPtr<T> CreateObject(const char* progId) {
  ComPtr<T> object;
  if (FAILED(CoCreateInstance(progId, nullptr, CLSCTX_ALL, T::iid, reinterpret_cast<void**>(&object)))) return {};
  return object;
}

// An engine session on the machine's filter catalog, ended when it goes.
class EngineSession {
 public:
  EngineSession() : engine_(CreateObject<IKwEngine>(PROGID_KWENGINE)) {
    if (engine_) engine_->SetFilterKey(1, Bstr(filter::kFilterCatalogKey));
  }
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;
  ~EngineSession() {
    if (engine_) engine_->EndSession();
  }

  explicit operator bool() const { return engine_.Get() != nullptr; }
  IKwEngine* operator->() const { return engine_.Get(); }

 private:
  ComPtr<IKwEngine> engine_;
};

}  // namespace kw
