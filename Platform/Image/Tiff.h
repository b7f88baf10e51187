// TIFF files over libtiff: one directory a page, pages of 1 bit compressed with CCITT Group 4
// (black as 1, min-is-white), every other page with LZW (palette pages as palette colour, 24-bit
// pages as RGB). The resolution, when the picture has one, is written in dots per inch.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "Platform/Image/RasterPicture.h"
#include "Platform/System/Result.h"

namespace kw {

// A TIFF file written a page at a time: each page's rows are asked for and compressed as it is
// added, so no more than one page need be in memory whatever the count.
class TiffWriter {
 public:
  // Starts `path` for `pageCount` pages (1 to 65535, EINVAL otherwise); the file appears only
  // when committed.
  static Result<TiffWriter> Create(const std::string& path, std::size_t pageCount);

  TiffWriter(TiffWriter&&) noexcept;
  TiffWriter& operator=(TiffWriter&&) noexcept;
  ~TiffWriter();

  // Writes the next page. EINVAL for a page that IsWritablePicture refuses or one past the count,
  // EIO when libtiff fails; after a failure the writer takes nothing more.
  Result<void> AddPage(const RasterPicture& page);

  // Puts the file in place once every page is written (EINVAL while some are missing).
  Result<void> Commit();

 private:
  struct State;
  explicit TiffWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Writes the pages to `path`, complete or not at all (Platform/System/AtomicFile.h). EINVAL for no
// page or a page that IsWritablePicture refuses, EIO when libtiff fails, or the errno of the file.
Result<void> WriteTiff(const std::string& path, std::span<const RasterPicture> pages);

}  // namespace kw
