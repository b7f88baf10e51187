/*
 * Fills the worker's settings from one load of the file: first the table's rows, then the values
 * that depend on several keys, the joined Xrefs and the white list.
 */
#include "Serravo/KwPageWorker/WorkerSettings.h"

#include "Platform/Profile/Profile.h"
#include "Serravo/Shared/WhiteLists.h"

namespace kw::pageworker {
namespace {

// The profile read's buffer holds 520 characters: 519 and the terminating zero.
constexpr std::size_t kMaxValueCharacters = 519;

void AppendXrefsExtra(const std::string& extra, std::string& xrefs) {
  if (extra.empty()) return;
  // "/x" with the extra "/y" becomes "/x;/y"; an empty list takes the extra without a leading ";".
  xrefs = xrefs.empty() ? extra : xrefs + ";" + extra;
}

}  // namespace

WorkerSettings ReadWorkerSettings(const std::string& path) {
  WorkerSettings s;
  if (path.empty()) return s;
  const IniFile file = IniFile::Load(path);
  ReadSettings(file, kWorkerReads, kMaxValueCharacters, s);
  AppendXrefsExtra(s.acadXrefsExtra, s.acadXrefs);
  AppendXrefsExtra(s.msXrefsExtra, s.msXrefs);
  if (s.enableWhiteListing != 0) s.urlWhiteList = LoadWhiteLists(file, {}).urls;
  return s;
}

}  // namespace kw::pageworker
