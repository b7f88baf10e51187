/*
 * Appends drawing calls to shared lists: numbers, texts and byte blocks are stored apart, and a
 * record keeps the indexes where a call's data starts. Both ways of adding charge their size to
 * one byte budget, append the data, then push the record. If memory runs out, the lists and the
 * budget go back to where they were.
 */
#include "Engine/DisplayList.h"

#include <new>

namespace kw::engine {

// bytes_ stays at or below kMaxBytes, so the subtraction cannot wrap, while a sum of bytes_ and a
// huge request could.
bool DisplayList::Reserve(std::size_t bytes) {
  if (bytes > kMaxBytes - bytes_) return false;
  bytes_ += bytes;
  return true;
}

HRESULT DisplayList::Add(VectorOp op, std::initializer_list<double> numbers) { return Add(op, numbers, {}, {}); }

HRESULT DisplayList::Add(VectorOp op, std::initializer_list<double> numbers, std::span<const double> more,
                         std::initializer_list<std::u16string_view> texts) {
  std::size_t textBytes = 0;
  for (std::u16string_view text : texts) textBytes += text.size() * 2 + sizeof(std::u16string);
  const std::size_t count = numbers.size() + more.size();
  // The size of more is tested before the product is used, which could wrap for a huge span. The
  // cap also keeps indexes within 32 bits: 2^30 bytes at 8 a number allow at most 2^27 numbers.
  if (more.size() > kMaxBytes / sizeof(double) || !Reserve(count * sizeof(double) + textBytes + sizeof(VectorRecord))) {
    return E_OUTOFMEMORY;
  }
  const std::size_t numberMark = numbers_.size();
  const std::size_t textMark = texts_.size();
  try {
    VectorRecord record{op, std::uint32_t(numberMark), std::uint32_t(count),
                        texts.size() == 0 ? VectorRecord::kNone : std::uint32_t(textMark)};
    numbers_.insert(numbers_.end(), numbers.begin(), numbers.end());
    numbers_.insert(numbers_.end(), more.begin(), more.end());
    for (std::u16string_view text : texts) texts_.emplace_back(text);
    records_.push_back(record);
  } catch (const std::bad_alloc&) {
    // The record is pushed last, so a throw leaves none to take back; shrinking to the marks needs
    // no memory.
    numbers_.resize(numberMark);
    texts_.resize(textMark);
    bytes_ -= count * sizeof(double) + textBytes + sizeof(VectorRecord);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT DisplayList::AddBlob(VectorOp op, std::initializer_list<double> numbers, std::span<const std::uint8_t> blob) {
  const std::size_t bytes = numbers.size() * sizeof(double) + blob.size() + sizeof(VectorRecord);
  if (blob.size() > kMaxBytes || !Reserve(bytes)) return E_OUTOFMEMORY;
  const std::size_t numberMark = numbers_.size();
  const std::size_t blobMark = blobs_.size();
  try {
    VectorRecord record{op, std::uint32_t(numberMark), std::uint32_t(numbers.size()), std::uint32_t(blobMark)};
    numbers_.insert(numbers_.end(), numbers.begin(), numbers.end());
    blobs_.emplace_back(blob.begin(), blob.end());
    records_.push_back(record);
  } catch (const std::bad_alloc&) {
    numbers_.resize(numberMark);
    blobs_.resize(blobMark);
    bytes_ -= bytes;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace kw::engine
