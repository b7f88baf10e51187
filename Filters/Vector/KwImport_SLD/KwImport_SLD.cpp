// The KwImport_SLD module: the slide reader class and its registration.
#include "Filters/Framework/KwFilterModule.h"
#include "Filters/Vector/KwImport_SLD/KwImportSLD.h"

KW_SINGLE_FILTER_MODULE(CKwImportSLD, "KwImport_SLD.KwImportSLD", "KwImportSLD", CLSID_KWIMPORTSLD_TEXT,
                        "{8C3F094A-D0DE-4F77-AEAD-23027DFC1AEB}")
