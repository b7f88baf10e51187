// The xdata side file: a JSON file beside a 2D binary stream, named like the output with the
// extension "json", listing the extended entity data that double-precision vector blocks hand
// over: {"xdata": [ {"handle":..., "app":"...", "dxf": ..., "data":"..."}, ... ]}.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Filters/Vector/KwSave_WebStream/OutputFiles.h"

namespace kw::websave {

class XdataFile {
 public:
  // Creates the file and writes its head; a failure leaves the object closed.
  HRESULT Create(const std::string& path);
  bool IsOpen() const { return file_.IsOpen(); }
  // One entry; the handle is high x 2^32 + low, both taken as unsigned 32-bit values. App and data
  // are UTF-8 and escaped for JSON.
  void AppendEntry(std::uint32_t handleLow, std::uint32_t handleHigh, std::string_view app, std::int32_t dxfCode,
                   std::string_view data);
  // Writes the tail and puts the file in place; the first failure of the file is returned.
  HRESULT Close();

 private:
  SideFile file_;
  bool first_ = true;
};

}  // namespace kw::websave
