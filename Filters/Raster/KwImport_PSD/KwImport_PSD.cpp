// The KwImport_PSD module: the Photoshop reader class and its registration.
#include "Filters/Framework/KwFilterModule.h"
#include "Filters/Raster/KwImport_PSD/KwImportPSD.h"

KW_SINGLE_FILTER_MODULE(CKwImportPSD, "KwImport_PSD.KwImportPSD", "KwImportPSD", CLSID_KWIMPORTPSD_TEXT,
                        "{979F836F-D72B-4837-84E2-D705BB25B047}")
