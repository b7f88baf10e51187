// One lock per document of the cache, so that requests for the same document do not fetch and
// pre-convert its source at the same time (each would replace the files the other is using).
// A request waits for a document's lock as a Waiter (bounded, ended when its client goes).
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "Serravo/KwHttpGate/Waiting.h"

namespace kw {

class DocumentLocks {
 public:
  // Holds the lock of one document while it lives.
  class Hold {
   public:
    Hold(Hold&& other) noexcept : locks_(std::exchange(other.locks_, nullptr)), key_(std::move(other.key_)) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold() { Release(); }
    void Release() {
      if (locks_ != nullptr) locks_->Unlock(key_);
      locks_ = nullptr;
    }

   private:
    friend class DocumentLocks;
    Hold(DocumentLocks* locks, std::string key) : locks_(locks), key_(std::move(key)) {}
    DocumentLocks* locks_;
    std::string key_;
  };

  // The document's lock once it is free; `key` names the document (its cache folder). Nothing
  // when the wait for it ended otherwise (the waiter says how).
  std::optional<Hold> Lock(const std::string& key, Waiter& waiter);

 private:
  void Unlock(const std::string& key);

  std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> held_;
};

}  // namespace kw
