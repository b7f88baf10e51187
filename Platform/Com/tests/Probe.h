// A minimal COM object whose lifetime tests can watch.
#pragma once

#include "Platform/Com/Com.h"

struct IProbe : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("{6A0E2C55-0D7B-4E63-8C11-5B2F7A9D3E01}");
  virtual int Id() = 0;
};

class Probe final : public kw::ComObject<Probe, IProbe> {
 public:
  explicit Probe(int id = 0) : id_(id) { ++live; }
  ~Probe() override { --live; }
  int Id() override { return id_; }

  static inline int live = 0;

 private:
  int id_;
};

// The reference count of an object, by adding one and taking it away again.
template <class T>
ULONG RefCount(T* object) {
  object->AddRef();
  return object->Release();
}
template <class T>
ULONG RefCount(const kw::ComPtr<T>& object) {
  return RefCount(object.Get());
}

// Two dual interfaces over one object: a diamond on IDispatch and IUnknown.
struct IShape : IDispatch {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("{6A0E2C55-0D7B-4E63-8C11-5B2F7A9D3E02}");
  virtual int Corners() = 0;
};

struct IColor : IDispatch {
  using Base = IDispatch;
  static constexpr IID iid = kw::MakeGuid("{6A0E2C55-0D7B-4E63-8C11-5B2F7A9D3E03}");
  virtual int Rgb() = 0;
};

class Widget final : public kw::ComObject<Widget, IShape, IColor> {
 public:
  int Corners() override { return 4; }
  int Rgb() override { return 0xFF0000; }
  HRESULT Broken() { return Error("the widget broke", IShape::iid, E_ABORT); }
};
