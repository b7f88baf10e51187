// The KwSave_WebStream module: the publish save filter class and its four filter catalog entries.
#include "Filters/Vector/KwSave_WebStream/FilterSaveXML.h"
#include "Platform/Registry/ModuleRegistration.h"

namespace {

constexpr char kRegistrationScript[] = R"(
HKCR
{
    KwSave_WebStream.KwFilterSaveXML.1 = s 'KwFilterSaveXML Class'
    {
        CLSID = s '{125CAB6C-254C-4D6B-BBBE-FC6A20BB132D}'
    }
    KwSave_WebStream.KwFilterSaveXML = s 'KwFilterSaveXML Class'
    {
        CLSID = s '{125CAB6C-254C-4D6B-BBBE-FC6A20BB132D}'
        CurVer = s 'KwSave_WebStream.KwFilterSaveXML.1'
    }
    NoRemove CLSID
    {
        ForceRemove {125CAB6C-254C-4D6B-BBBE-FC6A20BB132D} = s 'KwFilterSaveXML Class'
        {
            ProgID = s 'KwSave_WebStream.KwFilterSaveXML.1'
            VersionIndependentProgID = s 'KwSave_WebStream.KwFilterSaveXML'
            ForceRemove 'Programmable'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            'TypeLib' = s '{5F96A4F9-EDA7-47E1-8D9F-41C09D620F5C}'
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
                ForceRemove KwFilterSaveXML
                {
                    val ProgID = s 'KwSave_WebStream.KwFilterSaveXML'
                    val Designer = s 'Corvane'
                    val Group = s 'Vector'
                    val SaveFormat = s 'Corvane 2D XML'
                    val SaveExtension = s 'kw2d'
                    val StorageType = d 1
                    val BlockSupport = d 16
                    val Setup = d 0
                    val MultiPage = d 1
                    val Version = s '%VERSION%'
                }
                ForceRemove KwFilterSaveBinary2D
                {
                    val ProgID = s 'KwSave_WebStream.KwFilterSaveXML'
                    val Designer = s 'Corvane'
                    val Group = s 'Vector'
                    val SaveFormat = s 'Corvane 2D Binary'
                    val SaveExtension = s 'kw2b'
                    val StorageType = d 1
                    val BlockSupport = d 16
                    val Setup = d 0
                    val MultiPage = d 1
                    val Version = s '%VERSION%'
                }
                ForceRemove KwFilterSaveXML3D
                {
                    val ProgID = s 'KwSave_WebStream.KwFilterSaveXML'
                    val Designer = s 'Corvane'
                    val Group = s 'Vector'
                    val SaveFormat = s 'Corvane 3D XML'
                    val SaveExtension = s 'kw3d'
                    val StorageType = d 1
                    val BlockSupport = d 32
                    val Setup = d 0
                    val MultiPage = d 0
                    val Version = s '%VERSION%'
                }
                ForceRemove KwFilterSaveBinary3D
                {
                    val ProgID = s 'KwSave_WebStream.KwFilterSaveXML'
                    val Designer = s 'Corvane'
                    val Group = s 'Vector'
                    val SaveFormat = s 'Corvane 3D Binary'
                    val SaveExtension = s 'kw3b'
                    val StorageType = d 1
                    val BlockSupport = d 32
                    val Setup = d 0
                    val MultiPage = d 0
                    val Version = s '%VERSION%'
                }
            }
        }
    }
})";

constexpr kw::ClassEntry kClasses[] = {
    kw::ClassEntryFor<kw::websave::CKwFilterSaveXML>(kw::websave::CLSID_KwFilterSaveXML,
                                                     "KwSave_WebStream.KwFilterSaveXML",
                                                     kRegistrationScript),
};

}  // namespace

KW_COM_MODULE(kClasses)
KW_COM_MODULE_REGISTRATION(nullptr)
