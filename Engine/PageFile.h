// Page files (.kwc): published pages of a document as the server sends them to the viewer, laid
// out as Common/PageFile.h fixes.
//   block 1: UTF-8 XML describing the document and each page the file holds:
//     <content version="1" document="NAME" pages="N" imagesize="S">
//     <page index="I" layout="L" name="Page I" width="W" height="H" unitsperinch="U"
//           pixelwidth="PW" pixelheight="PH" offset="O" length="B"/>
//     </content>
//     with index and layout counted from 1, width and height in document units, and the offset and
//     length of the page's image in block 2.
//   block 2: the page images as PNG, drawn so that the longer side has the image size (a picture's
//     page no larger than the picture).
//   thumbnail, when flagged: the first page fitted into the thumbnail size.
// The file appears complete or not at all.
#pragma once

#include <string>
#include <vector>

#include "Engine/KwDoc.h"
#include "Interfaces/KwConvertCom.h"

namespace kw::engine {

inline constexpr int kDefaultImageSize = 2048;
// The largest side of a page image or thumbnail the converter draws.
inline constexpr int kMaxImageSide = 8192;

struct PageFileRequest {
  std::string target;
  bool wholeDocument = false;
  std::vector<LONG> pages;  // the page indexes (from 0) the file holds, in order
  int imageSize = kDefaultImageSize;
  bool thumbnail = false;
  int thumbnailWidth = 0;
  int thumbnailHeight = 0;
};

HRESULT WritePageFile(KwDoc& document, const PageFileRequest& request);

// A number for the outputs' XML, in its shortest exact form ("1200", "0.5").
std::string XmlNumber(double value);
// A text for the outputs' XML attributes: escaped, control characters (which XML cannot hold)
// left out.
std::string XmlAttribute(std::string text);

// Loads pages until the document knows its count; the count, or a failure (that of loading the
// first page when the document then counts none).
HRESULT CountDocumentPages(KwDoc& document, LONG& count);

}  // namespace kw::engine
