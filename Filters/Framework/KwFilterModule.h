// The module of a filter plug-in: its class table gives DllGetClassObject and DllCanUnloadNow,
// and DllRegisterServer/DllUnregisterServer register the classes (each by its script) and write
// (or remove) the catalog entries of the module's filter classes.
//
//   constexpr kw::ClassEntry kClasses[] = {kw::ClassEntryFor<CKwImportPDF>(
//       kw::MakeGuid(CLSID_TEXT), "KwImport_PDF.KwImportPDF",
//       KW_FILTER_CLASS_SCRIPT("KwImport_PDF.KwImportPDF", "KwImportPDF", CLSID_TEXT,
//                              LIBID_TEXT))};
//   KW_FILTER_MODULE(kClasses)
//
// A module of one filter class says the same in one line:
//
//   KW_SINGLE_FILTER_MODULE(CKwImportTGA, "KwImport_TGA.KwImportTGA", "KwImportTGA",
//                           CLSID_TEXT, LIBID_TEXT)
#pragma once

#include "Filters/Framework/KwFilterCatalog.h"
#include "Platform/Registry/ModuleRegistration.h"

// The class registration script of a filter class, apartment-threaded, from string literals:
// the version-independent ProgID, the class name and the class and type library ids in braces.
#define KW_FILTER_CLASS_SCRIPT(progId, className, clsid, libid) \
  "HKCR\n"                                                      \
  "{\n"                                                         \
  "  " progId ".1 = s '" className                              \
  " Class'\n"                                                   \
  "  {\n"                                                       \
  "    CLSID = s '" clsid                                       \
  "'\n"                                                         \
  "  }\n"                                                       \
  "  " progId " = s '" className                                \
  " Class'\n"                                                   \
  "  {\n"                                                       \
  "    CLSID = s '" clsid                                       \
  "'\n"                                                         \
  "    CurVer = s '" progId                                     \
  ".1'\n"                                                       \
  "  }\n"                                                       \
  "  NoRemove CLSID\n"                                          \
  "  {\n"                                                       \
  "    ForceRemove " clsid " = s '" className                   \
  " Class'\n"                                                   \
  "    {\n"                                                     \
  "      ProgID = s '" progId                                   \
  ".1'\n"                                                       \
  "      VersionIndependentProgID = s '" progId                 \
  "'\n"                                                         \
  "      ForceRemove Programmable\n"                            \
  "      InprocServer32 = s '%MODULE%'\n"                       \
  "      {\n"                                                   \
  "        val ThreadingModel = s 'Apartment'\n"                \
  "      }\n"                                                   \
  "      TypeLib = s '" libid                                   \
  "'\n"                                                         \
  "    }\n"                                                     \
  "  }\n"                                                       \
  "}\n"

#define KW_FILTER_MODULE(classTable)                                                           \
  KW_COM_MODULE(classTable)                                                                    \
  namespace {                                                                                  \
  HRESULT KwUpdateFilterCatalog(bool registering, const ::kw::RegistrarReplacements& values) { \
    return ::kw::filter::UpdateCatalogEntries(::kw::ThisModule(), registering, values);        \
  }                                                                                            \
  }                                                                                            \
  KW_COM_MODULE_REGISTRATION(&KwUpdateFilterCatalog)

// A module whose class table holds one filter class. The ids are texts in braces.
#define KW_SINGLE_FILTER_MODULE(FilterClass, progId, className, clsidText, libidText)                       \
  namespace {                                                                                               \
  constexpr ::kw::ClassEntry kKwFilterClasses[] = {::kw::ClassEntryFor<FilterClass>(                        \
      ::kw::MakeGuid(clsidText), progId, KW_FILTER_CLASS_SCRIPT(progId, className, clsidText, libidText))}; \
  }                                                                                                         \
  KW_FILTER_MODULE(kKwFilterClasses)
