// The command line of the cache processor: the switches of PageWorkerRun (Serravo/Shared), parsed
// as the run-time parses a command line.
//
// A value switch waits for a value, which the next free value on the line fills, in the order of
// ValueSwitches() when several wait at once. Unknown switches and values that no switch waits for
// are ignored.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Serravo/Shared/PageWorkerRun.h"

namespace kw::pageworker {

class CMyCommandLineInfo : public PageWorkerRun {
 public:
  // One argument: `text` without its leading "/" when it is a switch. `last` is not used.
  void ParseParam(std::string_view text, bool isSwitch, bool last);

  // Hands argv[1..] to ParseParam. An argument is a switch when it begins with "/" ("-" does not
  // count), except that the argument right after a value switch is always that switch's value,
  // whatever its first character: absolute paths begin with "/" here.
  void ParseArguments(std::span<const std::string> arguments);

  // Whether a value switch is waiting for its value.
  bool ValuePending() const;

 private:
  void TakeValue(std::string_view value);

  // One pending flag per value switch, in the order of ValueSwitches().
  std::uint64_t pending_ = 0;
};

}  // namespace kw::pageworker
