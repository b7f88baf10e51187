#include "Serravo/KwHttpGate/Conversions/Compare.h"

#include <cstdio>

#include "Common/Paths.h"
#include "Platform/System/Files.h"
#include "Platform/System/SafePath.h"
#include "Serravo/KwHttpGate/CacheIds.h"
#include "Serravo/KwHttpGate/CacheOwners.h"
#include "Serravo/KwHttpGate/Roads/Road.h"
#include "Serravo/KwHttpGate/Roads/WebClient.h"
#include "Serravo/Shared/FolderPaths.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw {
namespace {

// The longest document text the command passes on.
constexpr std::size_t kMaxDocumentCharacters = 519;

// The folder the result goes to: the given one when it lies in the temporary or the cache folder.
Result<std::string> ResultFolder(const GateSettings& settings, const std::string& folder) {
  if (folder.empty()) return settings.temp;
  for (const std::string& root : {settings.temp, settings.cacheFolder}) {
    if (DirectoryExists(folder) && ResolveFullPathInside(root, folder)) return folder;
  }
  return std::errc::permission_denied;
}

}  // namespace

std::string DefaultCompareName(const CompareRequest& request, std::int32_t bitsPerPixel) {
  const std::string text = std::string(FileNameOfPathA(request.back)) + "-" +
                           std::string(FileNameOfPathA(request.front)) + "-" + std::to_string(request.resolution) +
                           "-" + std::to_string(bitsPerPixel) + "-" + std::to_string(request.backColor) + "-" +
                           std::to_string(request.frontColor) + "-" + std::to_string(request.equalColor);
  char name[16];
  std::snprintf(name, sizeof name, "%08X.pdf", UrlCrc32(0, text));
  return name;
}

std::string CompareAnswerText(const GateSettings& settings, const CompareRequest& request,
                              const std::string& resultPath) {
  if (!request.outputFolder.empty()) return std::string(FileNameOfPathA(resultPath));
  return WebPathOfOutput(settings, resultPath);
}

Reply ComparePDFFiles(Server& server, const Request& http, const CompareRequest& request) {
  return RunRoad(server, http, ReadReference(request.back), [&](const Road& road, const DocumentReference& back) {
    const DocumentReference front = ReadReference(request.front);
    if (const Outcome admitted = AdmitReference(road, front); !admitted) {
      return server.ErrorPage(admitted.message(), false);
    }
    const Result<std::string> folder = ResultFolder(road.settings, request.outputFolder);
    if (!folder) return server.ErrorPage("The output folder may not be written: " + request.outputFolder, false);
    const std::string name =
        request.outputName.empty() ? DefaultCompareName(request, road.settings.compareBpp) : request.outputName;
    if (!ResolveNameInside(*folder, name)) return server.ErrorPage("Invalid output name: " + name, false);
    const std::string result = JoinPathA(*folder, name);
    // A result in the cache folder is a client's file, which never replaces one of the server's.
    if (ResolveFullPathInside(road.settings.cacheFolder, result)) {
      if (const ClientPlace place = PlaceForClientFile(road.settings.cacheFolder, result); !place) {
        return server.ErrorPage("Compare refused: " + place.refusal, false);
      }
    }

    LocalInput backInput, frontInput;
    for (auto [reference, input] : {std::pair{&back, &backInput}, {&front, &frontInput}}) {
      if (const Outcome fetched = FetchEngineInput(server.Locks(), road, *reference, *input); !fetched) {
        return server.ErrorPage(fetched.message(), true);
      }
    }
    if (const Outcome removed = RemoveOlderOutput(result); !removed) return server.ErrorPage(removed.message(), false);
    PageWorkerRun job;
    job.job = kJobCompare;
    job.input = backInput.path;
    job.secondInput = frontInput.path;
    job.output = result;
    job.resolution = request.resolution;
    job.bitsPerPixel = road.settings.compareBpp;
    job.backColor = request.backColor;
    job.frontColor = request.frontColor;
    job.equalColor = request.equalColor;
    job.xOffset = request.xOffset;
    job.yOffset = request.yOffset;
    job.xScale = request.xScale;
    job.yScale = request.yScale;
    if (const Outcome ran = RunCacheProcessor(road, request.back, job, RunExtras{.settings = request.runSettings});
        !ran) {
      return server.ErrorPage(ran.message(), false);
    }
    if (request.answerPdf || !FileExists(result)) {
      return RunOutputReply(server, result, false, {}, request.back, kPdfContentType);
    }
    return Reply::Content(kPlainTextContentType, CompareAnswerText(road.settings, request, result));
  });
}

Reply ComparePdfCommand(Server& server, const Request& http, const std::string& back, const std::string& front) {
  CompareRequest request;
  request.back = UrlDecodeStd(back).substr(0, kMaxDocumentCharacters);
  request.front = UrlDecodeStd(front).substr(0, kMaxDocumentCharacters);
  request.resolution = server.Settings()->compareDpi;
  return ComparePDFFiles(server, http, request);
}

}  // namespace kw
