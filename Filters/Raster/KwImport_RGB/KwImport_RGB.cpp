// The KwImport_RGB module: the Intergraph type 2 and 27 reader class and its registration.
#include "Filters/Framework/KwFilterModule.h"
#include "Filters/Raster/KwImport_RGB/KwImportRGB.h"

KW_SINGLE_FILTER_MODULE(CKwImportRGB, "KwImport_RGB.KwImportRGB", "KwImportRGB", CLSID_KWIMPORTRGB_TEXT,
                        "{D383D11C-D2D1-4A79-91A7-D4F185253646}")
