// PDFFillForm: a PDF form of the stamps folder filled with the text field values the viewer posts,
// saved as a new PDF in the server's temporary folder, whose web path is the answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Serravo/KwHttpGate/Commands.h"

namespace kw {

Reply PdfFillForm(Server& server, const Request& request, const PostedRequest& posted);

// A colour text "#RRGGBB" (the first character not examined) as 0x00BBGGRR; nothing for any
// other text.
std::optional<std::uint32_t> FormColor(std::string_view text);

}  // namespace kw
