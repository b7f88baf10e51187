/*
 * Holds a constant table of filter descriptions and turns the rows that belong to a module into
 * registry scripts. UpdateCatalogEntries walks the module's class table, picks the rows with a
 * matching ProgID, lets CatalogScript build the text for each and hands it to the registrar, for
 * registering and unregistering alike. The script grows in a single string that small helpers
 * append to, so what they add depends on how the string ends at that moment. Nothing here changes
 * after compilation, so calls do not influence one another.
 */
#include "Filters/Framework/KwFilterCatalog.h"

#include <array>
#include <cstring>

#include "Platform/Com/ErrorInfo.h"

namespace kw::filter {

namespace {

// The ProgID links a row to a class and need not be unique: the four KwFilterSave rows share one,
// so that single class gets four keys. The subkey does have to be unique, because it names the
// registry key and two rows with the same one would write to the same place. A field left out
// produces no registry value, while a field set to 0 produces a value of zero.
constexpr std::array kCatalog = {
    CatalogEntry{.subkey = "KwImportPDF",
                 .progId = "KwImport_PDF.KwImportPDF",
                 .group = "Text",
                 .format = "Adobe PDF Format",
                 .extension = "*.PDF"},
    CatalogEntry{.subkey = "KwImportVC5",
                 .progId = "KwImport_VC5.KwImportVC5",
                 .group = "Vector",
                 .format = "Corvane Vector Format",
                 .extension = "*.VC5",
                 .setup = 1},
    CatalogEntry{.subkey = "KwImportFelixCAD",
                 .progId = "KwImport_FelixCAD.KwImportFelixCAD",
                 .group = "Vector",
                 .format = "FelixCAD Drawing Format",
                 .extension = "*.FLX"},
    CatalogEntry{.subkey = "KwImportRND",
                 .progId = "KwImport_RND.KwImportRND",
                 .group = "Vector",
                 .format = "Autodesk Render Format",
                 .extension = "*.RND"},
    CatalogEntry{.subkey = "KwImportVEC",
                 .progId = "KwImport_VEC.KwImportVEC",
                 .group = "Vector",
                 .format = "Data Design Systems VEC Format",
                 .extension = "*.VEC"},
    CatalogEntry{.subkey = "KwImportSLD",
                 .progId = "KwImport_SLD.KwImportSLD",
                 .group = "Vector",
                 .format = "AutoCAD Slide",
                 .extension = "*.SLD"},
    CatalogEntry{.subkey = "KwImportRasterCAD",
                 .progId = "KwImport_RasterCAD.KwImportRasterCAD",
                 .group = "Workspace",
                 .format = "GTX RasterCAD Hybrid",
                 .extension = "*.REF",
                 .setup = 0},
    CatalogEntry{.subkey = "KwImportRLE",
                 .progId = "KwImport_RLE.KwImportRLE",
                 .group = "Raster",
                 .format = "Intergraph Raster Type 9",
                 .extension = "*.RLE"},
    CatalogEntry{.subkey = "KwImportRGB",
                 .progId = "KwImport_RGB.KwImportRGB",
                 .group = "Raster",
                 .format = "Intergraph Raster Type 27",
                 .extension = "*.RGB"},
    CatalogEntry{.subkey = "KwImportESP",
                 .progId = "KwImport_ESP.KwImportESP",
                 .group = "Raster",
                 .format = "CadOverlay/ESP IG4",
                 .extension = "*.IG4"},
    CatalogEntry{.subkey = "KwImportTGA",
                 .progId = "KwImport_TGA.KwImportTGA",
                 .group = "Raster",
                 .format = "Targa Image File Format",
                 .extension = "*.TGA"},
    CatalogEntry{.subkey = "KwImportGTX",
                 .progId = "KwImport_GTX.KwImportGTX",
                 .group = "Raster",
                 .format = "GTX Raster Format",
                 .extension = "*.RNL,*.G3,*.G4"},
    CatalogEntry{.subkey = "KwImportPSD",
                 .progId = "KwImport_PSD.KwImportPSD",
                 .group = "Raster",
                 .format = "Adobe Photoshop",
                 .extension = "*.PSD"},
    CatalogEntry{.subkey = "KwImportRAS",
                 .progId = "KwImport_RAS.KwImportRAS",
                 .group = "Raster",
                 .format = "Sun Raster Format",
                 .extension = "*.RAS"},
    CatalogEntry{.subkey = "KwImportXWD",
                 .progId = "KwImport_XWD.KwImportXWD",
                 .group = "Raster",
                 .format = "X-Windows Dump Format",
                 .extension = "*.XWD"},
    CatalogEntry{.subkey = "KwImportHEIC",
                 .progId = "KwImport_HEIC.KwImportHEIC",
                 .group = "Raster",
                 .format = "HEIC",
                 .extension = "*.HEIC"},
    CatalogEntry{.subkey = "KwImportPNG",
                 .progId = "KwImport_Image.KwImportPNG",
                 .group = "Raster",
                 .format = "Portable Network Graphics",
                 .extension = "*.PNG"},
    CatalogEntry{.subkey = "KwImportJPEG",
                 .progId = "KwImport_Image.KwImportJPEG",
                 .group = "Raster",
                 .format = "JPEG File Interchange Format",
                 .extension = "*.JPG,*.JPEG,*.JPE,*.JFIF"},
    CatalogEntry{.subkey = "KwImportBMP",
                 .progId = "KwImport_Image.KwImportBMP",
                 .group = "Raster",
                 .format = "Windows Bitmap",
                 .extension = "*.BMP,*.DIB"},
    CatalogEntry{.subkey = "KwImportGIF",
                 .progId = "KwImport_Image.KwImportGIF",
                 .group = "Raster",
                 .format = "Graphics Interchange Format",
                 .extension = "*.GIF"},
    CatalogEntry{.subkey = "KwImportTIFF",
                 .progId = "KwImport_Image.KwImportTIFF",
                 .group = "Raster",
                 .format = "Tagged Image File Format",
                 .extension = "*.TIF,*.TIFF",
                 .multiPage = 1},
    // The trailing blank of this Format is part of the catalog text.
    CatalogEntry{.subkey = "KwImportGLTF",
                 .progId = "KwImport_GLTF.KwImportGLTF",
                 .group = "Vector3D",
                 .format = "Graphics Library Transmission Format ",
                 .extension = "*.gltf;*.glb",
                 .setup = 0,
                 .saveFormat = "Graphics Library Transmission Format",
                 .saveExtension = "glb",
                 .storageType = 1,
                 .blockSupport = 32},
    CatalogEntry{.subkey = "KwFilterSaveXML",
                 .progId = "KwSave_WebStream.KwFilterSaveXML",
                 .group = "Vector",
                 .setup = 0,
                 .saveFormat = kSaveFormat2DXml,
                 .saveExtension = "kw2d",
                 .storageType = 1,
                 .blockSupport = 16,
                 .multiPage = 1},
    CatalogEntry{.subkey = "KwFilterSaveBinary2D",
                 .progId = "KwSave_WebStream.KwFilterSaveXML",
                 .group = "Vector",
                 .setup = 0,
                 .saveFormat = kSaveFormat2DBinary,
                 .saveExtension = "kw2b",
                 .storageType = 1,
                 .blockSupport = 16,
                 .multiPage = 1},
    CatalogEntry{.subkey = "KwFilterSaveXML3D",
                 .progId = "KwSave_WebStream.KwFilterSaveXML",
                 .group = "Vector",
                 .setup = 0,
                 .saveFormat = kSaveFormat3DXml,
                 .saveExtension = "kw3d",
                 .storageType = 1,
                 .blockSupport = 32,
                 .multiPage = 0},
    CatalogEntry{.subkey = "KwFilterSaveBinary3D",
                 .progId = "KwSave_WebStream.KwFilterSaveXML",
                 .group = "Vector",
                 .setup = 0,
                 .saveFormat = kSaveFormat3DBinary,
                 .saveExtension = "kw3b",
                 .storageType = 1,
                 .blockSupport = 32,
                 .multiPage = 0},
};

// A text as a quoted registrar token: quotes doubled, and '%' doubled so that only the
// replacements the script names are made.
std::string Quoted(std::string_view text) {
  // For example, the text it's 50% becomes 'it''s 50%%'.
  std::string quoted = "'";
  for (char c : text) {
    // The character is added once here and once more below, which makes the pair.
    if (c == '\'' || c == '%') quoted += c;
    quoted += c;
  }
  return quoted + "'";
}

// Ends the script's last line and starts one `depth` levels in.
void AddLine(std::string& script, std::size_t depth, std::string_view text) {
  // Reads the last character, so the script must not be empty; CatalogScript starts it with the
  // root key. The test lets a line follow either AddLine, which leaves its line open, or AddValue,
  // which ends its own, without a blank line between.
  if (script.back() != '\n') script += '\n';
  script.append(2 * depth, ' ');
  script += text;
}

// One value of the entry's key.
void AddValue(std::string& script, const char* name, const std::string& typedData) {
  // The data must arrive complete, with its type letter and any quotes, since nothing is escaped
  // here. The indent is fixed and does not follow the depth of the braces.
  script += std::string("          val ") + name + " = " + typedData + "\n";
}

// Only a null pointer omits the value; an empty text would still be written, as ''.
void AddString(std::string& script, const char* name, const char* value) {
  if (value != nullptr) AddValue(script, name, "s " + Quoted(value));
}

// Tests whether a number is present, not whether it is nonzero, so 0 is written as "d 0".
void AddDword(std::string& script, const char* name, const std::optional<DWORD>& value) {
  if (value) AddValue(script, name, "d " + std::to_string(*value));
}

}  // namespace

// The span refers to the constant table itself and stays valid as long as the module is loaded.
std::span<const CatalogEntry> FilterCatalog() { return kCatalog; }

// Writes the nested key blocks from the root down, then the values, then closes as many blocks as
// were opened. The variable depth carries the count from the first part to the last.
std::string CatalogScript(const CatalogEntry& entry) {
  std::string script = "HKLM\n{\n";
  // One NoRemove level for each name of the catalog key, the last with the key's title.
  std::size_t depth = 1;
  // Each pass takes one name off the front of the key. With a key A\B, the first pass writes A at
  // depth 1 and leaves B, the second writes B at depth 2 and leaves nothing, and the loop ends
  // with depth 3, the level of the entry itself.
  for (std::string_view key = kFilterCatalogKey; !key.empty(); ++depth) {
    const std::size_t end = key.find('\\');
    const std::string_view name = key.substr(0, end);
    // Without the test for npos, end + 1 would wrap to 0, substr would return the whole rest again
    // and the loop would not end.
    key = end == std::string_view::npos ? std::string_view() : key.substr(end + 1);
    AddLine(script, depth, "NoRemove ");
    script += name;
    // The key has already been advanced, so an empty rest means that the name just written was the
    // last one.
    if (key.empty()) script += " = s 'Corvane COM Filters'";
    AddLine(script, depth, "{");
  }
  // Unlike the levels above, which other modules' entries share, this key belongs to one entry
  // alone, so it may be removed and rebuilt as a whole. Values from an earlier registration do not
  // linger.
  AddLine(script, depth, "ForceRemove ");
  script += entry.subkey;
  AddLine(script, depth, "{");
  AddString(script, catalog::kProgId, entry.progId);
  AddString(script, catalog::kGroup, entry.group);
  AddString(script, catalog::kFormat, entry.format);
  AddString(script, catalog::kExtension, entry.extension);
  AddDword(script, catalog::kSetup, entry.setup);
  // Goes to AddValue directly because the percent signs must stay single for the registrar to
  // replace VERSION. AddString would double them and the placeholder would be stored as plain
  // text.
  AddValue(script, catalog::kVersion, "s '%VERSION%'");
  AddString(script, catalog::kSaveFormat, entry.saveFormat);
  AddString(script, catalog::kSaveExtension, entry.saveExtension);
  AddDword(script, catalog::kStorageType, entry.storageType);
  AddDword(script, catalog::kBlockSupport, entry.blockSupport);
  AddDword(script, catalog::kMultiPage, entry.multiPage);
  // Closes the entry's block and then each level of the catalog key. For a two-name key this
  // writes braces at depths 3, 2 and 1, leaving the root's brace for the next line.
  for (; depth > 0; --depth) AddLine(script, depth, "}");
  AddLine(script, 0, "}\n");
  return script;
}

// Does the same walk in both directions; the registering flag only decides what the registrar does
// with each script.
HRESULT UpdateCatalogEntries(const ComModule& module, bool registering, const RegistrarReplacements& replacements) {
  for (const ClassEntry& owner : module.Classes()) {
    // A class without a ProgID can match no row, and strcmp must not be given a null pointer.
    if (owner.progId == nullptr) continue;
    for (const CatalogEntry& entry : kCatalog) {
      // Compares the characters, case included, since equal literals in separate source files may
      // have different addresses. The loop continues after a match because further rows may carry
      // the same ProgID.
      if (std::strcmp(entry.progId, owner.progId) != 0) continue;
      std::string error;
      const HRESULT hr = RunRegistrationScript(CatalogScript(entry), registering, replacements, &error);
      // The first failure ends the whole run. Entries processed before it keep their new state,
      // and those after it are not touched.
      if (FAILED(hr)) {
        // The subkey goes into the message because several entries can belong to one class, so the
        // ProgID would not tell which one failed.
        return ReportError("filter catalog entry " + std::string(entry.subkey) + ": " + error, IID_NULL, hr,
                           "Registrar");
      }
    }
  }
  // Also reached when no row matches any class of the module, which counts as success.
  return S_OK;
}

}  // namespace kw::filter
