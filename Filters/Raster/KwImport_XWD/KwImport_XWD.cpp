// The KwImport_XWD module: the X Window dump reader class and its registration.
#include "Filters/Framework/KwFilterModule.h"
#include "Filters/Raster/KwImport_XWD/KwImportXWD.h"

KW_SINGLE_FILTER_MODULE(CKwImportXWD, "KwImport_XWD.KwImportXWD", "KwImportXWD", CLSID_KWIMPORTXWD_TEXT,
                        "{E899EECF-7856-4D22-ABF7-064175B51286}")
