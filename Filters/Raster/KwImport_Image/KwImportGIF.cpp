#include "Filters/Raster/KwImport_Image/KwImportGIF.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Filters/Framework/KwStreamReader.h"
#include "Filters/Raster/KwImport_Image/PictureSink.h"

namespace {

constexpr std::size_t kInputBufferBytes = 64 * 1024;
// An LZW code of at least 9 bits stands for at most 4096 pixels.
constexpr double kMostPixelsPerByte = 4096;

struct GifClose {
  void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};
using GifFile = std::unique_ptr<GifFileType, GifClose>;

// giflib's input, with what its reads saw: giflib does not always say why a read failed.
struct GifInput {
  kw::filter::StreamReader& in;
  bool cutShort = false;     // a read got fewer bytes than asked for
  GifByteType lastByte = 0;  // the last byte handed over
};

int ReadFromStream(GifFileType* gif, GifByteType* data, int length) {
  auto* input = static_cast<GifInput*>(gif->UserData);
  if (length <= 0) return 0;
  const std::size_t got = input->in.ReadSome(std::span(data, std::size_t(length)));
  if (got < std::size_t(length)) input->cutShort = true;
  if (got > 0) input->lastByte = data[got - 1];
  return int(got);
}

std::string GifError(int code) {
  // giflib says "Failed to read from given file" where the data ends.
  if (code == D_GIF_ERR_READ_FAILED) return "the file ends before its first picture does";
  const char* text = GifErrorString(code);
  return text != nullptr ? text : "error " + std::to_string(code);
}

// Why giflib could not read the first picture's description and its LZW minimum code size.
// giflib takes a code size above 8 for a failed read (browsers refuse such pictures too); every
// read was whole then, and the last byte read was the code size.
std::string PictureStartError(const GifFileType* gif, const GifInput& input) {
  if (input.cutShort) return GifError(D_GIF_ERR_READ_FAILED);
  if (gif->Error == D_GIF_ERR_READ_FAILED && input.lastByte > 8) {
    return "its first picture's LZW minimum code size is " + std::to_string(input.lastByte) +
           ", more than the 8 bits a GIF colour index has";
  }
  return GifError(gif->Error);
}

// The first picture's description and its transparent colour (-1: none), read up to its
// pixels. False with `error` when the file has none or cannot be read.
bool FindFirstPicture(GifFileType* gif, const GifInput& input, int& transparent, std::string& error) {
  transparent = -1;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) == GIF_ERROR) break;
    if (record == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) {
        error = PictureStartError(gif, input);
        return false;
      }
      return true;
    }
    if (record == TERMINATE_RECORD_TYPE) {
      error = "it holds no picture";
      return false;
    }
    if (record != EXTENSION_RECORD_TYPE) continue;
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
    // A graphic control block: its length 4, flags (bit 0: a transparent colour), delay, colour.
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
      transparent = (block[1] & 1) != 0 ? block[4] : -1;
    }
    while (block != nullptr) {
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
        error = GifError(gif->Error);
        return false;
      }
    }
  }
  error = GifError(gif->Error);
  return false;
}

// The line of the canvas that stored row `stored` of the picture fills.
int PictureLine(int stored, int height, bool interlaced) {
  if (!interlaced) return stored;
  constexpr int kStart[] = {0, 4, 2, 1};
  constexpr int kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    const int rows = height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
    if (stored < rows) return kStart[pass] + stored * kStep[pass];
    stored -= rows;
  }
  return -1;
}

}  // namespace

HRESULT CKwImportGIF::ReadHeader(IStream* stream) {
  kw::filter::StreamReader in(stream, 6);
  std::array<BYTE, 6> start{};
  if (FAILED(in.Seek(0)) || !in.Read(start)) return E_FAIL;
  const std::string_view magic(reinterpret_cast<const char*>(start.data()), start.size());
  return magic == "GIF87a" || magic == "GIF89a" ? S_OK : E_FAIL;
}

HRESULT CKwImportGIF::ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) {
  kw::filter::StreamReader in(stream, kInputBufferBytes);
  if (FAILED(in.Seek(0))) return Fail(E_FAIL, "The GIF file cannot be read again");
  int error = 0;
  GifInput input{in};
  GifFile gif(DGifOpen(&input, &ReadFromStream, &error));
  if (!gif) return Fail(E_FAIL, "The GIF file cannot be read: " + GifError(error));
  int transparent = -1;
  std::string reason;
  if (!FindFirstPicture(gif.get(), input, transparent, reason)) {
    return Fail(E_FAIL, "The GIF file cannot be read: " + reason);
  }
  const GifImageDesc& picture = gif->Image;
  if (picture.Width <= 0 || picture.Height <= 0 || picture.Left < 0 || picture.Top < 0) {
    return Fail(E_FAIL, "The GIF file's first picture has no size");
  }
  const ColorMapObject* map = picture.ColorMap != nullptr ? picture.ColorMap : gif->SColorMap;

  kw::image::PictureLayout layout;
  layout.width = std::max(gif->SWidth, picture.Left + picture.Width);
  layout.height = std::max(gif->SHeight, picture.Top + picture.Height);
  layout.mostPixelsPerByte = kMostPixelsPerByte;
  const bool fills =
      picture.Left == 0 && picture.Top == 0 && picture.Width == layout.width && picture.Height == layout.height;
  const bool indexed = fills && transparent < 0;
  layout.bitsPerPixel = indexed ? 8 : 32;
  layout.realAlpha = !indexed;
  layout.compression = "LZW";
  // Colours past the table show black; without any table the indexes are grey levels.
  std::array<GifColorType, 256> colors{};
  for (int i = 0; i < 256; ++i) {
    colors[i] = map == nullptr        ? GifColorType{GifByteType(i), GifByteType(i), GifByteType(i)}
                : i < map->ColorCount ? map->Colors[i]
                                      : GifColorType{0, 0, 0};
    if (indexed)
      layout.colorTable.push_back(kw::filter::ColorTableEntry(colors[i].Red, colors[i].Green, colors[i].Blue));
  }

  kw::image::PictureSink sink(page, output);
  if (HRESULT hr = sink.Begin(layout); FAILED(hr)) return hr;
  std::vector<GifPixelType> indexes(std::size_t(picture.Width));
  std::vector<BYTE> row(sink.RowBytes(), 0);
  if (!indexed) {
    // Canvas rows the picture does not reach stay transparent.
    for (LONG y = 0; y < layout.height; ++y) {
      if (y >= picture.Top && y < picture.Top + picture.Height) continue;
      const HRESULT hr = sink.PutRow(y, row);
      if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
    }
  }
  for (int stored = 0; stored < picture.Height; ++stored) {
    if (DGifGetLine(gif.get(), indexes.data(), picture.Width) == GIF_ERROR) {
      return Fail(E_FAIL, "The GIF file cannot be read: " + GifError(gif->Error));
    }
    if (indexed) {
      std::copy(indexes.begin(), indexes.end(), row.begin());
    } else {
      for (int x = 0; x < picture.Width; ++x) {
        BYTE* pixel = row.data() + 4 * std::size_t(picture.Left + x);
        const GifColorType& color = colors[indexes[std::size_t(x)]];
        const bool clear = indexes[std::size_t(x)] == transparent;
        pixel[0] = clear ? 0 : color.Blue;
        pixel[1] = clear ? 0 : color.Green;
        pixel[2] = clear ? 0 : color.Red;
        pixel[3] = clear ? 0 : 255;
      }
    }
    const int line = picture.Top + PictureLine(stored, picture.Height, picture.Interlace);
    const HRESULT hr = sink.PutRow(line, row);
    if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
  }
  return sink.End();
}
