/*
 * Carries out the web client's posted commands, whose arguments are tokens taken by position and
 * whose content is the request body. Saved files, uploads and stamp images follow one path: decode
 * the token, resolve the place in the configured folder, write the body atomically, answer. Plot
 * style tables are handed to the engine by path, a posted one through a temporary file. Printing
 * takes two requests: PdfPrintPrepare stores the description under a new reference, and
 * PdfPrintCreate needs that reference and the same document tokens to find it again.
 */
#include "Serravo/KwHttpGate/Markups/PostedFiles.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Common/Paths.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Guid.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Base64.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Files.h"
#include "Platform/System/SafePath.h"
#include "Platform/System/TempFile.h"
#include "Serravo/KwHttpGate/CacheOwners.h"
#include "Serravo/KwHttpGate/EngineObjects.h"
#include "Serravo/KwHttpGate/Markups/ClientFiles.h"
#include "Serravo/KwHttpGate/Reply.h"
#include "Serravo/KwHttpGate/Roads/Road.h"
#include "Serravo/KwHttpGate/RunSettings.h"
#include "Serravo/Shared/FolderPaths.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw {
namespace {

constexpr std::size_t kMaxImageBytes = 16u << 20;
constexpr std::size_t kMaxJsonBytes = 16u << 20;
// The print program's own time limit when STREAMING TimeOut sets none.
constexpr std::uint32_t kDefaultPrintTimeLimitMs = 300'000;

// Stores `bytes` at `path` when it is a place for a client's file in the cache (PlaceForClientFile),
// and echoes the stored file.
Reply StoreInCacheAndEcho(Server& server, std::string_view command, const std::string& path, std::string_view bytes) {
  // The place is checked before anything is written, and the steps below use only target.path, not
  // the client's text.
  const ClientPlace target = PlaceForClientFile(server.Settings()->cacheFolder, path);
  if (!target) return server.Unanswered(std::string(command) + " refused: " + target.refusal);
  if (const Result<void> written = WriteFileAtomically(target.path, bytes); !written) {
    return server.Unanswered("Can't write " + target.path + " : " + written.error().message());
  }
  // The echo is read back from the stored file, so the client sees the bytes as they were written.
  // When this step fails the file stays stored, although the request goes unanswered.
  Result<Reply> echo = CacheFileReply(target.path, kXmlContentType);
  if (!echo) return server.Unanswered(CantTransmitMessage(target.path, echo.error().value()));
  return std::move(*echo);
}

// A client's bare name as the signature commands take it: no '\', '/', ':' or "..".
bool IsPlainName(std::string_view name) {
  // ".." is looked for anywhere, so "a..b" is refused too.
  return !name.empty() && name.find_first_of("\\/:") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

// The image file of a signature or initial, resolved inside its folder of the stamps folder.
Result<std::string> ImagePath(const GateSettings& settings, std::string_view kind, const PostedRequest& request) {
  // The name is decoded before the check, so that an escaped separator such as "%2F" is seen as
  // '/'. The name "jd" of kind "signatures" leads to signatures/jd.png below the stamps folder.
  const std::string name = UrlDecodeStd(TokenAt(request, 2));
  if (!IsPlainName(name)) return PathError::kSeparator;
  return ResolveNameInside(JoinPathA(settings.stampsFolder, kind), name + ".png");
}

// Why a signature or initial's file cannot be had: the name, or the folder.
std::string ImagePathRefusal(const std::string& folder, const PostedRequest& request, std::error_code error) {
  return "The image " + UrlDecodeStd(TokenAt(request, 2)) + ".png in " + folder +
         " may not be used: " + error.message();
}

Reply PutImage(Server& server, const PostedRequest& request, std::string_view kind) {
  const std::shared_ptr<const GateSettings> settings = server.Settings();
  const std::string folder = JoinPathA(settings->stampsFolder, kind);
  // The folder is made on first use, open to its owner only, and before the path is resolved
  // inside it; EEXIST is the usual case afterwards. mkdir makes one level, so the stamps folder
  // itself must exist.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return server.Unanswered("Can't create " + folder);
  const Result<std::string> path = ImagePath(*settings, kind, request);
  if (!path) return server.Unanswered(ImagePathRefusal(folder, request, path.error()));
  const std::optional<std::string> image = SignatureImage(request.body);
  // An empty image is refused here, before the write, so that it can't replace one stored earlier.
  if (!image || image->empty()) return server.Unanswered("The body holds no image: " + *path);
  if (!WriteFileAtomically(*path, *image)) return server.Unanswered("Can't write " + *path);
  return Reply::Content(kPlainTextContentType, "OK");
}

// Reading makes no folder, so a request for an image that was never stored ends unanswered with a
// log entry.
Reply GetImage(Server& server, const PostedRequest& request, std::string_view kind) {
  const Result<std::string> path = ImagePath(*server.Settings(), kind, request);
  if (!path) {
    return server.Unanswered(ImagePathRefusal(JoinPathA(server.Settings()->stampsFolder, kind), request, path.error()));
  }
  Result<std::string> image = ReadFile(*path, kMaxImageBytes);
  if (!image) return server.Unanswered("Can't read " + *path + " : " + image.error().message());
  return Reply::Content("image/png", std::move(*image));
}

// The engine's JSON of a plot style table; nothing when the engine cannot make it.
Reply PlotStyles(Server& server, const std::string& table) {
  const std::string& cache = server.Settings()->cacheFolder;
  // The session is declared first and so is destroyed last, after the document object that needs
  // it has been released.
  const EngineSession engine;
  if (!engine) return server.Unanswered("CoCreateInstance(" PROGID_KWENGINE ") failed");
  const ComPtr<IKwDoc> document = CreateObject<IKwDoc>(PROGID_KWDOC);
  if (!document) return server.Unanswered("CoCreateInstance(" PROGID_KWDOC ") failed");
  Result<TempFile> output = TempFile::Create(cache, "kwj");
  if (!output) return server.Unanswered("Can't Open Temp File : " + cache);
  // Only the path is needed from here on: the engine writes the file by name and ReadFile opens it
  // again.
  output->Close();
  if (FAILED(document->ConvertCtbToJson(Bstr(table), Bstr(output->path())))) {
    return server.Unanswered("ConvertCtbToJson failed for " + table);
  }
  Result<std::string> json = ReadFile(output->path(), kMaxJsonBytes);
  if (!json) return server.Unanswered("ConvertCtbToJson made no JSON for " + table);
  return Reply::Content("application/json", std::move(*json));
}

// The document of the print commands (tokens 2 and 3 joined) and the place of a file beside it,
// "<folder of the document><reference><extension>", a place for a client's file in the cache.
struct PrintPlace {
  std::string document;
  // Must end with its separator, because File appends the reference directly: with the folder
  // "p/", reference R and ".pdf" the result is "p/R.pdf".
  std::string folder;

  ClientPlace File(const GateSettings& settings, std::string_view reference, std::string_view extension) const {
    return PlaceForClientFile(settings.cacheFolder, folder + std::string(reference) + std::string(extension));
  }
};

PrintPlace PrintPlaceOf(const PostedRequest& request) {
  PrintPlace place;
  // The tokens are joined first and decoded as one text. Both print commands come through here, so
  // equal tokens 2 and 3 lead them to the same folder.
  place.document = UrlDecodeStd(std::string(TokenAt(request, 2)) + std::string(TokenAt(request, 3)));
  place.folder = DirectoryOfPathA(place.document);
  return place;
}

// Runs the print program with a private copy of the settings file and `arguments`
// (document, PDF, paper, markups, description); the copy is gone when it returns, and a PDF of a
// run stopped at its limits is removed. Fails when the run could not be prepared or such a PDF
// not removed.
Outcome RunPrintProgram(Server& server, std::vector<std::string> arguments) {
  // The caller must pass the PDF's path as the second argument, since the clean-up after a stopped
  // run removes arguments[1]. The exit status is not looked at; the caller judges the run by
  // whether the PDF exists.
  const std::shared_ptr<const GateSettings> settings = server.Settings();
  // This object has to live until RunWorker returns, as the program reads the settings copy by its
  // path.
  Result<RunSettingsFile> runSettings = RunSettingsFile::Create(server.Paths().settingsFile, *settings);
  if (!runSettings) return Failure{"Can't prepare the settings of the run : " + runSettings.error().message()};
  WorkerRun run;
  run.argv = {settings->printProgram, runSettings->path()};
  run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
  ApplyStreamingLimits(run, *settings);
  // Has to follow ApplyStreamingLimits: a limit still 0 after it means that none was set, and
  // 300,000 ms, five minutes, applies.
  if (run.timeoutMs == 0) run.timeoutMs = kDefaultPrintTimeLimitMs;
  const WorkerOutcome outcome = RunWorker(run, server.WorkerRuns(), settings->maxProcesses, server.ErrorLogFile());
  // A stopped run may leave half a PDF, which PdfPrintCreate would take for a result. Once it is
  // removed the outcome is success, and the caller then finds no PDF.
  if (outcome.timedOut || outcome.memoryExceeded) return RemoveOlderOutput(arguments[1]);
  return {};
}

// Only the text is escaped, so the element must be a valid XML name, as the literals passed by the
// print commands are.
Reply XmlElement(std::string_view element, std::string_view text) {
  return Reply::Content(kXmlContentType, std::string(kXmlDeclaration) + "<" + std::string(element) + ">" +
                                             XmlEscapeText(text) + "</" + std::string(element) + ">");
}

}  // namespace

Reply PostedSaveMarkup(Server& server, const Request&, const PostedRequest& request) {
  // The name is checked before the folder is put in front of it, while its own separators can
  // still be seen.
  const std::string name = UrlDecode(TokenAt(request, 3));
  if (!IsPlainClientName(name))
    return server.Unanswered("WebClientSaveMarkup refused: the name is no plain name: " + name);
  const std::string path = UrlDecode(TokenAt(request, 2)) + name + ".kwml";
  return StoreInCacheAndEcho(server, "WebClientSaveMarkup", path, TextModeBytes(request.body));
}

Reply PostedSaveFile(Server& server, const Request&, const PostedRequest& request) {
  // Token 2 holds the whole path, so there is no separate name to check, and the body is stored
  // byte for byte without TextModeBytes.
  return StoreInCacheAndEcho(server, "WebClientSaveFile", UrlDecode(TokenAt(request, 2)), request.body);
}

Reply PostedFileUpload(Server& server, const Request&, const PostedRequest& request) {
  const std::shared_ptr<const GateSettings> settings = server.Settings();
  const std::string name = UrlDecodeStd(TokenAt(request, 3));
  // A missing upload folder and a name that is not plain give the same refusal, so the log entry
  // below names the upload name in both cases.
  const Result<std::string> path = settings->uploadFolder.empty() || !IsPlainName(name)
                                       ? Result<std::string>(PathError::kOutside)
                                       : ResolveNameInside(settings->uploadFolder, name);
  // The setting counts units of 1,048,576 bytes: 5 allows 5,242,880. A negative value becomes 0,
  // which means no limit. The cast comes before the shift, as 2048 shifted by 20 would overflow an
  // int.
  const std::uint64_t maxBytes = static_cast<std::uint64_t>(std::max(settings->maxUploadSize, 0)) << 20;
  // Stands unless a branch below replaces it, so a refused name, a body over the limit and a
  // failed write all give this answer.
  std::string_view answer = "Uknown error";
  if (path) {
    struct stat status {};
    const bool exists = ::lstat(path->c_str(), &status) == 0;
    // An ordinary file that its owner may write is overwritten. Only a write-protected file or
    // something other than a regular file, such as a folder or a link, counts as already existing.
    if (exists && (!S_ISREG(status.st_mode) || (status.st_mode & S_IWUSR) == 0)) {
      answer = "File already exists";
    } else if ((maxBytes == 0 || request.body.size() <= maxBytes) && WriteFileAtomically(*path, request.body)) {
      answer = "OK";
    }
  } else {
    server.WriteErrorLog("The upload name is refused: " + name);
  }
  return Reply::Content(kPlainTextContentType, std::string(answer));
}

// A body without "[CDATA" is taken as the image itself. Otherwise the text between "base64," (7
// bytes) and "]]>" is decoded: "<![CDATA[data:image/png;base64,iVBO]]>" gives the three bytes of
// "iVBO". Without "]]>" the rest of the body is decoded, and without "base64," there is no image.
std::optional<std::string> SignatureImage(std::string_view body) {
  const std::size_t cdata = body.find("[CDATA");
  if (cdata == std::string_view::npos) return std::string(body);
  std::string_view text = body.substr(cdata);
  const std::size_t base64 = text.find("base64,");
  if (base64 == std::string_view::npos) return std::nullopt;
  text.remove_prefix(base64 + 7);
  return DecodeBase64Lenient(text.substr(0, text.find("]]>")));
}

// The literal is the folder's name below the stamps folder, so GetSignature must use the same one
// to find what is stored here. Initials have their own folder, so one name can have both images.
Reply PutSignature(Server& server, const Request&, const PostedRequest& request) {
  return PutImage(server, request, "signatures");
}
Reply GetSignature(Server& server, const Request&, const PostedRequest& request) {
  return GetImage(server, request, "signatures");
}
Reply PutInitial(Server& server, const Request&, const PostedRequest& request) {
  return PutImage(server, request, "initials");
}
Reply GetInitial(Server& server, const Request&, const PostedRequest& request) {
  return GetImage(server, request, "initials");
}

Reply CtbConvertFile(Server& server, const Request&, const PostedRequest& request) {
  const std::shared_ptr<const GateSettings> settings = server.Settings();
  const std::string path = UrlDecode(TokenAt(request, 2));
  Result<std::string> table = ResolveFullPathInside(settings->cacheFolder, path);
  // The cache folder comes first; the upload folder is tried only when the path does not resolve
  // there and an upload folder is set.
  if (!table && !settings->uploadFolder.empty()) table = ResolveFullPathInside(settings->uploadFolder, path);
  if (!table) return server.Unanswered("The plot style table may not be read: " + path);
  return PlotStyles(server, *table);
}

Reply CtbConvert(Server& server, const Request&, const PostedRequest& request) {
  const std::string& cache = server.Settings()->cacheFolder;
  Result<TempFile> input = TempFile::Create(cache, "kwp");
  // The engine takes a table by path only, so the body is written to a file first. That file
  // object stays in scope until PlotStyles has returned.
  if (!input || !WriteAll(input->fd(), request.body)) return server.Unanswered("Can't Open Temp File : " + cache);
  input->Close();
  return PlotStyles(server, input->path());
}

// PdfPrintCreate puts the reference undecoded into three file names, and this form keeps
// separators and dots out of them. Lower-case hex digits are refused.
bool IsPrintReference(std::string_view text) {
  constexpr std::string_view kForm = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
  if (text.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    // The form decides the test for each position: '-' at 8, 13, 18 and 23, a hex digit elsewhere.
    if (kForm[i] == 'x' ? !hex : c != '-') return false;
  }
  return true;
}

Reply PdfPrintPrepare(Server& server, const Request&, const PostedRequest& request) {
  const std::shared_ptr<const GateSettings> settings = server.Settings();
  GUID guid{};
  if (FAILED(CoCreateGuid(&guid))) return server.Unanswered("PDFPrintPrepare: no GUID could be made");
  // The formatted GUID stands in braces; leaving out the first character and taking 36 gives the
  // form that IsPrintReference accepts.
  const std::string reference = FormatGuid(guid).substr(1, 36);
  const PrintPlace place = PrintPlaceOf(request);
  const ClientPlace description = place.File(*settings, reference, ".json");
  if (!description) return server.Unanswered("PDFPrintPrepare refused: " + description.refusal);
  if (!WriteFileAtomically(description.path, request.body)) return server.Unanswered("Can't write " + description.path);
  return XmlElement("reference", reference);
}

Reply PdfPrintCreate(Server& server, const Request&, const PostedRequest& request) {
  const std::shared_ptr<const GateSettings> settings = server.Settings();
  const PrintPlace place = PrintPlaceOf(request);
  const std::string reference(TokenAt(request, 4));
  const std::string paper = TokenAt(request, 5).empty() ? "A4" : UrlDecodeStd(TokenAt(request, 5));
  // Has to come before the places are built, as they contain the reference.
  if (!IsPrintReference(reference)) return server.Unanswered("Invalid print reference: " + reference);
  const ClientPlace markups = place.File(*settings, reference, ".exportxml");
  const ClientPlace pdf = place.File(*settings, reference, ".pdf");
  const ClientPlace description = place.File(*settings, reference, ".json");
  // All three places are checked before the first write, so a refused request leaves no file
  // behind.
  for (const ClientPlace* file : {&markups, &pdf, &description}) {
    if (!*file) return server.Unanswered("PDFPrintCreate refused: " + file->refusal);
  }
  if (!WriteFileAtomically(markups.path, request.body)) return server.Unanswered("Can't write " + markups.path);
  // The check after the run only asks whether the PDF exists, so one left by an earlier run with
  // this reference has to go first, or a failed run would pass for a good one.
  if (const Outcome removed = RemoveOlderOutput(pdf.path); !removed) return server.Unanswered(removed.message());
  if (const Outcome ran = RunPrintProgram(server, {place.document, pdf.path, paper, markups.path, description.path});
      !ran) {
    return server.Unanswered(ran.message());
  }
  if (!FileExists(pdf.path)) return server.Unanswered("The print program made no PDF: " + pdf.path);
  // The client gets the bare file name, the reference with ".pdf", and not the folder on the
  // server.
  return XmlElement("PDF", FileNameOfPathA(pdf.path));
}

}  // namespace kw
