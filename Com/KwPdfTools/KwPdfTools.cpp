// The KwPdfTools module: the class KwPDF, its registration with its type library, and
// DllInstall, which registers for the machine or, with the command line "user", for the current
// user.
#include "Com/KwPdfTools/KwPDF.h"
#include "Common/Text.h"
#include "Platform/Registry/ModuleRegistration.h"
#include "Platform/System/Utf.h"

namespace {

// The adjacent literals join into one registrar script, with %MODULE% standing for this library's
// path. NoRemove protects the CLSID and TypeLib keys, which other components share, when this one
// is unregistered; ForceRemove clears this component's own key before writing it anew.
constexpr char kRegistrationScript[] =
    "HKCR\n"
    "{\n"
    "  " PROGID_KWPDF
    ".1 = s 'KwPdfTools Class'\n"
    "  {\n"
    "    CLSID = s '" CLSID_KWPDF_TEXT
    "'\n"
    "  }\n"
    "  " PROGID_KWPDF
    " = s 'KwPdfTools Class'\n"
    "  {\n"
    "    CLSID = s '" CLSID_KWPDF_TEXT
    "'\n"
    "    CurVer = s '" PROGID_KWPDF
    ".1'\n"
    "  }\n"
    "  NoRemove CLSID\n"
    "  {\n"
    "    ForceRemove " CLSID_KWPDF_TEXT
    " = s 'KwPDF Class'\n"
    "    {\n"
    "      ProgID = s '" PROGID_KWPDF
    ".1'\n"
    "      VersionIndependentProgID = s '" PROGID_KWPDF
    "'\n"
    "      ForceRemove Programmable\n"
    "      InprocServer32 = s '%MODULE%'\n"
    "      {\n"
    "        val ThreadingModel = s 'Apartment'\n"
    "      }\n"
    "      TypeLib = s '" LIBID_KWPDFTOOLSLIB_TEXT
    "'\n"
    "      Version = s '1.0'\n"
    "    }\n"
    "  }\n"
    "  NoRemove TypeLib\n"
    "  {\n"
    "    ForceRemove " LIBID_KWPDFTOOLSLIB_TEXT
    "\n"
    "    {\n"
    "      1.0 = s 'KwPdfToolsLib'\n"
    "      {\n"
    "        0\n"
    "        {\n"
    "          win64 = s '%MODULE%'\n"
    "        }\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "}\n";

// Ties the class, its CLSID, its ProgID and the script together; the module macro below takes this
// table.
constexpr kw::ClassEntry kClasses[] = {kw::ClassEntryFor<CKwPDF>(CLSID_KwPDF, PROGID_KWPDF, kRegistrationScript)};

// "user" in any case, as the whole command line.
bool IsUserCommandLine(LPCWSTR commandLine) {
  // The null test must come first, as DllInstall may be called without a command line; that means
  // the whole machine.
  return commandLine != nullptr && kw::EqualsIgnoringCase(kw::Utf16ToUtf8(commandLine), "user");
}

}  // namespace

KW_COM_MODULE(kClasses)
KW_COM_MODULE_REGISTRATION(nullptr)

extern "C" KW_EXPORT HRESULT DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) {
  kw::RegistrarOptions options;
  // Applies to removal as well, so what was registered with "user" must be removed with "user".
  options.perUser = IsUserCommandLine(pszCmdLine);
  if (!bInstall) return kw::UpdateModuleRegistry(kw::ThisModule(), false, nullptr, options);
  const HRESULT hr = kw::UpdateModuleRegistry(kw::ThisModule(), true, nullptr, options);
  // Takes back a registration that stopped halfway. The result of this clean-up is ignored, so the
  // caller gets the error of the registration itself.
  if (FAILED(hr)) kw::UpdateModuleRegistry(kw::ThisModule(), false, nullptr, options);
  return hr;
}
