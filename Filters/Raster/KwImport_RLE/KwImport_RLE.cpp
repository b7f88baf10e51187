// The KwImport_RLE module: the Intergraph type 9 reader class and its registration.
#include "Filters/Framework/KwFilterModule.h"
#include "Filters/Raster/KwImport_RLE/KwImportRLE.h"

KW_SINGLE_FILTER_MODULE(CKwImportRLE, "KwImport_RLE.KwImportRLE", "KwImportRLE", CLSID_KWIMPORTRLE_TEXT,
                        "{CEFEA97E-64B6-4741-8B13-8A9594910E8C}")
