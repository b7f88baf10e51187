// The files the web client posts and fetches by name: markups and files it stores in the cache
// and gets echoed, uploads, the users' signature and initial images in the stamps folder, plot
// style tables converted to JSON by the engine, and the print jobs of the outside print program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Serravo/KwHttpGate/Commands.h"

namespace kw {

// WebClientSaveMarkup: the body (TextModeBytes) stored as UrlDecode(token 2) + UrlDecode(token 3)
// + ".kwml", and WebClientSaveFile: the body stored as it came at UrlDecode(token 2); each only
// inside the cache folder, then echoed as text/xml with the full reply head. Nothing is sent for a
// place outside the cache or a file that could not be written.
Reply PostedSaveMarkup(Server& server, const Request& request, const PostedRequest& posted);
Reply PostedSaveFile(Server& server, const Request& request, const PostedRequest& posted);

// WebClientFileUpload: the body stored as the upload folder's file UrlDecodeStd(token 3), a bare
// name, within UPLOAD MaxSize; answers "OK", "File already exists" (a file of that name that may
// not be written) or "Uknown error" as text/plain.
Reply PostedFileUpload(Server& server, const Request& request, const PostedRequest& posted);

// The signature and initial images: "<stamps folder>/signatures/<name>.png" and
// "<stamps folder>/initials/<name>.png", the name UrlDecodeStd(token 2). Put answers "OK" once the
// image is stored; Get answers the image as image/png. A name with '\', '/', ':' or "..", an
// empty image or a missing one sends nothing.
Reply PutSignature(Server& server, const Request& request, const PostedRequest& posted);
Reply GetSignature(Server& server, const Request& request, const PostedRequest& posted);
Reply PutInitial(Server& server, const Request& request, const PostedRequest& posted);
Reply GetInitial(Server& server, const Request& request, const PostedRequest& posted);

// The image bytes of a signature body: the Base64 text after "base64," inside
// "<![CDATA[...]]>" decoded, when the body holds "[CDATA"; the body itself otherwise. Nothing for
// a CDATA body without a Base64 part.
std::optional<std::string> SignatureImage(std::string_view body);

// WebClientCTBConvertFile (the plot style table UrlDecode(token 2), in the cache or the upload
// folder) and WebClientCTBConvert (the table in the body): the engine's JSON description of the
// table as application/json; nothing when the engine cannot make it.
Reply CtbConvertFile(Server& server, const Request& request, const PostedRequest& posted);
Reply CtbConvert(Server& server, const Request& request, const PostedRequest& posted);

// PDFPrintPrepare: the body stored as "<reference>.json" beside the document (tokens 2 and 3
// joined, UrlDecodeStd, in the cache folder), answered "<reference>" with a new reference.
Reply PdfPrintPrepare(Server& server, const Request& request, const PostedRequest& posted);

// PDFPrintCreate: the body stored as "<reference>.exportxml" beside the document, then the print
// program (PRINT Program) run with the run's own settings file, the document, "<reference>.pdf",
// the paper (token 5, "A4" when absent), the markup file and "<reference>.json", under the
// STREAMING limits; answered "<PDF>" with the PDF's name once the program made it, else nothing.
Reply PdfPrintCreate(Server& server, const Request& request, const PostedRequest& posted);

// Whether a text is a print reference as PDFPrintPrepare makes them: 8-4-4-4-12 upper-case
// hexadecimal digits.
bool IsPrintReference(std::string_view text);

}  // namespace kw
