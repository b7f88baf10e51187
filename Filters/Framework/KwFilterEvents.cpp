/*
 * Delivers a filter's events to the advised sinks and works out the percentage that progress
 * reports use. Each Fire_ method checks its output pointers first and then passes the caller's own
 * pointers to every sink through the connection point, so answers come back in place.
 */
#include "Filters/Framework/KwFilterEvents.h"

#include <algorithm>

HRESULT CProxy_IKwFilterEvents::Fire_Progress(LONG progress, VARIANT_BOOL* abort) {
  if (abort == nullptr) return E_POINTER;
  *abort = VARIANT_FALSE;
  return events_.Fire([&](_IKwFilterEvents* sink) { return sink->Progress(progress, abort); });
}

HRESULT CProxy_IKwFilterEvents::Fire_FontPath(BSTR* fontPath, LONG* action) {
  if (fontPath == nullptr || action == nullptr) return E_POINTER;
  return events_.Fire([&](_IKwFilterEvents* sink) { return sink->FontPath(fontPath, action); });
}

HRESULT CProxy_IKwFilterEvents::Fire_XrefPath(BSTR* xrefPath, LONG* action) {
  if (xrefPath == nullptr || action == nullptr) return E_POINTER;
  return events_.Fire([&](_IKwFilterEvents* sink) { return sink->XrefPath(xrefPath, action); });
}

// Only the two in-out pointers are checked; the original path is passed on as it came, null
// included.
HRESULT CProxy_IKwFilterEvents::Fire_XrefPathEx(BSTR* xrefPath, BSTR xrefOriginalPath, LONG* action) {
  if (xrefPath == nullptr || action == nullptr) return E_POINTER;
  return events_.Fire([&](_IKwFilterEvents* sink) { return sink->XrefPathEx(xrefPath, xrefOriginalPath, action); });
}

HRESULT CProxy_IKwFilterEvents::Fire_Password(BSTR* password) {
  if (password == nullptr) return E_POINTER;
  return events_.Fire([&](_IKwFilterEvents* sink) { return sink->Password(password); });
}

namespace kw::filter {

LONG ProgressPercent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  // done < 2^64 / 100 for any input a filter reads; the division comes first otherwise.
  const std::uint64_t percent = done <= UINT64_MAX / 100 ? done * 100 / total : done / total * 100;
  // The cap matters when done exceeds total: 300 of 200 gives 150, which is reported as 100.
  return static_cast<LONG>(std::min<std::uint64_t>(percent, 100));
}

}  // namespace kw::filter
