// Class ids and ProgIDs of the engine objects that filters create by ProgID (NelEngine.KwDocument
// ...) and of
// the filter collection and descriptor that the engine hands filters and save filters. Their
// interfaces are the filter contract's (KwEngineNodes.h).
#pragma once

#include "Interfaces/KwEngineNodes.h"

#define CLSID_KWDOCUMENT_TEXT "{03B4E62A-3255-4ADB-B950-8F4C7C964CB7}"
#define PROGID_KWDOCUMENT "NelEngine.KwDocument"
inline constexpr CLSID CLSID_KwDocument = kw::MakeGuid(CLSID_KWDOCUMENT_TEXT);

#define CLSID_KWDATAOBJECT_TEXT "{896EF068-194A-4E7E-AE98-E76DD6E9F52A}"
#define PROGID_KWDATAOBJECT "NelEngine.KwDataObject"
inline constexpr CLSID CLSID_KwDataObject = kw::MakeGuid(CLSID_KWDATAOBJECT_TEXT);

#define CLSID_KWATTRIBUTE_TEXT "{1DB832E2-FAA0-4707-B1C2-9B112CF60F31}"
#define PROGID_KWATTRIBUTE "NelEngine.KwAttribute"
inline constexpr CLSID CLSID_KwAttribute = kw::MakeGuid(CLSID_KWATTRIBUTE_TEXT);

#define CLSID_KWLAYERS_TEXT "{9F2C3DAC-99B5-47A8-BA88-8D2DD99F1CB5}"
#define PROGID_KWLAYERS "NelEngine.KwLayers"
inline constexpr CLSID CLSID_KwLayers = kw::MakeGuid(CLSID_KWLAYERS_TEXT);

#define CLSID_KWPENTABLE_TEXT "{C47BE1DE-C095-4215-9875-A1D8A178B209}"
#define PROGID_KWPENTABLE "NelEngine.KwPenTable"
inline constexpr CLSID CLSID_KwPenTable = kw::MakeGuid(CLSID_KWPENTABLE_TEXT);

#define CLSID_KWBLOCKREFS_TEXT "{8943986D-9F10-4AD1-8696-03197A3E099A}"
#define PROGID_KWBLOCKREFS "NelEngine.KwBlockRefs"
inline constexpr CLSID CLSID_KwBlockRefs = kw::MakeGuid(CLSID_KWBLOCKREFS_TEXT);

#define CLSID_KWFILTERS_TEXT "{C838C20B-EC4D-4D24-92A8-896925BA77D3}"
#define PROGID_KWFILTERS "NelEngine.KwFilters"
inline constexpr CLSID CLSID_KwFilters = kw::MakeGuid(CLSID_KWFILTERS_TEXT);

#define CLSID_KWDESCRIPTOR_TEXT "{1B9080C9-F304-4845-A486-B6F89BA0B0B0}"
#define PROGID_KWDESCRIPTOR "NelEngine.KwDescriptor"
inline constexpr CLSID CLSID_KwDescriptor = kw::MakeGuid(CLSID_KWDESCRIPTOR_TEXT);
