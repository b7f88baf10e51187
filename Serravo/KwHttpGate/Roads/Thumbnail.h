// GetThumbnail: the thumbnail a page file carries, answered as a JPEG.
#pragma once

#include <string>

#include "Serravo/KwHttpGate/Extension.h"
#include "Serravo/KwHttpGate/Reply.h"
#include "Serravo/KwHttpGate/Request.h"

namespace kw {

// `pageFile` names the page file as a path or as a URL of the server's web site; the second
// argument is not used. Nothing is answered when there is no thumbnail.
Reply GetThumbnail(CKwHttpGateExtension& server, const Request& request, const std::string& pageFile,
                   const std::string& unused);

}  // namespace kw
