// The thumbnail a cache page file (.kwc) may carry, read through the headers of Common/PageFile.h;
// its zlib stream inflates to a packed 24-bit bottom-up DIB (BITMAPINFOHEADER and rows padded to
// 4 bytes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "Platform/Image/Jpeg.h"
#include "Platform/System/Result.h"

namespace kw {

enum class PageFileError {
  kNotPageFile = 1,  // the header is short or its magic is neither page-file magic
  kNoThumbnail,      // flag bit 0 is clear
  kDamaged,          // sizes that do not fit the file or each other, data that does not inflate
};

const std::error_category& PageFileErrorCategory();
inline std::error_code make_error_code(PageFileError e) { return {static_cast<int>(e), PageFileErrorCategory()}; }

// The largest inflated thumbnail accepted.
inline constexpr std::uint32_t kMaxThumbnailBytes = 64u << 20;

// A thumbnail as RGB rows from the top of the image down.
using ThumbnailImage = RgbPicture;

// The thumbnail of the page file at `path`: errno values when it cannot be read, PageFileError
// values for the rest.
Result<ThumbnailImage> ReadPageFileThumbnail(const std::string& path);

}  // namespace kw

template <>
struct std::is_error_code_enum<kw::PageFileError> : std::true_type {};
