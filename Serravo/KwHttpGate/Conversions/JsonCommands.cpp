/*
 * Runs the commands that the web client posts as a JSON array. CommandJson counts the values,
 * parses the body and copies the members of the first element into a JsonRequest, from which
 * Export, Compare, SaveMarkup and GetMarkup are served; Compare also reads the two elements after
 * it. GetConfig and OCR branch off as soon as the command's name is met and scan the object
 * themselves. The helpers below the command functions turn colours, paths, calibrations and
 * configuration text into the forms that the commands need. Failures found here are mostly
 * answered through server.Unanswered with a message.
 */
#include "Serravo/KwHttpGate/Conversions/JsonCommands.h"

#include <rapidjson/document.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <cmath>
#include <optional>

#include "Common/Paths.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Base64.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Files.h"
#include "Platform/System/Numbers.h"
#include "Platform/System/SafePath.h"
#include "Serravo/KwHttpGate/CacheOwners.h"
#include "Serravo/KwHttpGate/Conversions/Compare.h"
#include "Serravo/KwHttpGate/Conversions/Export.h"
#include "Serravo/KwHttpGate/Reply.h"
#include "Serravo/KwHttpGate/Roads/Road.h"
#include "Serravo/KwHttpGate/Roads/WebClient.h"
#include "Serravo/Shared/FolderPaths.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw {
namespace {

constexpr std::size_t kLoggedBodyCharacters = 60;
constexpr std::size_t kMaxConfigurationBytes = 1u << 20;

using JsonValue = rapidjson::Value;

// The view points into the parsed document and is good only while that document lives.
std::string_view NameOf(const JsonValue::ConstMemberIterator& member) {
  return {member->name.GetString(), member->name.GetStringLength()};
}

// A member's value taken by its expected type; a value of another type leaves the field as it is.
void TakeText(const JsonValue& value, std::string& field) {
  if (value.IsString()) field.assign(value.GetString(), value.GetStringLength());
}
void TakeNumber(const JsonValue& value, std::int32_t& field) {
  // IsInt is false for a number written with a fraction, so 300.0 leaves the field as it is, just
  // as the text "300" does.
  if (value.IsInt()) field = value.GetInt();
}
// A parent that is no object, a missing member and a value that is no number all read as 0.
double NumberOf(const JsonValue& object, const char* name) {
  if (!object.IsObject()) return 0;
  const auto member = object.FindMember(name);
  return member != object.MemberEnd() && member->value.IsNumber() ? member->value.GetDouble() : 0;
}

// The values of the command object that Export, Compare, SaveMarkup and GetMarkup read.
struct JsonRequest {
  std::string command;
  std::string back, front;
  // CommandJson replaces this with the configured resolution before it reads the members, so a
  // CompareDPI in the request still takes precedence.
  std::int32_t compareDpi = 300;
  std::string backColour, frontColour, equalColour;
  std::string returnData;
  std::string file, markupData, paper;
  std::int32_t markup = 0, sign = 0;
  std::string reason, location;
  std::string outputName, destFolder;
};

void TakeMember(std::string_view name, const JsonValue& value, JsonRequest& r) {
  struct Text {
    std::string_view name;
    std::string JsonRequest::*field;
  };
  // OutputName and FileName fill the same field, as do DestFolder and Folder. When a request gives
  // both, the later member in the object wins, whatever the order of this table. Names are
  // compared with case.
  static constexpr Text kTexts[] = {
      {"BackURL", &JsonRequest::back},
      {"FrontURL", &JsonRequest::front},
      {"BackColor", &JsonRequest::backColour},
      {"FrontColor", &JsonRequest::frontColour},
      {"EqualColor", &JsonRequest::equalColour},
      {"ReturnData", &JsonRequest::returnData},
      {"File", &JsonRequest::file},
      {"MarkupData", &JsonRequest::markupData},
      {"Paper", &JsonRequest::paper},
      {"Reason", &JsonRequest::reason},
      {"Location", &JsonRequest::location},
      {"OutputName", &JsonRequest::outputName},
      {"FileName", &JsonRequest::outputName},
      {"DestFolder", &JsonRequest::destFolder},
      {"Folder", &JsonRequest::destFolder},
  };
  for (const Text& text : kTexts) {
    if (name == text.name) TakeText(value, r.*text.field);
  }
  if (name == "CompareDPI") TakeNumber(value, r.compareDpi);
  if (name == "Markup") TakeNumber(value, r.markup);
  if (name == "Sign") TakeNumber(value, r.sign);
}

Reply Export(Server& server, const Request& http, const JsonRequest& r) {
  ExportRequest request;
  request.input = UrlDecodeStd(ReducedBackslashes(r.file));
  request.markupFile = request.input + ".exportxml";
  // Decoded before the check, so that a path separator written as a percent escape is judged as
  // the character it stands for.
  const std::string outputName = UrlDecodeStd(r.outputName);
  if (!outputName.empty() && !IsPlainClientName(outputName)) {
    return server.Unanswered("Export refused: the output name is no plain name: " + outputName);
  }
  // A folder counts only together with an output name. Without a name the output lies beside the
  // input: "plan.dwg" becomes "plan.dwg.pdf", even if DestFolder was given.
  if (!r.destFolder.empty() && !outputName.empty()) {
    request.output = JoinPathA(UrlDecodeStd(r.destFolder), outputName);
  } else if (!outputName.empty()) {
    request.output = DirectoryOfPathA(request.input) + outputName;
  } else {
    request.output = request.input + ".pdf";
  }
  request.paper = r.paper;
  // Markup is 0 when the request leaves it out, so burning in is the default and any other number
  // turns it off.
  request.burnIn = r.markup == 0;
  request.sign = r.sign;
  request.reason = r.reason;
  request.location = r.location;
  return StoreMarkupsAndExport(server, http, request, DecodeBase64Lenient(r.markupData));
}

Calibration CalibrationOf(const JsonValue& object) {
  if (!object.IsObject()) return {};
  const auto offset = object.FindMember("offset");
  const auto scale = object.FindMember("scaleinfo");
  Calibration c;
  // This assignment sets all three values, the distance to 0 among them, so it has to come before
  // the distance is read from the scale.
  if (offset != object.MemberEnd()) c = {NumberOf(offset->value, "x"), NumberOf(offset->value, "y"), 0};
  if (scale != object.MemberEnd()) c.distance = NumberOf(scale->value, "scaledDistance");
  return c;
}

Reply Compare(Server& server, const Request& http, const JsonRequest& r, const JsonValue& root) {
  CompareGeometry geometry;
  // Both calibrations must be there; with fewer than three elements the geometry keeps its
  // defaults, offsets of 0 and a scale of 1.
  if (root.Size() >= 3) geometry = CompareGeometryOf(CalibrationOf(root[1]), CalibrationOf(root[2]));
  CompareRequest request;
  request.back = ReducedBackslashes(r.back);
  request.front = ReducedBackslashes(r.front);
  request.resolution = r.compareDpi;
  // Only the low byte is kept, which is the red part of 0x00BBGGRR. A decimal text "200" gives
  // 200, while "300" (0x12C) gives 0x2C, that is 44.
  request.equalColor = static_cast<std::int32_t>(JsonColour(r.equalColour, 0, true) & 0xFF);
  // The fallbacks are in 0x00BBGGRR: 255 is pure red for the back and 0xFF0000 pure blue for the
  // front.
  request.backColor = static_cast<std::int32_t>(JsonColour(r.backColour, 255, false));
  request.frontColor = static_cast<std::int32_t>(JsonColour(r.frontColour, 0xFF0000, false));
  request.answerPdf = r.returnData == "pdf";
  request.xOffset = geometry.xOffset;
  request.yOffset = geometry.yOffset;
  request.xScale = request.yScale = geometry.scale;
  request.outputFolder = ReducedBackslashes(r.destFolder);
  request.outputName = r.outputName;
  return ComparePDFFiles(server, http, request);
}

// The markup file of SaveMarkup and GetMarkup, a plain name in the folder given; a dot name (the
// server's records) is none.
std::optional<std::string> MarkupPath(const JsonRequest& r) {
  const std::string name = UrlDecodeStd(r.outputName);
  // The name is tested after URL decoding, so an encoded separator or leading dot is seen as well.
  if (!IsPlainClientName(name) || name.starts_with('.')) return std::nullopt;
  std::string path = JoinPathA(ReducedBackslashes(r.destFolder), name);
  if (path.find('.') == std::string::npos) path += ".kwml";
  return path;
}

Reply SaveMarkup(Server& server, const JsonRequest& r) {
  const std::optional<std::string> path = MarkupPath(r);
  if (!path) return server.Unanswered("SaveMarkup refused: the name is no plain name: " + r.outputName);
  // MarkupPath has vetted only the name; the folder comes from the client too, so the joined path
  // is checked against the cache folder before anything is written.
  const ClientPlace file = PlaceForClientFile(server.Settings()->cacheFolder, *path);
  if (!file) return server.Unanswered("SaveMarkup refused: " + file.refusal);
  if (!WriteFileAtomically(file.path, DecodeBase64Lenient(r.markupData))) {
    return server.Unanswered("Can't write " + file.path);
  }
  return Reply::Content(kPlainTextContentType, "OK");
}

Reply GetMarkup(Server& server, const JsonRequest& r) {
  const std::optional<std::string> path = MarkupPath(r);
  if (!path) return server.Unanswered("GetMarkup refused: the name is no plain name: " + r.outputName);
  // The folder part is still the client's, so the path must resolve inside the cache folder before
  // the file is opened for the reply.
  const Result<std::string> file = ResolveFullPathInside(server.Settings()->cacheFolder, *path);
  if (!file) return server.Unanswered("GetMarkup: the place is outside the cache folder: " + *path);
  Result<Reply> reply = CacheFileReply(*file, kXmlContentType);
  if (!reply) return server.Unanswered("GetMarkup: " + CantTransmitMessage(*file, reply.error().value()));
  return std::move(*reply);
}

Reply GetUserConfig(Server& server, const JsonValue& command) {
  std::string user, displayName, markupColour;
  for (auto member = command.MemberBegin(); member != command.MemberEnd(); ++member) {
    const std::string_view name = NameOf(member);
    if (name == "UserName" || name == "CurrentUserName") TakeText(member->value, user);
    if (name == "DisplayName") TakeText(member->value, displayName);
    if (name == "MarkupColor") TakeText(member->value, markupColour);
  }
  // A configuration that cannot be read becomes an empty text; FillUserConfiguration then finds no
  // element to fill, and the reply has an empty body.
  std::string configuration = ReadFile(server.Paths().clientConfiguration, kMaxConfigurationBytes).value_or("");
  // The text ends at its first NUL. Without one, find gives npos, the largest size, and the
  // minimum keeps the whole length.
  configuration.resize(std::min(configuration.size(), configuration.find('\0')));
  return Reply::Content(kXmlContentType,
                        FillUserConfiguration(std::move(configuration), user, displayName, markupColour));
}

Reply RunOcr(Server& server, const Request& http, const JsonValue& command) {
  // These defaults hold when DPI or BPP is missing or no integer; the configured comparison
  // resolution plays no part here.
  std::int32_t dpi = 300, bpp = 24;
  std::string file, destFolder, outputName, returnData;
  for (auto member = command.MemberBegin(); member != command.MemberEnd(); ++member) {
    const std::string_view name = NameOf(member);
    if (name == "DPI") TakeNumber(member->value, dpi);
    if (name == "BPP") TakeNumber(member->value, bpp);
    if (name == "File") TakeText(member->value, file);
    if (name == "DestFolder") TakeText(member->value, destFolder);
    if (name == "OutputName") TakeText(member->value, outputName);
    if (name == "ReturnData") TakeText(member->value, returnData);
  }
  const std::string input = ReducedBackslashes(file);
  if (!IsPlainClientName(outputName))
    return server.Unanswered("OCR refused: the output name is no plain name: " + outputName);
  const std::string output =
      ReducedBackslashes((destFolder.empty() ? DirectoryOfPathA(input) : destFolder) + outputName);
  return RunRoad(
      server, http, ReadReference(input),
      [&](const Road& road, const DocumentReference& document) {
        const ClientPlace place = PlaceForClientFile(road.settings.cacheFolder, output);
        if (!place) return server.Unanswered("OCR refused: " + place.refusal);
        // The pointer refers to the local place, which stays alive to the end of this function.
        const std::string* target = &place.path;
        // Declared outside the fetch because job.input is taken from it and the run below needs
        // what was fetched.
        LocalInput local;
        if (!FetchEngineInput(server.Locks(), road, document, local)) return Reply::Nothing();
        // An older output has to go first: otherwise the FileExists test after the run could take
        // a leftover of an earlier request for this run's result.
        if (const Outcome removed = RemoveOlderOutput(*target); !removed) return server.Unanswered(removed.message());
        PageWorkerRun job;
        job.job = kJobOcr;
        job.input = local.path;
        job.output = *target;
        job.resolution = dpi;
        job.bitsPerPixel = bpp;
        if (const Outcome ran = RunCacheProcessor(road, input, job); !ran) return server.Unanswered(ran.message());
        // Tested apart from the run's outcome, as a run that reports success may still have left
        // no file.
        if (!FileExists(*target)) return server.Unanswered("OCR made no output: " + *target);
        if (returnData == "pdf") {
          Result<Reply> reply = CacheFileReply(*target, kPdfContentType);
          if (!reply) return server.Unanswered("OCR: " + CantTransmitMessage(*target, reply.error().value()));
          return std::move(*reply);
        }
        // The client gets a web path when it named no folder, and the bare file name when it chose
        // the folder itself.
        return Reply::Content(kPlainTextContentType, destFolder.empty() ? CacheWebPath(road.settings, *target)
                                                                        : std::string(FileNameOfPathA(*target)));
      },
      RoadFailures::kLogOnly);
}

}  // namespace

std::uint32_t JsonColour(std::string_view text, std::uint32_t previous, bool decimal) {
  // With decimal set, "128" is the number 128, while "#808080" does not begin with a digit and
  // goes to ColourFromText. Without it, a text of digits goes there too.
  if (decimal && !text.empty() && IsAsciiDigit(text.front())) return static_cast<std::uint32_t>(ParseInt(text));
  return ColourFromText(text, previous);
}

std::string ReducedBackslashes(std::string_view text) {
  constexpr std::string_view kFour = "\\\\\\\\";
  std::string reduced;
  reduced.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // Goes from left to right and takes four at a time where it can; what is left of a run is
    // copied singly. Eight backslashes become two, six become three (one for the first four, then
    // two), and a run of three stays as it is.
    const bool four = text.substr(at, kFour.size()) == kFour;
    reduced += text[at];
    at += four ? kFour.size() : 1;
  }
  return reduced;
}

CompareGeometry CompareGeometryOf(const Calibration& first, const Calibration& second) {
  CompareGeometry geometry;
  // A second distance of 0 is kept out of the division, and a quotient too large for a double is
  // dropped; in both cases the scale stays 1.
  if (first.distance != second.distance && second.distance != 0 && std::isfinite(first.distance / second.distance)) {
    geometry.scale = first.distance / second.distance;
  }
  // With the first calibration x 10, y 20, distance 200 and the second x 3, y 4, distance 100, the
  // scale is 2 and the offsets are 10 / 2 - 3 = 2 and 20 / 2 - 4 = 6.
  geometry.xOffset = first.x / geometry.scale - second.x;
  geometry.yOffset = first.y / geometry.scale - second.y;
  return geometry;
}

std::string FillUserConfiguration(std::string configuration, std::string_view user, std::string_view displayName,
                                  std::string_view markupColour) {
  const std::pair<std::string_view, std::string_view> values[] = {
      {"CurrentUserName", user}, {"DisplayName", displayName}, {"MarkupColor", markupColour}};
  for (const auto& [element, value] : values) {
    // An empty value leaves the element's content as the configuration file has it.
    if (value.empty()) continue;
    const std::string open = "<" + std::string(element) + ">";
    const std::size_t start = configuration.find(open);
    if (start == std::string::npos) continue;
    const std::size_t content = start + open.size();
    const std::size_t close = configuration.find("</" + std::string(element) + ">");
    // If the opening tag of DisplayName, 13 characters long, starts at 100, the content starts at
    // 113; with the closing tag at 116, three characters are erased. The test for close >= content
    // keeps the subtraction from wrapping round when a closing tag stands earlier in the text.
    if (close != std::string::npos && close >= content) configuration.erase(content, close - content);
    // Escaping keeps a value from bringing in tags of its own, which the searches for the next
    // elements would otherwise find.
    configuration.insert(content, XmlEscapeText(value));
  }
  return configuration;
}

bool JsonValuesWithin(std::string_view text, std::size_t limit) {
  struct Counter : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Counter> {
    std::size_t left;
    // The reader calls this for each scalar and member name and at both the start and the end of
    // an object or array, so an object with one numeric member takes 4: start, name, number, end.
    // With a limit of 3 the fourth call returns false and stops the reader.
    bool Default() { return left-- > 0; }
  } counter;
  counter.left = limit;
  rapidjson::MemoryStream stream(text.data(), text.size());
  rapidjson::Reader reader;
  // The iterative parse keeps its state off the call stack, so deeply nested input cannot exhaust
  // it.
  reader.Parse<rapidjson::kParseIterativeFlag>(stream, counter);
  // Only the counter's stop gives a termination error. Text with a syntax error therefore passes
  // here, and the caller's own parse reports it.
  return reader.GetParseErrorCode() != rapidjson::kParseErrorTermination;
}

std::string LoggedBody(std::string_view body) { return WithoutUrlUserInfo(body).substr(0, kLoggedBodyCharacters); }

Reply CommandJson(Server& server, const Request& http, const PostedRequest& request) {
  const std::shared_ptr<const GateSettings> settings = server.Settings();
  server.WriteRequestLog("CommandJSON : " + LoggedBody(request.body));
  // Counted before the document is built, since building it is what takes the memory.
  if (!JsonValuesWithin(request.body, kMaxJsonValues)) {
    return server.Unanswered("CommandJSON Failed: more than " + std::to_string(kMaxJsonValues) + " values");
  }
  rapidjson::Document json;
  json.Parse<rapidjson::kParseIterativeFlag>(request.body.data(), request.body.size());
  // The order matters: json[0] may be touched only once the document is known to be an array that
  // is not empty.
  if (json.HasParseError() || !json.IsArray() || json.Empty() || !json[0].IsObject()) {
    return server.Unanswered("CommandJSON Failed: no JSON array with a command object: " + LoggedBody(request.body));
  }
  const JsonValue& command = json[0];
  JsonRequest r;
  r.compareDpi = settings->compareDpi;
  for (auto member = command.MemberBegin(); member != command.MemberEnd(); ++member) {
    const std::string_view name = NameOf(member);
    if (name == "Command") {
      TakeText(member->value, r.command);
      // Returns in the middle of the loop, which loses nothing: GetUserConfig and RunOcr go
      // through all the members again, including those before Command.
      if (r.command == "GetConfig") return GetUserConfig(server, command);
      if (r.command == "OCR") return RunOcr(server, http, command);
    } else {
      TakeMember(name, member->value, r);
    }
  }
  if (r.command == "Export") return Export(server, http, r);
  if (r.command == "Compare") return Compare(server, http, r, json);
  if (r.command == "SaveMarkup") return SaveMarkup(server, r);
  if (r.command == "GetMarkup") return GetMarkup(server, r);
  // Reached when Command is missing, is no string or names none of the commands, compared with
  // case.
  return server.Unanswered("CommandJSON Failed: Invalid JSON content");
}

}  // namespace kw
