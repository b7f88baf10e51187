// Internal: libjpeg's error handling for the encoder and the decoder. libjpeg's own error exit
// ends the process; this one jumps back to the frame that set `jump`, which destroys the
// compressor or decompressor and fails.
#pragma once

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <csetjmp>
#include <cstdio>

namespace kw {

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] inline void ReturnFromJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

inline void IgnoreJpegMessage(j_common_ptr) {}

// Installs the failure as the error manager of `info`.
template <class Info>
void UseJpegFailure(Info& info, JpegFailure& failure) {
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = ReturnFromJpegError;
  failure.manager.output_message = IgnoreJpegMessage;
}

}  // namespace kw
