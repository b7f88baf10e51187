#include "Engine/PlotStyles.h"

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "Platform/System/Escape.h"
#include "Platform/System/Numbers.h"

namespace kw::engine {
namespace {

constexpr std::string_view kMagic = "PIAFILEVERSION_";
constexpr std::string_view kCodec = "pmzlibcodec";
constexpr std::size_t kHeaderBytes = 48;
constexpr std::size_t kNumbersBytes = 12;
constexpr int kMaxDepth = 8;

std::uint32_t Le32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

Result<std::string> Inflate(std::string_view stream, std::size_t expected) {
  if (expected > kMaxPlotStyleText) return std::errc::invalid_argument;
  std::string text(expected, '\0');
  uLongf size = static_cast<uLongf>(expected);
  if (uncompress(reinterpret_cast<Bytef*>(text.data()), &size, reinterpret_cast<const Bytef*>(stream.data()),
                 static_cast<uLong>(stream.size())) != Z_OK ||
      size != expected) {
    return std::errc::invalid_argument;
  }
  return text;
}

// One group of the table's text: its values in order and its groups.
struct Group {
  std::string name;
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<Group> groups;

  std::string Value(std::string_view key) const {
    for (const auto& [k, v] : values) {
      if (k == key) return v;
    }
    return {};
  }
  const Group* Find(std::string_view key) const {
    for (const Group& g : groups) {
      if (g.name == key) return &g;
    }
    return nullptr;
  }
};

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// A text value without its opening quote (and without a closing one where a writer put it).
std::string Unquoted(std::string_view value) {
  if (!value.starts_with('"')) return std::string(value);
  value.remove_prefix(1);
  if (value.ends_with('"')) value.remove_suffix(1);
  return std::string(value);
}

Result<Group> ParseText(std::string_view text) {
  Group root;
  std::vector<Group*> open{&root};
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = Trimmed(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty()) continue;
    if (line == "}") {
      if (open.size() == 1) return std::errc::invalid_argument;
      open.pop_back();
    } else if (line.ends_with('{')) {
      if (open.size() > kMaxDepth) return std::errc::invalid_argument;
      Group& group = open.back()->groups.emplace_back();
      group.name = std::string(Trimmed(line.substr(0, line.size() - 1)));
      open.push_back(&group);
    } else if (const std::size_t equals = line.find('='); equals != std::string_view::npos) {
      open.back()->values.emplace_back(std::string(Trimmed(line.substr(0, equals))), Unquoted(line.substr(equals + 1)));
    }
  }
  if (open.size() != 1) return std::errc::invalid_argument;
  return root;
}

std::string Quoted(std::string_view text) { return "\"" + JsonEscape(text) + "\""; }

std::string Number(const std::string& value) { return std::to_string(ParseInt(value)); }

// JSON has no infinities and no NaN: a value that reads as one of them is written as 0.
std::string Real(const std::string& value) {
  const double number = ParseDouble(value);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", std::isfinite(number) ? number : 0.0);
  return buffer;
}

std::string StyleJson(const Group& style) {
  const auto colorValue = static_cast<std::uint32_t>(ParseInt(style.Value("color")));
  char color[8];
  std::snprintf(color, sizeof color, "#%06X", colorValue & 0xFFFFFFu);
  return "{\"index\":" + Number(style.name) + ",\"name\":" + Quoted(style.Value("name")) +
         ",\"description\":" + Quoted(style.Value("description")) + ",\"color\":" + Quoted(color) +
         ",\"colorValue\":" + Number(style.Value("color")) + ",\"lineweight\":" + Number(style.Value("lineweight")) +
         ",\"screening\":" + Number(style.Value("screen")) + ",\"linetype\":" + Number(style.Value("linetype")) + "}";
}

std::string TableJson(const Group& table) {
  std::string json = "{\"description\":" + Quoted(table.Value("description")) +
                     ",\"colorDependent\":" + (table.Value("aci_table_available") == "TRUE" ? "true" : "false") +
                     ",\"scaleFactor\":" + Real(table.Value("scale_factor")) + ",\"lineweights\":[";
  if (const Group* weights = table.Find("custom_lineweight_table")) {
    for (std::size_t i = 0; i < weights->values.size(); ++i) json += (i ? "," : "") + Real(weights->values[i].second);
  }
  json += "],\"styles\":[";
  if (const Group* styles = table.Find("plot_style")) {
    for (std::size_t i = 0; i < styles->groups.size(); ++i) json += (i ? "," : "") + StyleJson(styles->groups[i]);
  }
  return json + "]}";
}

}  // namespace

Result<std::string> PlotStyleTableJson(std::string_view fileBytes) {
  if (fileBytes.size() < kHeaderBytes + kNumbersBytes || !fileBytes.starts_with(kMagic) ||
      fileBytes.substr(0, kHeaderBytes).find(kCodec) == std::string_view::npos) {
    return std::errc::invalid_argument;
  }
  const std::uint32_t inflated = Le32(fileBytes, kHeaderBytes + 4);
  const std::uint32_t compressed = Le32(fileBytes, kHeaderBytes + 8);
  const std::string_view stream = fileBytes.substr(kHeaderBytes + kNumbersBytes);
  if (compressed > stream.size()) return std::errc::invalid_argument;
  Result<std::string> text = Inflate(stream.substr(0, compressed), inflated);
  if (!text) return text.error();
  Result<Group> table = ParseText(*text);
  if (!table) return table.error();
  return TableJson(*table);
}

}  // namespace kw::engine
