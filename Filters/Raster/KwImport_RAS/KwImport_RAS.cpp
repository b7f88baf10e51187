// The KwImport_RAS module: the Sun raster reader class and its registration.
#include "Filters/Framework/KwFilterModule.h"
#include "Filters/Raster/KwImport_RAS/KwImportRAS.h"

KW_SINGLE_FILTER_MODULE(CKwImportRAS, "KwImport_RAS.KwImportRAS", "KwImportRAS", CLSID_KWIMPORTRAS_TEXT,
                        "{3FA7C7A0-6E60-4068-97F3-24CFEB86EB0B}")
