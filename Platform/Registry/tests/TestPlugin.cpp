// A small in-process server registered the way real modules are: its class's script writes the
// class keys and a filter catalog entry, and a hook adds a second catalog entry.
#include "Platform/Registry/tests/TestPlugin.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Registry/ModuleRegistration.h"

namespace {

// The one class of the plug-in. The helper process creates it by ProgID and compares what Greet
// returns with kGreeting.
class CGreeter final : public kw::ComObject<CGreeter, IKwTestGreeter> {
 public:
  // The caller owns the returned string: Detach gives it up, so the temporary Bstr does not free
  // it.
  HRESULT Greet(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = kw::Bstr(kw::testing::kGreeting).Detach();
    return S_OK;
  }
};

// NoRemove marks keys shared with other modules, which unregistering must leave in place, while
// ForceRemove marks keys that belong to this class alone and are rebuilt from scratch. The GUID
// and the ProgIDs are literal text here and must match the constants in TestPlugin.h.
constexpr char kGreeterScript[] = R"(
HKCR
{
    KwRegTest.Greeter.1 = s 'Greeter Class'
    {
        CLSID = s '{3B9E6D10-5C2A-4F8E-A1B7-0D9C8E7F6A51}'
    }
    KwRegTest.Greeter = s 'Greeter Class'
    {
        CLSID = s '{3B9E6D10-5C2A-4F8E-A1B7-0D9C8E7F6A51}'
        CurVer = s 'KwRegTest.Greeter.1'
    }
    NoRemove CLSID
    {
        ForceRemove {3B9E6D10-5C2A-4F8E-A1B7-0D9C8E7F6A51} = s 'Greeter Class'
        {
            ProgID = s 'KwRegTest.Greeter.1'
            VersionIndependentProgID = s 'KwRegTest.Greeter'
            ForceRemove 'Programmable'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
    }
}
HKLM
{
    NoRemove Software
    {
        NoRemove Corvane
        {
            NoRemove KwFilters = s 'Corvane COM Filters'
            {
                ForceRemove KwRegTestGreeter
                {
                    val ProgID = s 'KwRegTest.Greeter'
                    val Group = s 'Raster'
                    val Extension = s '*.GRT'
                    val Version = s '%VERSION%'
                }
            }
        }
    }
})";

// Belongs to no class, so it is run by the hook below. Its parent keys are NoRemove for the same
// reason as above.
constexpr char kSaveEntryScript[] = R"(
HKLM
{
    NoRemove Software
    {
        NoRemove Corvane
        {
            NoRemove KwFilters
            {
                ForceRemove KwRegTestGreeterSave
                {
                    val ProgID = s 'KwRegTest.Greeter'
                    val SaveFormat = s 'Greeting'
                    val StorageType = d 1
                    val Version = s '%VERSION%'
                }
            }
        }
    }
})";

// Serves both directions: `registering` decides whether the script's entries are written or
// removed, and the replacements supply %VERSION%.
HRESULT RegisterSaveEntry(bool registering, const kw::RegistrarReplacements& replacements) {
  return kw::RunRegistrationScript(kSaveEntryScript, registering, replacements);
}

// Ties the class to its CLSID, its ProgID and the script that registers it.
constexpr kw::ClassEntry kClasses[] = {
    kw::ClassEntryFor<CGreeter>(kw::testing::kGreeterClsid, kw::testing::kGreeterProgId, kGreeterScript),
};

}  // namespace

KW_COM_MODULE(kClasses)
KW_COM_MODULE_REGISTRATION(RegisterSaveEntry)
