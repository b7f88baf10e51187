// KwEngine.so: the engine's class table and its registration.
#include "Engine/Components.h"
#include "Engine/DataObject.h"
#include "Engine/Document.h"
#include "Engine/EngineSession.h"
#include "Engine/Filters.h"
#include "Engine/KwDoc.h"
#include "Engine/Lists.h"
#include "Interfaces/Engine.h"
#include "Platform/Com/Module.h"
#include "Platform/Registry/ModuleRegistration.h"

namespace {

using namespace kw::engine;

// The registration of a class: its versioned and version-independent ProgIDs and its class key.
#define KW_ENGINE_CLASS_SCRIPT(progId, clsid, description)                          \
  "HKCR\n"                                                                          \
  "{\n"                                                                             \
  "  " progId ".1 = s '" description "'\n"                                          \
  "  {\n"                                                                           \
  "    CLSID = s '" clsid "'\n"                                                     \
  "  }\n"                                                                           \
  "  " progId " = s '" description "'\n"                                            \
  "  {\n"                                                                           \
  "    CLSID = s '" clsid "'\n"                                                     \
  "    CurVer = s '" progId ".1'\n"                                                 \
  "  }\n"                                                                           \
  "  NoRemove CLSID\n"                                                              \
  "  {\n"                                                                           \
  "    ForceRemove " clsid " = s '" description "'\n"                               \
  "    {\n"                                                                         \
  "      ProgID = s '" progId ".1'\n"                                               \
  "      VersionIndependentProgID = s '" progId "'\n"                               \
  "      InprocServer32 = s '%MODULE%'\n"                                           \
  "      {\n"                                                                       \
  "        val ThreadingModel = s 'Apartment'\n"                                    \
  "      }\n"                                                                       \
  "    }\n"                                                                         \
  "  }\n"                                                                           \
  "}\n"

#define KW_ENGINE_CLASS(Type, clsid, progId, description) \
  kw::ClassEntryFor<Type>(kw::MakeGuid(clsid), progId,  \
                          KW_ENGINE_CLASS_SCRIPT(progId, "{" clsid "}", description))

// The markup set is reached by its class id only.
constexpr char kMarkupSetScript[] =
    "HKCR\n"
    "{\n"
    "  NoRemove CLSID\n"
    "  {\n"
    "    ForceRemove {8710A9E5-C634-41B0-ACD5-2F264B8FB50E} = s 'KwRED Class'\n"
    "    {\n"
    "      InprocServer32 = s '%MODULE%'\n"
    "      {\n"
    "        val ThreadingModel = s 'Apartment'\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}\n";

constexpr kw::ClassEntry kClasses[] = {
    KW_ENGINE_CLASS(EngineSession, "0A37F72B-3BE8-4148-981F-D856CEF29485", "KwDocCom.KwEngine", "KwEngine Class"),
    KW_ENGINE_CLASS(KwDoc, "E071FB22-9859-4D78-B888-F817F0C5D0EE", "KwDocCom.KwDoc", "KwDoc Class"),
    KW_ENGINE_CLASS(Converter, "DAF18345-6932-4DC6-94FB-B3A9EB1890D7", "KwConvertCom.KwConverter", "KwConverter Class"),
    KW_ENGINE_CLASS(Display, "24E0FA83-6F08-4021-A803-AC959F174EDB", "KwViewCom.KwDisplay", "KwDisplay Class"),
    KW_ENGINE_CLASS(Redline, "3E7205D7-EF2F-4875-918F-25A984F10409", "KwRedCom.KwRedline", "KwRedline Class"),
    kw::ClassEntryFor<MarkupSet>(CLSID_KwRED, nullptr, kMarkupSetScript),
    KW_ENGINE_CLASS(LoadSettings, "71D14424-467C-4321-8D51-3C1F4BCCAEA6", "KwConfigCom.KwLoadSettings", "KwLoadSettings Class"),
    KW_ENGINE_CLASS(SaveSettings, "077356C5-6D2F-402C-BA37-698BFC2FC7E2", "KwConfigCom.KwSaveSettings", "KwSaveSettings Class"),
    KW_ENGINE_CLASS(Toc, "AAE692BF-CBE3-4C9F-B2B9-721BFAB0E26F", "KwLinkCom.KwTOC", "KwTOC Class"),
    KW_ENGINE_CLASS(HyperLinks, "E004B531-4AAA-4370-9D74-70B4B3D2D6CF", "KwLinkCom.KwHyperLink", "KwHyperLink Class"),
    KW_ENGINE_CLASS(DocumentNode, "03B4E62A-3255-4ADB-B950-8F4C7C964CB7", "NelEngine.KwDocument", "KwDocument Class"),
    KW_ENGINE_CLASS(DataObject, "896EF068-194A-4E7E-AE98-E76DD6E9F52A", "NelEngine.KwDataObject", "KwDataObject Class"),
    KW_ENGINE_CLASS(AttributeObject, "1DB832E2-FAA0-4707-B1C2-9B112CF60F31", "NelEngine.KwAttribute", "KwAttribute Class"),
    KW_ENGINE_CLASS(Layers, "9F2C3DAC-99B5-47A8-BA88-8D2DD99F1CB5", "NelEngine.KwLayers", "KwLayers Class"),
    KW_ENGINE_CLASS(PenTable, "C47BE1DE-C095-4215-9875-A1D8A178B209", "NelEngine.KwPenTable", "KwPenTable Class"),
    KW_ENGINE_CLASS(BlockRefs, "8943986D-9F10-4AD1-8696-03197A3E099A", "NelEngine.KwBlockRefs", "KwBlockRefs Class"),
    KW_ENGINE_CLASS(Filters, "C838C20B-EC4D-4D24-92A8-896925BA77D3", "NelEngine.KwFilters", "KwFilters Class"),
    KW_ENGINE_CLASS(Descriptor, "1B9080C9-F304-4845-A486-B6F89BA0B0B0", "NelEngine.KwDescriptor", "KwDescriptor Class"),
};

// The class ids of the headers are the ones registered here.
static_assert(kw::MakeGuid("0A37F72B-3BE8-4148-981F-D856CEF29485") == CLSID_KwEngine);
static_assert(kw::MakeGuid("DAF18345-6932-4DC6-94FB-B3A9EB1890D7") == CLSID_KwConverter);
static_assert(kw::MakeGuid("24E0FA83-6F08-4021-A803-AC959F174EDB") == CLSID_KwDisplay);
static_assert(kw::MakeGuid("3E7205D7-EF2F-4875-918F-25A984F10409") == CLSID_KwRedline);
static_assert(kw::MakeGuid("71D14424-467C-4321-8D51-3C1F4BCCAEA6") == CLSID_KwLoadSettings);
static_assert(kw::MakeGuid("077356C5-6D2F-402C-BA37-698BFC2FC7E2") == CLSID_KwSaveSettings);
static_assert(kw::MakeGuid("AAE692BF-CBE3-4C9F-B2B9-721BFAB0E26F") == CLSID_KwTOC);
static_assert(kw::MakeGuid("E004B531-4AAA-4370-9D74-70B4B3D2D6CF") == CLSID_KwHyperLink);
static_assert(kw::MakeGuid("03B4E62A-3255-4ADB-B950-8F4C7C964CB7") == CLSID_KwDocument);
static_assert(kw::MakeGuid("896EF068-194A-4E7E-AE98-E76DD6E9F52A") == CLSID_KwDataObject);
static_assert(kw::MakeGuid("1DB832E2-FAA0-4707-B1C2-9B112CF60F31") == CLSID_KwAttribute);
static_assert(kw::MakeGuid("9F2C3DAC-99B5-47A8-BA88-8D2DD99F1CB5") == CLSID_KwLayers);
static_assert(kw::MakeGuid("C47BE1DE-C095-4215-9875-A1D8A178B209") == CLSID_KwPenTable);
static_assert(kw::MakeGuid("8943986D-9F10-4AD1-8696-03197A3E099A") == CLSID_KwBlockRefs);
static_assert(kw::MakeGuid("C838C20B-EC4D-4D24-92A8-896925BA77D3") == CLSID_KwFilters);
static_assert(kw::MakeGuid("1B9080C9-F304-4845-A486-B6F89BA0B0B0") == CLSID_KwDescriptor);

}  // namespace

KW_COM_MODULE(kClasses)
KW_COM_MODULE_REGISTRATION(nullptr)
