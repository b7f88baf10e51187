// Where the pages of a document that needed a password are published: a folder inside its
// document folder whose name holds a random part, made once for each document folder while the
// server runs. Only the answer to a request that brought the password names it, and /cache lists
// no folder, so nobody reaches the pages without that answer (the document folder's own name
// follows from the file's name, size and time, or from the client's cache id, and is guessable).
// After a restart a document is published into a new folder.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kw {

class PasswordFolders {
 public:
  // Whether a name is one NameFor gives.
  static bool IsFolderName(std::string_view name);

  // The name of the folder for a document folder: "p" and 32 hexadecimal digits from the kernel's
  // random source, the same on every call for the same document folder; nothing when no random
  // bytes could be had.
  std::optional<std::string> NameFor(const std::string& documentFolder);

  // Draws a new name at the next NameFor: for a document folder made anew from another document,
  // whose requests learnt the old name.
  void Forget(const std::string& documentFolder);

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> names_;
};

}  // namespace kw
