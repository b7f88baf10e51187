// The engine's bookmark and link lists, KwLinkCom.KwTOC and KwLinkCom.KwHyperLink. Their
// interfaces, IKwTOC and IKwHyperLink, are those that filters fill (KwEngineNodes.h).
#pragma once

#include "Interfaces/KwEngineNodes.h"

#define CLSID_KWTOC_TEXT "{AAE692BF-CBE3-4C9F-B2B9-721BFAB0E26F}"
#define PROGID_KWTOC "KwLinkCom.KwTOC"
inline constexpr CLSID CLSID_KwTOC = kw::MakeGuid(CLSID_KWTOC_TEXT);

#define CLSID_KWHYPERLINK_TEXT "{E004B531-4AAA-4370-9D74-70B4B3D2D6CF}"
#define PROGID_KWHYPERLINK "KwLinkCom.KwHyperLink"
inline constexpr CLSID CLSID_KwHyperLink = kw::MakeGuid(CLSID_KWHYPERLINK_TEXT);
