// The engine's numbered settings: KwConfigCom.KwLoadSettings and KwConfigCom.KwSaveSettings. A
// session takes them over with IKwEngine::ApplyLoadSettings and ApplySaveSettings.
//
// Load settings the engine itself reads: 160 the PDF open password (the answer to a filter's
// Password event), 161, 162 and 163 the PDF filter's Bookmarks, Hyperlinks and Layers settings.
// Every other id is kept for the filters that read it.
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

// Load setting ids the engine reads.
inline constexpr LONG kSettingPdfPassword = 160;
inline constexpr LONG kSettingPdfBookmarks = 161;
inline constexpr LONG kSettingPdfHyperlinks = 162;
inline constexpr LONG kSettingPdfLayers = 163;

}  // namespace kw

inline constexpr CLSID CLSID_KwLoadSettings = kw::MakeGuid("71D14424-467C-4321-8D51-3C1F4BCCAEA6");
inline constexpr CLSID CLSID_KwSaveSettings = kw::MakeGuid("077356C5-6D2F-402C-BA37-698BFC2FC7E2");
