/*
 * Serves small reads from one buffer that Fill refills from the stream whenever the bytes in it
 * are used up. ReadByte, ReadSome and Skip consume the buffer directly; the field readers build on
 * Read, which builds on ReadSome. End of data and stream failure both end a read, and StreamError
 * tells them apart. Two helpers take a stream's size and file name from its Stat.
 */
#include "Filters/Framework/KwStreamReader.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Platform/Com/Runtime.h"

namespace kw::filter {

StreamReader::StreamReader(IStream* stream, std::size_t bufferSize) : stream_(stream), buffer_(bufferSize) {}

HRESULT StreamReader::Seek(std::uint64_t position) {
  // Buffered bytes are dropped before the checks, so even a refused Seek discards them.
  filled_ = 0;
  position_ = 0;
  atEnd_ = false;
  if (!stream_) return E_POINTER;
  if (position > static_cast<std::uint64_t>(INT64_MAX)) return STG_E_INVALIDFUNCTION;
  LARGE_INTEGER move{static_cast<LONGLONG>(position)};
  const HRESULT hr = stream_->Seek(move, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(hr)) {
    origin_ = position;
    // Position() counts from here: after Seek(100), a fill of 64 bytes and 10 bytes read, it gives
    // 100 + 64 - 54 = 110.
    fetchedAtOrigin_ = fetched_;
  }
  return hr;
}

// Call only when position_ equals filled_, since unread bytes are discarded. Once atEnd_ is set,
// the stream is not asked again until a Seek.
bool StreamReader::Fill() {
  filled_ = 0;
  position_ = 0;
  if (atEnd_ || !stream_ || buffer_.empty()) {
    atEnd_ = true;
    return false;
  }
  ULONG read = 0;
  const HRESULT hr = stream_->Read(buffer_.data(), static_cast<ULONG>(buffer_.size()), &read);
  if (FAILED(hr)) {
    streamError_ = hr;
    read = 0;
  }
  filled_ = std::min<std::size_t>(read, buffer_.size());
  fetched_ += filled_;
  // A short read is not the end; only a read of no bytes is, which includes a failed one.
  if (filled_ == 0) atEnd_ = true;
  return filled_ > 0;
}

bool StreamReader::ReadByte(BYTE& value) {
  if (position_ == filled_ && !Fill()) return false;
  value = buffer_[position_++];
  return true;
}

bool StreamReader::Read(std::span<BYTE> bytes) { return ReadSome(bytes) == bytes.size(); }

std::size_t StreamReader::ReadSome(std::span<BYTE> bytes) {
  std::size_t read = 0;
  while (read < bytes.size()) {
    // A request may span several fills: 6 bytes through a 4-byte buffer copy 4, refill, then copy
    // 2.
    if (position_ == filled_ && !Fill()) break;
    const std::size_t n = std::min(bytes.size() - read, filled_ - position_);
    std::memcpy(bytes.data() + read, buffer_.data() + position_, n);
    position_ += n;
    read += n;
  }
  return read;
}

// Skips by reading through the buffer, so skipped bytes count in BytesFetched(). Skipping past the
// end consumes what is left and returns false.
bool StreamReader::Skip(std::uint64_t count) {
  while (count > 0) {
    if (position_ == filled_ && !Fill()) return false;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, filled_ - position_));
    position_ += n;
    count -= n;
  }
  return true;
}

bool StreamReader::ReadU16LE(std::uint16_t& value) {
  BYTE b[2];
  if (!Read(b)) return false;
  value = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
  return true;
}

bool StreamReader::ReadI16LE(std::int16_t& value) {
  std::uint16_t raw = 0;
  if (!ReadU16LE(raw)) return false;
  value = static_cast<std::int16_t>(raw);
  return true;
}

bool StreamReader::ReadU32LE(std::uint32_t& value) {
  BYTE b[4];
  if (!Read(b)) return false;
  // Each byte is widened to unsigned first; a byte of 0x80 or more shifted by 24 as an int would
  // run into the sign bit.
  value = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
  return true;
}

bool StreamReader::ReadI32LE(std::int32_t& value) {
  std::uint32_t raw = 0;
  if (!ReadU32LE(raw)) return false;
  value = static_cast<std::int32_t>(raw);
  return true;
}

bool StreamReader::ReadF32LE(float& value) {
  std::uint32_t raw = 0;
  if (!ReadU32LE(raw)) return false;
  std::memcpy(&value, &raw, sizeof value);
  return true;
}

bool StreamReader::ReadF64LE(double& value) {
  std::uint32_t low = 0, high = 0;
  // The low half comes first in the stream. If the high half is missing, the low one is already
  // consumed and value is unchanged.
  if (!ReadU32LE(low) || !ReadU32LE(high)) return false;
  const std::uint64_t raw = std::uint64_t{high} << 32 | low;
  std::memcpy(&value, &raw, sizeof value);
  return true;
}

std::uint64_t StreamSize(IStream* stream) {
  if (stream == nullptr) return 0;
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return 0;
  if (stat.pwcsName != nullptr) CoTaskMemFree(stat.pwcsName);
  return stat.cbSize.QuadPart;
}

std::u16string StreamFileName(IStream* stream) {
  if (stream == nullptr) return {};
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_DEFAULT)) || stat.pwcsName == nullptr) return {};
  // Stat hands the name's memory to the caller; the owner frees it even if building the string
  // throws.
  const std::unique_ptr<OLECHAR, void (*)(void*)> name(stat.pwcsName, &CoTaskMemFree);
  return name.get();
}

}  // namespace kw::filter
