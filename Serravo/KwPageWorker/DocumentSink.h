// The event sink of the web publish job: the engine's progress, font path and cross-reference
// events while the document opens, loads its pages and is published.
//
// - Progress: the cancel flag is set once the process has been interrupted (SIGINT, the console's
//   stand-in for the Escape key).
// - Font paths stay as the engine gave them.
// - Cross-references: with a cross-reference URL, the reference's file name is downloaded from that
//   URL into the document's cache folder, and the engine is told to load the copy (action 4); only
//   a successful download is handed over, and while white listing is on only from URLs the URL
//   white list admits. Without a URL and with CopyXrefs, a reference that lies in the document's
//   folder or in a configured cross-reference folder is copied into the cache folder for the
//   server, and the engine loads it from where it lies. References on a share
//   (\\host\share\...) are read under the configured account. A copy never replaces the document
//   or the job's output.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Interfaces/KwDocCom.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Net/Download.h"
#include "Platform/Shares/Shares.h"

namespace kw::pageworker {

// What the sink needs to fetch cross-references.
struct XrefFetch {
  std::string cacheFolder;  // /d: where fetched references go
  std::string xrefUrl;      // [Publish] xrefurl, or /xu
  std::string authHeader;   // [Publish] autheader
  bool copyXrefs = true;    // [CAD] CopyXrefs
  // Folders whose references are copied: the document's own folder and the configured Xrefs.
  std::vector<std::string> copyFolders;
  bool whiteListing = false;              // [SYSTEM] EnableWhiteListing
  std::vector<std::string> urlWhiteList;  // [WHITELISTURL]
  const ShareAccount* account = nullptr;  // the configured account, for share references
  // Files a fetched reference never replaces (the document and the job's output).
  std::vector<std::string> protectedFiles;
  std::string logPath;
};

class CKwDocumentSink final : public ComObject<CKwDocumentSink, _IKwDocEvents> {
 public:
  // Makes SIGINT set the interrupt flag (the first time only: a second one ends the process).
  static void CancelOnInterrupt();

  // Attaches the sink to the document's events; false when the document has no such events.
  bool Advise(IUnknown* document);
  void Unadvise();
  // Null until set: without it the cross-reference events change nothing.
  void SetFetch(const XrefFetch* fetch) { fetch_ = fetch; }

  HRESULT FontPath(BSTR* fontPath, LONG* action) override { return OnEngineFontPath(fontPath, action); }
  HRESULT Progress(LONG progress, VARIANT_BOOL* cancel) override { return OnEngineProgress(progress, cancel); }
  HRESULT XrefPath(BSTR* xrefPath, LONG* action) override { return OnEngineXrefPath(xrefPath, action); }

  HRESULT OnEngineProgress(LONG progress, VARIANT_BOOL* cancel);
  HRESULT OnEngineFontPath(BSTR* path, LONG* action);
  HRESULT OnEngineXrefPath(BSTR* path, LONG* action);

 private:
  ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
  const XrefFetch* fetch_ = nullptr;
};

// The action with which the sink tells the engine that the path now names a local copy.
inline constexpr LONG kXrefActionLocalCopy = 4;

// A file name escaped for a URL: every byte below 0x21 or above 0x7E and every one of
// "#$&+,;<=>?@[\]^`{|} becomes "%" and two hexadecimal digits; "%" itself is kept.
std::string EscapeXrefName(std::string_view name);

// GET of the URL into `target` (complete or not at all), with the user agent "KwPageWorker" and,
// when not empty, the header "Authorization: <authorization>".
DownloadResult HttpDownloadToFile(const std::string& url, const std::string& authorization, const std::string& target);

}  // namespace kw::pageworker
