// The handlers of the administration commands, for the family's table (AdministrationPages.cpp)
// and for the save-format lists that the Lists family answers too.
#pragma once

#include <string>

#include "Serravo/KwHttpGate/Commands.h"

namespace kw {

// ---- settings and logs ----
Reply ShowSettingsForm(Server& server, const Request& request);                            // Config
Reply ShowSettingsOverview(Server& server, const Request& request);                        // ShowConfig
Reply SaveSettingsForm(Server& server, const Request& request, const FormFields& fields);  // FormRequest Config
Reply SetThumbnail(Server& server, const Request& request, LONG createThumbnails, LONG width, LONG height);
Reply SetCache(Server& server, const Request& request, const std::string& folder, LONG size);
Reply ShowErrorLog(Server& server, const Request& request);
Reply ShowLogFile(Server& server, const Request& request);

// ---- status ----
Reply ShowStatus(Server& server, const Request& request);  // Default
Reply ShowSessionStatus(Server& server, const Request& request);

// ---- the engine's pages ----
Reply ShowImportFilters(Server& server, const Request& request);                           // FilterList
Reply ShowSaveFilters(Server& server, const Request& request, const std::string& format);  // SaveFilterList
Reply ConvertServerFile(Server& server, const Request& request, const std::string& ignored,
                        const std::string& path);  // FileConvert

// The FormRequest sub-commands ListExportFormats and ListRasterFormats: the field Format "RAW"
// (without case) asks for the text list, anything else for the page.
Reply ListExportFormats(Server& server, const Request& request, const FormFields& fields);
Reply ListRasterFormats(Server& server, const Request& request, const FormFields& fields);

}  // namespace kw
