// The KwImport_FelixCAD module: the FelixCAD reader class and its registration.
#include "Filters/Framework/KwFilterModule.h"
#include "Filters/Vector/KwImport_FelixCAD/KwImportFelixCAD.h"

KW_SINGLE_FILTER_MODULE(CKwImportFelixCAD, "KwImport_FelixCAD.KwImportFelixCAD", "KwImportFelixCAD",
                        CLSID_KWIMPORTFELIXCAD_TEXT, "{9B47E2D0-5C13-4A8E-B6F1-3E20D7C95A84}")
