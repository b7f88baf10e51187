// The pages that ask the document engine, in the server's own process: the import filters and the
// office documents converted before them (FilterList), the save filters (SaveFilterList and the FormRequest sub-commands
// ListExportFormats and ListRasterFormats), the conversion of a server file into a page file
// (FileConvert) and the PDF compare (ComparePDF). Engine objects live for one request.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Common/PageFile.h"
#include "Common/Paths.h"
#include "Interfaces/KwConvertCom.h"
#include "Interfaces/KwDocCom.h"
#include "Interfaces/KwFilterCatalogKey.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Registry/Activation.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/Escape.h"
#include "Platform/System/Files.h"
#include "Platform/System/Utf.h"
#include "Serravo/KwHttpGate/Administration/Administration.h"
#include "Serravo/KwHttpGate/CacheIds.h"
#include "Serravo/KwHttpGate/EngineObjects.h"
#include "Serravo/KwHttpGate/Roads/Road.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw {
namespace {

// One filter entry as the lists show it.
struct FilterEntry {
  std::string name;
  std::string format;
  std::string extension;
  std::string version;
  LONG number1 = 0;  // raster save filters
  LONG number3 = 0;  // raster save filters through GetRasterSaveFilterInfoEx
};

// kRasterSave and kRasterSaveEx share one filter count; they differ in the info call, and so in
// whether number3 is filled. The kind also decides how many fields FilterTextList writes per
// filter, so a list must be written with the kind it was read with.
enum class FilterKind { kImport, kVectorSave, kRasterSave, kRasterSaveEx };

// Asks the engine for the number of filters of the kind, then for each one by index from 0. The
// results of the calls are not looked at: the count starts at 0, so a count call that sets nothing
// gives an empty list. The caller must have checked that the engine exists.
std::vector<FilterEntry> ListFilters(const EngineSession& engine, FilterKind kind) {
  LONG count = 0;
  switch (kind) {
    case FilterKind::kImport: engine->GetImportFilterCount(&count); break;
    case FilterKind::kVectorSave: engine->GetVectorSaveFilterCount(&count); break;
    case FilterKind::kRasterSave:
    case FilterKind::kRasterSaveEx: engine->GetRasterSaveFilterCount(&count); break;
  }
  std::vector<FilterEntry> entries;
  for (LONG i = 0; i < count; ++i) {
    // These are declared inside the loop so that no text of one filter carries over to the next.
    // The calls want a place for each value, but unused, extra and number2 are dropped.
    Bstr name, unused, format, extension, version;
    LONG extra = 0, number2 = 0;
    FilterEntry entry;
    switch (kind) {
      case FilterKind::kImport:
        engine->GetImportFilterInfo(i, &name, &unused, &format, &extension, &version, &extra);
        break;
      case FilterKind::kVectorSave:
        engine->GetVectorSaveFilterInfo(i, &name, &unused, &format, &extension, &version, &extra);
        break;
      case FilterKind::kRasterSave:
        engine->GetRasterSaveFilterInfo(i, &name, &unused, &format, &extension, &version, &entry.number1, &extra);
        break;
      case FilterKind::kRasterSaveEx:
        engine->GetRasterSaveFilterInfoEx(i, &name, &unused, &format, &extension, &version, &entry.number1, &number2,
                                          &entry.number3);
        break;
    }
    // The engine's strings become UTF-8 here, once for both outputs; HTML escaping is left to
    // WriteFilterTable, since the text list needs the texts as they are.
    entry.name = name.ToUtf8();
    entry.format = format.ToUtf8();
    entry.extension = extension.ToUtf8();
    entry.version = version.ToUtf8();
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The columns stand in the order name, format, version, extension, which is not the member order
// of FilterEntry. Each text is escaped because it comes from the filters. Rows and cells are left
// open where HTML lets the next tag close them.
void WriteFilterTable(CHtmlStream& page, const std::vector<FilterEntry>& entries) {
  page << "<table border=1 cellpadding=4><tr>"
       << "<td><b>Filtername</b></td>"
       << "<td><b>Format</b></td>"
       << "<td><b>Version</b></td>"
       << "<td><b>Extension</b></td>\r\n";
  for (const FilterEntry& e : entries) {
    page << "<tr>"
         << "<td>" << HtmlEscape(e.name) << "</td>"
         << "<td>" << HtmlEscape(e.format) << "</td>"
         << "<td>" << HtmlEscape(e.version) << "</td>"
         << "<td>" << HtmlEscape(e.extension) << "</td>\r\n";
  }
  page << "</table>";
}

// The text list of save filters: the number, then per filter its format and extension (raster
// filters also their numbers), each ended by "|". Texts go unchanged, "|" included.
std::string FilterTextList(const std::vector<FilterEntry>& entries, FilterKind kind) {
  // One filter with format A, extension *.a, number1 3 and number3 7 gives "1|A|*.a|" for vector
  // filters, "1|A|*.a|3|" for kRasterSave and "1|A|*.a|3|7|" for kRasterSaveEx. An empty list
  // gives "0|". Programs read these fields by position, so a new field would shift the ones behind
  // it.
  std::string text = std::to_string(entries.size()) + "|";
  for (const FilterEntry& e : entries) {
    text += e.format + "|" + e.extension + "|";
    if (kind == FilterKind::kRasterSave) text += std::to_string(e.number1) + "|";
    if (kind == FilterKind::kRasterSaveEx) text += std::to_string(e.number1) + "|" + std::to_string(e.number3) + "|";
  }
  return text;
}

void StartEnginePage(CHtmlStream& page) { page << PageStart() << CKwHttpGateExtension::VersionBanner(); }

constexpr const char* kVectorCaption = "Vector save filters installed on this server:<p>";
constexpr const char* kRasterCaption = "Raster save filters installed on this server:<p>";

// ListExportFormats and ListRasterFormats; an engine that cannot be created gives no answer.
Reply ListSaveFormats(const Server& server, const FormFields& fields, FilterKind kind, const char* caption) {
  const EngineSession engine;
  if (!engine) return server.Unanswered("CoCreateInstance(" PROGID_KWENGINE ") failed");
  // The filters are read before the form of the answer is chosen, so text list and page show the
  // same entries. The text list leaves before the page is begun, as it must carry no HTML.
  const std::vector<FilterEntry> entries = ListFilters(engine, kind);
  if (EqualsIgnoringCase(FieldText(fields, "Format"), "RAW")) return Reply::Page(FilterTextList(entries, kind));
  CHtmlStream page;
  StartEnginePage(page);
  page << "<p>" << caption;
  WriteFilterTable(page, entries);
  page << PageEnd();
  return Reply::Page(page.Take());
}

// A page of the frame around a failure, answered with `status`.
Reply FailurePage(DWORD status, std::string_view html) { return Reply::Page(FramedPage(html), status); }

// The page file beside a document: the extension of the file name replaced by ".kwc", or ".kwc"
// appended when the file name has none.
std::string PageFileBeside(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  // The dot counts only when it lies behind the first character of the file name. In
  // /docs/plan.dwg the name starts at 6 and the dot is at 10, which gives /docs/plan.kwc. In
  // /a.b/plan the dot at 2 belongs to the folder, and in /docs/.plan it opens the name, so both
  // keep their whole path and get .kwc appended. Both kinds of slash end a folder.
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= nameStart) return pagefile::WholeDocumentName(path);
  return pagefile::WholeDocumentName(std::string_view(path).substr(0, dot));
}

}  // namespace

Reply ListExportFormats(Server& server, const Request&, const FormFields& fields) {
  return ListSaveFormats(server, fields, FilterKind::kVectorSave, kVectorCaption);
}

// Unlike the raster part of SaveFilterList, this list is read through GetRasterSaveFilterInfoEx,
// so its text form has two numbers per filter instead of one.
Reply ListRasterFormats(Server& server, const Request&, const FormFields& fields) {
  return ListSaveFormats(server, fields, FilterKind::kRasterSaveEx, kRasterCaption);
}

// The office documents that a converter beside the server turns into PDF before the PDF filter
// reads them: they are served though no import filter takes them.
void WriteOfficeFormats(CHtmlStream& page, const ModulePaths& paths) {
  struct Converter {
    bool present;
    const char* program;
    std::span<const std::string_view> extensions;
  };
  const Converter converters[] = {
      {paths.officeConverterPresent, "kwOfficeToPdf (LibreOffice)", kOfficeDocumentExtensions},
      {paths.suiteConverterPresent, "kwsuitepdf", kSuiteDocumentExtensions},
  };
  page << "<p>Office documents converted to PDF on this server:<p>";
  // Without a converter the page says so in words and ends here, which avoids a table that has
  // only its heading.
  if (!paths.officeConverterPresent && !paths.suiteConverterPresent) {
    page << "None: no office document converter (kwOfficeToPdf) is installed beside the server.<p>";
    return;
  }
  page << "<table border=1 cellpadding=4><tr><td><b>Converter</b></td><td><b>Extension</b></td>\r\n";
  for (const Converter& converter : converters) {
    if (!converter.present) continue;
    std::string extensions;
    for (std::string_view extension : converter.extensions) {
      // The first extension gets "*" in front and each later one "; *", so .x and .y become "*.x;
      // *.y".
      extensions += (extensions.empty() ? "*" : "; *") + std::string(extension);
    }
    page << "<tr><td>" << converter.program << "</td><td>" << extensions << "</td>\r\n";
  }
  page << "</table>";
}

Reply ShowImportFilters(Server& server, const Request&) {
  const EngineSession engine;
  // A missing engine is answered with a page and status 500 here, where the save filter lists hand
  // the case to server.Unanswered.
  if (!engine) {
    return FailurePage(HTTP_STATUS_SERVER_ERROR,
                       "<b>Required component: KwDocCom.dll is not installed on this system</b>");
  }
  CHtmlStream page;
  StartEnginePage(page);
  page << "<p>"
       << "File format filters installed on this server:<p>";
  const std::vector<FilterEntry> entries = ListFilters(engine, FilterKind::kImport);
  if (entries.empty()) {
    page << "<b>Fatal Error - No filters found!</b><p>";
  } else {
    WriteFilterTable(page, entries);
  }
  // Written even when the engine named no import filter, because the converters are found through
  // the server's paths and not through the engine.
  WriteOfficeFormats(page, server.Paths());
  page << PageEnd();
  return Reply::Page(page.Take());
}

Reply ShowSaveFilters(Server& server, const Request&, const std::string& format) {
  const EngineSession engine;
  if (!engine) return server.Unanswered("CoCreateInstance(" PROGID_KWENGINE ") failed");
  const std::vector<FilterEntry> raster = ListFilters(engine, FilterKind::kRasterSave);
  const std::vector<FilterEntry> vector = ListFilters(engine, FilterKind::kVectorSave);
  if (EqualsIgnoringCase(format, "RAW")) {
    // Two complete text lists follow each other without a mark between them. The count at the head
    // of the raster list tells where the vector list begins: in "1|A|*.a|3|1|B|*.b|" one raster
    // filter takes three fields, and the next 1 is the vector count. Raster must stay first, with
    // its one number per filter.
    return Reply::Page(FilterTextList(raster, FilterKind::kRasterSave) +
                       FilterTextList(vector, FilterKind::kVectorSave));
  }
  CHtmlStream page;
  StartEnginePage(page);
  page << "<p>" << kRasterCaption;
  WriteFilterTable(page, raster);
  page << "<p>" << kVectorCaption;
  WriteFilterTable(page, vector);
  page << PageEnd();
  return Reply::Page(page.Take());
}

// Admits the path, opens the document, saves it as a page file beside itself and reports each
// outcome as a page with its own status: 403 for a path that is not admitted, 500 without the
// engine objects or when the save fails, 404 when the document does not open.
Reply ConvertServerFile(Server& server, const Request& request, const std::string&, const std::string& path) {
  // The pointer is held for the whole request because the Road is built on the settings it points
  // to.
  const std::shared_ptr<const GateSettings> settings = server.Settings();
  const Road road{*settings, server.Paths(), server.ErrorLogFile(), server.WorkerRuns(), request.ServerPort()};
  // This check must stay ahead of Open and the conversion, so that a path the server does not
  // admit is neither read nor written beside.
  if (const Outcome admitted = AdmitReference(road, ReadReference(path)); !admitted) {
    Reply refused = server.ErrorPage(admitted.message(), false);
    refused.status = HTTP_STATUS_FORBIDDEN;
    return refused;
  }
  const EngineSession engine;
  // The document is created only when the engine session exists; otherwise the pointer stays
  // empty, and the one test below covers both failures.
  const ComPtr<IKwDoc> document = engine ? CreateObject<IKwDoc>(PROGID_KWDOC) : ComPtr<IKwDoc>();
  if (!document)
    return FailurePage(HTTP_STATUS_SERVER_ERROR, "Fatal error!<br>KwViewCOM is not installed on this system");
  if (FAILED(document->Open(Bstr(path)))) {
    document->Close();
    return FailurePage(HTTP_STATUS_NOT_FOUND, "Fatal error!<br>File <i>" + HtmlEscape(path) + "</i> not found<br>");
  }
  const std::string output = PageFileBeside(path);
  CHtmlStream page;
  page << "Starting conversion to : " << HtmlEscape(output) << "<br>";
  const ComPtr<IKwConverter> converter = CreateObject<IKwConverter>(PROGID_KWCONVERTER);
  // A converter that cannot be created is given the code for a class that is not registered, so
  // that it takes the same way out as a failed save: the document is closed, then the code is
  // shown and logged.
  const HRESULT hr = converter ? converter->SaveAsFormat(Bstr(output), document, Bstr(kPageFileFormat), 0.0, 0.0, 0.0)
                               : REGDB_E_CLASSNOTREG;
  document->Close();
  // A save that reports success but leaves no file counts as failed too; the page then shows hr =
  // 00000000. The code always takes eight hex digits, which with the ending zero fit the 16 bytes.
  if (FAILED(hr) || !FileExists(output)) {
    char code[16];
    std::snprintf(code, sizeof code, "%08x", static_cast<unsigned>(hr));
    page << "Conversion failed, hr = " << code << "<br>";
    server.WriteErrorLog("FileConvert failed: " + path + ", hr = " + code);
    return Reply::Page(page.Take(), HTTP_STATUS_SERVER_ERROR);
  }
  page << "Conversion complete<br>";
  return Reply::Page(page.Take());
}

}  // namespace kw
