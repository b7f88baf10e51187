/*
 * Checks VARIANTs through the Variant functions and the kw::Variant wrapper: layout, copying and
 * clearing, conversion, typed accessors and the passing on of ownership. The conversion and
 * accessor tests run over tables of cases, and the two differ in kind: VariantChangeType converts
 * between types, whereas the Get functions hand back the caller's default when the type does not
 * suit. Reference counts show who holds an object. Probe stands for an object without IDispatch,
 * Widget for one that has it twice.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Platform/Com/tests/Probe.h"

namespace {

kw::Variant Text(const char* utf8) { return kw::Variant(utf8); }

TEST(VariantTest, HasTheWindowsLayout) {
  // An 8-byte header and a union whose largest member is two pointers, 16 bytes on a 64-bit
  // target.
  EXPECT_EQ(sizeof(VARIANT), 24u);
  EXPECT_EQ(offsetof(VARIANT, lVal), 8u);
  EXPECT_EQ(VT_BSTR, 8);
  EXPECT_EQ(VT_ARRAY | VT_UI1, 0x2011);
  kw::Variant yes(true);
  EXPECT_EQ(yes.boolVal, -1);
}

TEST(VariantTest, CopyAndClearManageStringsAndReferences) {
  auto probe = kw::MakeComObject<Probe>();
  {
    kw::Variant object(static_cast<IUnknown*>(probe.Get()));
    EXPECT_EQ(RefCount(probe), 2u);
    kw::Variant copy = object;
    EXPECT_EQ(RefCount(probe), 3u);
    // Leaves VT_EMPTY behind, so the destructor of copy does not release a second time.
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);
    EXPECT_EQ(RefCount(probe), 2u);

    kw::Variant text = Text("h\u00e9llo");
    kw::Variant textCopy(text);
    // Two owners need two strings, or the same one would be freed twice.
    EXPECT_NE(textCopy.bstrVal, text.bstrVal);
    EXPECT_EQ(kw::GetString(textCopy), "h\u00e9llo");

    // Copying over a value frees the old one.
    EXPECT_EQ(VariantCopy(&textCopy, &object), S_OK);
    EXPECT_EQ(RefCount(probe), 3u);
  }
  EXPECT_EQ(RefCount(probe), 1u);

  // VT_BYREF copies the reference only; clearing frees nothing behind it.
  LONG target = 7;
  VARIANT byref;
  VariantInit(&byref);
  byref.vt = VT_BYREF | VT_I4;
  byref.plVal = &target;
  kw::Variant alias(byref);
  EXPECT_EQ(alias.plVal, &target);
  kw::Variant value;
  // Follows the pointer, so value holds its own 7 and no longer depends on target.
  EXPECT_EQ(VariantCopyInd(&value, &byref), S_OK);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, 7);

  VARIANT bad;
  VariantInit(&bad);
  bad.vt = VT_RECORD;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(&value, &bad), DISP_E_BADVARTYPE);
  // A refused copy leaves the destination as it was.
  EXPECT_EQ(value.vt, VT_I4);
}

TEST(VariantTest, ChangeTypeConvertsNumbersBooleansAndText) {
  // One conversion: a failed row has no text, and a null text on a successful row skips the
  // comparison.
  struct Case {
    kw::Variant from;
    VARTYPE to;
    HRESULT hr;
    const char* text;  // the result converted to text, for comparison
  };
  // Out of range is an error, not a wrap: LONG -1 does not become a VT_UI4. True is the exception,
  // as its -1 turns into 255 in a VT_UI1. The two long integers, -(2^53 + 1) and 2^64 - 1, have no
  // exact double, so they come out right only if no double is used on the way.
  const Case cases[] = {
      {kw::Variant(SHORT{-5}), VT_I4, S_OK, "-5"},
      {kw::Variant(LONG{70000}), VT_I2, DISP_E_OVERFLOW, nullptr},
      {kw::Variant(LONG{-1}), VT_UI4, DISP_E_OVERFLOW, nullptr},
      {kw::Variant(LONG{255}), VT_UI1, S_OK, "255"},
      {kw::Variant(LONG{256}), VT_UI1, DISP_E_OVERFLOW, nullptr},
      {kw::Variant(2.5), VT_I4, S_OK, "2"},  // half to even
      {kw::Variant(3.5), VT_I4, S_OK, "4"},
      {kw::Variant(-2.5), VT_I4, S_OK, "-2"},
      {kw::Variant(1e10), VT_I4, DISP_E_OVERFLOW, nullptr},
      {kw::Variant(std::nan("")), VT_I4, DISP_E_OVERFLOW, nullptr},
      {kw::Variant(1e300), VT_R4, DISP_E_OVERFLOW, nullptr},
      {kw::Variant(0.1), VT_BSTR, S_OK, "0.1"},
      {kw::Variant(1.0 / 3.0), VT_BSTR, S_OK, "0.333333333333333"},
      {kw::Variant(1e20), VT_BSTR, S_OK, "1E+20"},
      {kw::Variant(-0.0), VT_BSTR, S_OK, "0"},
      {kw::Variant(0.1f), VT_BSTR, S_OK, "0.1"},
      {kw::Variant(LONGLONG{-9007199254740993}), VT_BSTR, S_OK, "-9007199254740993"},
      {kw::Variant(true), VT_I4, S_OK, "-1"},
      {kw::Variant(true), VT_UI1, S_OK, "255"},
      {kw::Variant(true), VT_BSTR, S_OK, "-1"},
      {kw::Variant(LONG{2}), VT_BOOL, S_OK, "-1"},
      {kw::Variant(0.0), VT_BOOL, S_OK, "0"},
      {kw::Variant(), VT_I4, S_OK, "0"},
      {kw::Variant(), VT_BSTR, S_OK, ""},
      {Text(" 42 "), VT_I4, S_OK, "42"},
      {Text("+7"), VT_I2, S_OK, "7"},
      {Text("1.5"), VT_I4, S_OK, "2"},
      {Text("-1.25e2"), VT_R8, S_OK, "-125"},
      {Text("18446744073709551615"), VT_UI8, S_OK, "18446744073709551615"},
      {Text("1e999"), VT_R8, DISP_E_OVERFLOW, nullptr},
      {Text("40000"), VT_I2, DISP_E_OVERFLOW, nullptr},
      {Text("12abc"), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
      {Text(""), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
      {Text("1,5"), VT_R8, DISP_E_TYPEMISMATCH, nullptr},  // "C" locale
      {Text("nan"), VT_R8, DISP_E_TYPEMISMATCH, nullptr},
      {Text("True"), VT_BOOL, S_OK, "-1"},
      {Text("false"), VT_BOOL, S_OK, "0"},
      {Text("0"), VT_BOOL, S_OK, "0"},
      {Text("yes"), VT_BOOL, DISP_E_TYPEMISMATCH, nullptr},
      {Text("2020-01-01"), VT_DATE, DISP_E_TYPEMISMATCH, nullptr},
      {kw::Variant(45000.5), VT_DATE, S_OK, nullptr},
      {kw::Variant(1e9), VT_DATE, DISP_E_OVERFLOW, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "vt " << c.from.vt << " -> " << c.to << " " << kw::GetString(c.from));
    kw::Variant result;
    EXPECT_EQ(VariantChangeType(&result, &c.from, 0, c.to), c.hr);
    if (FAILED(c.hr)) {
      EXPECT_EQ(result.vt, VT_EMPTY);
      continue;
    }
    EXPECT_EQ(result.vt, c.to);
    if (c.text != nullptr) {
      kw::Variant text;
      // The text column describes the converted value, not the source: 2.5 goes to VT_I4 as 2,
      // then to "2".
      ASSERT_EQ(VariantChangeType(&text, &result, 0, VT_BSTR), S_OK);
      EXPECT_EQ(kw::GetString(text), c.text);
    }
  }

  kw::Variant yes(true);
  kw::Variant alpha;
  EXPECT_EQ(VariantChangeType(&alpha, &yes, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
  EXPECT_EQ(kw::GetString(alpha), "True");
}

TEST(VariantTest, ChangeTypeInPlaceKeepsTheValueOnFailure) {
  kw::Variant value = Text("123");
  // Source and destination are the same variant here, so the string has to be read before it is
  // freed.
  EXPECT_EQ(value.ChangeType(VT_I4), S_OK);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, 123);

  kw::Variant text = Text("not a number");
  EXPECT_EQ(text.ChangeType(VT_R8), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(kw::GetString(text), "not a number");

  kw::Variant null;
  // VT_NULL carries no data, so setting the tag is enough. Unlike VT_EMPTY, which converts to 0
  // above, it has no number to give.
  null.vt = VT_NULL;
  EXPECT_EQ(null.ChangeType(VT_I4), DISP_E_TYPEMISMATCH);

  // A VT_BYREF source converts the value it refers to.
  BSTR referenced = SysAllocString(u"-8");
  VARIANT byref;
  VariantInit(&byref);
  byref.vt = VT_BYREF | VT_BSTR;
  byref.pbstrVal = &referenced;
  kw::Variant number;
  EXPECT_EQ(VariantChangeType(&number, &byref, 0, VT_I2), S_OK);
  EXPECT_EQ(number.iVal, -8);
  // byref never owned the string, so the test frees it.
  SysFreeString(referenced);
}

TEST(VariantTest, ChangeTypeRefusesInterfacesWithoutTheTarget) {
  auto probe = kw::MakeComObject<Probe>();
  kw::Variant unknown(static_cast<IUnknown*>(probe.Get()));
  kw::Variant dispatch;
  EXPECT_EQ(VariantChangeType(&dispatch, &unknown, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(VariantChangeType(&dispatch, &unknown, 0, VT_I4), DISP_E_TYPEMISMATCH);
  // Held by probe and unknown: neither failed conversion kept a reference.
  EXPECT_EQ(RefCount(probe), 2u);
}

TEST(VariantTest, AccessorsRefuseValuesOfAnotherType) {
  auto probe = kw::MakeComObject<Probe>();
  // Expected result of each accessor for one value. Integers are accepted by value, so LONG 70000
  // serves GetI4, GetI8 and GetR8 but not GetI2; the exception is GetR8, which refuses the
  // LONGLONG although 1 << 40 has an exact double. Nothing is parsed or rounded, so "12" is no
  // number and 2.5 no integer.
  struct Case {
    kw::Variant v;
    LONG i4;
    SHORT i2;
    LONGLONG i8;
    double r8;
    bool b;
    const char* s;
    bool unknown;
  };
  // Defaults: i4 -1, i2 -1, i8 -1, r8 -1, bool false, string "-".
  const Case cases[] = {
      {kw::Variant(LONG{70000}), 70000, -1, 70000, 70000, false, "-", false},
      {kw::Variant(SHORT{-3}), -3, -3, -3, -3, false, "-", false},
      {kw::Variant(BYTE{200}), 200, 200, 200, 200, false, "-", false},
      {kw::Variant(LONGLONG{1} << 40), -1, -1, LONGLONG{1} << 40, -1, false, "-", false},
      {kw::Variant(2.5), -1, -1, -1, 2.5, false, "-", false},
      {kw::Variant(1.5f), -1, -1, -1, 1.5, false, "-", false},
      {kw::Variant(true), -1, -1, -1, -1, true, "-", false},
      {kw::Variant("12"), -1, -1, -1, -1, false, "12", false},
      {kw::Variant(), -1, -1, -1, -1, false, "-", false},
      {kw::Variant(static_cast<IUnknown*>(probe.Get())), -1, -1, -1, -1, false, "-", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "vt " << c.v.vt);
    EXPECT_EQ(kw::GetI4(c.v, -1), c.i4);
    EXPECT_EQ(kw::GetI2(c.v, -1), c.i2);
    EXPECT_EQ(kw::GetI8(c.v, -1), c.i8);
    EXPECT_EQ(kw::GetR8(c.v, -1), c.r8);
    EXPECT_EQ(kw::GetBool(c.v, false), c.b);
    EXPECT_EQ(kw::GetString(c.v, "-"), c.s);
    EXPECT_EQ(kw::GetUnknown(c.v) != nullptr, c.unknown);
    EXPECT_EQ(kw::GetDispatch(c.v), nullptr);
    EXPECT_EQ(kw::GetArray(c.v, VT_I4), nullptr);
  }

  VARIANT ui4;
  VariantInit(&ui4);
  ui4.vt = VT_UI4;
  ui4.ulVal = 0xFFFFFFFF;  // does not fit a LONG
  EXPECT_EQ(kw::GetI4(ui4, -1), -1);
  EXPECT_EQ(kw::GetI8(ui4, -1), 0xFFFFFFFFll);

  kw::Variant array(kw::SafeArray(VT_I4, 3));
  EXPECT_EQ(array.vt, VT_ARRAY | VT_I4);
  EXPECT_NE(kw::GetArray(array, VT_I4), nullptr);
  EXPECT_EQ(kw::GetArray(array, VT_I2), nullptr);
}

TEST(VariantTest, WrapperMovesAttachesAndDetaches) {
  kw::Variant a = Text("abc");
  kw::Variant b = std::move(a);
  EXPECT_EQ(a.vt, VT_EMPTY);
  EXPECT_EQ(kw::GetString(b), "abc");

  VARIANT raw;
  VariantInit(&raw);
  // raw has no destructor, so the test owns the string until Attach takes it back.
  EXPECT_EQ(b.Detach(&raw), S_OK);
  EXPECT_EQ(b.vt, VT_EMPTY);
  EXPECT_EQ(raw.vt, VT_BSTR);
  kw::Variant c;
  c.Attach(&raw);
  EXPECT_EQ(raw.vt, VT_EMPTY);
  EXPECT_EQ(kw::GetString(c), "abc");

  // Writes its result without looking at what was there, as a function with an out parameter may,
  // so a string left in the variant would leak.
  const auto produce = [](VARIANT* out) {
    out->vt = VT_I4;
    out->lVal = 5;
  };
  produce(c.Out());
  EXPECT_EQ(kw::GetI4(c, 0), 5);
}

}  // namespace

namespace {

TEST(VariantTest, UnknownBecomesDispatchThroughQueryInterface) {
  auto widget = kw::MakeComObject<Widget>();
  // Widget reaches IUnknown by two paths, so the cast has to name one; a direct cast is ambiguous.
  kw::Variant unknown(static_cast<IUnknown*>(static_cast<IShape*>(widget.Get())));
  kw::Variant dispatch;
  EXPECT_EQ(VariantChangeType(&dispatch, &unknown, 0, VT_DISPATCH), S_OK);
  EXPECT_EQ(dispatch.vt, VT_DISPATCH);
  // The answer is the IDispatch inside IShape, the first interface listed; the one inside IColor
  // has another address.
  EXPECT_EQ(kw::GetDispatch(dispatch), static_cast<IDispatch*>(static_cast<IShape*>(widget.Get())));
  EXPECT_EQ(RefCount(widget), 3u);
}

}  // namespace
