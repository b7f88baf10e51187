// The test plug-in's class, as its clients see it.
#pragma once

#include "Platform/Com/Unknown.h"

struct IKwTestGreeter : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("6A0F3C2E-8D41-4B7A-9E55-1C2D3E4F5A6B");

  virtual HRESULT Greet(BSTR* text) = 0;
};

namespace kw::testing {

// The registration script in TestPlugin.cpp repeats this GUID and both ProgIDs as plain text, so a
// change to one of them has to be made in both places.
inline constexpr CLSID kGreeterClsid = kw::MakeGuid("{3B9E6D10-5C2A-4F8E-A1B7-0D9C8E7F6A51}");
inline constexpr const char* kGreeterProgId = "KwRegTest.Greeter";
inline constexpr const char* kGreeterVersionedProgId = "KwRegTest.Greeter.1";
inline constexpr const char* kGreeting = "hello from the plug-in";

}  // namespace kw::testing
