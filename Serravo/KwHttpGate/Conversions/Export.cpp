#include "Serravo/KwHttpGate/Conversions/Export.h"

#include <sys/stat.h>

#include <optional>
#include <vector>

#include "Common/Paths.h"
#include "Interfaces/KwConvertCom.h"
#include "Interfaces/KwPdfTools.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Base64.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Files.h"
#include "Platform/System/Numbers.h"
#include "Platform/System/TempFile.h"
#include "Serravo/KwHttpGate/CacheOwners.h"
#include "Serravo/KwHttpGate/EngineObjects.h"
#include "Serravo/KwHttpGate/Reply.h"
#include "Serravo/KwHttpGate/Roads/Road.h"
#include "Serravo/Shared/FolderPaths.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw {
namespace {

constexpr std::string_view kImageDataPrefix = "data:image/png;base64,";
constexpr std::size_t kMaxDocumentCharacters = 519;

// The version of the regular, non-empty file at `path`: a writer that replaced or rewrote it
// changed this.
std::optional<FileVersion> WrittenVersionOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0) return std::nullopt;
  return VersionOfStatus(status);
}

// Whether the run wrote `path`: it is there, and not as it was before the run.
bool RunWrote(const std::string& path, const std::optional<FileVersion>& before) {
  const std::optional<FileVersion> after = WrittenVersionOf(path);
  return after && !(before && *after == *before);
}

PageWorkerRun ExportRun(const ExportRequest& request, bool pdf, const std::string& cacheFolder) {
  PageWorkerRun job;
  job.job = pdf ? (request.burnIn ? kJobPdfBurnin : kJobPdfAnnotate)
                : (request.burnIn ? kJobConvertToPdfBurnin : kJobConvertToPdfAnnotate);
  job.cacheFolder = cacheFolder;
  job.format = kAcrobatPdfFormat;
  job.markupXml = request.markupFile;
  job.unitsPerInch = request.unitsPerInch;
  job.paper = request.paper;
  job.sign = request.sign;
  job.reason = request.reason;
  job.location = request.location;
  return job;
}

// The result made `output`: the one page when it has it, else the whole document.
Result<void> PlaceResult(TempFile& result, const std::string& output, std::int32_t page) {
  if (page >= 0) {
    if (const ComPtr<IKwPDF> tools = CreateObject<IKwPDF>(PROGID_KWPDF);
        tools && SUCCEEDED(tools->PDFExtractSinglePage(Bstr(result.path()), Bstr(output), page))) {
      return {};
    }
  }
  return result.CommitTo(output);
}

// The text with every "data:image/png;base64," taken out, also those that taking one out joins, in
// one pass: a prefix is dropped from the end of what is kept as soon as it shows there.
std::string WithoutImageDataPrefixes(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (const char c : text) {
    kept += c;
    if (c == kImageDataPrefix.back() && std::string_view(kept).ends_with(kImageDataPrefix))
      kept.resize(kept.size() - kImageDataPrefix.size());
  }
  return kept;
}

// The document of the posted commands: tokens 2 and 3 joined and decoded.
std::string PostedDocument(const PostedRequest& request) {
  return UrlDecodeStd(std::string(TokenAt(request, 2)) + std::string(TokenAt(request, 3)));
}

// Stores the body as the document's markup file and exports the document beside it.
Reply SavePostedDocument(Server& server, const Request& http, const PostedRequest& request, std::int32_t page,
                         std::string_view paper, std::string_view annotations) {
  ExportRequest export_;
  export_.input = PostedDocument(request);
  export_.output = export_.input + ".pdf";
  export_.markupFile = export_.input + ".exportxml";
  export_.paper = paper.empty() ? "A4" : std::string(paper);
  export_.burnIn = ParseInt(annotations) == 0;
  export_.page = page;
  return StoreMarkupsAndExport(server, http, export_, request.body);
}

// The export's output, a client's file; when the document's name and ".pdf" is the PDF made from
// an office source, "<document>.export.pdf", which the answer gives.
ClientPlace ExportOutputPlace(std::string_view cacheFolder, const ExportRequest& request) {
  ClientPlace output = PlaceForClientFile(cacheFolder, request.output);
  if (!output && request.output == request.input + ".pdf") {
    output = PlaceForClientFile(cacheFolder, request.input + ".export.pdf");
  }
  return output;
}

}  // namespace

Reply StoreMarkupsAndExport(Server& server, const Request& http, const ExportRequest& request,
                            std::string_view markups) {
  const std::string& cacheFolder = server.Settings()->cacheFolder;
  if (const ClientPlace output = ExportOutputPlace(cacheFolder, request); !output) {
    return server.Unanswered("The export refused: " + output.refusal);
  }
  const ClientPlace file = PlaceForClientFile(cacheFolder, request.markupFile);
  if (!file) return server.Unanswered("The export's markups refused: " + file.refusal);
  if (!WriteFileAtomically(file.path, markups)) return server.Unanswered("Can't write " + file.path);
  return ExportToPDF(server, http, request);
}

bool IsPdfDocument(std::string_view path) {
  const std::string_view name = FileNameOfPathA(path);
  return name.size() >= 4 && EqualsIgnoringCase(name.substr(name.size() - 4), ".pdf");
}

std::string SaveAsAnswer(std::string_view outputPath) {
  return std::string(kXmlDeclaration) + "<SaveAs><File>" + XmlEscapeText(UrlEncodeStd(FileNameOfPathA(outputPath))) +
         "</File></SaveAs>";
}

Reply ExportToPDF(Server& server, const Request& http, const ExportRequest& request) {
  return RunRoad(
      server, http, ReadReference(request.input),
      [&](const Road& road, const DocumentReference& document) {
        const ClientPlace output = ExportOutputPlace(road.settings.cacheFolder, request);
        if (!output) return server.Unanswered("The export refused: " + output.refusal);
        LocalInput input;
        if (!FetchEngineInput(server.Locks(), road, document, input)) return Reply::Nothing();
        const bool pdf = IsPdfDocument(input.path);
        // The run writes a file of its own beside the output, which becomes the output once made.
        Result<TempFile> result = TempFile::Create(DirectoryOfPathA(output.path), "kwt", ".pdf");
        if (!result) return server.Unanswered("Can't Open Temp File : " + DirectoryOfPathA(output.path));
        result->Close();
        std::optional<FileVersion> before;
        if (pdf) {
          // The PDF jobs write the markups into a copy of the document.
          if (!CopyFile(input.path, result->path())) return server.Unanswered("Can't copy " + input.path);
          before = WrittenVersionOf(result->path());
        } else {
          if (const Outcome removed = RemoveOlderOutput(result->path()); !removed) {
            return server.Unanswered(removed.message());
          }
        }
        PageWorkerRun job = ExportRun(request, pdf, road.settings.cacheFolder);
        job.input = input.path;
        job.output = result->path();
        if (const Outcome ran = RunCacheProcessor(road, request.input, job); !ran) {
          return server.Unanswered(ran.message());
        }
        if (!RunWrote(result->path(), before)) return server.Unanswered("The export made no PDF: " + request.input);
        if (const Result<void> placed = PlaceResult(*result, output.path, request.page); !placed) {
          return server.Unanswered("Can't write " + output.path + " : " + placed.error().message());
        }
        return Reply::Content(kXmlContentType, SaveAsAnswer(output.path));
      },
      RoadFailures::kLogOnly, RoadAdmission::kCacheFile);
}

Reply WebClientSaveAs(Server& server, const Request& http, const PostedRequest& request) {
  return SavePostedDocument(server, http, request, -1, TokenAt(request, 6), TokenAt(request, 7));
}

Reply WebClientSavePageAs(Server& server, const Request& http, const PostedRequest& request) {
  if (TokenAt(request, 4).empty()) return server.Unanswered("WebClientSavePageAs: no page");
  return SavePostedDocument(server, http, request, ParseInt(TokenAt(request, 4)), TokenAt(request, 7),
                            TokenAt(request, 8));
}

Reply WebClientSaveImageAs(Server& server, const Request& http, const PostedRequest& request) {
  const std::string base = PostedDocument(request);
  if (!IsPlainClientName(UrlDecodeStd(TokenAt(request, 3)))) {
    return server.Unanswered("WebClientSaveImageAs refused: the name is no plain name: " + base);
  }
  return RunRoad(
      server, http, ReadReference(base + ".png"),
      [&](const Road& road, const DocumentReference&) {
        const ClientPlace pngPlace = PlaceForClientFile(road.settings.cacheFolder, base + ".png");
        const ClientPlace pdfPlace = PlaceForClientFile(road.settings.cacheFolder, base + ".pdf");
        for (const ClientPlace* place : {&pngPlace, &pdfPlace}) {
          if (!*place) return server.Unanswered("WebClientSaveImageAs refused: " + place->refusal);
        }
        const std::string& png = pngPlace.path;
        const std::string& pdf = pdfPlace.path;
        const std::string picture = DecodeBase64Lenient(WithoutImageDataPrefixes(request.body));
        if (picture.empty()) return server.Unanswered("WebClientSaveImageAs: no picture");
        if (!WriteFileAtomically(png, picture)) return server.Unanswered("Can't write " + png);
        Result<TempFile> result = TempFile::Create(DirectoryOfPathA(pdf), "kwt", ".pdf");
        if (!result) return server.Unanswered("Can't Open Temp File : " + DirectoryOfPathA(pdf));
        result->Close();
        if (const Outcome removed = RemoveOlderOutput(result->path()); !removed) {
          return server.Unanswered(removed.message());
        }
        PageWorkerRun job;
        job.job = kJobConvert;
        job.input = png;
        job.output = result->path();
        job.cacheFolder = road.settings.cacheFolder;
        job.format = kAcrobatPdfFormat;
        if (const Outcome ran = RunCacheProcessor(road, png, job); !ran) return server.Unanswered(ran.message());
        if (!RunWrote(result->path(), std::nullopt)) return server.Unanswered("The image save made no PDF: " + pdf);
        if (!result->CommitTo(pdf)) return server.Unanswered("Can't write " + pdf);
        return Reply::Content(kXmlContentType, SaveAsAnswer(pdf));
      },
      RoadFailures::kLogOnly, RoadAdmission::kCacheFile);
}

Reply WebClientPreparePrintImages(Server& server, const Request& http, const std::string& path) {
  const std::string document = UrlDecodeStd(path).substr(0, kMaxDocumentCharacters);
  return RunRoad(
      server, http, ReadReference(document),
      [&](const Road& road, const DocumentReference& reference) {
        // The print images are the server's files beside a document folder's own document.
        if (!IsFoldersDocument(road.settings.cacheFolder, document)) {
          return server.Unanswered("WebClientPreparePrintImages refused: " + document +
                                   " is not the document of its folder");
        }
        LocalInput input;
        if (!FetchEngineInput(server.Locks(), road, reference, input)) return Reply::Nothing();
        // They go into the folder of the input: an office document's PDF must lie beside it.
        if (DirectoryOfPathA(input.path) != DirectoryOfPathA(document)) {
          return server.Unanswered("WebClientPreparePrintImages refused: the office document " + document +
                                   " is no source the cache stores in its folder");
        }
        PageWorkerRun job;
        job.job = kJobPublishPrintImages;
        job.input = input.path;
        job.cacheFolder = road.settings.cacheFolder;
        if (const Outcome ran = RunCacheProcessor(road, document, job); !ran) return server.Unanswered(ran.message());
        return Reply::Nothing();
      },
      RoadFailures::kLogOnly, RoadAdmission::kCacheFile);
}

}  // namespace kw
