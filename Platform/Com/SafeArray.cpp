/*
 * Creates and manages typed, multi-dimensional arrays in two heap blocks: one holds a type prefix
 * and the descriptor, the other the element data. SafeArrayCreate fixes the type, element size and
 * bounds, and the other calls rely on those fields, so an array must come from there. Element
 * calls turn the indexes into a byte offset, take a lock, then pass the cell to helpers that copy
 * or release by type. The lock count in the descriptor is shared state: SafeArrayDestroy refuses
 * while it is above zero. kw::SafeArray wraps the same functions in an owner.
 */
#include "Platform/Com/SafeArray.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "Platform/Com/Variant.h"

namespace {

// The descriptor sits behind a 16-byte prefix that keeps the element VARTYPE.
constexpr std::size_t kPrefix = 16;
// An element takes at least one byte, so this cap also keeps the element count of a created array
// within a ULONG, which SafeArray::Count() relies on when it narrows.
constexpr ULONGLONG kMaxDataBytes = 0xFFFFFFFFull;

VARTYPE& TypeSlot(SAFEARRAY* array) { return *reinterpret_cast<VARTYPE*>(reinterpret_cast<BYTE*>(array) - kPrefix); }

SAFEARRAYBOUND* Bounds(SAFEARRAY* array) { return array->rgsabound; }

// A size of 0 means the type is unsupported, and SafeArrayCreate turns that into a null array. A
// type added here whose elements own memory or references must also be handled in CopyCell,
// ClearCell and DestroyData.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_R8:
    case VT_DATE:
    case VT_I8:
    case VT_UI8: return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
  }
}

USHORT FeaturesOf(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN: return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH: return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT: return FADF_HAVEVARTYPE | FADF_VARIANT;
    default: return FADF_HAVEVARTYPE;
  }
}

ULONGLONG ElementCount(SAFEARRAY* array) {
  ULONGLONG count = 1;
  for (UINT d = 0; d < array->cDims; ++d) count *= Bounds(array)[d].cElements;
  return count;
}

// The byte offset of the element at indexes (leftmost first); false when out of bounds.
bool CellOffset(SAFEARRAY* array, const LONG* indexes, std::size_t& offset) {
  // With bounds of 3 elements from 0 and 4 elements from 1 in a VT_I4 array, indexes {2, 3} give
  // positions 2 and 2, cell 2 + 2 * 3 = 8 and offset 8 * 4 = 32.
  ULONGLONG cell = 0, stride = 1;
  for (UINT d = 0; d < array->cDims; ++d) {
    const SAFEARRAYBOUND& bound = Bounds(array)[array->cDims - 1 - d];
    const LONGLONG position = static_cast<LONGLONG>(indexes[d]) - bound.lLbound;
    if (position < 0 || position >= static_cast<LONGLONG>(bound.cElements)) return false;
    cell += static_cast<ULONGLONG>(position) * stride;
    stride *= bound.cElements;
  }
  offset = static_cast<std::size_t>(cell * array->cbElements);
  return true;
}

void* CellAt(SAFEARRAY* array, std::size_t offset) { return static_cast<BYTE*>(array->pvData) + offset; }

void ClearCell(VARTYPE vt, void* cell) {
  switch (vt) {
    case VT_BSTR: {
      BSTR* text = static_cast<BSTR*>(cell);
      SysFreeString(*text);
      *text = nullptr;
      break;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown** object = static_cast<IUnknown**>(cell);
      if (*object != nullptr) (*object)->Release();
      *object = nullptr;
      break;
    }
    case VT_VARIANT: VariantClear(static_cast<VARIANT*>(cell)); break;
    default: break;
  }
}

// Copies one element into raw, uninitialised storage `to`.
HRESULT CopyCell(VARTYPE vt, ULONG size, const void* from, void* to) {
  switch (vt) {
    case VT_BSTR: {
      const BSTR text = *static_cast<const BSTR*>(from);
      BSTR copy = nullptr;
      if (text != nullptr) {
        // Copies by byte length, not up to a terminator, so a BSTR with embedded nulls or an odd
        // number of bytes comes through whole.
        copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text));
        if (copy == nullptr) return E_OUTOFMEMORY;
      }
      *static_cast<BSTR*>(to) = copy;
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* object = *static_cast<IUnknown* const*>(from);
      if (object != nullptr) object->AddRef();
      *static_cast<IUnknown**>(to) = object;
      return S_OK;
    }
    case VT_VARIANT:
      // VariantCopy expects a live VARIANT as its target, so the raw storage has to become
      // VT_EMPTY first.
      VariantInit(static_cast<VARIANT*>(to));
      return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
    default: std::memcpy(to, from, size); return S_OK;
  }
}

void DestroyData(SAFEARRAY* array) {
  const VARTYPE vt = TypeSlot(array);
  if (vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH || vt == VT_VARIANT) {
    const ULONGLONG count = ElementCount(array);
    for (ULONGLONG i = 0; i < count; ++i) ClearCell(vt, CellAt(array, i * array->cbElements));
  }
  std::free(array->pvData);
  array->pvData = nullptr;
}

// Holds a lock on an array for the length of one call.
class ScopedLock {
 public:
  // Element calls can run other objects' code through AddRef, Release or VariantCopy. The raised
  // count makes a SafeArrayDestroy called from there fail instead of freeing the data in use.
  explicit ScopedLock(SAFEARRAY* array) : array_(array) { ++array_->cLocks; }
  ~ScopedLock() { --array_->cLocks; }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  SAFEARRAY* array_;
};

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
  const ULONG size = ElementSize(vt);
  if (size == 0 || dims == 0 || dims > 0xFFFF || bounds == nullptr) return nullptr;
  ULONGLONG bytes = size;
  for (UINT d = 0; d < dims; ++d) {
    // The upper bound lLbound + cElements - 1 must be a LONG.
    if (static_cast<LONGLONG>(bounds[d].lLbound) + bounds[d].cElements - 1 > std::numeric_limits<LONG>::max())
      return nullptr;
    // Checked after every factor, so the running product cannot wrap. VT_R8 with 65536 x 65536
    // elements goes 8, 524288, 34359738368; the last is over the limit and gives null.
    if (__builtin_mul_overflow(bytes, bounds[d].cElements, &bytes) || bytes > kMaxDataBytes) return nullptr;
  }
  const std::size_t header = kPrefix + sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
  auto* block = static_cast<BYTE*>(std::calloc(1, header));
  if (block == nullptr) return nullptr;
  auto* array = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
  // An empty array still gets one byte, because calloc may return null for size 0 and that would
  // look like a failed allocation. The zero fill leaves BSTR and interface cells null and VARIANT
  // cells VT_EMPTY, so they can be cleared or replaced at once.
  array->pvData = std::calloc(1, bytes == 0 ? 1 : bytes);
  if (array->pvData == nullptr) {
    std::free(block);
    return nullptr;
  }
  TypeSlot(array) = vt;
  array->cDims = static_cast<USHORT>(dims);
  array->fFeatures = FeaturesOf(vt);
  array->cbElements = size;
  // Callers list the dimensions leftmost first and the descriptor keeps them in reverse: bounds
  // {A, B} are stored as {B, A}.
  for (UINT d = 0; d < dims; ++d) Bounds(array)[dims - 1 - d] = bounds[d];
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  const SAFEARRAYBOUND bound{elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  DestroyData(array);
  std::free(reinterpret_cast<BYTE*>(array) - kPrefix);
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  // Because of the reversed storage, dim 1 of a two-dimensional array reads entry 1 and dim 2
  // reads entry 0. A dim of 0 would index past the last entry.
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  *bound = Bounds(array)[array->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim < 1 || dim > array->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = Bounds(array)[array->cDims - dim];
  // Creation guarantees that the sum fits; an empty dimension gives lLbound - 1.
  *bound = static_cast<LONG>(static_cast<LONGLONG>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (array == nullptr || vt == nullptr) return E_INVALIDARG;
  *vt = TypeSlot(array);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  // One more lock would wrap the count to 0 and make a locked array look free to destroy.
  if (array->cLocks == std::numeric_limits<ULONG>::max()) return E_UNEXPECTED;
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  const HRESULT hr = SafeArrayLock(array);
  if (FAILED(hr)) return hr;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indexes, void* value) {
  if (array == nullptr || indexes == nullptr || value == nullptr) return E_INVALIDARG;
  std::size_t offset = 0;
  if (!CellOffset(array, indexes, offset)) return DISP_E_BADINDEX;
  ScopedLock lock(array);
  return CopyCell(TypeSlot(array), array->cbElements, CellAt(array, offset), value);
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indexes, const void* value) {
  if (array == nullptr || indexes == nullptr) return E_INVALIDARG;
  const VARTYPE vt = TypeSlot(array);
  // BSTR and interface values are passed as the pointer itself, which may be null.
  const bool byValue = vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH;
  if (value == nullptr && !byValue) return E_INVALIDARG;
  std::size_t offset = 0;
  if (!CellOffset(array, indexes, offset)) return DISP_E_BADINDEX;
  ScopedLock lock(array);
  void* cell = CellAt(array, offset);
  if (vt == VT_VARIANT) return VariantCopy(static_cast<VARIANT*>(cell), static_cast<const VARIANT*>(value));
  // The new value is copied aside first, so a failed copy leaves the cell as it was, and storing a
  // cell's own BSTR or object back does not release it before it is copied. Elements that reach
  // this point are smaller than a VARIANT, so the buffer fits them.
  alignas(VARIANT) BYTE copy[sizeof(VARIANT)];
  const HRESULT hr = CopyCell(vt, array->cbElements, byValue ? &value : value, copy);
  if (FAILED(hr)) return hr;
  ClearCell(vt, cell);
  std::memcpy(cell, copy, array->cbElements);
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
  if (copy == nullptr) return E_INVALIDARG;
  *copy = nullptr;
  if (array == nullptr) return S_OK;
  const VARTYPE vt = TypeSlot(array);
  std::vector<SAFEARRAYBOUND> leftFirst(array->cDims);
  for (UINT d = 0; d < array->cDims; ++d) leftFirst[d] = Bounds(array)[array->cDims - 1 - d];
  SAFEARRAY* result = SafeArrayCreate(vt, array->cDims, leftFirst.data());
  if (result == nullptr) return E_OUTOFMEMORY;
  const ULONGLONG count = ElementCount(array);
  for (ULONGLONG i = 0; i < count; ++i) {
    const std::size_t offset = i * array->cbElements;
    // Cells of `result` are zeroed, which is a valid empty value for every element type.
    const HRESULT hr = CopyCell(vt, array->cbElements, CellAt(array, offset), CellAt(result, offset));
    if (FAILED(hr)) {
      // The cells not reached are still zero, so a partial copy can be destroyed like a complete
      // one.
      SafeArrayDestroy(result);
      return hr;
    }
  }
  *copy = result;
  return S_OK;
}

namespace kw {

SafeArray::SafeArray(VARTYPE vt, ULONG count, LONG lowerBound) : array_(SafeArrayCreateVector(vt, lowerBound, count)) {
  if (array_ == nullptr) throw std::bad_alloc();
}

SafeArray::SafeArray(const SafeArray& other) {
  if (FAILED(SafeArrayCopy(other.array_, &array_))) throw std::bad_alloc();
}

void SafeArray::Attach(SAFEARRAY* array) {
  // Without this check, attaching the array already held would free it and keep a dangling
  // pointer.
  if (array == array_) return;
  SafeArrayDestroy(array_);
  array_ = array;
}

VARTYPE SafeArray::Vartype() const {
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(array_, &vt);
  return vt;
}

ULONG SafeArray::Count() const { return array_ ? static_cast<ULONG>(ElementCount(array_)) : 0; }

LONG SafeArray::LowerBound(UINT dim) const {
  LONG bound = 0;
  SafeArrayGetLBound(array_, dim, &bound);
  return bound;
}

LONG SafeArray::UpperBound(UINT dim) const {
  // With a null array this stays -1 while LowerBound gives 0, so a loop from lower to upper bound
  // does not run.
  LONG bound = -1;
  SafeArrayGetUBound(array_, dim, &bound);
  return bound;
}

}  // namespace kw
