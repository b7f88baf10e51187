// Markups and the web client's files: markups and files the client stores, uploads, print jobs,
// signatures and initials, CTB conversions, the client's configuration, the calibration values,
// the welcome document and the deletion of an uploaded file.
#include <string>

#include "Serravo/KwHttpGate/Commands.h"

namespace kw {

CommandFamily MarkupAndClientFileCommands() {
  CommandFamily family;
  family.urlCommands = {
      ParseCommand("xWebClientSaveMarkup", &NotBuilt<const std::string&, const std::string&>),
      ParseCommand("GetConfigLumora", &NotBuilt<>),
  };
  family.postedCommands = {
      {"WebClientSaveMarkup", NotBuiltPosted},
      {"WebClientSaveFile", NotBuiltPosted},
      {"WebClientFileUpload", NotBuiltPosted},
      {"WebClientGetConfig", NotBuiltPosted},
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
      {"GetWelcomeDocument", false, NotBuiltForm},
      {"GetCalibrationValues", false, NotBuiltForm},
      {"DeleteUploadedFile", false, NotBuiltForm},
      {"GetConfigLumora", false, NotBuiltForm},
  };
  return family;
}

}  // namespace kw
