// The Group 4 decoder feeding a raster block (myCCITTG4Dec): it reads the filter's stream from
// its current position and hands every line with set pixels to the block as a run list (lines
// without stay clear), firing Progress every 64 lines. A reader of strips derives from it and
// restarts the code stream in LineDone.
#pragma once

#include "Filters/Framework/KwRasterFilter.h"
#include "Filters/Raster/Bilevel/RunListRows.h"
#include "Filters/Raster/Ccitt/CCITTG4Dec.h"

namespace kw::filter {

// Up to `size` bytes from the stream into buffer, as the CCITT decoders pull their input: the
// number read, 0 at the end of the data or when the stream fails.
std::size_t ReadCodedData(IStream* stream, std::uint8_t* buffer, std::size_t size);

}  // namespace kw::filter

class myCCITTG4Dec : public CCITTG4Dec {
 public:
  myCCITTG4Dec(IStream* stream, kw::filter::RasterOutput& output, LONG width, LONG height)
      : stream_(stream), output_(output), rows_(width), width_(width), height_(height) {}

  // Decodes the image, changing elements as run lists; fillOrder 2 reverses every byte's bits.
  Result Run(int fillOrder) { return Decode(width_, height_, kChangingElements, fillOrder); }

  // The failure of AddScanline1 that ended decoding (kStopped), S_OK when none did.
  HRESULT RowError() const { return rowError_; }

 protected:
  std::size_t ReadData(std::uint8_t* buffer, std::size_t size) override;
  bool WriteChanges(const std::int32_t* positions, std::int32_t count) override;

  // After each line, with the number of lines done; false ends decoding.
  virtual bool LineDone(LONG /*linesDone*/) { return true; }

  IStream* Stream() const { return stream_; }
  LONG Height() const { return height_; }

 private:
  IStream* stream_;
  kw::filter::RasterOutput& output_;
  kw::filter::RunListRows rows_;
  LONG width_;
  LONG height_;
  LONG lines_ = 0;
  HRESULT rowError_ = S_OK;
};
