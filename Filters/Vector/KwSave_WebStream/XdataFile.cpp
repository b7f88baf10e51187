/*
 * Builds a JSON array piece by piece in a SideFile: Create writes the head, AppendEntry puts the
 * comma before an entry unless it is the first, and Close writes the tail and commits.
 */
#include "Filters/Vector/KwSave_WebStream/XdataFile.h"

#include "Platform/System/Escape.h"

namespace kw::websave {

HRESULT XdataFile::Create(const std::string& path) {
  if (const HRESULT hr = file_.Create(path); FAILED(hr)) return hr;
  file_.Write("{\n\"xdata\": [\n");
  first_ = true;
  return S_OK;
}

void XdataFile::AppendEntry(std::uint32_t handleLow, std::uint32_t handleHigh, std::string_view app,
                            std::int32_t dxfCode, std::string_view data) {
  if (!file_.IsOpen()) return;
  // Widening before the shift keeps the high half: low 5 and high 1 give 4294967301.
  const std::uint64_t handle = (std::uint64_t{handleHigh} << 32) + handleLow;
  file_.Write((first_ ? "{\n" : ",\n{") + std::string("\"handle\":") + std::to_string(handle) + ", \"app\":\"" +
              JsonEscape(app) + "\", \"dxf\": " + std::to_string(dxfCode) + ", \"data\":\"" + JsonEscape(data) +
              "\"\n}");
  first_ = false;
}

HRESULT XdataFile::Close() {
  if (!file_.IsOpen()) return S_OK;
  file_.Write("\n]\n}\n");
  return file_.Commit();
}

}  // namespace kw::websave
