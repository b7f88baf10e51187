// The module's one extension object and the entry points the host calls.
#include "Serravo/KwHttpGate/Extension.h"

namespace {

CKwHttpGateExtension theExtension;

}  // namespace

KW_ISAPI_ENTRY_POINTS(theExtension)
