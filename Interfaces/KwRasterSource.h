// The encoded picture that a raster block's rows came from, for outputs that can carry it as it
// stands (a PDF's DCT image). The engine's raster blocks answer it beside IKwRasterBlock; a reader
// finds it by QueryInterface on its block.
#pragma once

#include "Interfaces/KwEngineNodes.h"

struct IKwRasterSource : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("5A4B6A13-B215-40A1-80B5-92E2DCC973ED");

  // A JPEG file of `size` bytes whose picture, decoded as a PDF reader decodes DCT data (one grey
  // or three YCbCr components, 8 bits, Huffman coding, not turned), is exactly the rows put before
  // it. E_INVALIDARG when its frame is not the block's size and depth; rows put afterwards drop it.
  virtual HRESULT PutSourceJpeg(LONG size, BYTE* data) = 0;
};
