// The KwImport_GLTF module: the glTF filter class and its registration.
#include "Filters/Framework/KwFilterModule.h"
#include "Filters/Model/KwImport_GLTF/KwImportGLTF.h"

// Registers the glTF filter class through one table that ties its CLSID to its ProgID and
// registration script.
#define LIBID_KWIMPORT_GLTF_TEXT "{812A1F73-05B9-478E-B739-573773B4E600}"

namespace {

// The entry and its script each spell out the ProgID, so a rename must change both.
constexpr kw::ClassEntry kClasses[] = {
    kw::ClassEntryFor<CKwImportGLTF>(CLSID_KwImportGLTF, "KwImport_GLTF.KwImportGLTF",
                                     KW_FILTER_CLASS_SCRIPT("KwImport_GLTF.KwImportGLTF", "KwImportGLTF",
                                                            CLSID_KWIMPORTGLTF_TEXT, LIBID_KWIMPORT_GLTF_TEXT)),
};

}  // namespace

KW_FILTER_MODULE(kClasses)
