// The web client's files outside the document roads: its configuration (defaultconfig.xml beside
// the module), the measuring scales of the calibration file (KwCalibrate.ini beside the module),
// the welcome document (welcome.kwc beside the module), markups it saves into the cache, and the
// deletion of a file it uploaded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Serravo/KwHttpGate/Commands.h"

namespace kw {

// One measuring scale: its text (at most kMaxCalibrationText bytes) and its factor.
struct CalibrationEntry {
  std::string text;
  double factor;
};

inline constexpr std::size_t kMaxCalibrationText = 103;

// The scales of a calibration file's text. The first line must hold
// "[Corvane KwView Calibration Version 9]"; every further line, read in pieces of at most 79
// bytes, is one entry: a comment when it begins with ';'; a ratio "n:d" when it holds ':' (split
// at ',', ' ' and ':'; the text "%d:%d", the factor n / d); otherwise a factor (the text "%2.5f").
// Entries whose factor is 0 or not finite are left out. Without the header or without any entry:
// "1:1" (1.0) and "1:100" (0.01).
std::vector<CalibrationEntry> CalibrationEntries(std::string_view fileText);

// "%d;" with the number of entries, then "<text>;%4.4f;" for each, in the "C" locale.
std::string CalibrationText(const std::vector<CalibrationEntry>& entries);

// The bytes a markup body is stored as: every line feed as carriage return and line feed (one that
// already follows a carriage return stays as it is).
std::string TextModeBytes(std::string_view body);

// The path of a URL "scheme://authority/path?query#fragment"; nothing when the text is no such URL.
std::optional<std::string> UrlPathOf(std::string_view url);

// The client's configuration defaultconfig.xml as text/xml with the full reply head; when it
// cannot be opened, logs "Can't Transmit : %s, Error code : %d" and answers nothing.
Reply ClientConfiguration(const Server& server);

// GetCalibrationValues: CalibrationText of the calibration file.
Reply GetCalibrationValues(Server& server, const Request& request, const FormFields& fields);

// GetWelcomeDocument: welcome.kwc as a page file; when it cannot be sent, the plain text "Can't
// Transmit : %s, Error code : %d", which is logged too.
Reply GetWelcomeDocument(Server& server, const Request& request, const FormFields& fields);

// DeleteUploadedFile: deletes the uploaded file that the URL in the field FileName names when it
// is a regular file in the upload folder, and answers the path the URL maps to in any case (empty
// when it maps to none). URL paths below /upload map to the upload folder, others as the host
// maps them.
Reply DeleteUploadedFile(Server& server, const Request& request, const FormFields& fields);

// xWebClientSaveMarkup: the request's body (TextModeBytes) stored as <folder><name>.kwml, each
// argument decoded with UrlDecode, when that lies in the cache folder; no folder is made. The empty
// page answers, with status 403 for a place outside the cache and 500 for a file that could not
// be written.
Reply SaveWebClientMarkup(Server& server, const Request& request, const std::string& folder, const std::string& name);

}  // namespace kw
