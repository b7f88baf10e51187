// The KwImport_RasterCAD module: the workspace reader class and its registration.
#include "Filters/Framework/KwFilterModule.h"
#include "Filters/Vector/KwImport_RasterCAD/KwImportRasterCAD.h"

KW_SINGLE_FILTER_MODULE(CKwImportRasterCAD, "KwImport_RasterCAD.KwImportRasterCAD", "KwImportRasterCAD",
                        CLSID_KWIMPORTRASTERCAD_TEXT, "{4A0F9C62-E7B1-4D38-9E25-70C3B1D84F16}")
