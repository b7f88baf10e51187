/*
 * Breaks text into lines by a width function from the caller and places them in a box. The text is
 * split at line ends into paragraphs, each paragraph is filled greedily with words, and the lines
 * are then positioned downwards until the next would pass the bottom.
 */
#include "Platform/System/TextLayout.h"

namespace kw {

namespace {

void BreakParagraph(std::u16string_view para, double width, const TextWidthOf& widthOf,
                    std::vector<std::u16string>& lines) {
  std::u16string line;
  std::size_t at = 0;
  // The <= lets an empty paragraph run once and yield one empty line.
  while (at <= para.size()) {
    std::size_t end = para.find(u' ', at);
    if (end == std::u16string_view::npos) end = para.size();
    std::u16string word(para.substr(at, end - at));
    std::u16string candidate = line.empty() ? word : line + u" " + word;
    if (widthOf(candidate) <= width || line.empty()) {
      line = std::move(candidate);
      // A single word wider than the line is cut between characters.
      while (widthOf(line) > width && line.size() > 1) {
        // At least one character is taken per round, so the loop ends even if a single one is too
        // wide. With width 3 and characters of width 1, "abcdefgh" gives "abc" and "def" and
        // leaves "gh" as the open line.
        std::size_t fit = line.size() - 1;
        while (fit > 1 && widthOf(std::u16string_view(line).substr(0, fit)) > width) --fit;
        lines.push_back(line.substr(0, fit));
        line.erase(0, fit);
      }
    } else {
      lines.push_back(line);
      line = std::move(word);
    }
    at = end + 1;
  }
  lines.push_back(line);
}

}  // namespace

std::vector<std::u16string> BreakTextLines(std::u16string_view text, double width, const TextWidthOf& widthOf) {
  std::vector<std::u16string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'\n' || text[i] == u'\r') {
      BreakParagraph(text.substr(start, i - start), width, widthOf, lines);
      // Skips the LF of a CR LF pair, so "a\r\n\nb" gives "a", "" and "b".
      if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n') ++i;
      start = i + 1;
    }
  }
  return lines;
}

std::vector<TextBoxLine> LayOutTextBox(std::u16string_view text, double left, double top, double width, double height,
                                       double size, double ascent, double leading, int align,
                                       const TextWidthOf& widthOf) {
  std::vector<TextBoxLine> laid;
  // Written as negations so that NaN is refused too.
  if (!(width > 0) || !(height > 0)) return laid;
  if (!(leading > 0)) leading = 1.2 * size;
  double baseline = top - ascent;
  for (std::u16string& line : BreakTextLines(text, width, widthOf)) {
    // With top 100, size 10, ascent 8, leading 12 and height 22, the baselines 92 and 80 reach
    // depths 10 and 22 and fit; 68 would reach 34. The small tolerance absorbs rounding.
    if (top - (baseline - 0.2 * size) > height + 1e-6) break;  // the line would pass the bottom
    const double lineWidth = widthOf(line);
    const double x = align == 1 ? left + (width - lineWidth) / 2 : align == 2 ? left + width - lineWidth : left;
    laid.push_back({std::move(line), x, baseline});
    baseline -= leading;
  }
  return laid;
}

}  // namespace kw
