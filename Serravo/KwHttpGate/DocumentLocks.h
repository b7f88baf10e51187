// One lock per document of the cache, so that requests for the same document do not fetch and
// pre-convert its source at the same time (each would replace the files the other is using).
// Locks of documents that no request holds are forgotten.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kw {

class DocumentLocks {
 public:
  // Holds the lock of one document while it lives.
  class Hold {
   public:
    Hold(Hold&&) noexcept = default;
    Hold& operator=(Hold&&) = delete;
    ~Hold() = default;
    void Release() {
      if (lock_.owns_lock()) lock_.unlock();
      mutex_.reset();
    }

   private:
    friend class DocumentLocks;
    Hold() = default;
    std::shared_ptr<std::mutex> mutex_;  // declared first: it outlives the lock that names it
    std::unique_lock<std::mutex> lock_;
  };

  // Waits for the document's lock; `key` names the document (its cache folder).
  Hold Lock(const std::string& key);

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

}  // namespace kw
