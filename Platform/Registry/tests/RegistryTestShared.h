// What the registry tests and their helper process agree on.
#pragma once

#include <string>

namespace kw::testing {

inline constexpr int kRewriteKeys = 40;

inline std::string RewriteKey(int i) { return "Rewrite\\Key" + std::to_string(i); }

// A large value whose every byte tells the round that wrote it.
inline std::string RewriteData(int round) { return std::string(30000, static_cast<char>('a' + round % 26)); }

}  // namespace kw::testing
