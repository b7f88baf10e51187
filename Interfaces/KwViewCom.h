// The engine's display, KwViewCom.KwDisplay: draws a document's current page into a device
// context.
#pragma once

#include "Interfaces/KwDocCom.h"

struct IKwDisplay : IDispatch {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("1040A3DE-5F68-4AF2-8CBF-A94BAE9DBC47");

  // Draws the current page into the bitmap selected into the memory device context `dc` (a GDI
  // handle as a 32-bit value): the page's top-left corner at (x, y), xScale and yScale device
  // pixels per document unit, clipped to the width x height rectangle at (x, y). Angles and
  // offsets other than 0 are not supported (E_INVALIDARG).
  virtual HRESULT Draw(LONG dc, IKwDoc* document, double angle, LONG x, LONG y, LONG width, LONG height, double xOffset,
                       double yOffset, double xScale, double yScale) = 0;
  virtual HRESULT SetRenderOptionA(LONG option) = 0;
  virtual HRESULT SetRenderOptionB(LONG option) = 0;
  virtual HRESULT SetRenderOptionC(LONG option) = 0;
  // The colour the page is drawn on (0x00BBGGRR); white at first.
  virtual HRESULT SetBackgroundColor(DWORD color) = 0;
  // 1 (at first): every colour is drawn as it is; 0: lines and texts in colours too close to the
  // background are drawn in a contrasting colour.
  virtual HRESULT SetKeepColors(LONG keep) = 0;
  // 1: everything that is not background is drawn in the monochrome colour.
  virtual HRESULT SetMonochrome(LONG monochrome) = 0;
  virtual HRESULT SetMonochromeColor(DWORD color) = 0;
};
inline constexpr IID IID_IKwDisplay = IKwDisplay::iid;

#define CLSID_KWDISPLAY_TEXT "{24E0FA83-6F08-4021-A803-AC959F174EDB}"
#define PROGID_KWDISPLAY "KwViewCom.KwDisplay"
inline constexpr CLSID CLSID_KwDisplay = kw::MakeGuid(CLSID_KWDISPLAY_TEXT);
