/*
 * Answers the document's events during a publish job: it cancels after an interrupt and brings
 * cross-references into the cache folder. Once Advise has connected the sink, the engine's events
 * arrive in the OnEngine handlers. A reference goes from OnEngineXrefPath to FetchTarget, which
 * chooses the target path, and then to Download or Copy. When a fetch fails, the handler still
 * returns S_OK and leaves the engine's path and action as they were.
 */
#include "Serravo/KwPageWorker/DocumentSink.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "Common/Paths.h"
#include "Common/Text.h"
#include "Platform/Com/Bstr.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Files.h"
#include "Platform/System/SafePath.h"
#include "Platform/System/Utf.h"
#include "Serravo/KwPageWorker/Log.h"
#include "Serravo/Shared/FolderPaths.h"
#include "Serravo/Shared/WhiteLists.h"
#include "Platform/System/Addresses.h"

namespace kw::pageworker {
namespace {

// The longest escaped name a cross-reference URL is built with.
constexpr std::size_t kMaxEscapedName = 2000;

// Written by the signal handler, which can run between any two instructions, hence the atomic. It
// is shared by all sinks, and nothing here sets it back to false.
std::atomic<bool> interrupted{false};

void NoteInterrupt(int) { interrupted = true; }

// A null BSTR gives an empty string, since SysStringLen returns 0 for it.
std::string TextOf(BSTR text) { return Utf16ToUtf8({text ? text : u"", SysStringLen(text)}); }

// Allocates the new string before freeing the old one, so the caller still holds a valid string
// after E_OUTOFMEMORY. On success the caller owns the new one.
HRESULT ReplaceText(BSTR* text, const std::string& value) {
  const std::u16string wide = Utf8ToUtf16(value);
  BSTR copy = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (copy == nullptr) return E_OUTOFMEMORY;
  SysFreeString(*text);
  *text = copy;
  return S_OK;
}

// Compares resolved paths, so "cache/../a.dwg" and "a.dwg" match. The weak form is needed because
// the target may not exist yet.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec1, ec2;
  const std::filesystem::path x = std::filesystem::weakly_canonical(a, ec1);
  const std::filesystem::path y = std::filesystem::weakly_canonical(b, ec2);
  return !ec1 && !ec2 && x == y;
}

// Where a fetched reference of that name goes: a bare name in the cache folder that is none of
// the protected files. An error text when there is no such place.
Result<std::string> FetchTarget(const XrefFetch& fetch, std::string_view name) {
  if (fetch.cacheFolder.empty()) return std::errc::no_such_file_or_directory;
  Result<std::string> target = ResolveNameInside(fetch.cacheFolder, name);
  if (!target) return target;
  for (const std::string& file : fetch.protectedFiles) {
    if (!file.empty() && SameFile(*target, file)) return std::errc::file_exists;
  }
  return target;
}

// The local reference resolved inside one of the copy folders.
std::optional<std::string> CopySource(const XrefFetch& fetch, const std::string& reference) {
  // The folders are tried in order, and the first one that holds the reference wins.
  for (const std::string& folder : fetch.copyFolders) {
    if (Result<std::string> source = ResolveFullPathInside(folder, reference)) return *source;
  }
  return std::nullopt;
}

// The name comes from the document: control characters in it could start lines of their own.
void LogNotFetched(const XrefFetch& fetch, std::string_view name, const std::string& why) {
  std::string shown(name);
  for (char& c : shown) {
    // Without the cast, bytes of a UTF-8 name above 0x7F would be negative where char is signed,
    // and would turn into "?" as well.
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  LogLine(fetch.logPath, "Xref not fetched: " + shown + ": " + why);
}

void Download(const XrefFetch& fetch, std::string_view name, const std::string& target, BSTR* path, LONG* action) {
  const std::string escaped = EscapeXrefName(name);
  // Measured after escaping, because one byte can grow to three: 700 spaces become 2100 characters
  // and exceed the limit.
  if (escaped.size() > kMaxEscapedName) return LogNotFetched(fetch, name, "the name is too long for a URL");
  const std::string url = fetch.xrefUrl + escaped;
  // The list is asked about the complete URL with the escaped name, exactly the string that is
  // then requested.
  if (fetch.whiteListing && !UrlListAdmits(fetch.urlWhiteList, url)) {
    return LogNotFetched(fetch, name, "the URL white list does not admit the URL");
  }
  const DownloadResult result = HttpDownloadToFile(url, fetch.authHeader, target);
  if (!result.ok()) return LogNotFetched(fetch, name, result.error);
  // The path is replaced first, so the engine is never given the local copy action together with
  // the old path.
  if (SUCCEEDED(ReplaceText(path, target))) *action = kXrefActionLocalCopy;
}

void Copy(const XrefFetch& fetch, const std::string& reference, std::string_view name, const std::string& target) {
  Result<void> copied;
  // Share addresses have their own folder test and their own copy routine, which takes the
  // account; the local branch resolves paths in the file system instead.
  if (IsShareAddress(reference)) {
    const bool inside = std::any_of(fetch.copyFolders.begin(), fetch.copyFolders.end(),
                                    [&](const std::string& folder) { return ShareFolderHolds(folder, reference); });
    if (!inside) return LogNotFetched(fetch, name, "it lies outside the cross-reference folders");
    ShareOptions options;
    options.account = fetch.account;
    copied = CopyShareFile(reference, target, options);
  } else {
    const std::optional<std::string> source = CopySource(fetch, reference);
    if (!source) return LogNotFetched(fetch, name, "it lies outside the cross-reference folders");
    if (SameFile(*source, target)) return;  // already in the cache folder
    copied = CopyFile(*source, target);
  }
  if (!copied) LogNotFetched(fetch, name, copied.error().message());
}

}  // namespace

void CKwDocumentSink::CancelOnInterrupt() {
  struct sigaction action {};
  action.sa_handler = &NoteInterrupt;
  // Restores the default action after the first signal, so a second one can end a process that is
  // no longer sending progress events.
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

bool CKwDocumentSink::Advise(IUnknown* document) {
  // Drops an earlier connection first; otherwise its cookie would be overwritten and it could no
  // longer be ended.
  Unadvise();
  ComPtr<IConnectionPointContainer> container;
  if (document == nullptr ||
      FAILED(document->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) {
    return false;
  }
  ComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
  if (FAILED(container->FindConnectionPoint(DIID__IKwDocEvents, &point)) ||
      FAILED(point->Advise(static_cast<_IKwDocEvents*>(this), &cookie))) {
    return false;
  }
  // Stored only after both steps succeeded. After a failure point_ stays null and Unadvise has
  // nothing to undo, so it may be called at any time.
  point_ = point;
  cookie_ = cookie;
  return true;
}

void CKwDocumentSink::Unadvise() {
  if (point_) point_->Unadvise(cookie_);
  point_ = nullptr;
  cookie_ = 0;
}

HRESULT CKwDocumentSink::OnEngineProgress(LONG /*progress*/, VARIANT_BOOL* cancel) {
  if (cancel == nullptr) return S_OK;
  *cancel = interrupted ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CKwDocumentSink::OnEngineFontPath(BSTR* /*path*/, LONG* /*action*/) { return S_OK; }

HRESULT CKwDocumentSink::OnEngineXrefPath(BSTR* path, LONG* action) {
  if (fetch_ == nullptr || path == nullptr || action == nullptr) return S_OK;
  const XrefFetch& fetch = *fetch_;
  const bool download = !fetch.xrefUrl.empty();
  if (!download && !fetch.copyXrefs) return S_OK;

  const std::string reference = TextOf(*path);
  // The name is a view into the local copy `reference`, so it stays valid when Download frees the
  // engine's string. Only the file name is used, so "a/x.dwg" and "b/x.dwg" share one target.
  const std::string_view name = FileNameOfPathA(reference);
  const Result<std::string> target = FetchTarget(fetch, name);
  if (!target) {
    LogNotFetched(fetch, name, "no place for it in the cache folder: " + target.error().message());
    return S_OK;
  }
  if (download) {
    Download(fetch, name, *target, path, action);
  } else {
    Copy(fetch, reference, name, *target);
  }
  return S_OK;
}

std::string EscapeXrefName(std::string_view name) {
  // The printable characters that stay as they are, besides letters and digits; the others become
  // "%" and two lower-case hexadecimal digits.
  return PercentEncode(name, "!%'()*-./:_~", HexCase::kLower);
}

DownloadResult HttpDownloadToFile(const std::string& url, const std::string& authorization, const std::string& target) {
  DownloadRequest request;
  request.url = url;
  request.userAgent = "KwPageWorker";
  request.authorization = authorization;
  return DownloadToFile(request, target);
}

}  // namespace kw::pageworker
