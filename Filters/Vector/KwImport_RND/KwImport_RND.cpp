// The KwImport_RND module: the rendering slide reader class and its registration.
#include "Filters/Framework/KwFilterModule.h"
#include "Filters/Vector/KwImport_RND/KwImportRND.h"

KW_SINGLE_FILTER_MODULE(CKwImportRND, "KwImport_RND.KwImportRND", "KwImportRND", CLSID_KWIMPORTRND_TEXT,
                        "{5E0B7C41-93A2-4D6F-8C1E-2B7D40A9E613}")
