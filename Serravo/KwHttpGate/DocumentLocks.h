// One lock per document of the cache, so that requests for the same document do not fetch and
// pre-convert its source at the same time (each would replace the files the other is using).
// Beside it, the use of a cache place (a document folder, a whole-document page file) by one
// document at a time: requests for the same document share it, a request for another document
// that chose the same cache id waits until they are done, so that nothing it replaces there is
// answered to them nor made from its source under their names.
// A request waits as a Waiter (bounded, ended when its client goes); while others wait for a
// document's lock, the work of its holder stays wanted after the holder's client has gone.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "Serravo/KwHttpGate/Waiting.h"

namespace kw {

class DocumentLocks {
 public:
  // Holds the lock of one document, or a share of one place's use, while it lives.
  class Hold {
   public:
    Hold(Hold&& other) noexcept
        : locks_(std::exchange(other.locks_, nullptr)),
          key_(std::move(other.key_)),
          shared_(other.shared_),
          sharing_(std::move(other.sharing_)) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&& other) noexcept {
      if (this != &other) {
        Release();
        locks_ = std::exchange(other.locks_, nullptr);
        key_ = std::move(other.key_);
        shared_ = other.shared_;
        sharing_ = std::move(other.sharing_);
      }
      return *this;
    }
    ~Hold() { Release(); }
    void Release() {
      sharing_.reset();
      if (locks_ == nullptr) return;
      if (shared_) {
        locks_->Leave(key_);
      } else {
        locks_->Unlock(key_);
      }
      locks_ = nullptr;
    }

   private:
    friend class DocumentLocks;
    Hold(DocumentLocks* locks, std::string key, bool shared) : locks_(locks), key_(std::move(key)), shared_(shared) {}
    DocumentLocks* locks_;
    std::string key_;
    bool shared_;
    std::unique_ptr<Waiter::Sharing> sharing_;  // the lock's waiters want the holder's work
  };

  // The document's lock once it is free; `key` names the document (its cache folder). Nothing
  // when the wait for it ended otherwise (the waiter says how).
  std::optional<Hold> Lock(const std::string& key, Waiter& waiter);

  // A share of the use of the place `key` for the document `document`: at once while the place is
  // unused or used for the same document and no request for another waits; otherwise once those
  // using it are done. Nothing when the wait ended otherwise. Independent of Lock.
  std::optional<Hold> Share(const std::string& key, const std::string& document, Waiter& waiter);
  // The share Share gives at once; nothing when Share would wait.
  std::optional<Hold> TryShare(const std::string& key, const std::string& document);

 private:
  struct Use {
    std::string document;
    int holders = 0;
    std::map<std::string, int> waiting;  // by document
  };

  void Unlock(const std::string& key);
  void Leave(const std::string& key);

  std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> held_;
  std::map<std::string, int> lockWaiters_;  // requests waiting for a held lock, by key
  std::map<std::string, Use> uses_;
};

}  // namespace kw
