// The KwImport_TGA module: the TGA reader class and its registration.
#include "Filters/Framework/KwFilterModule.h"
#include "Filters/Raster/KwImport_TGA/KwImportTGA.h"

#define LIBID_KWIMPORT_TGA_TEXT "{F4F05EAE-82AA-4151-8282-B9DC4A692112}"

namespace {

constexpr kw::ClassEntry kClasses[] = {
    kw::ClassEntryFor<CKwImportTGA>(
        CLSID_KwImportTGA, "KwImport_TGA.KwImportTGA",
        KW_FILTER_CLASS_SCRIPT("KwImport_TGA.KwImportTGA", "KwImportTGA", CLSID_KWIMPORTTGA_TEXT,
                               LIBID_KWIMPORT_TGA_TEXT)),
};

}  // namespace

KW_FILTER_MODULE(kClasses)
