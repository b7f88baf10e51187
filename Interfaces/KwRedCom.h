// The engine's markup components: the redline component KwRedCom.KwRedline (IKwRedline) and the
// markup set (IKwRED). Both offer the markup walk that the PDF tools component runs, each in its
// own layout.
#pragma once

#include "Interfaces/KwDocCom.h"
#include "Platform/Com/Variant.h"

// Two interfaces reach markups by the same walk: ask for the number of sets, then for the number
// of markups in each set, turn set and index into an id, and use that id for every further
// question about the markup. IKwRedline is given its document as an IKwDoc object, whereas IKwRED
// mostly names it by path. Their method tables and several argument types differ, so code written
// for one cannot be pointed at the other, and a walker that supports both needs a separate branch
// for each.
struct IKwRedline : IDispatch {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("FF0DDDFC-F54E-4E8A-8DE3-B6F1F5D470E7");

  virtual HRESULT AttachDocument(IKwDoc* document) = 0;
  // The device context travels as a LONG, here and in IKwRED::Draw, so only a handle value that
  // fits in a LONG arrives unchanged.
  virtual HRESULT RenderPageMarkups(LONG dc, IKwDoc* document, DWORD color) = 0;
  virtual HRESULT DetachDocument(IKwDoc* document) = 0;
  virtual HRESULT LoadMarkupXML(BSTR path) = 0;
  virtual HRESULT SelectDocumentPage(IKwDoc* document) = 0;

  // The markup walk.
  virtual HRESULT IsLayerVisible(LONG layer, LONG* visible) = 0;
  virtual HRESULT GetMarkupSetCount(LONG* count) = 0;
  virtual HRESULT GetMarkupCount(LONG set, LONG* count) = 0;
  // Bridges the two halves of the walk: the calls before it take set and index, those after it
  // take the id alone.
  virtual HRESULT GetMarkupId(LONG set, LONG index, LONG* id) = 0;
  virtual HRESULT GetMarkupProperties(LONG id, LONG* type, LONG* subtype, LONG* state, LONG* flags, LONG* color,
                                      LONG* layer, LONGLONG* time, LONG* version) = 0;
  virtual HRESULT IsMarkupSkipped(LONG id, LONG* skip) = 0;
  // A DATE counts days from 30 December 1899 with the time as the fraction, so 1.5 is noon on 31
  // December 1899. The returned BSTR belongs to the caller, who frees it, as with the other BSTR
  // results here.
  virtual HRESULT GetMarkupCreated(LONG id, DATE* date, BSTR* by) = 0;
  virtual HRESULT GetMarkupModified(LONG id, LONG* reserved, DATE* date, BSTR* by) = 0;
  virtual HRESULT GetMarkupPage(LONG id, BSTR* layoutName, BSTR* pageName, double* x1, double* y1, double* x2,
                                double* y2) = 0;
  // The markup's byte record as a VT_ARRAY | VT_UI1.
  virtual HRESULT GetMarkupRecord(LONG id, VARIANT* record) = 0;
  // These flags are VARIANT_BOOL, whose true value is -1 in 16 bits; IKwRED takes BOOL, with 1 in
  // 32 bits, in the same places.
  virtual HRESULT GetMarkupImage(LONG id, VARIANT* data, VARIANT_BOOL asBitmap, VARIANT_BOOL reserved) = 0;
  virtual HRESULT GetMarkupLink(LONG id, BSTR* link) = 0;
  virtual HRESULT GetConsolidated(LONG* state) = 0;
  virtual HRESULT GetMarkupText(BSTR request, BSTR* answer) = 0;
  virtual HRESULT GetMarkupAnnotName(LONG id, BSTR* name) = 0;
};
inline constexpr IID IID_IKwRedline = IKwRedline::iid;

// Addresses documents by path in most calls, so one object can be told which document a call
// concerns.
struct IKwRED : IDispatch {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("207A2828-1313-43E4-A018-4C097CEB3219");

  virtual HRESULT SetDocument(BSTR documentPath) = 0;
  virtual HRESULT Close(BSTR documentPath) = 0;
  virtual HRESULT AttachPage(BSTR documentPath, BSTR info, IDispatch* page) = 0;
  virtual HRESULT ExportToVectorBlock(IDispatch* block) = 0;
  virtual HRESULT Draw(BSTR documentPath, LONG dc, DWORD color, LONG option1, LONG option2, LONG option3,
                       IDispatch* pageOrView) = 0;
  virtual HRESULT PrepareDraw(BSTR documentPath) = 0;
  virtual HRESULT OpenFileList(BSTR markupPath, BSTR documentPath) = 0;
  virtual HRESULT SetMarkupFlag(LONG flag) = 0;
  virtual HRESULT SetMonochrome(LONG monochrome) = 0;
  virtual HRESULT SetMonochromeColor(DWORD color) = 0;
  virtual HRESULT LoadFileXML(BSTR path) = 0;
  virtual HRESULT SaveMarkupFile(BSTR path) = 0;

  // The markup walk.
  virtual HRESULT IsLayerVisible(SHORT layer, LONG* visible) = 0;
  // Writes a SHORT, where IKwRedline writes a LONG. Pass a real SHORT variable: a LONG passed
  // through a cast would have only half its bytes set.
  virtual HRESULT GetMarkupSetCount(SHORT* count) = 0;
  // The set number is a LONG although the count is a SHORT; widening the loop counter loses
  // nothing.
  virtual HRESULT GetMarkupCount(LONG set, LONG* count) = 0;
  // GetMarkupId and GetMarkupProperties of IKwRedline in one operation.
  virtual HRESULT GetMarkupIdAndProperties(LONG set, LONG index, LONG* id, LONG* type, LONG* subtype, LONG* state,
                                           LONG* flags, LONG* color, LONG* layer, LONGLONG* time, LONG* version) = 0;
  virtual HRESULT IsMarkupSkipped(LONG id, LONG* skip) = 0;
  virtual HRESULT GetMarkupCreated(LONG id, DATE* date, BSTR* by) = 0;
  virtual HRESULT GetMarkupModified(LONG id, LONG* reserved, DATE* date, BSTR* by) = 0;
  virtual HRESULT GetMarkupPage(LONG id, BSTR* layoutName, BSTR* pageName, double* x1, double* y1, double* x2,
                                double* y2) = 0;
  virtual HRESULT GetMarkupRecord(LONG id, VARIANT* record) = 0;
  virtual HRESULT GetMarkupImage(LONG id, VARIANT* data, BOOL asBitmap, BOOL reserved) = 0;
  virtual HRESULT GetMarkupLink(LONG id, BSTR* link) = 0;
  virtual HRESULT GetConsolidated(LONG* state) = 0;
  virtual HRESULT GetMarkupText(BSTR request, BSTR* answer) = 0;
  virtual HRESULT GetMarkupAnnotName(LONG id, BSTR* name) = 0;
};
inline constexpr IID IID_IKwRED = IKwRED::iid;

#define CLSID_KWREDLINE_TEXT "{3E7205D7-EF2F-4875-918F-25A984F10409}"
#define PROGID_KWREDLINE "KwRedCom.KwRedline"
inline constexpr CLSID CLSID_KwRedline = kw::MakeGuid(CLSID_KWREDLINE_TEXT);
// The markup set.

#define CLSID_KWRED_TEXT "{8710A9E5-C634-41B0-ACD5-2F264B8FB50E}"
// No ProgID is defined beside this CLSID, unlike for KwRedline, so users of this header name the
// class by CLSID.
inline constexpr CLSID CLSID_KwRED = kw::MakeGuid(CLSID_KWRED_TEXT);
