// The KwImport_GTX module: the GTX reader class and its registration.
#include "Filters/Framework/KwFilterModule.h"
#include "Filters/Raster/KwImport_GTX/KwImportGTX.h"

KW_SINGLE_FILTER_MODULE(CKwImportGTX, "KwImport_GTX.KwImportGTX", "KwImportGTX", CLSID_KWIMPORTGTX_TEXT,
                        "{AAA6A1BD-2A58-4325-98B7-6A0CCADFB185}")
