// KwEngine.so: the engine's class table and its registration.
#include "Platform/Com/Module.h"
#include "Engine/Components.h"
#include "Engine/DataObject.h"
#include "Engine/Document.h"
#include "Engine/EngineSession.h"
#include "Engine/Filters.h"
#include "Engine/KwDoc.h"
#include "Engine/Lists.h"
#include "Interfaces/Engine.h"
#include "Platform/Registry/ModuleRegistration.h"

namespace {

using namespace kw::engine;

// The registration of a class: its versioned and version-independent ProgIDs and its class key.
#define KW_ENGINE_CLASS_SCRIPT(progId, clsid, description) \
  "HKCR\n"                                                 \
  "{\n"                                                    \
  "  " progId ".1 = s '" description                       \
  "'\n"                                                    \
  "  {\n"                                                  \
  "    CLSID = s '" clsid                                  \
  "'\n"                                                    \
  "  }\n"                                                  \
  "  " progId " = s '" description                         \
  "'\n"                                                    \
  "  {\n"                                                  \
  "    CLSID = s '" clsid                                  \
  "'\n"                                                    \
  "    CurVer = s '" progId                                \
  ".1'\n"                                                  \
  "  }\n"                                                  \
  "  NoRemove CLSID\n"                                     \
  "  {\n"                                                  \
  "    ForceRemove " clsid " = s '" description            \
  "'\n"                                                    \
  "    {\n"                                                \
  "      ProgID = s '" progId                              \
  ".1'\n"                                                  \
  "      VersionIndependentProgID = s '" progId            \
  "'\n"                                                    \
  "      InprocServer32 = s '%MODULE%'\n"                  \
  "      {\n"                                              \
  "        val ThreadingModel = s 'Apartment'\n"           \
  "      }\n"                                              \
  "    }\n"                                                \
  "  }\n"                                                  \
  "}\n"

// The class of the ProgID PROGID_<stem> and the class id CLSID_<stem>_TEXT.
#define KW_ENGINE_CLASS(Type, stem, description)                            \
  kw::ClassEntryFor<Type>(kw::MakeGuid(CLSID_##stem##_TEXT), PROGID_##stem, \
                          KW_ENGINE_CLASS_SCRIPT(PROGID_##stem, CLSID_##stem##_TEXT, description))

// The markup set is reached by its class id only.
constexpr char kMarkupSetScript[] =
    "HKCR\n"
    "{\n"
    "  NoRemove CLSID\n"
    "  {\n"
    "    ForceRemove " CLSID_KWRED_TEXT
    " = s 'KwRED Class'\n"
    "    {\n"
    "      InprocServer32 = s '%MODULE%'\n"
    "      {\n"
    "        val ThreadingModel = s 'Apartment'\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}\n";

// One row per class, tying its C++ type to its class id, ProgID and registration script.
// KW_ENGINE_CLASS pastes the stem into macro names, so KWDOC needs both CLSID_KWDOC_TEXT and
// PROGID_KWDOC, and these must be string literals because the script is joined from adjacent
// literals. The stem need not resemble the type: HyperLinks is registered under KWHYPERLINK and
// DocumentNode under KWDOCUMENT. MarkupSet is written out by hand, since it passes nullptr for the
// ProgID and its script has no ProgID keys. To add a class, define the two macros for its stem and
// add a row here.
constexpr kw::ClassEntry kClasses[] = {
    KW_ENGINE_CLASS(EngineSession, KWENGINE, "KwEngine Class"),
    KW_ENGINE_CLASS(KwDoc, KWDOC, "KwDoc Class"),
    KW_ENGINE_CLASS(Converter, KWCONVERTER, "KwConverter Class"),
    KW_ENGINE_CLASS(Display, KWDISPLAY, "KwDisplay Class"),
    KW_ENGINE_CLASS(Redline, KWREDLINE, "KwRedline Class"),
    kw::ClassEntryFor<MarkupSet>(CLSID_KwRED, nullptr, kMarkupSetScript),
    KW_ENGINE_CLASS(LoadSettings, KWLOADSETTINGS, "KwLoadSettings Class"),
    KW_ENGINE_CLASS(SaveSettings, KWSAVESETTINGS, "KwSaveSettings Class"),
    KW_ENGINE_CLASS(Toc, KWTOC, "KwTOC Class"),
    KW_ENGINE_CLASS(HyperLinks, KWHYPERLINK, "KwHyperLink Class"),
    KW_ENGINE_CLASS(DocumentNode, KWDOCUMENT, "KwDocument Class"),
    KW_ENGINE_CLASS(DataObject, KWDATAOBJECT, "KwDataObject Class"),
    KW_ENGINE_CLASS(AttributeObject, KWATTRIBUTE, "KwAttribute Class"),
    KW_ENGINE_CLASS(Layers, KWLAYERS, "KwLayers Class"),
    KW_ENGINE_CLASS(PenTable, KWPENTABLE, "KwPenTable Class"),
    KW_ENGINE_CLASS(BlockRefs, KWBLOCKREFS, "KwBlockRefs Class"),
    KW_ENGINE_CLASS(Filters, KWFILTERS, "KwFilters Class"),
    KW_ENGINE_CLASS(Descriptor, KWDESCRIPTOR, "KwDescriptor Class"),
};

}  // namespace

// Hands the table to the module macros, so the rows above are the one list of classes to keep up
// to date. Both macros stand after the unnamed namespace has been closed, where the names they
// define are not forced to be local to this file; moved inside it, they would be. kClasses can
// still be named here, because the members of an unnamed namespace are visible in the rest of the
// same source file. The table is constexpr, so it is complete before any code of the module runs
// and does not depend on the order in which static objects are set up.
KW_COM_MODULE(kClasses)
KW_COM_MODULE_REGISTRATION(nullptr)
