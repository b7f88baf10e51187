// The web client's exports to PDF: a document with its markups burnt in or kept as annotations
// (ExportToPDF, behind WebClientSaveAs, WebClientSavePageAs and the JSON command Export), a picture
// of the viewer saved as PDF (WebClientSaveImageAs), and the print images of a document
// (WebClientPreparePrintImages).
//
// The documents lie in the cache folder, where the web client's documents are published, and the
// outputs are written beside them: a path outside the cache folder is refused. An output is answered
// only when this request's run made it; a failure is logged and answers nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Serravo/KwHttpGate/Commands.h"

namespace kw {

struct ExportRequest {
  std::string input;   // the document
  std::string output;  // the PDF to write
  double unitsPerInch = 0.0;
  std::string paper;       // for documents that are no PDF
  std::string markupFile;  // the markup XML
  bool burnIn = true;      // markups drawn into the pages; else PDF annotations
  std::int32_t page = -1;  // -1: every page; else the one page (from 0) when the result has it
  std::int32_t sign = 0;   // PDF documents: the signing mode, 0 none
  std::string reason, location;
};

// Whether the cache processor takes a document as a PDF: its file name ends in ".pdf", without
// regard to case.
bool IsPdfDocument(std::string_view path);

// The answer naming an output: the declaration, then <SaveAs><File> with the output's file name
// percent-encoded (UrlEncodeStd) and XML-escaped.
std::string SaveAsAnswer(std::string_view outputPath);

// Runs the export and answers SaveAsAnswer of the output as text/xml. The output is a client's
// file (PlaceForClientFile); when the document's name and ".pdf" is the PDF made from an office
// source, the output is "<document>.export.pdf" instead.
Reply ExportToPDF(Server& server, const Request& http, const ExportRequest& request);

// Stores `markups` as the request's markup file, a client's file (PlaceForClientFile), and exports.
Reply StoreMarkupsAndExport(Server& server, const Request& http, const ExportRequest& request,
                            std::string_view markups);

// The posted commands: the document is tokens 2 and 3 joined (UrlDecodeStd); the body, the viewer's
// markup XML, is stored as "<document>.exportxml" and the PDF written as "<document>.pdf".
// WebClientSaveAs: paper token 6 ("A4"), annotations flag token 7. WebClientSavePageAs: page
// token 4 (required), paper token 7, annotations flag token 8.
Reply WebClientSaveAs(Server& server, const Request& request, const PostedRequest& posted);
Reply WebClientSavePageAs(Server& server, const Request& request, const PostedRequest& posted);

// The body's PNG data URL stored as "<base>.png" (base: tokens 2 and 3 joined, UrlDecodeStd; token 3
// a plain name) and converted to "<base>.pdf", answered as SaveAsAnswer; both are clients' files
// (PlaceForClientFile), refused before anything is written when either is not.
Reply WebClientSaveImageAs(Server& server, const Request& request, const PostedRequest& posted);

// The print images of the document of a folder of the cache (IsFoldersDocument; UrlDecodeStd of
// the argument), one PNG a page beside it; answers nothing of its own.
Reply WebClientPreparePrintImages(Server& server, const Request& request, const std::string& path);

}  // namespace kw
