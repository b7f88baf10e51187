// CommandJSON: the web client's JSON requests, an array whose first element is the command object
// (and, for Compare, two calibration objects after it): Export, Compare, SaveMarkup, GetMarkup,
// GetConfig and OCR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Serravo/KwHttpGate/Commands.h"

namespace kw {

// A colour text of the JSON commands as 0x00BBGGRR: with `decimal`, a text beginning with a digit
// is that decimal number; otherwise as ColourFromText ("#rrggbb", "rgb(...)", "rgba(...)"); any
// other text leaves `previous`.
std::uint32_t JsonColour(std::string_view text, std::uint32_t previous, bool decimal);

// The text with every run of four backslashes made one.
std::string ReducedBackslashes(std::string_view text);

// The scale and offsets of a comparison from the two calibrations (offset x, offset y, distance).
struct Calibration {
  double x = 0, y = 0, distance = 0;
};
struct CompareGeometry {
  double xOffset = 0, yOffset = 0, scale = 1;
};
// The scale is the first distance over the second when they differ and that is a finite number,
// else 1; the offsets are the first calibration's over the scale less the second's.
CompareGeometry CompareGeometryOf(const Calibration& first, const Calibration& second);

// The configuration text with each non-empty value (XML-escaped) put in place of the content of
// the first element of its name: CurrentUserName, DisplayName, MarkupColor.
std::string FillUserConfiguration(std::string configuration, std::string_view user, std::string_view displayName,
                                  std::string_view markupColour);

// The most values (members' names counted) that a JSON body of these commands may hold: a parsed
// value takes eight times the two bytes that "0," takes in the body.
inline constexpr std::size_t kMaxJsonValues = 100'000;

// Whether the JSON text holds no more than `limit` values before it ends or turns out not to be
// JSON; read without keeping anything, so that what a parse into a document takes is known first.
bool JsonValuesWithin(std::string_view text, std::size_t limit);

// A posted body as the error log takes it: its first characters, URL user information (a password
// among it) left out before the cut, which could end inside a password and hide its '@'.
std::string LoggedBody(std::string_view body);

Reply CommandJson(Server& server, const Request& request, const PostedRequest& posted);

}  // namespace kw
