// The KwImport_PDF module: the PDF import filter class and its registration.
#include "Filters/Document/KwImport_PDF/KwImportPDF.h"
#include "Filters/Framework/KwFilterModule.h"

KW_SINGLE_FILTER_MODULE(CKwImportPDF, "KwImport_PDF.KwImportPDF", "KwImportPDF", CLSID_KWIMPORTPDF_TEXT,
                        LIBID_KWIMPORTPDF_TEXT)
