// kw::ComPtr<T>: owns one reference to a COM interface.
#pragma once

#include <concepts>
#include <utility>

#include "Platform/Com/Unknown.h"

namespace kw {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Adds a reference: the caller keeps its own.
  ComPtr(T* p) : p_(p) { AddRefIf(); }
  ComPtr(const ComPtr& other) : p_(other.p_) { AddRefIf(); }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class U>
  requires std::convertible_to<U*, T*> ComPtr(const ComPtr<U>& other) : p_(other.Get()) { AddRefIf(); }
  template <class U>
  requires std::convertible_to<U*, T*> ComPtr(ComPtr<U>&& other)
  noexcept : p_(other.Detach()) {}
  ~ComPtr() { ReleaseIf(); }

  ComPtr& operator=(const ComPtr& other) {
    ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(T* p) {
    ComPtr(p).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  T* Get() const { return p_; }
  operator T*() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }

  // Releases the current pointer and gives the slot to an out parameter.
  T** operator&() {
    Reset();
    return &p_;
  }

  // Takes over the caller's reference, releasing the current one.
  void Attach(T* p) {
    ReleaseIf();
    p_ = p;
  }
  // Hands this reference to the caller.
  [[nodiscard]] T* Detach() { return std::exchange(p_, nullptr); }
  void Reset() { ReleaseIf(); }
  void Swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

  // Stores a new reference in *out (for out parameters); E_POINTER when out is null.
  HRESULT CopyTo(T** out) const {
    if (out == nullptr) return E_POINTER;
    *out = p_;
    AddRefIf();
    return S_OK;
  }

  // QueryInterface for U; empty when this is empty or the object does not offer U.
  template <class U>
  ComPtr<U> As() const {
    ComPtr<U> result;
    if (p_ != nullptr) p_->QueryInterface(U::iid, reinterpret_cast<void**>(&result));
    return result;
  }

 private:
  void AddRefIf() const {
    if (p_ != nullptr) p_->AddRef();
  }
  void ReleaseIf() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }

  T* p_ = nullptr;
};

}  // namespace kw
