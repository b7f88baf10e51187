// The KwImport_VEC module: the VEC reader class and its registration.
#include "Filters/Framework/KwFilterModule.h"
#include "Filters/Vector/KwImport_VEC/KwImportVEC.h"

KW_SINGLE_FILTER_MODULE(CKwImportVEC, "KwImport_VEC.KwImportVEC", "KwImportVEC", CLSID_KWIMPORTVEC_TEXT,
                        "{2D8A61F3-0B7E-4C95-A1D4-6F3E85B2C790}")
