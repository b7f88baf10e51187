// The web client's publish commands: the posted command WebClientPublish, whose XML body names a
// command and its values. GetFile brings a document into the cache and answers the web
// publication (data.xml) the cache processor writes for it; GetMarkup and GetMarkupByRef list the
// markup files beside a document; GetConfig sends the client's configuration; GetGUID a new GUID;
// Compare the comparison of two PDF documents; PutMarkup does nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Serravo/KwHttpGate/Commands.h"
#include "Serravo/KwHttpGate/DocumentReference.h"

namespace kw {

// The values of a WebClientPublish request. Texts are UTF-8.
struct PublishRequest {
  std::string command;                        // as given; the last Command element counts
  std::string cacheId;                        // CacheID
  std::string authHeader;                     // AutHeader: the value of an Authorization header
  std::string mime;                           // Mime
  std::string displayName;                    // DisplayName
  std::string xrefUrl;                        // XREFURL
  std::vector<std::string> markupReferences;  // the MARKUP_URL children of Markup_Info
  std::string document;                       // FileURL or BackURL, percent-decoded
  std::string secondDocument;                 // FrontURL, percent-decoded
  std::string password;                       // Password
  std::int32_t compareDpi = 0;                // CompareDPI, else COMPARE DPI of the settings
  bool reuse = true;                          // cleared by a RefreshCache element
  std::uint32_t equalColor = 0;               // colours: red in the low byte, then green, then blue
  std::uint32_t backColor = 255;
  std::uint32_t frontColor = 0xFF0000;
  bool pdfAnswer = false;  // ReturnData: "text" wins over "pdf"
};

// What a request body gives: an XML document whose root is "Vistagate" (without regard to case)
// gives its request. Nothing when the root is another element, and nothing with the failure to
// log when the body is no XML the server's parser reads or a value is longer than its field (in
// characters: CacheID, Mime, DisplayName and Password 259, XREFURL 519, AutHeader and the
// documents 4095), or more than kMaxPublishNodes elements and attributes.
inline constexpr std::size_t kMaxPublishNodes = 100'000;
struct PublishBody {
  std::optional<PublishRequest> request;
  std::string failure;  // empty when the body did not fail
};
PublishBody ReadPublishRequest(std::string_view body, std::int32_t defaultCompareDpi);

// A colour text: "#rrggbb", "rgb(r,g,b)" or "rgba(r,g,b,a)" (without regard to case); any other
// text leaves `previous`.
std::uint32_t ColourFromText(std::string_view text, std::uint32_t previous);

// The extension (without its dot) that a MIME type's text names; empty when it names none.
std::string MimeToExtension(std::string_view mime);

// The content type of a file in a save format, by the format's name (any case, quotes around it
// dropped): PDF, page files, the web streams, GLB; for a raster format the table's "image/" type of
// its name in lower case ("TIFF" gives "image/tiff"); bytes (application/octet-stream) otherwise.
std::string_view MimeOfFormat(std::string_view format);

// The name under which GetFile stores a document's source in its folder: the display name when
// the client gave a usable one, else a name from its cache id, the reference and the MIME type.
std::string WebClientStoredName(const DocumentReference& document, std::string_view displayName, std::string_view mime);

// GetFile: the document of the request fetched into the cache (white lists permitting), published
// by the cache processor when its publication is missing or a refresh is asked for, and answered
// with data.xml.
Reply GetFile(Server& server, const Request& request, const PublishRequest& publish);

// The URL of a file in the cache folder: "/cache/" and its path below the folder (its name alone
// when it lies elsewhere).
std::string CacheWebPath(const GateSettings& settings, const std::string& file);

// The path of a command's output as the viewer fetches it: "/cache/" and its path below the cache
// folder; elsewhere, from the character before its first "cache" on (all of it when there is
// none, or it comes first), with '/' for every '\'.
std::string WebPathOfOutput(const GateSettings& settings, std::string path);

// "<?xml ...?><Error>message</Error>" as text/xml with status 200.
Reply XmlError(std::string_view message);

// The posted command.
Reply WebClientPublish(Server& server, const Request& request, const PostedRequest& posted);

}  // namespace kw
