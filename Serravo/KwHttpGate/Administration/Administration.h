// The handlers of the administration commands, for the family's table (AdministrationPages.cpp)
// and for the save-format lists that the Lists family answers too.
#pragma once

#include <string>

#include "Serravo/KwHttpGate/Commands.h"

namespace kw {

// ---- settings and logs ----
void ShowSettingsForm(Server& server, CHttpServerContext* pCtxt);                            // Config
void ShowSettingsOverview(Server& server, CHttpServerContext* pCtxt);                        // ShowConfig
void SaveSettingsForm(Server& server, CHttpServerContext* pCtxt, const FormFields& fields);  // FormRequest Config
void SetThumbnail(Server& server, CHttpServerContext* pCtxt, LONG createThumbnails, LONG width, LONG height);
void SetCache(Server& server, CHttpServerContext* pCtxt, const std::string& folder, LONG size);
void ShowErrorLog(Server& server, CHttpServerContext* pCtxt);
void ShowLogFile(Server& server, CHttpServerContext* pCtxt);

// ---- status ----
void ShowStatus(Server& server, CHttpServerContext* pCtxt);  // Default
void ShowSessionStatus(Server& server, CHttpServerContext* pCtxt);

// ---- the engine's pages ----
void ShowImportFilters(Server& server, CHttpServerContext* pCtxt);                           // FilterList
void ShowSaveFilters(Server& server, CHttpServerContext* pCtxt, const std::string& format);  // SaveFilterList
void ConvertServerFile(Server& server, CHttpServerContext* pCtxt, const std::string& ignored,
                       const std::string& path);  // FileConvert

// The FormRequest sub-commands ListExportFormats and ListRasterFormats: the field Format "RAW"
// (without case) asks for the text list, anything else for the page.
void ListExportFormats(Server& server, CHttpServerContext* pCtxt, const FormFields& fields);
void ListRasterFormats(Server& server, CHttpServerContext* pCtxt, const FormFields& fields);

}  // namespace kw
