// A document reference as a request names it, read once where its road starts and handed on:
// what it names (a URL, a file on a share, a local file, an uploaded file), its text, the id it
// gives itself with "?cacheid=", the extension its stored source keeps, and the cache id its road
// keeps it under.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "Serravo/KwHttpGate/CacheIds.h"

namespace kw {

enum class ReferenceKind {
  kUrl,        // http://, https:// or ftp://: downloaded
  kSharePath,  // "\\host\share\..." or "//host/share/...": copied under the configured account
  kLocalPath,  // a file of this machine, read in place
  kUpload,     // a local file the request names as an upload
};

// The one classifier: a URL when the text begins with "http://", "https://" or "ftp://" (without
// case); otherwise a share path; otherwise an upload when the request names an upload (an upload
// name of more than one character); otherwise a local path.
ReferenceKind ClassifyReference(std::string_view text, std::string_view uploadName = {});

struct DocumentReference {
  ReferenceKind kind = ReferenceKind::kLocalPath;
  std::string text;
  // The id after "?cacheid=" (GivenCacheId; for a URL cut at its first '?' and '&').
  std::optional<std::string> givenId;
  // The extension of the stored source (StoredSourceExtension), with its dot; may be empty.
  std::string extension;
  // The id its road keeps it under in the cache, once the road has chosen it.
  CacheId cacheId;
  // A local file as RealPath resolves it, once the first of the request's steps that needs it has
  // resolved it (ResolvedDocument); empty when it does not resolve.
  mutable std::optional<std::string> resolved;
  // What fstat said of the file `text` names, once a step has opened it for the request (the file
  // id of PageCacheId); nothing until then.
  mutable std::optional<struct stat> status;

  bool IsUrl() const { return kind == ReferenceKind::kUrl; }
  bool IsShare() const { return kind == ReferenceKind::kSharePath; }
  // A file the server and the cache processor read where it lies.
  bool IsLocalFile() const { return kind == ReferenceKind::kLocalPath || kind == ReferenceKind::kUpload; }
};

// The document a reference names, as the cache records the source of what it made: its text
// without the "?cacheid=" part, so that the same document under its id is the same source.
std::string SourceOf(const DocumentReference& reference);

// Reads a reference (the upload name as the request gives it, empty when it names none).
DocumentReference ReadReference(std::string text, std::string_view uploadName = {});

}  // namespace kw
