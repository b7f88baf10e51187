// The conversion commands: a document converted into another format and sent back (FileConvert
// and its page-mode form, FileConvertAndStream, ExportMarkup, RasterConvert), the web client's
// PDF exports, image save and print images, its JSON commands, and PDF compare and form filling.
#include <string>

#include "Serravo/KwHttpGate/Commands.h"
#include "Serravo/KwHttpGate/Conversions/FormFill.h"

namespace kw {

CommandFamily ConversionCommands() {
  CommandFamily family;
  family.urlCommands = {
      ParseCommand("FileConvertAndStream",
                   &NotBuilt<const std::string&, const std::string&, const std::string&, double>),
      ParseCommand("WebClientPreparePrintImages", &NotBuilt<const std::string&>),
  };
  family.postedCommands = {
      {"WebClientSaveAs", NotBuiltPosted},
      {"WebClientSavePageAs", NotBuiltPosted},
      {"WebClientSaveImageAs", NotBuiltPosted},
      {"CommandJSON", NotBuiltPosted},
      {"PDFFillForm", PdfFillForm},
  };
  family.subCommands = {
      {"ExportMarkup", false, NotBuiltForm},
      {"FileConvert", false, NotBuiltForm},
      {"RasterConvert", false, NotBuiltForm},
  };
  return family;
}

}  // namespace kw
