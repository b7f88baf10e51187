// The KwImport_SLD module: the slide reader class and its registration.
#include "Filters/Framework/KwFilterModule.h"
#include "Filters/Vector/KwImport_SLD/KwImportSLD.h"

#define LIBID_KWIMPORT_SLD_TEXT "{8C3F094A-D0DE-4F77-AEAD-23027DFC1AEB}"

namespace {

constexpr kw::ClassEntry kClasses[] = {
    kw::ClassEntryFor<CKwImportSLD>(
        CLSID_KwImportSLD, "KwImport_SLD.KwImportSLD",
        KW_FILTER_CLASS_SCRIPT("KwImport_SLD.KwImportSLD", "KwImportSLD", CLSID_KWIMPORTSLD_TEXT,
                               LIBID_KWIMPORT_SLD_TEXT)),
};

}  // namespace

KW_FILTER_MODULE(kClasses)
