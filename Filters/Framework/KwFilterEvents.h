// The outgoing events of a filter: its one connection point for _IKwFilterEvents and the Fire_
// functions that deliver each event to every advised sink, in the order they were advised.
#pragma once

#include <cstdint>

#include "Interfaces/KwFilterContract.h"
#include "Platform/Com/ConnectionPoint.h"

class CProxy_IKwFilterEvents {
 public:
  explicit CProxy_IKwFilterEvents(kw::ConnectionPointContainer* container) : events_(container) {}

  // Clears *abort, then calls each sink's Progress with the same flag, so each sink sees what
  // the one before left and the caller sees what the last one left. Returns the last sink's
  // HRESULT, S_OK without sinks; E_POINTER (no sink called) for a null abort.
  HRESULT Fire_Progress(LONG progress, VARIANT_BOOL* abort);

  // The text events: the string is in and out, each sink sees what the one before left in it
  // and the caller owns the final string. Return the last sink's HRESULT, S_OK without sinks;
  // E_POINTER (no sink called) for a null string or action pointer.
  HRESULT Fire_FontPath(BSTR* fontPath, LONG* action);
  HRESULT Fire_XrefPath(BSTR* xrefPath, LONG* action);
  HRESULT Fire_XrefPathEx(BSTR* xrefPath, BSTR xrefOriginalPath, LONG* action);
  HRESULT Fire_Password(BSTR* password);

 private:
  kw::ConnectionPoint<_IKwFilterEvents> events_;
};

namespace kw::filter {

// done * 100 / total, at most 100 (0 for an empty total), without overflow.
LONG ProgressPercent(std::uint64_t done, std::uint64_t total);

}  // namespace kw::filter
