// The engine's numbered settings: KwConfigCom.KwLoadSettings and KwConfigCom.KwSaveSettings. A
// session takes them over with IKwEngine::ApplyLoadSettings and ApplySaveSettings.
//
// Load settings the engine itself reads: the PDF open password (the answer to a filter's Password
// event) and the PDF filter's Bookmarks, Hyperlinks and Layers settings. Every other id is kept
// for the filters that read it.
#pragma once

#include "Platform/Com/Unknown.h"

struct IKwLoadSettings : IDispatch {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("43ECBE21-4861-49B6-B777-64FACE68D290");

  // A later value for the same id replaces the earlier one, whatever its kind.
  virtual HRESULT SetInteger(LONG id, LONG value) = 0;
  virtual HRESULT SetString(LONG id, BSTR text) = 0;
};
inline constexpr IID IID_IKwLoadSettings = IKwLoadSettings::iid;

struct IKwSaveSettings : IDispatch {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("0422696F-722E-4C5E-B74C-58BBAC175655");

  virtual HRESULT SetInteger(LONG id, LONG value) = 0;
};
inline constexpr IID IID_IKwSaveSettings = IKwSaveSettings::iid;

namespace kw {

// Load setting ids. A setting that two filters read goes to two ids, numbered 1 and 2 here.
// AutoCAD drawings.
inline constexpr LONG kSettingAcadLoadBlocks1 = 2;
inline constexpr LONG kSettingAcadUseFonts1 = 3;
inline constexpr LONG kSettingAcadLoadBlocks2 = 12;
inline constexpr LONG kSettingAcadUseFonts2 = 13;
inline constexpr LONG kSettingAcadUseDefaultLayerSettings = 16;
inline constexpr LONG kSettingAcadOpenWithExtents = 18;
inline constexpr LONG kSettingAcadIgnoreFrozenLayers = 82;
inline constexpr LONG kSettingAcadRenderMode = 83;
inline constexpr LONG kSettingAcadRenderDeviation = 84;
inline constexpr LONG kSettingAcadLoadXdata = 85;
inline constexpr LONG kSettingAcadAllowRasterColor = 86;
inline constexpr LONG kSettingAcadFonts1 = 101;
inline constexpr LONG kSettingAcadXrefs1 = 102;
inline constexpr LONG kSettingAcadFonts2 = 111;
inline constexpr LONG kSettingAcadXrefs2 = 112;
// MicroStation drawings.
inline constexpr LONG kSettingMsFontResourceSet = 23;  // 1 when a font resource is named
inline constexpr LONG kSettingMsFontResource1 = 120;
inline constexpr LONG kSettingMsXrefs1 = 121;
inline constexpr LONG kSettingMsXrefs2 = 150;
inline constexpr LONG kSettingMsFontResource2 = 151;
inline constexpr LONG kSettingMsRecalcExtents = 230;
inline constexpr LONG kSettingMsRenderDeviation = 231;
// PDF documents; the engine reads 160 to 163 itself.
inline constexpr LONG kSettingPdfPassword = 160;
inline constexpr LONG kSettingPdfBookmarks = 161;
inline constexpr LONG kSettingPdfHyperlinks = 162;
inline constexpr LONG kSettingPdfLayers = 163;
inline constexpr LONG kSettingPdfUseRendering = 250;
inline constexpr LONG kSettingPdfRendererAntialias = 251;
inline constexpr LONG kSettingPdfRenderDpi = 252;
inline constexpr LONG kSettingPdfMapExtTrueTypeFontsViaUnicode = 253;
inline constexpr LONG kSettingPdfDisableFreeTypeHinting = 254;

// Save setting ids.
inline constexpr LONG kSaveSettingCompareResolution = 224;

}  // namespace kw

#define CLSID_KWLOADSETTINGS_TEXT "{71D14424-467C-4321-8D51-3C1F4BCCAEA6}"
#define PROGID_KWLOADSETTINGS "KwConfigCom.KwLoadSettings"
inline constexpr CLSID CLSID_KwLoadSettings = kw::MakeGuid(CLSID_KWLOADSETTINGS_TEXT);

#define CLSID_KWSAVESETTINGS_TEXT "{077356C5-6D2F-402C-BA37-698BFC2FC7E2}"
#define PROGID_KWSAVESETTINGS "KwConfigCom.KwSaveSettings"
inline constexpr CLSID CLSID_KwSaveSettings = kw::MakeGuid(CLSID_KWSAVESETTINGS_TEXT);
