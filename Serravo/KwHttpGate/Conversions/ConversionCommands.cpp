// The conversion commands: a document converted into another format and sent back (FileConvert
// and its page-mode form, FileConvertAndStream, ExportMarkup, RasterConvert), the web client's
// PDF exports, image save and print images, its JSON commands, and PDF compare and form filling.
//
// A conversion runs the cache processor once on a local copy of the document and sends the file
// it wrote. The copy of a URL or share path and the output are temporary files of the cache
// folder, removed when the request ends; nothing that a run did not write completely is sent.
#include <optional>
#include <string>
#include <vector>

#include "Common/PageFile.h"
#include "Common/Paths.h"
#include "Platform/System/Files.h"
#include "Platform/System/Numbers.h"
#include "Serravo/KwHttpGate/Commands.h"
#include "Serravo/KwHttpGate/Conversions/Compare.h"
#include "Serravo/KwHttpGate/Conversions/Export.h"
#include "Serravo/KwHttpGate/Conversions/FormFill.h"
#include "Serravo/KwHttpGate/Conversions/JsonCommands.h"
#include "Serravo/KwHttpGate/Roads/Road.h"
#include "Serravo/KwHttpGate/Roads/WebClient.h"
#include "Serravo/Shared/FolderPaths.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw {
namespace {

// What differs between the conversion commands' runs.
struct Conversion {
  std::string_view outputPrefix;
  std::string_view contentType;
  bool cachedInput;  // a whole-document page file named by "?cacheid=" may be the input
};

constexpr Conversion kFileConversion{"kwt", {}, false};
constexpr Conversion kStreamConversion{"kwt", {}, true};
constexpr Conversion kMarkupExport{"kwm", {}, false};
constexpr Conversion kRasterConversion{"kwr", {}, false};

// A conversion answers with the type of the format it wrote (MimeOfFormat).
Conversion To(Conversion kind, std::string_view format) {
  kind.contentType = MimeOfFormat(format);
  return kind;
}

// The whole-document page file in the cache folder that the reference names with "?cacheid=" (the
// id cut at its first '?' and '&' for any reference), its first place (WholeDocumentPlaces).
std::optional<std::string> CachedInputName(const GateSettings& settings, const DocumentReference& reference) {
  const std::optional<std::string> id = reference.givenId ? ClientCacheId(*reference.givenId, true) : std::nullopt;
  if (!id) return std::nullopt;
  return JoinPathA(settings.cacheFolder, pagefile::WholeDocumentName(*id));
}

// A markup file the cache processor is to read: one of the cache or upload folder, or one the
// document roads admit.
Outcome AdmitMarkupFile(const Road& road, const std::string& markupFile) {
  if (markupFile.empty() || ResolveFullPathInside(road.settings.cacheFolder, markupFile)) return {};
  if (!road.settings.uploadFolder.empty() && ResolveFullPathInside(road.settings.uploadFolder, markupFile)) return {};
  return AdmitReference(road, ReadReference(markupFile));
}

Reply Convert(Server& server, const Request& request, const std::string& reference, const Conversion& kind,
              PageWorkerRun job) {
  return RunRoad(server, request, ReadReference(reference), [&](const Road& road, const DocumentReference& document) {
    if (const Outcome admitted = AdmitMarkupFile(road, job.markupFile); !admitted) {
      return server.ErrorPage(admitted.message(), false);
    }
    LocalInput input;
    // A cached input is used for the reference's document only while no other's replaces it.
    std::optional<DocumentLocks::Hold> use;
    std::optional<std::string> cached = kind.cachedInput ? CachedInputName(road.settings, document) : std::nullopt;
    if (cached) {
      WholeDocumentUse whole = UseWholeDocument(server.Locks(), *cached, document, RoadWaiter(road));
      if (!whole.hold) return server.Unanswered(WaitEndMessage(RoadWaiter(road).Ended()));
      use = std::move(whole.hold);
      cached = whole.madeFrom ? std::optional(std::move(whole.file)) : std::nullopt;
    }
    if (cached) {
      input.path = std::move(*cached);
    } else if (const Outcome fetched = FetchEngineInput(server.Locks(), road, document, input); !fetched) {
      return server.ErrorPage(fetched.message(), true);
    }
    // The output's name is reserved and freed again: the cache processor makes the file.
    Result<TempFile> output = TempFile::Create(road.settings.cacheFolder, kind.outputPrefix);
    if (!output) return server.ErrorPage("Can't Open Temp File : " + road.settings.cacheFolder, false);
    output->Close();
    if (const Outcome removed = RemoveOlderOutput(output->path()); !removed) {
      return server.ErrorPage(removed.message(), false);
    }
    job.input = input.path;
    job.output = output->path();
    job.cacheFolder = road.settings.cacheFolder;
    if (const Outcome ran = RunCacheProcessor(road, reference, job); !ran) {
      return server.ErrorPage(ran.message(), false);
    }
    return RunOutputReply(server, job.output, false, {}, reference, kind.contentType);
  });
}

PageWorkerRun ConversionRun(std::int32_t code, const std::string& format) {
  PageWorkerRun job;
  job.job = code;
  job.format = format;
  return job;
}

Reply FileConvertAndStream(Server& server, const Request& request, const std::string& reference,
                           const std::string& format, double unitsPerInch) {
  PageWorkerRun job = ConversionRun(kJobConvert, format);
  job.unitsPerInch = unitsPerInch;
  return Convert(server, request, reference, To(kStreamConversion, format), job);
}

// A markup file name of one character passes no markups.
Reply FileConvertPageMode(Server& server, const Request& request, const std::string& reference,
                          const std::string& format, double unitsPerInch, const std::string& markupFile) {
  PageWorkerRun job = ConversionRun(kJobConvert, format);
  job.unitsPerInch = unitsPerInch;
  if (markupFile.size() >= 2) job.markupFile = markupFile;
  return Convert(server, request, reference, To(kFileConversion, format), job);
}

Reply ExportMarkup(Server& server, const Request& request, const std::string& reference, const std::string& markupFile,
                   const std::string& format, std::string_view unitsPerInch) {
  PageWorkerRun job = ConversionRun(kJobMarkupExport, format);
  job.unitsPerInch = ParseDouble(unitsPerInch);
  job.markupFile = markupFile;
  return Convert(server, request, reference, To(kMarkupExport, format), job);
}

struct RasterRequest {
  std::string reference, format, markupFile;
  std::int32_t width = 0, height = 0, bitsPerPixel = 0, unitsPerInch = 0;
  std::int32_t allPages = 0, keepColors = 0, monoDraw = 0, monoColor = 0;
};

Reply RasterConvert(Server& server, const Request& request, const RasterRequest& r) {
  PageWorkerRun job = ConversionRun(kJobConvertToRaster, r.format);
  job.rasterWidth = r.width;
  job.rasterHeight = r.height;
  job.resolution = r.unitsPerInch;
  job.bitsPerPixel = r.bitsPerPixel;
  job.keepColors = r.keepColors != 0 ? 1 : 0;
  job.allPages = r.allPages != 0 ? 1 : 0;
  job.monochrome = r.monoDraw != 0 ? 1 : 0;
  job.monochromeColor = r.monoColor;
  job.markupFile = r.markupFile;
  return Convert(server, request, r.reference, To(kRasterConversion, r.format), job);
}

// The URL command: a first text that is not used, the document, the format, the units per inch.
Reply FileConvertAndStreamCommand(Server& server, const Request& request, const std::string&,
                                  const std::string& reference, const std::string& format, double unitsPerInch) {
  return FileConvertAndStream(server, request, reference, format, unitsPerInch);
}

Reply FileConvertForm(Server& server, const Request& request, const FormFields& f) {
  const double unitsPerInch = ParseDouble(FieldText(f, "UPI"));
  if (server.Settings()->pageMode != 0) {
    return FileConvertPageMode(server, request, FieldDecoded(f, "FileName"), FieldDecoded(f, "Format"), unitsPerInch,
                               FieldDecoded(f, "MarkupFile"));
  }
  return FileConvertAndStream(server, request, FieldDecoded(f, "FileName"), FieldDecoded(f, "Format"), unitsPerInch);
}

Reply ExportMarkupForm(Server& server, const Request& request, const FormFields& f) {
  return ExportMarkup(server, request, FieldDecoded(f, "FileName"), FieldDecoded(f, "MarkupFile"),
                      FieldDecoded(f, "ExportFormat"), FieldText(f, "UPI"));
}

Reply RasterConvertForm(Server& server, const Request& request, const FormFields& f) {
  // The depth has no default: a request without it could only fail in the run.
  if (FieldText(f, "BitsPerPixel").empty())
    return server.ErrorPage("RasterConvert: the field BitsPerPixel is missing", false);
  RasterRequest r;
  r.reference = FieldDecoded(f, "FileName");
  r.format = FieldDecoded(f, "Format");
  r.markupFile = FieldDecoded(f, "MarkupFile");
  r.width = FieldNumber(f, "Width");
  r.height = FieldNumber(f, "Height");
  r.bitsPerPixel = FieldNumber(f, "BitsPerPixel");
  r.unitsPerInch = FieldNumber(f, "UPI");
  r.allPages = FieldNumber(f, "AllPages");
  r.keepColors = FieldNumber(f, "KeepColors");
  r.monoDraw = FieldNumber(f, "MonoDraw");
  r.monoColor = FieldNumber(f, "MonoColor");
  return RasterConvert(server, request, r);
}

}  // namespace

CommandFamily ConversionCommands() {
  CommandFamily family;
  family.urlCommands = {
      UrlCommand("FileConvertAndStream", &FileConvertAndStreamCommand, kDocumentReader),
      UrlCommand("WebClientPreparePrintImages", &WebClientPreparePrintImages, kAdmittedOrigin),
  };
  family.postedCommands = {
      {"WebClientSaveAs", kAdmittedOrigin, WebClientSaveAs},
      {"WebClientSavePageAs", kAdmittedOrigin, WebClientSavePageAs},
      {"WebClientSaveImageAs", kAdmittedOrigin, WebClientSaveImageAs},
      {"CommandJSON", kAdmittedOrigin, CommandJson},
      {"PDFFillForm", kAdmittedOrigin, PdfFillForm},
  };
  family.subCommands = {
      {"ExportMarkup", kDocumentReader, ExportMarkupForm},
      {"FileConvert", kDocumentReader, FileConvertForm},
      {"RasterConvert", kDocumentReader, RasterConvertForm},
  };
  return family;
}

}  // namespace kw
