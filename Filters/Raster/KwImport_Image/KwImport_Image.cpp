// The KwImport_Image module: the readers of everyday images (PNG, JPEG, BMP, GIF, TIFF) and their
// registration.
#include "Filters/Framework/KwFilterModule.h"
#include "Filters/Raster/KwImport_Image/KwImportBMP.h"
#include "Filters/Raster/KwImport_Image/KwImportGIF.h"
#include "Filters/Raster/KwImport_Image/KwImportJPEG.h"
#include "Filters/Raster/KwImport_Image/KwImportPNG.h"
#include "Filters/Raster/KwImport_Image/KwImportTIFF.h"

// The library identifier named in all five registration scripts below, held in one macro so that
// the classes cannot come to name different libraries.
#define KW_IMAGE_LIBID_TEXT "{E83B5A20-71C6-4F9D-9A02-3D5C8B1E6F47}"

namespace {

// Each entry gives its program id and CLSID text twice, once to ClassEntryFor and once inside the
// script, and the two must stay the same or the class would be described under two identities. A
// new reader needs its header included above and an entry here. The table is constexpr, so the
// GUID texts are parsed while compiling.
constexpr kw::ClassEntry kClasses[] = {
    kw::ClassEntryFor<CKwImportPNG>(kw::MakeGuid(CLSID_KWIMPORTPNG_TEXT), "KwImport_Image.KwImportPNG",
                                    KW_FILTER_CLASS_SCRIPT("KwImport_Image.KwImportPNG", "KwImportPNG",
                                                           CLSID_KWIMPORTPNG_TEXT, KW_IMAGE_LIBID_TEXT)),
    kw::ClassEntryFor<CKwImportJPEG>(kw::MakeGuid(CLSID_KWIMPORTJPEG_TEXT), "KwImport_Image.KwImportJPEG",
                                     KW_FILTER_CLASS_SCRIPT("KwImport_Image.KwImportJPEG", "KwImportJPEG",
                                                            CLSID_KWIMPORTJPEG_TEXT, KW_IMAGE_LIBID_TEXT)),
    kw::ClassEntryFor<CKwImportBMP>(kw::MakeGuid(CLSID_KWIMPORTBMP_TEXT), "KwImport_Image.KwImportBMP",
                                    KW_FILTER_CLASS_SCRIPT("KwImport_Image.KwImportBMP", "KwImportBMP",
                                                           CLSID_KWIMPORTBMP_TEXT, KW_IMAGE_LIBID_TEXT)),
    kw::ClassEntryFor<CKwImportGIF>(kw::MakeGuid(CLSID_KWIMPORTGIF_TEXT), "KwImport_Image.KwImportGIF",
                                    KW_FILTER_CLASS_SCRIPT("KwImport_Image.KwImportGIF", "KwImportGIF",
                                                           CLSID_KWIMPORTGIF_TEXT, KW_IMAGE_LIBID_TEXT)),
    kw::ClassEntryFor<CKwImportTIFF>(kw::MakeGuid(CLSID_KWIMPORTTIFF_TEXT), "KwImport_Image.KwImportTIFF",
                                     KW_FILTER_CLASS_SCRIPT("KwImport_Image.KwImportTIFF", "KwImportTIFF",
                                                            CLSID_KWIMPORTTIFF_TEXT, KW_IMAGE_LIBID_TEXT)),
};

}  // namespace

// Stands outside the unnamed namespace but in the same source file, because kClasses has internal
// linkage and can be named nowhere else.
KW_FILTER_MODULE(kClasses)
