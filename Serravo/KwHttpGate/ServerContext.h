// The form fields of a FormRequest call, read from its body.
#pragma once

#include <optional>

#include "Platform/Isapi/HttpServer.h"
#include "Serravo/KwHttpGate/FormData.h"

namespace kw {

// The form fields of a FormRequest body; nothing when there is no body.
std::optional<FormFields> ReadFormFields(RawArgument body);

}  // namespace kw
