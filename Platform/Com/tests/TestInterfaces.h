// Interfaces shared by the tests and the test module.
#pragma once

#include "Platform/Com/Com.h"

struct ICalcEvents : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("{3F1B57A0-6C7E-4D1A-9E0B-2A5C8D4E6F01}");
  virtual HRESULT Computed(LONG value) = 0;
};

struct ICalc : IDispatch {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("{3F1B57A0-6C7E-4D1A-9E0B-2A5C8D4E6F02}");
  // Fires ICalcEvents::Computed with the sum.
  virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
  virtual HRESULT Describe(VARIANT* text) = 0;
  // Fails with error information.
  virtual HRESULT Fail() = 0;
};

inline constexpr CLSID CLSID_Calc = kw::MakeGuid("{3F1B57A0-6C7E-4D1A-9E0B-2A5C8D4E6F10}");
