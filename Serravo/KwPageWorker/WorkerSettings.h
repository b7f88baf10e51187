// The keys of the settings file (the server's kwhttpgate.ini, or a run's copy of it, named by /c)
// that the cache processor reads: the rows of the settings table it reads, each with its default.
//
// A key that is missing or empty keeps its default; a value longer than 519 characters is cut
// there. A non-empty XrefsExtra is appended to the Xrefs of its section, with ";" between the two
// when Xrefs is not empty. [Document Server] Password is unscrambled as the server scrambles it.
#pragma once

#include <string>
#include <vector>

#include "Serravo/Shared/SettingsTable.h"

namespace kw::pageworker {

struct WorkerSettings : SettingValues {
  // WHITELISTURL, read while white listing is on: the cross-reference downloads of a web publish
  // go only to URLs the list admits.
  std::vector<std::string> urlWhiteList;
};

// Reads the settings file; a missing or unreadable file, or an empty path, gives the defaults.
WorkerSettings ReadWorkerSettings(const std::string& path);

}  // namespace kw::pageworker
