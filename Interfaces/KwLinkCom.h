// The engine's bookmark and link lists, KwLinkCom.KwTOC and KwLinkCom.KwHyperLink. Their
// interfaces, IKwTOC and IKwHyperLink, are those that filters fill (KwEngineNodes.h).
#pragma once

#include "Interfaces/KwEngineNodes.h"

inline constexpr CLSID CLSID_KwTOC = kw::MakeGuid("AAE692BF-CBE3-4C9F-B2B9-721BFAB0E26F");
inline constexpr CLSID CLSID_KwHyperLink = kw::MakeGuid("E004B531-4AAA-4370-9D74-70B4B3D2D6CF");
