// The upload sub-commands: a document uploaded in pieces (CreateUploadFile, AddUploadData), the
// check whether a file is already uploaded or converted (CheckFile), and the server's version
// (GetVersion).
#include "Serravo/KwHttpGate/Commands.h"
#include "Serravo/KwHttpGate/Uploads/Uploads.h"

namespace kw {
namespace {

UploadFolders UploadFoldersOf(const GateSettings& settings) {
  const auto megabytes = [](int value) { return value > 0 ? std::uint64_t(value) << 20 : 0; };
  return {settings.uploadFolder, settings.cacheFolder, megabytes(settings.maxUploadSize),
          megabytes(settings.maxUploadFolderSize)};
}

// A flag field: 1 when absent or empty, else its number.
int FlagField(const FormFields& f, std::string_view name) {
  return FieldText(f, name).empty() ? 1 : FieldNumber(f, name);
}

void CreateUploadFileCommand(Server& s, CHttpServerContext* c, const FormFields& f) {
  *c << CreateUploadFile(UploadFoldersOf(*s.Settings()), FieldDecoded(f, "FileName"));
}

void CheckFileCommand(Server& s, CHttpServerContext* c, const FormFields& f) {
  *c << CheckFile(UploadFoldersOf(*s.Settings()), FlagField(f, "CheckCache"), FlagField(f, "CheckUpload"),
                  FieldDecoded(f, "FileName"));
}

void AddUploadDataCommand(Server& s, CHttpServerContext* c, const FormFields& f) {
  *c << AddUploadData(UploadFoldersOf(*s.Settings()), FieldDecoded(f, "UploadFileName"), FieldText(f, "FileData"),
                      FieldNumber(f, "UnCompressedSize"));
}

void GetVersion(Server&, CHttpServerContext* c, const FormFields&) {
  *c << CKwHttpGateExtension::GetModuleVersion() << " - 64-bit";
}

}  // namespace

CommandFamily UploadCommands() {
  CommandFamily family;
  family.subCommands = {
      {"GetVersion", false, GetVersion},
      {"CreateUploadFile", false, CreateUploadFileCommand},
      {"CheckFile", false, CheckFileCommand},
      {"AddUploadData", false, AddUploadDataCommand},
  };
  return family;
}

}  // namespace kw
