// The KwImport_ESP module: the ESP reader class and its registration.
#include "Filters/Framework/KwFilterModule.h"
#include "Filters/Raster/KwImport_ESP/KwImportESP.h"

KW_SINGLE_FILTER_MODULE(CKwImportESP, "KwImport_ESP.KwImportESP", "KwImportESP", CLSID_KWIMPORTESP_TEXT,
                        "{E365FCF1-89DA-4495-9FCE-1CC7A5DAE4AB}")
