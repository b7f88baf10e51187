// The paper sizes that conversions fit documents to and that the engine's comparison prints on,
// looked up by their short names.
#pragma once

#include <optional>
#include <string_view>

namespace kw {

// Paper names are turned into millimetre sizes here, against a table fixed at compile time. Each
// row keeps its dimensions in the unit its standard is quoted in, and LookupPaperSize scans the
// rows in order, converts the one that matches and returns it as PaperMillimetres. A caller
// therefore never sees inches, and a name that is not listed gives an empty optional, which has to
// be tested before use.
struct PaperSize {
  std::string_view shortName;
  std::string_view displayName;
  // Applies to width and height alike; a wrong value here scales the result by 25.4 or leaves it
  // unscaled, and nothing checks it against the text in displayName.
  bool inches;  // false: millimetres
  double width;
  double height;
};

// Short names must stay unique, because the lookup stops at the first match. Sizes may repeat:
// Ledger and Tabloid are both 11 x 17. Rows are upright (width below height) except Slide, which
// is 11 wide and 7.33 high.
inline constexpr PaperSize kPaperSizes[] = {
    {"A0", "ISO A0  (841 x 1189 mm)", false, 841, 1189},
    {"A1", "ISO A1  (594 x 841 mm)", false, 594, 841},
    {"A2", "ISO A2  (420 x 594 mm)", false, 420, 594},
    {"A3 Extra", "ISO A3 Extra  (322 x 445 mm)", false, 322, 445},
    {"A3", "ISO A3 (297 x 420 mm)", false, 297, 420},
    {"A4 Extra", "ISO A4 Extra  (236 x 322 mm)", false, 236, 322},
    {"A4 Plus", "ISO A4 Plus  (210 x 330 mm)", false, 210, 330},
    {"A4", "ISO A4  (210 x 297 mm)", false, 210, 297},
    {"A5 Extra", "ISO A5 Extra  (174 x 235 mm)", false, 174, 235},
    {"A5", "ISO A5  (148 x 210 mm)", false, 148, 210},
    {"A6", "ISO A6  (105 x 148 mm)", false, 105, 148},
    {"A7", "ISO A7  (74 x 105 mm)", false, 74, 105},
    {"A8", "ISO A8  (52 x 74 mm)", false, 52, 74},
    {"A9", "ISO A9  (37 x 52 mm)", false, 37, 52},
    {"A10", "ISO A10 (26 x 37 mm)", false, 26, 37},
    {"B0", "ISO B0  (1000 x 1414 mm)", false, 1000, 1414},
    {"B1", "ISO B1  (707 x 1000 mm)", false, 707, 1000},
    {"B2", "ISO B2  (500 x 707 mm)", false, 500, 707},
    {"B3", "ISO B3  (353 x 500 mm)", false, 353, 500},
    {"B4", "ISO B4  (250 x 353 mm)", false, 250, 353},
    {"B5 Extra", "ISO B5 Extra  (201 x 276 mm)", false, 201, 276},
    {"B5", "ISO B5  (176 x 250 mm)", false, 176, 250},
    {"B6", "ISO B6  (125 x 176 mm)", false, 125, 176},
    {"B7", "ISO B7  (88 x 125 mm)", false, 88, 125},
    {"C3", "ISO C3  (324 x 458 mm)", false, 324, 458},
    {"C4", "ISO C4  (229 x 324 mm)", false, 229, 324},
    {"C5", "ISO C5  (162 x 229 mm)", false, 162, 229},
    {"C6", "ISO C6  (114 x 162 mm)", false, 114, 162},
    {"Letter", "Letter (8.5 x 11 inch)", true, 8.5, 11},
    {"Ledger", "Ledger  (11 x 17 inch)", true, 11, 17},
    {"Tabloid", "Tabloid (11 x 17 inch)", true, 11, 17},
    {"Engineering C", "Engineering C (17 x 22 inch)", true, 17, 22},
    {"Engineering D", "Engineering D (22 x 34 inch)", true, 22, 34},
    {"Engineering E", "Engineering E (34 x 44 inch)", true, 34, 44},
    {"Arch A", "Architectural A  (9 x 12 inch)", true, 9, 12},
    {"Arch B", "Architectural B  (12 x 18 inch)", true, 12, 18},
    {"Arch C", "Architectural C  (18 x 24 inch)", true, 18, 24},
    {"Arch D", "Architectural D  (24 x 36 inch)", true, 24, 36},
    {"Arch E", "Architectural E  (36 x 48 inch)", true, 36, 48},
    {"Arch E1", "Architectural E1 (30 x 42 inch)", true, 30, 42},
    {"Legal", "Legal  (8.5 x 14 inch)", true, 8.5, 14},
    {"Slide", "Slide  (11 x 7.33 inch)", true, 11, 7.33},
    {"Executive", "Executive  (7.25 x 10.5 inch)", true, 7.25, 10.5},
    {"Statement", "Statement  (5.5 x 8.5 inch)", true, 5.5, 8.5},
    {"Gov-Letter", "Government-Letter (8 x 10.5 inch)", true, 8, 10.5},
};

// Width and height in millimetres.
struct PaperMillimetres {
  double width;
  double height;
};

// The paper whose short name equals `name` exactly (case counts), in millimetres; nothing for a
// name the table lacks.
constexpr std::optional<PaperMillimetres> LookupPaperSize(std::string_view name) {
  for (const PaperSize& paper : kPaperSizes) {
    // The whole name is compared, not a prefix, so "A3" passes over the "A3 Extra" row that stands
    // before it.
    if (paper.shortName != name) continue;
    // An inch is exactly 25.4 mm: Letter, 8.5 x 11, comes out as 215.9 x 279.4, while A4 keeps 210
    // x 297.
    const double factor = paper.inches ? 25.4 : 1.0;
    return PaperMillimetres{paper.width * factor, paper.height * factor};
  }
  // An empty name ends here too, since no row has an empty short name.
  return std::nullopt;
}

}  // namespace kw
