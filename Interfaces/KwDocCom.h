// The document engine's session and document components: KwDocCom.KwEngine (IKwEngine) and
// KwDocCom.KwDoc (IKwDoc, with the outgoing events _IKwDocEvents). Interfaces list their operations
// in the order of the engine's method tables; every operation returns an HRESULT.
#pragma once

#include "Interfaces/KwConfigCom.h"
#include "Platform/Com/Unknown.h"

// ---- Session ----

// One engine session: the filter catalog it reads and the settings that apply to what it opens.
struct IKwEngine : IDispatch {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("0A562321-486E-4407-92CB-C86C8116E421");

  // The filter catalog: the registry key (below HKEY_LOCAL_MACHINE) whose subkeys are the catalog
  // entries. The cache processor passes root 0, the server root 1; both name the machine's catalog.
  virtual HRESULT SetFilterKey(LONG root, BSTR key) = 0;
  // Ends the session; documents opened afterwards on this thread use the defaults again.
  virtual HRESULT EndSession() = 0;
  virtual HRESULT GetImportFilterCount(LONG* count) = 0;
  virtual HRESULT GetRasterSaveFilterCount(LONG* count) = 0;
  virtual HRESULT GetVectorSaveFilterCount(LONG* count) = 0;
  // Import filter `index` (from 0, catalog order): the entry's name, its ProgID, Format,
  // Extension, Version and Setup flag.
  virtual HRESULT GetImportFilterInfo(LONG index, BSTR* name, BSTR* progId, BSTR* format, BSTR* extension,
                                      BSTR* version, LONG* setup) = 0;
  virtual HRESULT GetRasterSaveFilterInfo(LONG index, BSTR* name, BSTR* progId, BSTR* format, BSTR* extension,
                                          BSTR* version, LONG* number, LONG* reserved) = 0;
  // Vector save filter `index`: first the document formats the converter writes itself ("Acrobat
  // PDF", then "Corvane Content Format", with the converter's ProgID), then the catalog's save
  // filters: the entry's name, its ProgID, SaveFormat, SaveExtension, Version and BlockSupport.
  virtual HRESULT GetVectorSaveFilterInfo(LONG index, BSTR* name, BSTR* progId, BSTR* format, BSTR* extension,
                                          BSTR* version, LONG* blockSupport) = 0;
  // The numbered settings apply to every document opened afterwards on this thread.
  virtual HRESULT ApplyLoadSettings(IKwLoadSettings* settings) = 0;
  virtual HRESULT GetRasterSaveFilterInfoEx(LONG index, BSTR* name, BSTR* progId, BSTR* format, BSTR* extension,
                                            BSTR* version, LONG* number1, LONG* number2, LONG* number3) = 0;
  virtual HRESULT ApplySaveSettings(IKwSaveSettings* settings) = 0;
};
inline constexpr IID IID_IKwEngine = IKwEngine::iid;

// ---- Document ----

// The events of a document, fired while it opens and loads pages. Called through this table.
struct _IKwDocEvents : IDispatch {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("1F3866C7-89D7-4597-9A58-335CCCB44E66");

  // A filter asks for a font; the sink may replace the path and set the action.
  virtual HRESULT FontPath(BSTR* fontPath, LONG* action) = 0;
  // Progress in percent; a sink sets *cancel to VARIANT_TRUE to stop the load.
  virtual HRESULT Progress(LONG progress, VARIANT_BOOL* cancel) = 0;
  // A filter needs an external reference; the sink may replace the path (action 4: the path now
  // names a local copy).
  virtual HRESULT XrefPath(BSTR* xrefPath, LONG* action) = 0;
};
inline constexpr IID DIID__IKwDocEvents = _IKwDocEvents::iid;

// One document. Pages are counted from 0, layouts from 0. Lengths are in document units: 600 per
// inch for PDF, vector and 3D documents, the image's pixels for raster documents.
struct IKwDoc : IDispatch {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("796B8EB5-5CFD-480F-A2C7-29A3DF6A8670");

  // Opens a file through the filter catalog of the thread's session.
  virtual HRESULT Open(BSTR path) = 0;
  virtual HRESULT Close() = 0;
  // The ProgID of the filter that opened the document; flags is passed through; docType receives
  // the document's DocType.
  virtual HRESULT GetDocumentInfo(BSTR* info, LONG* flags, LONG* docType) = 0;
  // -1 while not yet known.
  virtual HRESULT GetPageCount(LONG* count) = 0;
  // Size of the current page.
  virtual HRESULT GetWidth(double* width) = 0;
  virtual HRESULT GetHeight(double* height) = 0;
  // The current page's node (IKwContainer).
  virtual HRESULT GetCurrentPage(IDispatch** page) = 0;
  // Loads page `index` through the filter and makes it current; fails past the last page.
  virtual HRESULT SelectPage(LONG index) = 0;
  virtual HRESULT GetViewObject(IDispatch** view) = 0;
  // Size of the current page turned by `angle` degrees.
  virtual HRESULT GetPageExtents(double angle, double* width, double* height) = 0;
  // 0 while no document is open.
  virtual HRESULT GetUnitsPerInch(LONG* unitsPerInch) = 0;
  virtual HRESULT GetGeometry(double* width, double* height, double* unitsPerInch) = 0;
  virtual HRESULT GetPageInfo(LONG page, BSTR* layoutName, BSTR* pageName, LONG* unitsPerInch, double* scale,
                              LONG* reserved1, LONG* reserved2, double* width, double* height) = 0;
  // A first raster page from a copy of a packed DIB.
  virtual HRESULT CreateFromDIB(LONG dib) = 0;
  virtual HRESULT SetGeometry(double width, double height, double unitsPerInch) = 0;
  virtual HRESULT GetVectorBlock(IDispatch** block) = 0;
  virtual HRESULT SetSourceName(BSTR name) = 0;
  virtual HRESULT GetPalette(LONG* palette) = 0;
  virtual HRESULT AppendPageFromDIB(LONG dib) = 0;
  // Opens a file to list the files it refers to (GetXrefCount, GetXref).
  virtual HRESULT OpenForXrefs(BSTR path, LONG mode) = 0;
  virtual HRESULT GetXrefCount(LONG* count) = 0;
  virtual HRESULT GetXref(LONG index, BSTR* path) = 0;
  virtual HRESULT AppendVectorBlock(BSTR name, IDispatch** block) = 0;
  virtual HRESULT ConvertCtbToJson(BSTR ctbPath, BSTR jsonPath) = 0;
  virtual HRESULT GetLayoutCount(LONG* count) = 0;
  virtual HRESULT GetLayoutName(LONG index, BSTR* name, LONG* reserved1, LONG* reserved2) = 0;
  virtual HRESULT GetCurrentLayout(LONG* index) = 0;
  virtual HRESULT SetCurrentLayout(LONG index) = 0;
  // The current page in document units.
  virtual HRESULT GetExtents(double* xMin, double* yMin, double* zMin, double* xMax, double* yMax, double* zMax) = 0;
  // -1 when the current page's y axis points up, else 1.
  virtual HRESULT GetDirectionY(LONG* direction) = 0;
  virtual HRESULT GetCurrentPage(LONG* index) = 0;
  // Loads page `index` and makes it current.
  virtual HRESULT SetCurrentPage(LONG index) = 0;
  // units: document units per inch of the current layout.
  virtual HRESULT GetUnits(double* units, double* reserved1, double* reserved2) = 0;
  virtual HRESULT GetFileName(BSTR* path) = 0;
  // The navigator of a 3D document: its parts (the named blocks of the current page's 3D blocks,
  // counted from 0) and their tree, whose node 0 is the root and node n + 1 stands for part n.
  virtual HRESULT GetPartCount(LONG* count) = 0;
  // The part's name, a second text (empty), the file it came from, its state (1 shown, 0 hidden)
  // and two further values (0).
  virtual HRESULT GetPartInfo(LONG part, BSTR* name, BSTR* text, BSTR* path, LONG* state, LONG* reserved1,
                              LONG* reserved2) = 0;
  virtual HRESULT GetNodeChildCount(LONG node, LONG* count) = 0;
  virtual HRESULT GetNodeChild(LONG node, LONG position, LONG* child) = 0;
  virtual HRESULT GetNodePart(LONG node, LONG* part) = 0;
};
inline constexpr IID IID_IKwDoc = IKwDoc::iid;

namespace kw {

// The mode of OpenForXrefs that lists every file a document refers to.
inline constexpr LONG kOpenForXrefsList = 2;

}  // namespace kw

#define CLSID_KWENGINE_TEXT "{0A37F72B-3BE8-4148-981F-D856CEF29485}"
#define PROGID_KWENGINE "KwDocCom.KwEngine"
inline constexpr CLSID CLSID_KwEngine = kw::MakeGuid(CLSID_KWENGINE_TEXT);

#define CLSID_KWDOC_TEXT "{E071FB22-9859-4D78-B888-F817F0C5D0EE}"
#define PROGID_KWDOC "KwDocCom.KwDoc"
inline constexpr CLSID CLSID_KwDoc = kw::MakeGuid(CLSID_KWDOC_TEXT);
inline constexpr GUID LIBID_KWDOCCOMLib = kw::MakeGuid("B40337E2-C6ED-4739-BE5A-00658E4EFE00");
