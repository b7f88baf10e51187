// Markups and the web client's files: markups and files the client stores, uploads, print jobs,
// signatures and initials, CTB conversions, the client's configuration, the calibration values,
// the welcome document and the deletion of an uploaded file.
#include <string>

#include "Serravo/KwHttpGate/Commands.h"
#include "Serravo/KwHttpGate/Markups/ClientFiles.h"

namespace kw {

CommandFamily MarkupAndClientFileCommands() {
  CommandFamily family;
  family.urlCommands = {
      ParseCommand("xWebClientSaveMarkup", &SaveWebClientMarkup),
      ParseCommand("GetConfigLumora", &SendClientConfiguration),
  };
  family.postedCommands = {
      {"WebClientSaveMarkup", NotBuiltPosted},
      {"WebClientSaveFile", NotBuiltPosted},
      {"WebClientFileUpload", NotBuiltPosted},
      {"WebClientGetConfig",
       [](Server& s, CHttpServerContext* c, const PostedRequest&) { SendClientConfiguration(s, c); }},
      {"PDFPrintPrepare", NotBuiltPosted},
      {"PDFPrintCreate", NotBuiltPosted},
      {"WebClientPutSignature", NotBuiltPosted},
      {"WebClientGetSignature", NotBuiltPosted},
      {"WebClientPutInitial", NotBuiltPosted},
      {"WebClientGetInitial", NotBuiltPosted},
      {"WebClientCTBConvertFile", NotBuiltPosted},
      {"WebClientCTBConvert", NotBuiltPosted},
  };
  family.subCommands = {
      {"GetWelcomeDocument", false, GetWelcomeDocument},
      {"GetCalibrationValues", false, GetCalibrationValues},
      {"DeleteUploadedFile", false, DeleteUploadedFile},
      {"GetConfigLumora", false,
       [](Server& s, CHttpServerContext* c, const FormFields&) { SendClientConfiguration(s, c); }},
  };
  return family;
}

}  // namespace kw
