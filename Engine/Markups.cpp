/*
 * Turns markup XML into a MarkupModel and back. On loading, small attribute readers throw BadValue
 * on text they cannot read; the load loop catches it, so a bad element costs only itself. The sets
 * gathered then go through AppendMarkups, which shifts their ids above those already in the model.
 * Saving builds the whole text in memory before the file is written. Reader and writer must agree
 * on attribute names, on the colour and time forms and on what an absent attribute means, so a
 * change to one needs its match in the other.
 */
#include "Engine/Markups.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Engine/Xml.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Base64.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Utf.h"

namespace kw::engine {

// Scans the sets in order, so the first markup wins if two share an id. The pointer leads into the
// model's own vectors: do not keep it across a change to them.
const Markup* MarkupModel::Find(int32_t id) const {
  for (const MarkupSetData& set : sets)
    for (const Markup& m : set.markups)
      if (m.id == id) return &m;
  return nullptr;
}

size_t MarkupModel::MarkupCount() const {
  size_t count = 0;
  for (const MarkupSetData& set : sets) count += set.markups.size();
  return count;
}

int MarkupPageIndex(const std::string& pageName) { return MarkupPageNumber(pageName) - 1; }

namespace {

// Thrown while a markup element is read: the markup is left out.
struct BadValue {};

// Accepts a number only if it fills the whole text, apart from spaces at the ends: "12 " gives 12,
// while "12px" and "" throw. The range is that of T, so 40000 throws for an int16_t and "-1" for a
// uint32_t. from_chars ignores the locale, so the decimal sign is a point everywhere.
template <class T>
T Number(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  T value{};
  if (text.empty()) throw BadValue{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) throw BadValue{};
  // from_chars also reads "inf" and "nan" as floating-point values, so these have to be turned
  // away separately.
  if constexpr (std::is_floating_point_v<T>)
    if (!std::isfinite(value)) throw BadValue{};
  return value;
}

// The fallback stands in for an absent attribute only. One that is there but empty reaches Number
// and throws.
template <class T>
T NumberOr(xmlNode* node, const char* name, T otherwise) {
  bool present;
  const std::string text = XmlAttribute(node, name, present);
  return present ? Number<T>(text) : otherwise;
}

// An absent colour is 0, which is black. Otherwise the text must be '#' and six hex digits.
uint32_t ColorOr(xmlNode* node, const char* name) {
  bool present;
  const std::string text = XmlAttribute(node, name, present);
  if (!present) return 0;
  if (text.size() != 7 || text[0] != '#') throw BadValue{};
  uint32_t rgb = 0;
  for (size_t i = 1; i < 7; ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0) throw BadValue{};
    rgb = rgb << 4 | static_cast<uint32_t>(digit);
  }
  // Swaps the outer bytes: "#FF8000" is read as 0xFF8000 and becomes 0x000080FF, with red in the
  // lowest byte.
  return (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;  // 0x00BBGGRR
}

// The reverse of ColorOr: 0x000080FF gives "#FF8000". The top byte is dropped, and the eight chars
// hold the seven of the text and its terminator.
std::string ColorText(uint32_t color) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
  return text;
}

// Absent and empty both give 0, which the writer in turn takes as "no time" and leaves out.
std::time_t TimeOr(xmlNode* node, const char* name) {
  bool present;
  const std::string text = XmlAttribute(node, name, present);
  if (!present || text.empty()) return 0;
  std::tm tm{};
  int consumed = 0;
  // sscanf returns 6 even when the closing Z is missing, but %n is then never reached and consumed
  // stays 0. Comparing it with the text's length thus catches both a missing Z and anything after
  // it.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
      consumed != static_cast<int>(text.size()))
    throw BadValue{};
  // std::tm counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2. timegm then
  // reads the fields as UTC, whatever the local time zone.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return timegm(&tm);
}

// Writes UTC in the very form TimeOr parses, so a time survives saving and loading to the second.
std::string TimeText(std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Fills a local markup and returns it only when every value could be read; a BadValue from any
// reader leaves nothing half filled behind. The fallbacks given here are what a missing attribute
// means, and most are 0, but version falls back to 4 and the two alphas to 1.
Markup ReadMarkup(xmlNode* node, const std::string& setAuthor) {
  Markup m;
  MarkupRecord& r = m.record;
  m.id = NumberOr<int32_t>(node, "id", 0);
  m.layer = NumberOr<int32_t>(node, "layer", 0);
  m.layout = XmlAttribute(node, "layout");
  m.page = XmlAttribute(node, "page");
  m.created = TimeOr(node, "created");
  m.modified = TimeOr(node, "modified");
  m.modifiedBy = XmlAttribute(node, "modifiedby");
  r.extendedStyle = NumberOr<int32_t>(node, "extendedstyle", 0);
  r.version = NumberOr<int32_t>(node, "version", 4);
  r.markupType = NumberOr<int32_t>(node, "markuptype", 0);
  r.lineColor = ColorOr(node, "linecolor");
  r.fillColor = ColorOr(node, "fillcolor");
  r.textColor = ColorOr(node, "textcolor");
  r.lineAlpha = NumberOr<double>(node, "linealpha", 1);
  r.fillAlpha = NumberOr<double>(node, "fillalpha", 1);
  r.textAngle = NumberOr<double>(node, "textangle", 0);
  r.hatchStyle = NumberOr<int32_t>(node, "hatchstyle", 0);
  r.dashStyle = NumberOr<int32_t>(node, "dashstyle", 0);
  r.leaderLength = NumberOr<double>(node, "leaderlength", 0);
  r.arrowSize = NumberOr<double>(node, "arrowsize", 0);
  r.innerRadius = NumberOr<double>(node, "innerradius", 0);
  r.outerRadius = NumberOr<double>(node, "outerradius", 0);
  r.flags = NumberOr<uint32_t>(node, "flags", 0);
  r.stateFlags = NumberOr<uint32_t>(node, "stateflags", 0);
  bool present;
  std::string author = XmlAttribute(node, "author", present);
  // The set's author is used only when the attribute is absent; an empty attribute keeps the
  // author empty. The cut is made after the conversion, so it counts UTF-16 units and not UTF-8
  // bytes.
  r.author = Utf8ToUtf16(present ? author : setAuthor).substr(0, kMarkupAuthorUnits - 1);
  r.subtype = NumberOr<int16_t>(node, "subtype", 0);
  r.fillStyle = NumberOr<int16_t>(node, "fillstyle", 0);
  r.transparent = NumberOr<int32_t>(node, "transparent", 0);
  r.rotation = NumberOr<int16_t>(node, "rotation", 0);
  r.lineWidth = NumberOr<double>(node, "linewidth", 0);
  r.fontHeight = NumberOr<int32_t>(node, "fontheight", 0);
  r.fontWeight = NumberOr<int32_t>(node, "fontweight", 0);
  // Any non-zero number is stored as 1.
  r.fontItalic = static_cast<uint8_t>(NumberOr<int32_t>(node, "fontitalic", 0) != 0);
  r.fontFace = Utf8ToUtf16(XmlAttribute(node, "fontface")).substr(0, kMarkupFaceUnits - 1);
  // The file holds x and y only, so z is set to 0 here and for the points below.
  r.corner1 = {NumberOr<double>(node, "x1", 0), NumberOr<double>(node, "y1", 0), 0};
  r.corner2 = {NumberOr<double>(node, "x2", 0), NumberOr<double>(node, "y2", 0), 0};
  r.time = TimeOr(node, "time");
  // Whitespace between elements shows up as text nodes, which are skipped, and elements of other
  // names are ignored. A repeated text, link or image replaces the earlier one, whereas repeated
  // points are appended.
  for (xmlNode* child = node->children; child; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    const std::string name = reinterpret_cast<const char*>(child->name);
    if (name == "text") {
      r.text = Utf8ToUtf16(XmlContent(child));
    } else if (name == "link") {
      m.link = XmlContent(child);
    } else if (name == "image") {
      m.imageFormat = XmlAttribute(child, "format");
      auto bytes = DecodeBase64(XmlContent(child));
      // A picture that is not valid Base64 rejects the whole markup, not just its image.
      if (!bytes) throw BadValue{};
      m.image = std::move(*bytes);
    } else if (name == "points") {
      const std::string text = XmlContent(child);
      // Splits at whitespace, then each piece at its first comma: "0,0 10,5" gives (0, 0) and (10,
      // 5). A pair may hold no space: "10, 5" yields the piece "10,", whose empty second half
      // throws. So does "1,2,3", as "2,3" is not a number.
      for (size_t at = text.find_first_not_of(" \t\r\n"); at != std::string::npos;
           at = text.find_first_not_of(" \t\r\n", at)) {
        // The last piece has no whitespace after it, so npos is brought down to the text's length;
        // the next search then starts at the end and stops the loop.
        const size_t end = std::min(text.find_first_of(" \t\r\n", at), text.size());
        const std::string_view pair(text.data() + at, end - at);
        const size_t comma = pair.find(',');
        if (comma == std::string_view::npos) throw BadValue{};
        r.points.push_back({Number<double>(pair.substr(0, comma)), Number<double>(pair.substr(comma + 1)), 0});
        at = end;
      }
      bool hasParts;
      const std::string parts = XmlAttribute(child, "parts", hasParts);
      // The attribute's presence sets the flag, even when it lists no counts. It is handled after
      // the points because the counts are checked against their number.
      if (hasParts) {
        r.flags |= kMarkupHasParts;
        int64_t total = 0;
        for (size_t at = parts.find_first_not_of(' '); at != std::string::npos; at = parts.find_first_not_of(' ', at)) {
          const size_t end = std::min(parts.find(' ', at), parts.size());
          const int32_t count = Number<int32_t>(std::string_view(parts).substr(at, end - at));
          // The sum is 64-bit so that large counts cannot wrap past the check. With 5 points, "2
          // 3" passes and "2 4" throws at 6; "2 2" passes too, since only an excess is refused.
          total += count;
          if (count < 0 || total > static_cast<int64_t>(r.points.size())) throw BadValue{};
          r.parts.push_back(count);
          at = end;
        }
      }
    }
  }
  if (!(r.flags & kMarkupHasParts)) r.parts.clear();
  if (r.text.size() > 0x7FFFFFF || r.points.size() > 0x7FFFFFF) throw BadValue{};
  return m;
}

}  // namespace

// Gathers everything in a local model first, so a file that fails leaves the caller's model as it
// was.
Outcome LoadMarkupFile(const std::string& path, MarkupModel& model) {
  const XmlDocument doc = ReadXmlFile(path);
  xmlNode* root = XmlRoot(doc.get());
  if (!root || !IsXmlElement(root, "markups")) return Failure{"\"" + path + "\" is not a markup file"};
  MarkupModel loaded;
  int32_t nextId = 1;
  for (xmlNode* setNode = root->children; setNode; setNode = setNode->next) {
    if (!IsXmlElement(setNode, "set")) continue;
    MarkupSetData set;
    set.name = XmlAttribute(setNode, "name");
    set.author = XmlAttribute(setNode, "author");
    for (xmlNode* node = setNode->children; node; node = node->next) {
      if (!IsXmlElement(node, "markup")) continue;
      try {
        Markup m = ReadMarkup(node, set.author);
        // nextId stays one above the highest id met so far in the file, across its sets. Ids 7,
        // none, 3, none thus become 7, 8, 3, 9. A markup that is dropped uses up no id.
        if (m.id <= 0) m.id = nextId;
        nextId = std::max(nextId, m.id + 1);
        set.markups.push_back(std::move(m));
      } catch (const BadValue&) {}
    }
    loaded.sets.push_back(std::move(set));
  }
  AppendMarkups(model, std::move(loaded));
  return {};
}

// Adds the model's highest id to the incoming ones: with 12 as the highest, 1 and 5 become 13 and
// 17. An empty model leaves them unchanged. The sets are moved out of `other`.
void AppendMarkups(MarkupModel& model, MarkupModel&& other) {
  // Ids stay unique across the files loaded.
  int32_t base = 0;
  for (const MarkupSetData& set : model.sets)
    for (const Markup& m : set.markups) base = std::max(base, m.id);
  for (MarkupSetData& set : other.sets) {
    if (base > 0)
      for (Markup& m : set.markups) m.id += base;
    model.sets.push_back(std::move(set));
  }
}

std::string MarkupFileText(const MarkupModel& model) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<markups version=\"1\">\n";
  auto attr = [&](const char* name, const std::string& value) {
    out += std::string(" ") + name + "=\"" + XmlEscapeText(value) + "\"";
  };
  // to_chars writes the shortest text from which from_chars gets the same double back, so
  // coordinates do not drift over repeated saves.
  auto num = [](double v) {
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, v);
    return error == std::errc() ? std::string(text, end) : std::string("0");
  };
  for (const MarkupSetData& set : model.sets) {
    out += "  <set";
    attr("name", set.name);
    attr("author", set.author);
    out += ">\n";
    for (const Markup& m : set.markups) {
      const MarkupRecord& r = m.record;
      out += "    <markup";
      attr("id", std::to_string(m.id));
      attr("layer", std::to_string(m.layer));
      attr("layout", m.layout);
      attr("page", m.page);
      if (m.created) attr("created", TimeText(m.created));
      if (m.modified) attr("modified", TimeText(m.modified));
      attr("modifiedby", m.modifiedBy);
      attr("extendedstyle", std::to_string(r.extendedStyle));
      attr("version", std::to_string(r.version));
      attr("markuptype", std::to_string(r.markupType));
      attr("subtype", std::to_string(r.subtype));
      attr("x1", num(r.corner1.x));
      attr("y1", num(r.corner1.y));
      attr("x2", num(r.corner2.x));
      attr("y2", num(r.corner2.y));
      attr("linewidth", num(r.lineWidth));
      attr("linecolor", ColorText(r.lineColor));
      attr("fillcolor", ColorText(r.fillColor));
      attr("textcolor", ColorText(r.textColor));
      attr("linealpha", num(r.lineAlpha));
      attr("fillalpha", num(r.fillAlpha));
      attr("textangle", num(r.textAngle));
      attr("hatchstyle", std::to_string(r.hatchStyle));
      attr("dashstyle", std::to_string(r.dashStyle));
      attr("leaderlength", num(r.leaderLength));
      attr("arrowsize", num(r.arrowSize));
      attr("innerradius", num(r.innerRadius));
      attr("outerradius", num(r.outerRadius));
      attr("flags", std::to_string(r.flags));
      attr("stateflags", std::to_string(r.stateFlags));
      // Written even when empty: left out, it would be replaced by the set's author on the next
      // load.
      attr("author", Utf16ToUtf8(r.author));
      attr("fillstyle", std::to_string(r.fillStyle));
      attr("transparent", std::to_string(r.transparent));
      attr("rotation", std::to_string(r.rotation));
      attr("fontheight", std::to_string(r.fontHeight));
      attr("fontweight", std::to_string(r.fontWeight));
      attr("fontitalic", std::to_string(r.fontItalic));
      attr("fontface", Utf16ToUtf8(r.fontFace));
      if (r.time) attr("time", TimeText(static_cast<std::time_t>(r.time)));
      out += ">\n";
      if (!r.text.empty()) out += "      <text>" + XmlEscapeText(Utf16ToUtf8(r.text)) + "</text>\n";
      // The parts attribute sits on this element, so a markup with parts needs it even without
      // points.
      if (!r.points.empty() || r.HasParts()) {
        out += "      <points";
        if (r.HasParts()) {
          std::string parts;
          for (int32_t count : r.parts) parts += (parts.empty() ? "" : " ") + std::to_string(count);
          attr("parts", parts);
        }
        out += ">";
        for (size_t i = 0; i < r.points.size(); ++i)
          out += (i ? " " : "") + num(r.points[i].x) + "," + num(r.points[i].y);
        out += "</points>\n";
      }
      if (!m.link.empty()) out += "      <link>" + XmlEscapeText(m.link) + "</link>\n";
      if (!m.image.empty()) {
        out += "      <image";
        // An image without a format is labelled "png", so that is what it carries after a reload.
        attr("format", m.imageFormat.empty() ? "png" : m.imageFormat);
        out += ">" + EncodeBase64(m.image) + "</image>\n";
      }
      out += "    </markup>\n";
    }
    out += "  </set>\n";
  }
  out += "</markups>\n";
  return out;
}

Outcome SaveMarkupFile(const std::string& path, const MarkupModel& model) {
  if (auto written = WriteFileAtomically(path, MarkupFileText(model)); !written)
    return Failure{"\"" + path + "\" cannot be written: " + written.error().message()};
  return {};
}

}  // namespace kw::engine
