// Class ids of the engine objects that filters create by ProgID (NelEngine.KwDocument ...) and of
// the filter collection and descriptor that the engine hands filters and save filters. Their
// interfaces are the filter contract's (KwEngineNodes.h).
#pragma once

#include "Interfaces/KwEngineNodes.h"

inline constexpr CLSID CLSID_KwDocument = kw::MakeGuid("03B4E62A-3255-4ADB-B950-8F4C7C964CB7");
inline constexpr CLSID CLSID_KwDataObject = kw::MakeGuid("896EF068-194A-4E7E-AE98-E76DD6E9F52A");
inline constexpr CLSID CLSID_KwAttribute = kw::MakeGuid("1DB832E2-FAA0-4707-B1C2-9B112CF60F31");
inline constexpr CLSID CLSID_KwLayers = kw::MakeGuid("9F2C3DAC-99B5-47A8-BA88-8D2DD99F1CB5");
inline constexpr CLSID CLSID_KwPenTable = kw::MakeGuid("C47BE1DE-C095-4215-9875-A1D8A178B209");
inline constexpr CLSID CLSID_KwBlockRefs = kw::MakeGuid("8943986D-9F10-4AD1-8696-03197A3E099A");
inline constexpr CLSID CLSID_KwFilters = kw::MakeGuid("C838C20B-EC4D-4D24-92A8-896925BA77D3");
inline constexpr CLSID CLSID_KwDescriptor = kw::MakeGuid("1B9080C9-F304-4845-A486-B6F89BA0B0B0");
