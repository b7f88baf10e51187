// The names of a document's page files in its cache folder, as the cache processor writes them
// and the server looks for them.
#pragma once

#include <string>
#include <string_view>

namespace kw {

// "<folder>/<layout + 1>_<page + 1>.kwc"; layout and page -1 give 0_0.kwc.
std::string PageFilePath(std::string_view folder, int layout, int page);

}  // namespace kw
