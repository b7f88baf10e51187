// The engine's own page files (.kwc) opened as documents: the engine's built-in filter for them.
// Each page of the file becomes a page of the size and units that block 1 records for it, covered
// by the image that block 2 holds for it (a PNG), loaded when the page is.
#pragma once

#include <string>

#include "Interfaces/KwFilterContract.h"
#include "Platform/Com/ComPtr.h"

namespace kw::engine {

// The ProgID under which documents of the built-in filter are told (GetDocumentInfo).
inline constexpr char kPageFileFilterName[] = "KwDocCom.PageFile";

// Whether the file begins with a page file's magic.
bool IsEnginePageFile(const std::string& path);

// A filter that reads the page file at `path`.
ComPtr<IKwFilter> MakePageFileFilter(const std::string& path);

}  // namespace kw::engine
