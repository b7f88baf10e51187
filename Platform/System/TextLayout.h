// Text laid out in a box, the way every drawing of boxed text in the system does it: lines broken
// at blanks to the box's width, placed from its top one leading apart, cut where they would pass
// its bottom. The caller measures the text in its own font.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

using TextWidthOf = std::function<double(std::u16string_view)>;

// Splits text into lines that fit `width` (greedy, at blanks; a word longer than the line is cut
// between characters); line ends in the text (LF, CR, CR LF) always break.
std::vector<std::u16string> BreakTextLines(std::u16string_view text, double width, const TextWidthOf& widthOf);

struct TextBoxLine {
  std::u16string text;
  double x = 0;         // the line's left end
  double baseline = 0;  // y of its baseline
};

// The lines of the text in the box whose top-left corner is (left, top), y up: the first baseline
// `ascent` below the top, the next ones `leading` (0: 1.2 x size) apart, aligned left (0), centred
// (1) or right (2). A line whose descent (0.2 x size) would pass the bottom ends the text.
std::vector<TextBoxLine> LayOutTextBox(std::u16string_view text, double left, double top, double width, double height,
                                       double size, double ascent, double leading, int align,
                                       const TextWidthOf& widthOf);

}  // namespace kw
