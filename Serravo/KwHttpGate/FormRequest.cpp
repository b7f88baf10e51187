#include <array>
#include <functional>

#include "Platform/Isapi/CommandRules.h"
#include "Platform/System/Numbers.h"
#include "Serravo/KwHttpGate/Extension.h"
#include "Serravo/KwHttpGate/ServerContext.h"
#include "Serravo/KwHttpGate/Uploads/Uploads.h"

namespace {

using kw::FieldDecoded;
using kw::FieldNumber;
using kw::FieldText;
using kw::FormFields;
using E = CKwHttpGateExtension;

struct SubCommand {
  std::string_view name;
  bool administration;
  void (*run)(E&, CHttpServerContext*, const FormFields&);
};

// A flag field: 1 when absent or empty, else its number.
int FlagField(const FormFields& f, std::string_view name) {
  return FieldText(f, name).empty() ? 1 : FieldNumber(f, name);
}

void Symbols(E& s, CHttpServerContext* c, const FormFields& f) {
  s.SymbolCommand(c, FieldText(f, "Command"), FieldNumber(f, "Libnumber"), FieldNumber(f, "Symbolnumber"));
}

// The sub-commands in the order of comparison; names compared without case.
const std::array<SubCommand, 32> kSubCommands{{
    {"FileStream", false,
     [](E& s, CHttpServerContext* c, const FormFields& f) {
       s.StreamWholeDocument(c, FieldDecoded(f, "FileName"), {}, {}, false, FieldDecoded(f, "OriginalUploadFileName"));
     }},
    {"GetWelcomeDocument", false, [](E& s, CHttpServerContext* c, const FormFields&) { s.GetWelcomeDocument(c); }},
    {"GetCalibrationValues", false, [](E& s, CHttpServerContext* c, const FormFields&) { s.GetCalibrationValues(c); }},
    {"FileStreamPage", false,
     [](E& s, CHttpServerContext* c, const FormFields& f) {
       s.FileStreamPage(c, FieldDecoded(f, "FileName"), FieldNumber(f, "Layout"), FieldNumber(f, "Page"), {}, {}, false,
                        FieldDecoded(f, "OriginalUploadFileName"));
     }},
    {"FileStreamDocument", false,
     [](E& s, CHttpServerContext* c, const FormFields& f) {
       s.FileStreamDocument(c, FieldDecoded(f, "FileName"), {}, {}, FieldDecoded(f, "OriginalUploadFileName"));
     }},
    {"FileStreamDocushareOld", false,
     [](E& s, CHttpServerContext* c, const FormFields& f) {
       s.FileStreamDocushare(c, {}, FieldDecoded(f, "Domain"), FieldDecoded(f, "Login"), FieldDecoded(f, "User"),
                             FieldDecoded(f, "Password"), FieldDecoded(f, "FileName"));
     }},
    {"FileStreamDocushare", false,
     [](E& s, CHttpServerContext* c, const FormFields& f) {
       s.StreamWholeDocument(c, FieldDecoded(f, "FileName"), std::string(FieldText(f, "Domain")),
                             kw::SessionCookie(FieldText(f, "SessionID")), false, FieldDecoded(f, "OriginalUploadFileName"));
     }},
    {"ExportMarkup", false,
     [](E& s, CHttpServerContext* c, const FormFields& f) {
       s.ExportMarkup(c, FieldDecoded(f, "FileName"), FieldDecoded(f, "MarkupFile"), FieldDecoded(f, "ExportFormat"),
                      std::string(FieldText(f, "UPI")));
     }},
    {"ListExportFormats", false,
     [](E& s, CHttpServerContext* c, const FormFields& f) {
       s.ListExportFormats(c, !kw::EqualsIgnoringCase(FieldText(f, "Format"), "RAW"));
     }},
    {"ListRasterFormats", false,
     [](E& s, CHttpServerContext* c, const FormFields& f) {
       s.ListRasterFormats(c, !kw::EqualsIgnoringCase(FieldText(f, "Format"), "RAW"));
     }},
    {"GetVersion", false, [](E& s, CHttpServerContext* c, const FormFields&) { s.GetVersion(c); }},
    {"FileConvert", false,
     [](E& s, CHttpServerContext* c, const FormFields& f) {
       const double upi = kw::ParseDouble(FieldText(f, "UPI"));
       if (s.Settings()->pageMode != 0) {
         s.FileConvertPageMode(c, FieldDecoded(f, "FileName"), FieldDecoded(f, "Format"), upi, FieldDecoded(f, "MarkupFile"));
       } else {
         s.FileConvertAndStream(c, {}, FieldDecoded(f, "FileName"), FieldDecoded(f, "Format"), upi);
       }
     }},
    {"RasterConvert", false,
     [](E& s, CHttpServerContext* c, const FormFields& f) {
       s.RasterConvert(c, FieldDecoded(f, "FileName"), FieldDecoded(f, "Format"), FieldNumber(f, "Width"),
                       FieldNumber(f, "Height"), FieldNumber(f, "BitsPerPixel"), FieldNumber(f, "UPI"),
                       FieldNumber(f, "AllPages"), FieldNumber(f, "KeepColors"), FieldNumber(f, "MonoDraw"),
                       FieldNumber(f, "MonoColor"), FieldDecoded(f, "MarkupFile"));
     }},
    {"Config", true, [](E& s, CHttpServerContext* c, const FormFields& f) { s.SaveConfig(c, f); }},
    {"FileListXrefs", false,
     [](E& s, CHttpServerContext* c, const FormFields& f) { s.FileListXrefs(c, FieldDecoded(f, "FileName")); }},
    {"FileListZIP", false,
     [](E& s, CHttpServerContext* c, const FormFields& f) { s.FileListZIP(c, FieldDecoded(f, "FileName")); }},
    {"FileExtractStream", false,
     [](E& s, CHttpServerContext* c, const FormFields& f) {
       s.FileExtractStream(c, FieldDecoded(f, "Archive"), FieldDecoded(f, "FileName"));
     }},
    {"DeleteUploadedFile", false,
     [](E& s, CHttpServerContext* c, const FormFields& f) { s.DeleteUploadedFile(c, FieldDecoded(f, "FileName")); }},
    {"CreateUploadFile", false,
     [](E& s, CHttpServerContext* c, const FormFields& f) { s.CreateUploadFile(c, FieldDecoded(f, "FileName")); }},
    {"CheckFile", false,
     [](E& s, CHttpServerContext* c, const FormFields& f) {
       s.CheckFile(c, FlagField(f, "CheckCache"), FlagField(f, "CheckUpload"), FieldDecoded(f, "FileName"));
     }},
    {"AddUploadData", false,
     [](E& s, CHttpServerContext* c, const FormFields& f) {
       s.AddUploadData(c, FieldDecoded(f, "UploadFileName"), FieldText(f, "FileData"), FieldNumber(f, "UnCompressedSize"));
     }},
    {"Numlibs", false, Symbols},
    {"Selectlib", false, Symbols},
    {"Libname", false, Symbols},
    {"Numsymbols", false, Symbols},
    {"symbolname", false, Symbols},
    {"symbolscale", false, Symbols},
    {"symbolpreview", false, Symbols},
    {"symboldata", false, Symbols},
    {"symbolpng", false, Symbols},
    {"Collaboration", false, [](E& s, CHttpServerContext* c, const FormFields& f) { s.Collaboration(c, f); }},
    {"GetConfigLumora", false, [](E& s, CHttpServerContext* c, const FormFields&) { s.GetConfigLumora(c); }},
}};

constexpr std::array<const char*, 15> kServerVariables{
    "HTTP_COOKIE", "REQUEST_METHOD", "QUERY_STRING", "SCRIPT_NAME", "AUTH_TYPE",
    "SERVER_NAME", "HTTP_CONTENT_TYPE", "HTTP_REFERER", "HTTP_ACCEPT", "HTTP_ACCEPT_LANGUAGE",
    "PATH_INFO", "REMOTE_ADDR", "REMOTE_HOST", "REMOTE_USER", "CONTENT_LENGTH"};

kw::UploadFolders UploadFoldersOf(const kw::GateSettings& settings) {
  return {settings.uploadFolder, settings.cacheFolder,
          settings.maxUploadSize > 0 ? std::uint64_t(settings.maxUploadSize) << 20 : 0};
}

}  // namespace

namespace kw {

ServerContext BuildServerContext(CHttpServerContext* pCtxt, const std::string_view* body) {
  ServerContext context;
  for (const char* name : kServerVariables) {
    std::string value = ReadServerVariable(pCtxt, name).value_or("");
    if (value.size() > kMaxServerVariableBytes) value.resize(kMaxServerVariableBytes);
    context.push_back({name, std::move(value)});
  }
  if (body != nullptr) context.push_back({"DATA", std::string(*body)});
  return context;
}

int FindServerVariable(const ServerContext& context, std::string_view name) {
  for (std::size_t i = 0; i < context.size(); ++i) {
    if (context[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace kw

void CKwHttpGateExtension::FormRequest(CHttpServerContext* pCtxt, kw::RawArgument body) {
  const std::string_view data(body.pData ? body.pData : "", body.pData ? body.cbData : 0);
  const kw::ServerContext context = kw::BuildServerContext(pCtxt, data.empty() ? nullptr : &data);
  const int dataIndex = kw::FindServerVariable(context, "DATA");
  if (dataIndex < 0) return;
  const FormFields fields = kw::ParseFormData(context[static_cast<std::size_t>(dataIndex)].value);
  // The answers are page-style replies: they carry the CORS lines of the request's origin.
  AddHeader(pCtxt, BuildCorsHeader(pCtxt, false).c_str());
  const std::string_view command = FieldText(fields, "Command");
  for (const SubCommand& subCommand : kSubCommands) {
    if (!kw::EqualsIgnoringCase(subCommand.name, command)) continue;
    if (subCommand.administration && !kw::RequireAdministrator(*pCtxt)) return;
    subCommand.run(*this, pCtxt, fields);
    return;
  }
  *pCtxt << "406,Invalid Command";
}

void CKwHttpGateExtension::CreateUploadFile(CHttpServerContext* pCtxt, const std::string& fileName) {
  *pCtxt << kw::CreateUploadFile(UploadFoldersOf(*Settings()), fileName);
}

void CKwHttpGateExtension::CheckFile(CHttpServerContext* pCtxt, int checkCache, int checkUpload,
                                     const std::string& fileName) {
  *pCtxt << kw::CheckFile(UploadFoldersOf(*Settings()), checkCache, checkUpload, fileName);
}

void CKwHttpGateExtension::AddUploadData(CHttpServerContext* pCtxt, const std::string& uploadFileName,
                                         std::string_view fileData, int unCompressedSize) {
  *pCtxt << kw::AddUploadData(UploadFoldersOf(*Settings()), uploadFileName, fileData, unCompressedSize);
}

void CKwHttpGateExtension::GetVersion(CHttpServerContext* pCtxt) { *pCtxt << GetModuleVersion() << " - 64-bit"; }
