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

// An upload without an upload folder is refused with the reason logged: a client cannot tell it
// from a name that leaves the folder.
bool UploadFolderSet(const Server& s, std::string_view command) {
  if (!s.Settings()->uploadFolder.empty()) return true;
  s.WriteErrorLog(std::string(command) + " refused: no upload folder is set ([UPLOAD] folder)");
  return false;
}

Reply CreateUploadFileCommand(Server& s, const Request&, const FormFields& f) {
  if (!UploadFolderSet(s, "CreateUploadFile")) return Reply::Page("401");
  return Reply::Page(CreateUploadFile(UploadFoldersOf(*s.Settings()), FieldDecoded(f, "FileName")));
}

Reply CheckFileCommand(Server& s, const Request&, const FormFields& f) {
  return Reply::Page(CheckFile(UploadFoldersOf(*s.Settings()), FlagField(f, "CheckCache"), FlagField(f, "CheckUpload"),
                               FieldDecoded(f, "FileName")));
}

Reply AddUploadDataCommand(Server& s, const Request&, const FormFields& f) {
  if (!UploadFolderSet(s, "AddUploadData")) return Reply::Page("500");
  return Reply::Page(AddUploadData(UploadFoldersOf(*s.Settings()), FieldDecoded(f, "UploadFileName"),
                                   FieldText(f, "FileData"), FieldNumber(f, "UnCompressedSize")));
}

Reply GetVersion(Server&, const Request&, const FormFields&) {
  return Reply::Page(CKwHttpGateExtension::GetModuleVersion() + " - 64-bit");
}

}  // namespace

CommandFamily UploadCommands() {
  CommandFamily family;
  family.subCommands = {
      {"GetVersion", kOpen, GetVersion},
      {"CreateUploadFile", kAdmittedOrigin, CreateUploadFileCommand},
      {"CheckFile", kOpen, CheckFileCommand},
      {"AddUploadData", kAdmittedOrigin, AddUploadDataCommand},
  };
  return family;
}

}  // namespace kw
