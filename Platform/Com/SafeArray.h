// SAFEARRAY: the Windows descriptor (bounds stored right to left, first index varying fastest)
// with every access bounds-checked. Element types: I1, UI1, I2, UI2, BOOL, I4, UI4, INT, UINT,
// R4, ERROR, R8, DATE, I8, UI8, BSTR, UNKNOWN, DISPATCH, VARIANT. Arrays of BSTR, VARIANT and
// interfaces own their elements: Get/Put/Copy copy them deeply, Destroy frees them.
#pragma once

#include <new>
#include <span>
#include <utility>

#include "Platform/Com/Types.h"

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};

struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  PVOID pvData;
  SAFEARRAYBOUND rgsabound[1];  // cDims entries, the last dimension first
};
using LPSAFEARRAY = SAFEARRAY*;

inline constexpr USHORT FADF_AUTO = 0x0001;
inline constexpr USHORT FADF_STATIC = 0x0002;
inline constexpr USHORT FADF_EMBEDDED = 0x0004;
inline constexpr USHORT FADF_FIXEDSIZE = 0x0010;
inline constexpr USHORT FADF_RECORD = 0x0020;
inline constexpr USHORT FADF_HAVEIID = 0x0040;
inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;
inline constexpr USHORT FADF_VARIANT = 0x0800;

// Null for an unsupported type, no dimensions, or a size beyond 4 GiB or LONG indexes.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements);
// DISP_E_ARRAYISLOCKED while the data is accessed; a null array is S_OK.
HRESULT SafeArrayDestroy(SAFEARRAY* array);
UINT SafeArrayGetDim(SAFEARRAY* array);
UINT SafeArrayGetElemsize(SAFEARRAY* array);
// dim counts from 1 (the leftmost index); DISP_E_BADINDEX outside 1..dims.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound);
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt);
HRESULT SafeArrayLock(SAFEARRAY* array);
HRESULT SafeArrayUnlock(SAFEARRAY* array);
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);
// indexes: one per dimension, leftmost first. For BSTR, VARIANT and interface arrays `value`
// receives a new copy (a BSTR, an initialised VARIANT, an AddRef'ed pointer); DISP_E_BADINDEX
// for an index out of bounds.
HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indexes, void* value);
// value: the BSTR or interface pointer itself for those types, else a pointer to the element
// (VARIANT* for VARIANT arrays). The cell's old value is freed.
HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indexes, const void* value);
// A deep copy; a null array copies as null.
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy);

namespace kw {

// Owns one SAFEARRAY.
class SafeArray {
 public:
  SafeArray() = default;
  // A one-dimensional array of `count` zeroed elements; throws std::bad_alloc when it cannot
  // be created (out of memory or an unsupported element type).
  SafeArray(VARTYPE vt, ULONG count, LONG lowerBound = 0);
  SafeArray(const SafeArray& other);
  SafeArray(SafeArray&& other) noexcept : array_(std::exchange(other.array_, nullptr)) {}
  SafeArray& operator=(SafeArray other) noexcept {
    std::swap(array_, other.array_);
    return *this;
  }
  ~SafeArray() { SafeArrayDestroy(array_); }

  void Attach(SAFEARRAY* array);
  [[nodiscard]] SAFEARRAY* Detach() { return std::exchange(array_, nullptr); }
  SAFEARRAY* Get() const { return array_; }
  explicit operator bool() const { return array_ != nullptr; }

  VARTYPE Vartype() const;
  UINT Dims() const { return SafeArrayGetDim(array_); }
  // Elements in all dimensions.
  ULONG Count() const;
  LONG LowerBound(UINT dim = 1) const;
  LONG UpperBound(UINT dim = 1) const;

 private:
  SAFEARRAY* array_ = nullptr;
};

// Locks an array's data for direct access while it lives. Empty (Ok() false) when the array is
// null or its elements are not sizeof(T) bytes.
template <class T>
class SafeArrayData {
 public:
  explicit SafeArrayData(SAFEARRAY* array) {
    if (array == nullptr || SafeArrayGetElemsize(array) != sizeof(T)) return;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return;
    array_ = array;
    ULONG count = 1;
    for (UINT d = 0; d < array->cDims; ++d) count *= (array->rgsabound + d)->cElements;
    items_ = std::span<T>(static_cast<T*>(data), count);
  }
  SafeArrayData(const SafeArrayData&) = delete;
  SafeArrayData& operator=(const SafeArrayData&) = delete;
  ~SafeArrayData() {
    if (array_ != nullptr) SafeArrayUnaccessData(array_);
  }

  bool Ok() const { return array_ != nullptr; }
  std::span<T> Items() const { return items_; }
  T& operator[](std::size_t i) const { return items_[i]; }
  std::size_t size() const { return items_.size(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  SAFEARRAY* array_ = nullptr;
  std::span<T> items_;
};

}  // namespace kw
