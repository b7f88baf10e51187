#include "Filters/Raster/KwImport_Image/KwImportPNG.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "Filters/Framework/KwStreamReader.h"
#include "Filters/Raster/KwImport_Image/PictureSink.h"
#include "Platform/Image/Exif.h"
#include "Platform/System/ByteFields.h"

namespace {

constexpr std::size_t kInputBufferBytes = 64 * 1024;
constexpr BYTE kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kChunkFrameBytes = 12;  // length, type and CRC

// One decoding: libpng's structures, the rows, and the message of a libpng error. libpng ends an
// error with a long jump back into Decode, so everything that lives across it is held here.
class PngDecoder {
 public:
  explicit PngDecoder(kw::filter::StreamReader& in) : in_(in) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, &PngDecoder::OnError, &PngDecoder::OnWarning);
    if (png_ != nullptr) info_ = png_create_info_struct(png_);
  }
  ~PngDecoder() { png_destroy_read_struct(&png_, &info_, nullptr); }
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;

  // The picture into the sink; E_FAIL with `Error()` when libpng refuses the file.
  HRESULT Decode(kw::image::PictureSink& sink);
  const char* Error() const { return error_.data(); }

 private:
  static void OnError(png_structp png, png_const_charp message) {
    auto* self = static_cast<PngDecoder*>(png_get_error_ptr(png));
    std::snprintf(self->error_.data(), self->error_.size(), "%s", message);
    png_longjmp(png, 1);
  }
  static void OnWarning(png_structp, png_const_charp) {}
  static void OnRead(png_structp png, png_bytep data, png_size_t length) {
    auto* self = static_cast<PngDecoder*>(png_get_io_ptr(png));
    if (!self->in_.Read(std::span(data, length))) png_error(png, "the file ends early");
  }

  // The transformations that give the rows the layout asks for; the layout's depth and table.
  void ChooseRows();
  // The colour table of 8-bit rows, once libpng has applied the transformations.
  void ChooseColorTable();
  // The orientation of the EXIF data in an eXIf chunk or in ImageMagick's text chunk before the
  // pixels; 1 without.
  int ExifOrientation() const;
  HRESULT ReadRows(kw::image::PictureSink& sink);

  kw::filter::StreamReader& in_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  std::array<char, 256> error_{};
  kw::image::PictureLayout layout_;
  std::vector<BYTE> rows_;
  std::vector<png_bytep> rowPointers_;
  bool whole_ = false;
};

void PngDecoder::ChooseRows() {
  const int colorType = png_get_color_type(png_, info_);
  const bool transparent = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
  // Samples as the file's gamma shows them on an sRGB display, alpha kept apart from colour.
  png_set_alpha_mode(png_, PNG_ALPHA_PNG, PNG_DEFAULT_sRGB);
  // An ICC profile takes precedence over the gAMA chunk, which is there for decoders without
  // colour management: the samples are taken as sRGB.
  const bool profile = png_get_valid(png_, info_, PNG_INFO_iCCP) != 0;
  if (profile) png_set_gamma(png_, PNG_DEFAULT_sRGB, PNG_DEFAULT_sRGB);
  if (png_get_bit_depth(png_, info_) == 16) png_set_scale_16(png_);
  layout_.bitsPerPixel = 24;
  // libpng corrects the gamma of rows, not of a palette kept as one.
  const bool ownGamma =
      png_get_valid(png_, info_, PNG_INFO_gAMA) != 0 && png_get_valid(png_, info_, PNG_INFO_sRGB) == 0 && !profile;
  if (colorType == PNG_COLOR_TYPE_PALETTE && !transparent && !ownGamma) {
    png_set_packing(png_);
    layout_.bitsPerPixel = 8;
  } else if (colorType == PNG_COLOR_TYPE_GRAY && !transparent) {
    png_set_expand_gray_1_2_4_to_8(png_);
    layout_.bitsPerPixel = 8;
  } else {
    png_set_expand(png_);
    if (transparent) png_set_tRNS_to_alpha(png_);
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png_);
    png_set_bgr(png_);
    if (transparent || (colorType & PNG_COLOR_MASK_ALPHA) != 0) {
      layout_.bitsPerPixel = 32;
      layout_.realAlpha = true;
    }
  }
  png_uint_32 resX = 0, resY = 0;
  int unit = 0;
  if (png_get_pHYs(png_, info_, &resX, &resY, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
    kw::image::SetResolution(layout_, resX, resY, 0.0254);
  }
  layout_.compression = "Deflate";
  layout_.orientation = ExifOrientation();
}

int PngDecoder::ExifOrientation() const {
  png_uint_32 length = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(png_, info_, &length, &exif) != 0 && exif != nullptr) {
    return kw::ReadExif(std::span<const std::uint8_t>(exif, length)).orientation;
  }
  png_textp texts = nullptr;
  int count = 0;
  png_get_text(png_, info_, &texts, &count);
  for (int i = 0; i < count; ++i) {
    const std::string_view key = texts[i].key != nullptr ? texts[i].key : "";
    if (key != "Raw profile type exif" && key != "Raw profile type APP1") continue;
    const std::size_t length =
        texts[i].compression == PNG_ITXT_COMPRESSION_NONE || texts[i].compression == PNG_ITXT_COMPRESSION_zTXt
            ? texts[i].itxt_length
            : texts[i].text_length;
    const std::vector<std::uint8_t> bytes = kw::RawProfileBytes(std::string_view(texts[i].text, length));
    if (!bytes.empty()) return kw::ReadExif(bytes).orientation;
  }
  return 1;
}

void PngDecoder::ChooseColorTable() {
  // Grey rows keep the grey ramp (libpng corrects the samples).
  if (layout_.bitsPerPixel != 8 || png_get_color_type(png_, info_) != PNG_COLOR_TYPE_PALETTE) return;
  png_colorp palette = nullptr;
  int count = 0;
  png_get_PLTE(png_, info_, &palette, &count);
  for (int i = 0; i < count && i < 256; ++i) {
    layout_.colorTable.push_back(kw::filter::ColorTableEntry(palette[i].red, palette[i].green, palette[i].blue));
  }
}

HRESULT PngDecoder::ReadRows(kw::image::PictureSink& sink) {
  const std::size_t rowBytes = std::max<std::size_t>(png_get_rowbytes(png_, info_), sink.RowBytes());
  const auto height = std::size_t(layout_.height);
  rows_.assign(rowBytes * (whole_ ? height : 1), 0);
  if (whole_) {
    rowPointers_.resize(height);
    for (std::size_t y = 0; y < height; ++y) rowPointers_[y] = rows_.data() + y * rowBytes;
    png_read_image(png_, rowPointers_.data());
  }
  for (std::size_t y = 0; y < height; ++y) {
    BYTE* row = rows_.data() + (whole_ ? y * rowBytes : 0);
    if (!whole_) png_read_row(png_, row, nullptr);
    const HRESULT hr = sink.PutRow(LONG(y), std::span<const BYTE>(row, rowBytes));
    if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
  }
  return sink.End();
}

HRESULT PngDecoder::Decode(kw::image::PictureSink& sink) {
  if (png_ == nullptr || info_ == nullptr) return E_OUTOFMEMORY;
  if (setjmp(png_jmpbuf(png_)) != 0) return E_FAIL;
  png_set_read_fn(png_, this, &PngDecoder::OnRead);
  // The engine's own limits bound the picture; libpng's default of a million pixels a side
  // stays.
  png_set_chunk_malloc_max(png_, 64 * 1024 * 1024);
  png_read_info(png_, info_);
  layout_.width = LONG(png_get_image_width(png_, info_));
  layout_.height = LONG(png_get_image_height(png_, info_));
  // Deflate gives at most 1032 bytes a byte.
  const int fileBits = png_get_bit_depth(png_, info_) * png_get_channels(png_, info_);
  layout_.mostPixelsPerByte = 1032.0 * 8 / std::max(fileBits, 1);
  ChooseRows();
  // Interlaced rows arrive in passes over the whole picture.
  whole_ = png_set_interlace_handling(png_) > 1;
  png_read_update_info(png_, info_);
  ChooseColorTable();
  if (HRESULT hr = sink.Begin(layout_); FAILED(hr)) return hr;
  return ReadRows(sink);
}

// The chunks before the picture's data, which libpng reads and reserves whole at the length the
// file claims for each: an empty text when all lie within the file, else the one that does not.
std::string ChunkPastTheEnd(IStream* stream) {
  const std::uint64_t fileBytes = kw::filter::StreamSize(stream);
  kw::filter::StreamReader in(stream, 2 * sizeof(std::uint32_t));
  for (std::uint64_t at = sizeof kSignature; fileBytes > 0;) {
    std::array<BYTE, 2 * sizeof(std::uint32_t)> head{};
    if (FAILED(in.Seek(at)) || !in.Read(head)) break;  // a cut file is libpng's to report
    const std::string type(reinterpret_cast<const char*>(head.data()) + 4, 4);
    if (type == "IDAT") break;
    const std::uint64_t length = kw::LoadU32BE(head.data());
    if (at + kChunkFrameBytes + length > fileBytes) {
      return "its " + type + " chunk claims " + std::to_string(length) + " bytes, more than the file holds";
    }
    at += kChunkFrameBytes + length;
  }
  return {};
}

}  // namespace

HRESULT CKwImportPNG::ReadHeader(IStream* stream) {
  kw::filter::StreamReader in(stream, sizeof kSignature);
  std::array<BYTE, sizeof kSignature> start{};
  if (FAILED(in.Seek(0)) || !in.Read(start)) return E_FAIL;
  return std::equal(start.begin(), start.end(), kSignature) ? S_OK : E_FAIL;
}

HRESULT CKwImportPNG::ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) {
  if (const std::string lie = ChunkPastTheEnd(stream); !lie.empty()) {
    return Fail(E_FAIL, "The PNG file cannot be read: " + lie);
  }
  kw::filter::StreamReader in(stream, kInputBufferBytes);
  if (FAILED(in.Seek(0))) return Fail(E_FAIL, "The PNG file cannot be read again");
  kw::image::PictureSink sink(page, output);
  PngDecoder decoder(in);
  const HRESULT hr = decoder.Decode(sink);
  if (hr == E_FAIL && decoder.Error()[0] != 0) {
    return Fail(E_FAIL, std::string("The PNG file cannot be read: ") + decoder.Error());
  }
  return hr;
}
