#include "Serravo/KwPageWorker/CommandLine.h"

#include <iterator>

#include "Common/Text.h"
#include "Platform/System/Numbers.h"

namespace kw::pageworker {
namespace {

struct JobSwitch {
  const char* name;
  std::int32_t job;
};

constexpr JobSwitch kJobSwitches[] = {
    {"mc", kJobConvert},          {"mr", kJobConvertToRaster},        {"me", kJobMarkupExport},
    {"wp", kJobWebPublish},       {"mcw", kJobMarkupConvert},         {"mpdfa", kJobPdfAnnotate},
    {"mpdfb", kJobPdfBurnin},     {"mtpdfa", kJobConvertToPdfAnnotate}, {"mtpdfb", kJobConvertToPdfBurnin},
    {"wcp", kJobPublishPrintImages}, {"cpdf", kJobCompare},           {"runocr", kJobOcr},
};

struct FlagSwitch {
  const char* name;
  std::int32_t CMyCommandLineInfo::* flag;
};

constexpr FlagSwitch kFlagSwitches[] = {
    {"ra", &CMyCommandLineInfo::allPages},
    {"rk", &CMyCommandLineInfo::keepColors},
    {"rm", &CMyCommandLineInfo::monochrome},
    {"rr", &CMyCommandLineInfo::rasterMonochrome},
};

template <std::string CMyCommandLineInfo::* Member>
void Text(CMyCommandLineInfo& info, std::string_view value) {
  info.*Member = std::string(value);
}

template <std::int32_t CMyCommandLineInfo::* Member>
void Integer(CMyCommandLineInfo& info, std::string_view value) {
  info.*Member = ParseInt(value);
}

template <double CMyCommandLineInfo::* Member>
void Real(CMyCommandLineInfo& info, std::string_view value) {
  info.*Member = ParseDouble(value);
}

void XrefList(CMyCommandLineInfo& info, std::string_view value) {
  info.xrefList = std::string(value);
  info.job = kJobExtractXrefs;
}

}  // namespace

const CMyCommandLineInfo::ValueOption CMyCommandLineInfo::kValueOptions[] = {
    {"p", &Integer<&CMyCommandLineInfo::page>},
    {"l", &Integer<&CMyCommandLineInfo::layout>},
    {"o", &Text<&CMyCommandLineInfo::output>},
    {"i", &Text<&CMyCommandLineInfo::input>},
    {"fi", &Text<&CMyCommandLineInfo::secondInput>},
    {"c", &Text<&CMyCommandLineInfo::settingsFile>},
    {"d", &Text<&CMyCommandLineInfo::cacheFolder>},
    {"z", &Text<&CMyCommandLineInfo::publishFolder>},
    {"x", &XrefList},
    {"r", &Text<&CMyCommandLineInfo::uploadName>},
    {"upi", &Real<&CMyCommandLineInfo::unitsPerInch>},
    {"red", &Text<&CMyCommandLineInfo::markupFile>},
    {"redxml", &Text<&CMyCommandLineInfo::markupXml>},
    {"format", &Text<&CMyCommandLineInfo::format>},
    {"rh", &Integer<&CMyCommandLineInfo::rasterHeight>},
    {"rw", &Integer<&CMyCommandLineInfo::rasterWidth>},
    {"rb", &Integer<&CMyCommandLineInfo::bitsPerPixel>},
    {"rd", &Integer<&CMyCommandLineInfo::resolution>},
    {"rc", &Integer<&CMyCommandLineInfo::monochromeColor>},
    {"paper", &Text<&CMyCommandLineInfo::paper>},
    {"xu", &Text<&CMyCommandLineInfo::xrefUrl>},
    {"cfc", &Integer<&CMyCommandLineInfo::frontColor>},
    {"cbc", &Integer<&CMyCommandLineInfo::backColor>},
    {"cec", &Integer<&CMyCommandLineInfo::equalColor>},
    {"xoff", &Real<&CMyCommandLineInfo::xOffset>},
    {"yoff", &Real<&CMyCommandLineInfo::yOffset>},
    {"scx", &Real<&CMyCommandLineInfo::xScale>},
    {"scy", &Real<&CMyCommandLineInfo::yScale>},
    {"sign", &Integer<&CMyCommandLineInfo::sign>},
    {"Location", &Text<&CMyCommandLineInfo::location>},
    {"Reason", &Text<&CMyCommandLineInfo::reason>},
};

void CMyCommandLineInfo::ParseParam(std::string_view text, bool isSwitch, bool /*last*/) {
  if (!isSwitch) {
    TakeValue(text);
    return;
  }
  for (const JobSwitch& entry : kJobSwitches) {
    if (EqualsIgnoringCase(text, entry.name)) {
      job = entry.job;
      return;
    }
  }
  for (std::size_t i = 0; i < std::size(kValueOptions); ++i) {
    if (EqualsIgnoringCase(text, kValueOptions[i].name)) {
      pending_ |= std::uint64_t{1} << i;
      return;
    }
  }
  for (const FlagSwitch& entry : kFlagSwitches) {
    if (EqualsIgnoringCase(text, entry.name)) {
      this->*entry.flag = 1;
      return;
    }
  }
}

void CMyCommandLineInfo::TakeValue(std::string_view value) {
  static_assert(std::size(kValueOptions) <= 64, "one pending bit per value option");
  for (std::size_t i = 0; i < std::size(kValueOptions); ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    if ((pending_ & bit) != 0) {
      pending_ &= ~bit;
      kValueOptions[i].store(*this, value);
      return;
    }
  }
}

bool CMyCommandLineInfo::ValuePending() const { return pending_ != 0; }

void CMyCommandLineInfo::ParseArguments(std::span<const std::string> arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool last = i + 1 == arguments.size();
    const bool valueExpected = ValuePending();
    if (!valueExpected && !argument.empty() && argument.front() == '/') {
      ParseParam(std::string_view(argument).substr(1), true, last);
    } else {
      ParseParam(argument, false, last);
    }
  }
}

}  // namespace kw::pageworker
