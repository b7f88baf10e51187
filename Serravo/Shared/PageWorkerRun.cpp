/*
 * Describes the page worker's command line as tables and builds it from a PageWorkerRun. Each
 * value switch pairs its name with one function that parses text into the run and one that writes
 * the member back, which keeps reading and writing in step. Flag switches carry no value, and each
 * job has its own list of the switches it uses. PageWorkerArguments finds the job and walks that
 * list, while AppendSwitch looks up each entry by its RunSwitch. The three accessors hand out the
 * same tables, so that a command line can be read by them too.
 */
#include "Serravo/Shared/PageWorkerRun.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "Platform/System/Numbers.h"

namespace kw {
namespace {

using Run = PageWorkerRun;

// The member is a template argument, so the lambdas capture nothing and can convert to plain
// function pointers, which suits a constexpr table.
template <std::string Run::*Member>
constexpr ValueSwitch Text(const char* name, RunSwitch id) {
  return {name, id, [](Run& run, std::string_view value) { run.*Member = std::string(value); },
          [](const Run& run) { return run.*Member; }};
}

// Written in decimal with its sign, so -1 goes out as "-1".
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
            // The shortest form of a double takes at most 24 characters, as in
            // "-1.7976931348623157e+308", so to_chars cannot run out of room and its error code is
            // not looked at.
            char buffer[32];
            const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, run.*Member);
            // to_chars writes no terminating NUL; the text ends at written.ptr.
            return std::string(buffer, written.ptr);
          }};
}

// Spelled out because reading this switch also chooses the job: kJobExtractXrefs has no name in
// kJobSwitches, so /x is what tells it from a publish run.
constexpr ValueSwitch kXrefList = {"x", RunSwitch::kXrefList,
                                   [](Run& run, std::string_view value) {
                                     run.xrefList = std::string(value);
                                     run.job = kJobExtractXrefs;
                                   },
                                   [](const Run& run) { return run.xrefList; }};

// AppendSwitch takes the first entry with a given id, so an id must appear once here and not also
// among the flags. The order does not affect the command line, which follows the job's list.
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

// A nonzero member puts the bare name on the command line; zero leaves it out.
constexpr FlagSwitch kFlagSwitches[] = {
    {"ra", RunSwitch::kAllPages, &Run::allPages},
    {"rk", RunSwitch::kKeepColors, &Run::keepColors},
    {"rm", RunSwitch::kMonochrome, &Run::monochrome},
    {"rr", RunSwitch::kRasterMonochrome, &Run::rasterMonochrome},
};

// The tests that put a switch on a job's command line.
template <std::string Run::*Member>
bool Given(const Run& run) {
  return !(run.*Member).empty();
}
// Both /l and /p use this test, so they appear together or not at all: layout 0 with page -1 still
// writes "/l 0 /p -1".
bool OnePage(const Run& run) { return run.layout != -1 || run.page != -1; }
bool Monochrome(const Run& run) { return run.monochrome != 0; }
bool Signed(const Run& run) { return run.sign != 0; }

using S = RunSwitch;
// List order is the order on the command line. A switch without a test is written even when its
// value is empty, so an empty upload name still gives "/r" followed by an empty argument.
constexpr JobSwitchUse kPublish[] = {{S::kInput},           {S::kOutput},        {S::kSettingsFile}, {S::kCacheFolder},
                                     {S::kLayout, OnePage}, {S::kPage, OnePage}, {S::kUploadName}};
// /x must stay without a test, since it alone announces this job.
constexpr JobSwitchUse kExtractXrefs[] = {{S::kInput}, {S::kSettingsFile}, {S::kXrefList}, {S::kUploadName}};
// /red is left out when there is no markup file, whereas kMarkupExport writes it in any case.
constexpr JobSwitchUse kConvert[] = {
    {S::kInput},  {S::kOutput},      {S::kSettingsFile}, {S::kCacheFolder}, {S::kMarkupFile, Given<&Run::markupFile>},
    {S::kFormat}, {S::kUnitsPerInch}};
// The flags need no test here because AppendSwitch checks their members itself. /rc goes out only
// together with /rm, as both depend on `monochrome`.
constexpr JobSwitchUse kConvertToRaster[] = {{S::kInput},
                                             {S::kOutput},
                                             {S::kSettingsFile},
                                             {S::kCacheFolder},
                                             {S::kFormat},
                                             {S::kRasterWidth},
                                             {S::kRasterHeight},
                                             {S::kResolution},
                                             {S::kBitsPerPixel},
                                             {S::kKeepColors},
                                             {S::kAllPages},
                                             {S::kMonochrome},
                                             {S::kMonochromeColor, Monochrome},
                                             {S::kMarkupFile, Given<&Run::markupFile>}};
constexpr JobSwitchUse kMarkupExport[] = {{S::kInput},  {S::kOutput},       {S::kSettingsFile}, {S::kCacheFolder},
                                          {S::kFormat}, {S::kUnitsPerInch}, {S::kMarkupFile}};
// Unlike in kPublish, an empty upload name drops /r altogether, and an empty publish folder drops
// /z.
constexpr JobSwitchUse kWebPublish[] = {{S::kInput},
                                        {S::kOutput},
                                        {S::kSettingsFile},
                                        {S::kCacheFolder},
                                        {S::kUploadName, Given<&Run::uploadName>},
                                        {S::kPublishFolder, Given<&Run::publishFolder>}};
constexpr JobSwitchUse kMarkupConvert[] = {{S::kInput}, {S::kOutput}, {S::kMarkupFile}};
// Shared by the annotate and burn-in jobs, which differ on the command line by their job switch
// alone. The reason and location are dropped unless `sign` is nonzero, even when they are filled
// in.
constexpr JobSwitchUse kPdfMarkups[] = {{S::kInput},        {S::kOutput},         {S::kSettingsFile},
                                        {S::kCacheFolder},  {S::kFormat},         {S::kMarkupXml},
                                        {S::kSign, Signed}, {S::kReason, Signed}, {S::kLocation, Signed}};
// Serves two jobs as well, /mtpdfa and /mtpdfb; here the paper is written whether or not it is
// set.
constexpr JobSwitchUse kConvertToPdf[] = {{S::kInput},  {S::kOutput},       {S::kSettingsFile}, {S::kCacheFolder},
                                          {S::kFormat}, {S::kUnitsPerInch}, {S::kMarkupXml},    {S::kPaper}};
constexpr JobSwitchUse kPrintImages[] = {{S::kInput}, {S::kSettingsFile}, {S::kCacheFolder}};
// Offsets, scales and colors are written with whatever the run holds, defaults included, so the
// worker gets them spelled out.
constexpr JobSwitchUse kCompare[] = {{S::kInput},        {S::kSecondInput}, {S::kOutput},     {S::kResolution},
                                     {S::kBitsPerPixel}, {S::kBackColor},   {S::kFrontColor}, {S::kEqualColor},
                                     {S::kXOffset},      {S::kYOffset},     {S::kXScale},     {S::kYScale},
                                     {S::kSettingsFile}};
constexpr JobSwitchUse kOcr[] = {{S::kInput}, {S::kOutput}, {S::kResolution}, {S::kBitsPerPixel}, {S::kSettingsFile}};

// A null name means the job has no switch of its own: kJobExtractXrefs is known by /x, and
// kJobPublish by the lack of both. PageWorkerArguments takes the first entry for a job, so each
// job should be listed once.
constexpr JobSwitch kJobSwitches[] = {
    {nullptr, kJobPublish, kPublish},
    {nullptr, kJobExtractXrefs, kExtractXrefs},
    {"mc", kJobConvert, kConvert},
    {"mr", kJobConvertToRaster, kConvertToRaster},
    {"me", kJobMarkupExport, kMarkupExport},
    {"wp", kJobWebPublish, kWebPublish},
    {"mcw", kJobMarkupConvert, kMarkupConvert},
    {"mpdfa", kJobPdfAnnotate, kPdfMarkups},
    {"mpdfb", kJobPdfBurnin, kPdfMarkups},
    {"mtpdfa", kJobConvertToPdfAnnotate, kConvertToPdf},
    {"mtpdfb", kJobConvertToPdfBurnin, kConvertToPdf},
    {"wcp", kJobPublishPrintImages, kPrintImages},
    {"cpdf", kJobCompare, kCompare},
    {"runocr", kJobOcr, kOcr},
};

// The cache processor keeps one pending bit per value switch.
static_assert(std::size(kValueSwitches) <= 64);

std::string Switch(const char* name) { return std::string("/") + name; }

// A value switch adds two arguments, name and value, so a value with spaces stays in one piece. A
// flag adds one argument or none, and an id found in neither table adds nothing.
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

// The spans view constexpr arrays of static lifetime, so they stay valid as long as the program
// runs.
std::span<const JobSwitch> JobSwitches() { return kJobSwitches; }
std::span<const ValueSwitch> ValueSwitches() { return kValueSwitches; }
std::span<const FlagSwitch> FlagSwitches() { return kFlagSwitches; }

std::vector<std::string> PageWorkerArguments(const std::string& program, const PageWorkerRun& run) {
  std::vector<std::string> argv{program};
  const auto job = std::ranges::find(kJobSwitches, run.job, &JobSwitch::job);
  // An unknown job yields the program name alone, with no error reported.
  if (job == std::end(kJobSwitches)) return argv;
  if (job->name != nullptr) argv.push_back(Switch(job->name));
  for (const JobSwitchUse& use : job->switches) {
    // A null test means the switch applies to every run of the job. A publish run with layout 0
    // and page 2 gives the program, then /i, /o, /c and /d with their values, "/l 0 /p 2", and /r
    // with the upload name.
    if (use.when == nullptr || use.when(run)) AppendSwitch(run, use.id, argv);
  }
  return argv;
}

}  // namespace kw
