// What a document's address names, told apart by one rule for every component: a web or FTP
// address, a file on a network share, or a local file.
#pragma once

#include <string_view>

namespace kw {

enum class AddressKind {
  kUrl,        // begins, in any case, with "http://", "https://" or "ftp://"
  kSharePath,  // begins with two slashes or two backslashes ("\\host\share\file")
  kLocalPath,  // anything else
};

AddressKind ClassifyAddress(std::string_view address);
AddressKind ClassifyAddress(std::u16string_view address);

inline bool IsUrlAddress(std::string_view address) { return ClassifyAddress(address) == AddressKind::kUrl; }
inline bool IsUrlAddress(std::u16string_view address) { return ClassifyAddress(address) == AddressKind::kUrl; }
inline bool IsShareAddress(std::string_view address) { return ClassifyAddress(address) == AddressKind::kSharePath; }

}  // namespace kw
