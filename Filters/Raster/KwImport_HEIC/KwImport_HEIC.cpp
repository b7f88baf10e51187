// The KwImport_HEIC module: the HEIC reader class and its registration.
#include "Filters/Framework/KwFilterModule.h"
#include "Filters/Raster/KwImport_HEIC/KwImportHEIC.h"

KW_SINGLE_FILTER_MODULE(CKwImportHEIC, "KwImport_HEIC.KwImportHEIC", "KwImportHEIC", CLSID_KWIMPORTHEIC_TEXT,
                        "{89C53E9D-3447-4244-8FE0-C538BC2D2A9F}")
