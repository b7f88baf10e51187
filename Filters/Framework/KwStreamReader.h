// Buffered reading of a filter's input stream: the readers take their input byte by byte or in
// small fields, the stream is asked for a whole buffer at a time. Reading stops at the end of the
// data: a read that finds no more bytes fails and leaves AtEnd() set.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Stream.h"

namespace kw::filter {

class StreamReader {
 public:
  StreamReader(IStream* stream, std::size_t bufferSize);

  // Moves to an absolute position; the buffer starts over and AtEnd() is cleared.
  HRESULT Seek(std::uint64_t position);

  // The next byte; false at the end of the data (or when the stream fails).
  bool ReadByte(BYTE& value);
  // Fills `bytes` completely; false when the data ends first.
  bool Read(std::span<BYTE> bytes);
  // Fills `bytes` as far as the data goes; the number of bytes read, fewer only at its end.
  std::size_t ReadSome(std::span<BYTE> bytes);
  bool Skip(std::uint64_t count);

  // Little-endian fields; IEEE 754 reals.
  bool ReadU16LE(std::uint16_t& value);
  bool ReadI16LE(std::int16_t& value);
  bool ReadU32LE(std::uint32_t& value);
  bool ReadI32LE(std::int32_t& value);
  bool ReadF32LE(float& value);
  bool ReadF64LE(double& value);

  // The stream position of the next byte to be read, counted from the position of the last Seek
  // (0 when there was none).
  std::uint64_t Position() const { return origin_ + (fetched_ - fetchedAtOrigin_) - (filled_ - position_); }

  // A read ran past the end of the data.
  bool AtEnd() const { return atEnd_; }
  // The failure of the stream's Read, S_OK while it has not failed.
  HRESULT StreamError() const { return streamError_; }
  // Bytes the stream has delivered into the buffer since construction.
  std::uint64_t BytesFetched() const { return fetched_; }

 private:
  bool Fill();

  ComPtr<IStream> stream_;
  std::vector<BYTE> buffer_;
  std::size_t filled_ = 0;
  std::size_t position_ = 0;
  std::uint64_t fetched_ = 0;
  std::uint64_t origin_ = 0;
  std::uint64_t fetchedAtOrigin_ = 0;
  bool atEnd_ = false;
  HRESULT streamError_ = S_OK;
};

// The size of a stream from its Stat; 0 when it cannot be read.
std::uint64_t StreamSize(IStream* stream);
// The name of the file behind a stream, from its Stat; empty for a stream without one (a memory
// stream) or when it cannot be read.
std::u16string StreamFileName(IStream* stream);

}  // namespace kw::filter
