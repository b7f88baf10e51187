// The converter's comparison of two documents: page by page both are drawn at the resolution
// (the second placed by its offsets and scales); a pixel dark only in the first takes the back
// colour, dark only in the second the front colour, dark in both the equal colour, white
// elsewhere. The result is a PDF of one page per page pair (the longer document's count, a
// missing page drawn blank), each the comparison picture fitted onto the paper, turned to its
// picture's orientation, or onto the first document's page size when no paper is named.
#pragma once

#include <string>

#include "Platform/Com/Types.h"

namespace kw::engine {

struct CompareRequest {
  std::string target;
  std::string first;       // the back document
  std::string second;      // the front document
  DWORD backColor = 0xFF;  // 0x00BBGGRR
  DWORD frontColor = 0xFF0000;
  DWORD equalColor = 0;
  LONG resolution = 300;  // dots per inch; 0 or less: 300
  // The second document's place: a point p of its pages lands on (p + offset) x scale of the
  // first's, in document units.
  double xOffset = 0, yOffset = 0, xScale = 1, yScale = 1;
  std::string paper;  // a short name of the paper table; empty or unknown: the first page's size
};

// Writes the comparison to the request's target, complete or not at all.
HRESULT SaveComparison(const CompareRequest& request);

}  // namespace kw::engine
