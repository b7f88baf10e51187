/*
 * Sorts an address into URL, share or local path by its first characters alone; one template
 * serves both text widths.
 */
#include "Platform/System/Addresses.h"

#include "Platform/System/Ascii.h"

namespace kw {
namespace {

template <class Char>
AddressKind Classify(std::basic_string_view<Char> address) {
  for (const char* scheme : {"http://", "https://", "ftp://"}) {
    const std::string_view prefix(scheme);
    if (address.size() < prefix.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < prefix.size() && same; ++i) same = LowerAscii(address[i]) == Char(prefix[i]);
    if (same) return AddressKind::kUrl;
  }
  // Both leading characters must be the same kind of slash: "//host" is a share, while "/\host"
  // counts as local.
  const bool share = address.size() >= 2 && address[0] == address[1] && (address[0] == '/' || address[0] == '\\');
  return share ? AddressKind::kSharePath : AddressKind::kLocalPath;
}

}  // namespace

AddressKind ClassifyAddress(std::string_view address) { return Classify(address); }
AddressKind ClassifyAddress(std::u16string_view address) { return Classify(address); }

}  // namespace kw
