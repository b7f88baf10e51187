/*
 * A COM module with one class, a calculator listed under CLSID_Calc, whose methods cover event
 * firing, a VARIANT result and error information.
 */
#include "Platform/Com/tests/TestInterfaces.h"

namespace {

class CCalc final : public kw::ComObject<CCalc, ICalc, kw::SupportErrorInfo<ICalc>, kw::ConnectionPointContainer> {
 public:
  HRESULT Add(LONG a, LONG b, LONG* sum) override {
    if (sum == nullptr) return E_POINTER;
    *sum = a + b;
    // The sum is stored before the sinks run, and the result of Fire becomes that of Add.
    return events_.Fire([&](ICalcEvents* sink) { return sink->Computed(*sum); });
  }

  HRESULT Describe(VARIANT* text) override {
    kw::Variant value(kw::Bstr("calc \u2713").ToUtf8());
    return value.Detach(text);
  }

  HRESULT Fail() override { return Error("calc failed", ICalc::iid, E_INVALIDARG); }

 private:
  kw::ConnectionPoint<ICalcEvents> events_{this};
};

constexpr kw::ClassEntry kClasses[] = {
    kw::ClassEntryFor<CCalc>(CLSID_Calc, "ComTest.Calc", nullptr),
};

}  // namespace

KW_COM_MODULE(kClasses)
