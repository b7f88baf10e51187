// The session state documents open with: the filter catalog and the numbered settings. An engine
// session (IKwEngine) is the current one of the thread it was made on until it ends; documents
// take a copy of the current session's state when they open, and the defaults without one.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Interfaces/KwFilterCatalogKey.h"
#include "Platform/Com/Variant.h"

namespace kw::engine {

struct SessionSettings {
  std::string catalogKey = filter::kFilterCatalogKey;  // below HKEY_LOCAL_MACHINE
  std::map<LONG, Variant> load;                        // VT_I4 or VT_BSTR by setting id
  std::map<LONG, LONG> save;

  std::optional<LONG> LoadInteger(LONG id) const;
  std::optional<std::u16string> LoadString(LONG id) const;
};

// The state of the thread's current session, or the defaults.
SessionSettings CurrentSession();

// Makes a session's state the thread's current one while it is registered. The newest live
// registration of a thread is its current session.
class SessionRegistration {
 public:
  explicit SessionRegistration(std::shared_ptr<SessionSettings> settings);
  ~SessionRegistration();
  SessionRegistration(const SessionRegistration&) = delete;
  SessionRegistration& operator=(const SessionRegistration&) = delete;

 private:
  std::shared_ptr<SessionSettings> settings_;
};

}  // namespace kw::engine
