// The file behind a stream, as its Stat names it.
#pragma once

#include <string>

#include "Platform/Com/Runtime.h"
#include "Platform/Com/Stream.h"

namespace kw::gltf {

// The stream's file name (UTF-16); empty for a stream without one, such as a memory stream.
inline std::u16string StreamFileName(IStream* stream) {
  STATSTG stat{};
  if (FAILED(stream->Stat(&stat, STATFLAG_DEFAULT)) || stat.pwcsName == nullptr) return {};
  std::u16string name(stat.pwcsName);
  CoTaskMemFree(stat.pwcsName);
  return name;
}

}  // namespace kw::gltf
