/*
 * Passes settings on to the engine, and publishes one document on the calling thread.
 * BackgroundPublish enters a COM apartment, lets Publish open, convert and close the document, and
 * writes a failure to the record's error log, since its exit code does not tell.
 */
#include "Serravo/KwHttpGate/EngineOperations.h"

#include <initializer_list>

#include "Interfaces/KwConvertCom.h"
#include "Platform/Com/HresultText.h"
#include "Platform/Com/Runtime.h"
#include "Serravo/KwHttpGate/EngineObjects.h"

namespace kw {
namespace {

// The first failure of the results, or S_OK.
HRESULT FirstFailure(std::initializer_list<HRESULT> results) {
  for (const HRESULT hr : results) {
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// The calling thread's COM apartment, for as long as it lives.
class Apartment {
 public:
  // Only a successful CoInitializeEx may be balanced by CoUninitialize, so the outcome is kept for
  // the destructor.
  Apartment() : initialized_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  ~Apartment() {
    if (initialized_) CoUninitialize();
  }

 private:
  bool initialized_;
};

// Opens the input and publishes it; S_OK, or the failure and what failed in `what`.
HRESULT Publish(const BackgroundPublishRecord& record, std::string& what) {
  const ComPtr<IKwDoc> document = CreateObject<IKwDoc>(PROGID_KWDOC);
  if (!document) {
    what = "no document object";
    return REGDB_E_CLASSNOTREG;
  }
  HRESULT hr = document->Open(Bstr(record.inputPath));
  if (FAILED(hr)) {
    what = "cannot open " + record.inputPath;
    return hr;
  }
  const ComPtr<IKwConverter> converter = CreateObject<IKwConverter>(PROGID_KWCONVERTER);
  if (!converter) {
    hr = REGDB_E_CLASSNOTREG;
    what = "no converter";
  } else {
    // The braces make both calls run, in this order, before FirstFailure looks at the results: the
    // flag is set before Publish, and Publish runs even when setting the flag failed.
    hr = FirstFailure({converter->SetPublishFlag(kPublishFlag),
                       converter->Publish(Bstr(record.outputPath), document, record.createThumbnails, record.width,
                                          record.height, 0.0)});
    if (FAILED(hr)) what = "cannot publish " + record.inputPath + " into " + record.outputPath;
  }
  // Reached with or without a converter, so a document that was opened is closed on each path.
  document->Close();
  return hr;
}

}  // namespace

HRESULT PushEngineSettings(IKwLoadSettings& target, const SettingValues& settings) {
  return PushEngineSettings(&target, settings, EnginePusher::kServer);
}

std::uint32_t BackgroundPublish(const BackgroundPublishRecord& record) {
  const Apartment apartment;
  std::string what;
  if (const HRESULT hr = Publish(record, what); FAILED(hr)) {
    (void)record.errorLog.Write("BackgroundPublish: " + what + ", hr = " + HresultText(hr));
  }
  return 0;
}

}  // namespace kw
