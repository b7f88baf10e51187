// The KwImport_VC5 module: the VC5 reader class, its setup page and their registration.
#include "Filters/Framework/KwFilterModule.h"
#include "Filters/Vector/KwImport_VC5/KwImportVC5.h"
#include "Filters/Vector/KwImport_VC5/KwSetupVC5.h"

namespace {

// Each entry gives a class its CLSID and its registered name, and the script argument repeats both
// as text, so a renamed class must be changed in both places.
constexpr kw::ClassEntry kClasses[] = {
    kw::ClassEntryFor<CKwImportVC5>(CLSID_KwImportVC5, "KwImport_VC5.KwImportVC5",
                                    KW_FILTER_CLASS_SCRIPT("KwImport_VC5.KwImportVC5", "KwImportVC5",
                                                           CLSID_KWIMPORTVC5_TEXT, LIBID_KWIMPORT_VC5_TEXT)),
    kw::ClassEntryFor<CKwSetupVC5>(CLSID_KwSetupVC5, "KwImport_VC5.KwSetupVC5",
                                   KW_FILTER_CLASS_SCRIPT("KwImport_VC5.KwSetupVC5", "KwSetupVC5",
                                                          CLSID_KWSETUPVC5_TEXT, LIBID_KWIMPORT_VC5_TEXT)),
};

}  // namespace

// Takes the table by name and so must follow it; a further class needs an entry there.
KW_FILTER_MODULE(kClasses)
