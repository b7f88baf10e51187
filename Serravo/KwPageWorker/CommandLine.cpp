/*
 * Turns the program's arguments into a job number, values and flags by looking them up in three
 * switch tables. ParseArguments classifies each argument, ParseParam records a switch, and
 * TakeValue stores a value; pending_ links them by remembering which value switches still wait.
 */
#include "Serravo/KwPageWorker/CommandLine.h"

#include "Common/Text.h"

namespace kw::pageworker {

void CMyCommandLineInfo::ParseParam(std::string_view text, bool isSwitch, bool /*last*/) {
  if (!isSwitch) {
    TakeValue(text);
    return;
  }
  // Job names are tried first, then value switches, then flags, so a name found in two tables
  // counts for the earlier one. A later job switch replaces an earlier one.
  for (const JobSwitch& entry : JobSwitches()) {
    if (entry.name != nullptr && EqualsIgnoringCase(text, entry.name)) {
      job = entry.job;
      return;
    }
  }
  const std::span<const ValueSwitch> values = ValueSwitches();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (EqualsIgnoringCase(text, values[i].name)) {
      // Bit i belongs to row i, so row 3 sets 0x8; the 64-bit mask limits the table to 64 rows.
      pending_ |= std::uint64_t{1} << i;
      return;
    }
  }
  for (const FlagSwitch& entry : FlagSwitches()) {
    if (EqualsIgnoringCase(text, entry.name)) {
      this->*entry.flag = 1;
      return;
    }
  }
}

void CMyCommandLineInfo::TakeValue(std::string_view value) {
  const std::span<const ValueSwitch> values = ValueSwitches();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if ((pending_ & bit) != 0) {
      pending_ &= ~bit;
      values[i].store(*this, value);
      return;
    }
  }
}

bool CMyCommandLineInfo::ValuePending() const { return pending_ != 0; }

void CMyCommandLineInfo::ParseArguments(std::span<const std::string> arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool last = i + 1 == arguments.size();
    const bool valueExpected = ValuePending();
    if (!valueExpected && !argument.empty() && argument.front() == '/') {
      ParseParam(std::string_view(argument).substr(1), true, last);
    } else {
      // An empty argument also comes here, so a waiting switch can receive an empty value.
      ParseParam(argument, false, last);
    }
  }
}

}  // namespace kw::pageworker
