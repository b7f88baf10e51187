// Markups and the web client's files: markups and files the client stores, uploads, print jobs,
// signatures and initials, CTB conversions, the client's configuration, the calibration values,
// the welcome document and the deletion of an uploaded file.
#include <string>

#include "Serravo/KwHttpGate/Commands.h"
#include "Serravo/KwHttpGate/Markups/ClientFiles.h"
#include "Serravo/KwHttpGate/Markups/PostedFiles.h"

namespace kw {
namespace {

Reply ClientConfigurationCommand(Server& server, const Request&) { return ClientConfiguration(server); }

}  // namespace

CommandFamily MarkupAndClientFileCommands() {
  CommandFamily family;
  family.urlCommands = {
      UrlCommand("xWebClientSaveMarkup", &SaveWebClientMarkup, kAdmittedOrigin),
      UrlCommand("GetConfigLumora", &ClientConfigurationCommand),
  };
  family.postedCommands = {
      {"WebClientSaveMarkup", kAdmittedOrigin, PostedSaveMarkup},
      {"WebClientSaveFile", kAdmittedOrigin, PostedSaveFile},
      {"WebClientFileUpload", kAdmittedOrigin, PostedFileUpload},
      {"WebClientGetConfig", kOpen,
       [](Server& s, const Request&, const PostedRequest&) { return ClientConfiguration(s); }},
      {"PDFPrintPrepare", kAdmittedOrigin, PdfPrintPrepare},
      {"PDFPrintCreate", kAdmittedOrigin, PdfPrintCreate},
      {"WebClientPutSignature", kAdmittedOrigin, PutSignature},
      {"WebClientGetSignature", kOpen, GetSignature},
      {"WebClientPutInitial", kAdmittedOrigin, PutInitial},
      {"WebClientGetInitial", kOpen, GetInitial},
      {"WebClientCTBConvertFile", kDocumentReader, CtbConvertFile},
      {"WebClientCTBConvert", kDocumentReader, CtbConvert},
  };
  family.subCommands = {
      {"GetWelcomeDocument", kOpen, GetWelcomeDocument},
      {"GetCalibrationValues", kOpen, GetCalibrationValues},
      {"DeleteUploadedFile", kAdmittedOrigin, DeleteUploadedFile},
      {"GetConfigLumora", kOpen, [](Server& s, const Request&, const FormFields&) { return ClientConfiguration(s); }},
  };
  return family;
}

}  // namespace kw
