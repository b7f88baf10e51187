// The hive files of the registry folder and the process's copy of them (internal to the registry).
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "Platform/Registry/Hive.h"
#include "Platform/Registry/Registry.h"

namespace kw::registry {

enum class HiveId { ClassesRoot, CurrentUser, LocalMachine };
inline constexpr int kHiveCount = 3;

std::string_view HiveName(HiveId hive);

// KW_REGISTRY when set, else the folder "registry" beside libKwPlatform.so.
std::filesystem::path RegistryFolder();

// Runs fn on the hive as it is now (reloaded when its file changed, or the calling thread's
// transaction copy). ERROR_BADDB when the hive file does not parse.
LSTATUS ReadHive(HiveId hive, const std::function<LSTATUS(const KeyNode& root)>& fn);

// Runs fn on the hive under the folder's lock; when fn succeeds and sets changed, the hive is
// written (or, inside a transaction, kept for the commit).
LSTATUS WriteHive(HiveId hive, const std::function<LSTATUS(KeyNode& root, bool& changed)>& fn);

}  // namespace kw::registry
