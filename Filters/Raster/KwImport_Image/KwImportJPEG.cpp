#include "Filters/Raster/KwImport_Image/KwImportJPEG.h"

// libjpeg's header needs the standard types declared first.
#include <jerror.h>
#include <jpeglib.h>
#include <cstdio>

#include <array>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Filters/Framework/KwStreamReader.h"
#include "Filters/Raster/KwImport_Image/PictureSink.h"
#include "Platform/Image/Exif.h"

namespace {

constexpr std::size_t kInputBufferBytes = 64 * 1024;
// libjpeg's working memory (a progressive picture keeps all its coefficients).
constexpr long kMaxDecoderMemory = 1L << 30;
// The largest file handed to the engine as the picture's own JPEG data.
constexpr std::uint64_t kMaxSourceJpegBytes = std::uint64_t(1) << 28;

// One decoding: libjpeg's structures, its input from the stream, the rows, and the message of a
// libjpeg error. libjpeg ends an error with a long jump back into Decode, so everything that
// lives across it is held here.
class JpegDecoder {
 public:
  explicit JpegDecoder(kw::filter::StreamReader& in) : in_(in) {
    info_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = &JpegDecoder::OnError;
    errors_.manager.output_message = [](j_common_ptr) {};
    source_.manager.init_source = [](j_decompress_ptr) {};
    source_.manager.fill_input_buffer = &JpegDecoder::OnFill;
    source_.manager.skip_input_data = &JpegDecoder::OnSkip;
    source_.manager.resync_to_restart = jpeg_resync_to_restart;
    source_.manager.term_source = [](j_decompress_ptr) {};
    source_.decoder = this;
  }
  ~JpegDecoder() { jpeg_destroy_decompress(&info_); }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  HRESULT Decode(kw::image::PictureSink& sink);
  const char* Error() const { return errors_.message.data(); }
  // After Decode: whether the rows handed over are the file's picture as a PDF reader draws its
  // DCT data: every row decoded without a warning from a whole file, upright, one grey or three
  // YCbCr components of 8 bits in Huffman coding (a PDF reader takes neither CMYK as Adobe
  // inverts it, nor RGB components, nor the EXIF orientation).
  bool DrawnAsDctData() const;

 private:
  struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    std::array<char, JMSG_LENGTH_MAX> message{};
  };
  struct Source {
    jpeg_source_mgr manager;
    JpegDecoder* decoder;
  };

  static void OnError(j_common_ptr info) {
    auto* errors = reinterpret_cast<Errors*>(info->err);
    if (info->err->msg_code == JERR_NO_BACKING_STORE) {
      // libjpeg says "Backing store not supported" where a picture needs more than its memory.
      std::snprintf(errors->message.data(), errors->message.size(),
                    "its picture needs more than the %ld MiB of working memory this reader allows",
                    kMaxDecoderMemory >> 20);
    } else {
      (*info->err->format_message)(info, errors->message.data());
    }
    std::longjmp(errors->jump, 1);
  }
  static boolean OnFill(j_decompress_ptr info) {
    JpegDecoder* self = reinterpret_cast<Source*>(info->src)->decoder;
    std::size_t read = self->in_.ReadSome(self->input_);
    if (read == 0) {
      // A file cut short ends as if complete; the rows not in it stay grey.
      self->cutShort_ = true;
      self->input_[0] = 0xFF;
      self->input_[1] = JPEG_EOI;
      read = 2;
    }
    info->src->next_input_byte = self->input_.data();
    info->src->bytes_in_buffer = read;
    return TRUE;
  }
  static void OnSkip(j_decompress_ptr info, long count) {
    jpeg_source_mgr* source = info->src;
    while (count > long(source->bytes_in_buffer)) {
      count -= long(source->bytes_in_buffer);
      OnFill(info);
    }
    if (count > 0) {
      source->next_input_byte += count;
      source->bytes_in_buffer -= std::size_t(count);
    }
  }

  void ChooseRows();
  HRESULT ReadRows(kw::image::PictureSink& sink);

  kw::filter::StreamReader& in_;
  jpeg_decompress_struct info_{};
  Errors errors_{};
  Source source_{};
  std::vector<BYTE> input_ = std::vector<BYTE>(kInputBufferBytes);
  kw::image::PictureLayout layout_;
  std::vector<BYTE> decoded_;
  std::vector<BYTE> row_;
  bool cmyk_ = false;
  bool cutShort_ = false;
  bool allRows_ = false;
};

bool JpegDecoder::DrawnAsDctData() const {
  const bool upright = layout_.orientation < 2 || layout_.orientation > 8;
  const bool components = (info_.jpeg_color_space == JCS_GRAYSCALE && info_.num_components == 1) ||
                          (info_.jpeg_color_space == JCS_YCbCr && info_.num_components == 3);
  return allRows_ && !cutShort_ && info_.err->num_warnings == 0 && upright && components && info_.data_precision == 8 &&
         !info_.arith_code;
}

void JpegDecoder::ChooseRows() {
  switch (info_.jpeg_color_space) {
    case JCS_GRAYSCALE:
      info_.out_color_space = JCS_GRAYSCALE;
      layout_.bitsPerPixel = 8;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      info_.out_color_space = JCS_CMYK;
      cmyk_ = true;
      layout_.bitsPerPixel = 24;
      break;
    default:
      info_.out_color_space = JCS_EXT_BGR;
      layout_.bitsPerPixel = 24;
      break;
  }
  kw::ExifFacts exif;
  for (jpeg_saved_marker_ptr marker = info_.marker_list; marker != nullptr; marker = marker->next) {
    const bool isExif =
        marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 && std::memcmp(marker->data, "Exif\0\0", 6) == 0;
    if (!isExif) continue;
    exif = kw::ReadExif(std::span<const BYTE>(marker->data, marker->data_length));
    break;
  }
  layout_.orientation = exif.orientation;
  if (info_.saw_JFIF_marker && (info_.density_unit == 1 || info_.density_unit == 2)) {
    const double perInch = info_.density_unit == 1 ? 1 : 2.54;
    kw::image::SetResolution(layout_, info_.X_density, info_.Y_density, perInch);
  } else if (exif.resolutionX > 0 && exif.unitsPerInch > 0) {
    kw::image::SetResolution(layout_, exif.resolutionX, exif.resolutionY, exif.unitsPerInch);
  }
  layout_.compression = "JPEG";
}

HRESULT JpegDecoder::ReadRows(kw::image::PictureSink& sink) {
  const auto width = std::size_t(info_.output_width);
  decoded_.assign(width * std::size_t(info_.output_components), 0);
  row_.assign(sink.RowBytes(), 0);
  // Adobe's writers store CMYK inverted (255 is no ink); others as it is.
  const bool inverted = info_.saw_Adobe_marker != 0;
  for (LONG y = 0; y < layout_.height; ++y) {
    JSAMPROW rows[1] = {decoded_.data()};
    if (jpeg_read_scanlines(&info_, rows, 1) != 1) return E_FAIL;
    if (cmyk_) {
      for (std::size_t x = 0; x < width; ++x) {
        const BYTE* ink = decoded_.data() + 4 * x;
        const unsigned k = inverted ? ink[3] : 255u - ink[3];
        for (std::size_t c = 0; c < 3; ++c) {
          const unsigned clear = inverted ? ink[2 - c] : 255u - ink[2 - c];
          row_[3 * x + c] = BYTE((clear * k + 127) / 255);
        }
      }
    } else {
      std::memcpy(row_.data(), decoded_.data(), decoded_.size());
    }
    const HRESULT hr = sink.PutRow(y, row_);
    if (hr != S_OK) return SUCCEEDED(hr) ? S_OK : hr;
  }
  allRows_ = true;
  return sink.End();
}

HRESULT JpegDecoder::Decode(kw::image::PictureSink& sink) {
  if (setjmp(errors_.jump) != 0) return E_FAIL;
  jpeg_create_decompress(&info_);
  info_.src = &source_.manager;
  info_.mem->max_memory_to_use = kMaxDecoderMemory;
  jpeg_save_markers(&info_, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&info_, TRUE);
  ChooseRows();
  jpeg_start_decompress(&info_);
  layout_.width = LONG(info_.output_width);
  layout_.height = LONG(info_.output_height);
  // A Huffman-coded block of 64 pixels takes a bit at least; arithmetic coding has no such floor.
  layout_.mostPixelsPerByte = info_.arith_code ? kw::filter::kUnboundedPixelsPerByte : 512;
  if (HRESULT hr = sink.Begin(layout_); FAILED(hr)) return hr;
  return ReadRows(sink);
}

// The whole file, when it is not larger than `limit`.
std::optional<std::vector<BYTE>> WholeFile(IStream* stream, kw::filter::StreamReader& in, std::uint64_t limit) {
  const std::uint64_t size = kw::filter::StreamSize(stream);
  if (size == 0 || size > limit || FAILED(in.Seek(0))) return std::nullopt;
  std::vector<BYTE> bytes(static_cast<std::size_t>(size));
  if (!in.Read(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

HRESULT CKwImportJPEG::ReadHeader(IStream* stream) {
  kw::filter::StreamReader in(stream, 3);
  std::array<BYTE, 3> start{};
  if (FAILED(in.Seek(0)) || !in.Read(start)) return E_FAIL;
  return start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF ? S_OK : E_FAIL;
}

HRESULT CKwImportJPEG::ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) {
  kw::filter::StreamReader in(stream, kInputBufferBytes);
  if (FAILED(in.Seek(0))) return Fail(E_FAIL, "The JPEG file cannot be read again");
  kw::image::PictureSink sink(page, output);
  JpegDecoder decoder(in);
  const HRESULT hr = decoder.Decode(sink);
  if (hr == E_FAIL && decoder.Error()[0] != 0) {
    return Fail(E_FAIL, std::string("The JPEG file cannot be read: ") + decoder.Error());
  }
  if (hr == S_OK && decoder.DrawnAsDctData()) {
    // The file's own data is an offer: a block that refuses it keeps the rows, which are the picture.
    if (const std::optional<std::vector<BYTE>> file = WholeFile(stream, in, kMaxSourceJpegBytes)) {
      output.PutSourceJpeg(*file);
    }
  }
  return hr;
}
