#include "Serravo/Shared/PageWorkerRun.h"

#include <charconv>
#include <iterator>

#include "Platform/System/Numbers.h"

namespace kw {
namespace {

using Run = PageWorkerRun;

template <std::string Run::*Member>
constexpr ValueSwitch Text(const char* name, RunSwitch id) {
  return {name, id, [](Run& run, std::string_view value) { run.*Member = std::string(value); },
          [](const Run& run) { return run.*Member; }};
}

template <std::int32_t Run::*Member>
constexpr ValueSwitch Integer(const char* name, RunSwitch id) {
  return {name, id, [](Run& run, std::string_view value) { run.*Member = ParseInt(value); },
          [](const Run& run) { return std::to_string(run.*Member); }};
}

// Doubles are written in their shortest form that reads back exactly.
template <double Run::*Member>
constexpr ValueSwitch Real(const char* name, RunSwitch id) {
  return {name, id, [](Run& run, std::string_view value) { run.*Member = ParseDouble(value); },
          [](const Run& run) {
            char buffer[32];
            const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, run.*Member);
            return std::string(buffer, written.ptr);
          }};
}

constexpr JobSwitch kJobSwitches[] = {
    {"mc", kJobConvert},
    {"mr", kJobConvertToRaster},
    {"me", kJobMarkupExport},
    {"wp", kJobWebPublish},
    {"mcw", kJobMarkupConvert},
    {"mpdfa", kJobPdfAnnotate},
    {"mpdfb", kJobPdfBurnin},
    {"mtpdfa", kJobConvertToPdfAnnotate},
    {"mtpdfb", kJobConvertToPdfBurnin},
    {"wcp", kJobPublishPrintImages},
    {"cpdf", kJobCompare},
    {"runocr", kJobOcr},
};

constexpr ValueSwitch kXrefList = {"x", RunSwitch::kXrefList,
                                   [](Run& run, std::string_view value) {
                                     run.xrefList = std::string(value);
                                     run.job = kJobExtractXrefs;
                                   },
                                   [](const Run& run) { return run.xrefList; }};

constexpr ValueSwitch kValueSwitches[] = {
    Integer<&Run::page>("p", RunSwitch::kPage),
    Integer<&Run::layout>("l", RunSwitch::kLayout),
    Text<&Run::output>("o", RunSwitch::kOutput),
    Text<&Run::input>("i", RunSwitch::kInput),
    Text<&Run::secondInput>("fi", RunSwitch::kSecondInput),
    Text<&Run::settingsFile>("c", RunSwitch::kSettingsFile),
    Text<&Run::cacheFolder>("d", RunSwitch::kCacheFolder),
    Text<&Run::publishFolder>("z", RunSwitch::kPublishFolder),
    kXrefList,
    Text<&Run::uploadName>("r", RunSwitch::kUploadName),
    Real<&Run::unitsPerInch>("upi", RunSwitch::kUnitsPerInch),
    Text<&Run::markupFile>("red", RunSwitch::kMarkupFile),
    Text<&Run::markupXml>("redxml", RunSwitch::kMarkupXml),
    Text<&Run::format>("format", RunSwitch::kFormat),
    Integer<&Run::rasterHeight>("rh", RunSwitch::kRasterHeight),
    Integer<&Run::rasterWidth>("rw", RunSwitch::kRasterWidth),
    Integer<&Run::bitsPerPixel>("rb", RunSwitch::kBitsPerPixel),
    Integer<&Run::resolution>("rd", RunSwitch::kResolution),
    Integer<&Run::monochromeColor>("rc", RunSwitch::kMonochromeColor),
    Text<&Run::paper>("paper", RunSwitch::kPaper),
    Text<&Run::xrefUrl>("xu", RunSwitch::kXrefUrl),
    Integer<&Run::frontColor>("cfc", RunSwitch::kFrontColor),
    Integer<&Run::backColor>("cbc", RunSwitch::kBackColor),
    Integer<&Run::equalColor>("cec", RunSwitch::kEqualColor),
    Real<&Run::xOffset>("xoff", RunSwitch::kXOffset),
    Real<&Run::yOffset>("yoff", RunSwitch::kYOffset),
    Real<&Run::xScale>("scx", RunSwitch::kXScale),
    Real<&Run::yScale>("scy", RunSwitch::kYScale),
    Integer<&Run::sign>("sign", RunSwitch::kSign),
    Text<&Run::location>("Location", RunSwitch::kLocation),
    Text<&Run::reason>("Reason", RunSwitch::kReason),
};

constexpr FlagSwitch kFlagSwitches[] = {
    {"ra", RunSwitch::kAllPages, &Run::allPages},
    {"rk", RunSwitch::kKeepColors, &Run::keepColors},
    {"rm", RunSwitch::kMonochrome, &Run::monochrome},
    {"rr", RunSwitch::kRasterMonochrome, &Run::rasterMonochrome},
};

// The cache processor keeps one pending bit per value switch.
static_assert(std::size(kValueSwitches) <= 64);

std::string Switch(const char* name) { return std::string("/") + name; }

void AppendSwitch(const PageWorkerRun& run, RunSwitch id, std::vector<std::string>& argv) {
  for (const ValueSwitch& entry : kValueSwitches) {
    if (entry.id != id) continue;
    argv.push_back(Switch(entry.name));
    argv.push_back(entry.text(run));
    return;
  }
  for (const FlagSwitch& entry : kFlagSwitches) {
    if (entry.id == id && run.*entry.flag != 0) argv.push_back(Switch(entry.name));
  }
}

}  // namespace

std::span<const JobSwitch> JobSwitches() { return kJobSwitches; }
std::span<const ValueSwitch> ValueSwitches() { return kValueSwitches; }
std::span<const FlagSwitch> FlagSwitches() { return kFlagSwitches; }

std::vector<std::string> PageWorkerArguments(const std::string& program, const PageWorkerRun& run,
                                             std::span<const RunSwitch> switches) {
  std::vector<std::string> argv{program};
  for (const JobSwitch& entry : kJobSwitches) {
    if (entry.job == run.job) argv.push_back(Switch(entry.name));
  }
  for (const RunSwitch id : switches) AppendSwitch(run, id, argv);
  return argv;
}

}  // namespace kw
