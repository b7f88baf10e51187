// A ready-made enumerator over a snapshot of items, for the IEnumXxx interfaces that share
// the Next/Skip/Reset/Clone shape. Clones share the snapshot and copy the position.
//
// Traits give the item type handed out, the type kept and how one is copied out:
//   struct Traits { using Item = ...; using Stored = ...;
//                   static HRESULT Copy(const Stored&, Item*); static void Clear(Item*); };
#pragma once

#include <memory>
#include <vector>

#include "Platform/Com/ComObject.h"

namespace kw {

template <class IEnum, class Traits>
class Enumerator final : public ComObject<Enumerator<IEnum, Traits>, IEnum> {
 public:
  using Item = typename Traits::Item;
  using Stored = typename Traits::Stored;
  using Items = std::shared_ptr<const std::vector<Stored>>;

  explicit Enumerator(Items items, std::size_t position = 0) : items_(std::move(items)), position_(position) {}

  // S_OK when `count` items were fetched, S_FALSE when the end came first. `fetched` may be
  // null only when count is 1.
  HRESULT Next(ULONG count, Item* out, ULONG* fetched) override {
    if (out == nullptr || (fetched == nullptr && count != 1)) return E_POINTER;
    ULONG n = 0;
    while (n < count && position_ < items_->size()) {
      const HRESULT hr = Traits::Copy((*items_)[position_], &out[n]);
      if (FAILED(hr)) {
        while (n > 0) Traits::Clear(&out[--n]);
        if (fetched != nullptr) *fetched = 0;
        return hr;
      }
      ++n;
      ++position_;
    }
    if (fetched != nullptr) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }

  HRESULT Skip(ULONG count) override {
    const std::size_t left = items_->size() - position_;
    if (count > left) {
      position_ = items_->size();
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }

  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }

  HRESULT Clone(IEnum** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    ComPtr<Enumerator> clone = MakeComObject<Enumerator>(items_, position_);
    if (!clone) return E_OUTOFMEMORY;
    *out = clone.Detach();
    return S_OK;
  }

 private:
  Items items_;
  std::size_t position_;
};

// Traits for enumerators of interface pointers kept as ComPtr<I>.
template <class I>
struct InterfaceItems {
  using Item = I*;
  using Stored = ComPtr<I>;
  static HRESULT Copy(const Stored& from, Item* to) { return from.CopyTo(to); }
  static void Clear(Item* item) {
    if (*item != nullptr) (*item)->Release();
    *item = nullptr;
  }
};

}  // namespace kw
