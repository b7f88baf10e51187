/*
 * Keeps in opened_ and converter_ how far a job got, so that the destructor undoes just the steps
 * that succeeded.
 */
#include "Serravo/KwPageWorker/Jobs/ConverterFrame.h"

#include "Platform/Com/Bstr.h"
#include "Serravo/KwPageWorker/Log.h"

namespace kw::pageworker {

ConverterFrame::~ConverterFrame() {
  // Released explicitly because members are destroyed after this body, which would be after Close.
  converter_ = nullptr;
  if (opened_) document_->Close();
}

HRESULT ConverterFrame::Open(std::string_view label) {
  const HRESULT hr = document_->Open(Bstr(job_.commandLine.input));
  LogError(job_.logPath, hr, label);
  opened_ = SUCCEEDED(hr);
  return hr;
}

IKwConverter* ConverterFrame::CreateConverter(std::string_view label) {
  const HRESULT hr = job_.components.Create(PROGID_KWCONVERTER, &converter_);
  // Creation can report success and still give no object, so both are tested.
  if (FAILED(hr) || !converter_) {
    LogError(job_.logPath, FAILED(hr) ? hr : E_POINTER, label);
    converter_ = nullptr;
    return nullptr;
  }
  converter_->SetPublishFlag(kPublishFlag);
  return converter_.Get();
}

}  // namespace kw::pageworker
