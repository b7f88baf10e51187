#include "Engine/Session.h"

#include <algorithm>
#include <vector>

namespace kw::engine {

namespace {

// The sessions of this thread, oldest first. Initial-exec: the module is loaded with dlopen, and
// GCC 12's LeakSanitizer misreads dynamically allocated TLS blocks that happen to start 16 bytes
// into a page (it takes them for glibc 2.19 blocks with a header) and crashes at exit.
[[gnu::tls_model("initial-exec")]] thread_local std::vector<std::weak_ptr<SessionSettings>> tSessions;

}  // namespace

std::optional<LONG> SessionSettings::LoadInteger(LONG id) const {
  auto it = load.find(id);
  if (it == load.end() || it->second.vt != VT_I4) return std::nullopt;
  return it->second.lVal;
}

std::optional<std::u16string> SessionSettings::LoadString(LONG id) const {
  auto it = load.find(id);
  if (it == load.end() || it->second.vt != VT_BSTR) return std::nullopt;
  BSTR text = it->second.bstrVal;
  return std::u16string(text ? text : u"", SysStringLen(text));
}

SessionSettings CurrentSession() {
  for (auto it = tSessions.rbegin(); it != tSessions.rend(); ++it) {
    if (std::shared_ptr<SessionSettings> settings = it->lock()) return *settings;
  }
  return SessionSettings();
}

SessionRegistration::SessionRegistration(std::shared_ptr<SessionSettings> settings) : settings_(std::move(settings)) {
  std::erase_if(tSessions, [](const std::weak_ptr<SessionSettings>& s) { return s.expired(); });
  tSessions.push_back(settings_);
}

SessionRegistration::~SessionRegistration() {
  // Only this thread's list can hold it; on another thread the entry simply expires.
  std::erase_if(tSessions,
                [&](const std::weak_ptr<SessionSettings>& s) { return s.expired() || s.lock() == settings_; });
}

}  // namespace kw::engine
