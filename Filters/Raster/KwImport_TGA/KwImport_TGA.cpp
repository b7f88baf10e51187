// The KwImport_TGA module: the TGA reader class and its registration.
#include "Filters/Framework/KwFilterModule.h"
#include "Filters/Raster/KwImport_TGA/KwImportTGA.h"

KW_SINGLE_FILTER_MODULE(CKwImportTGA, "KwImport_TGA.KwImportTGA", "KwImportTGA", CLSID_KWIMPORTTGA_TEXT,
                        "{F4F05EAE-82AA-4151-8282-B9DC4A692112}")
