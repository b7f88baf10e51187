// The frame of the jobs that publish through the engine's converter: the document opened from /i,
// the converter created with the publish flag set, and on every way out the converter released and
// then the document closed (when it was opened).
#pragma once

#include <string_view>

#include "Interfaces/KwConvertCom.h"
#include "Platform/Com/ComPtr.h"
#include "Serravo/KwPageWorker/Jobs/Jobs.h"

namespace kw::pageworker {

class ConverterFrame {
 public:
  ConverterFrame(const JobContext& job, IKwDoc* document) : job_(job), document_(document) {}
  ConverterFrame(const ConverterFrame&) = delete;
  ConverterFrame& operator=(const ConverterFrame&) = delete;
  ~ConverterFrame();

  // Opens the document from /i; a failure is logged under `label`.
  HRESULT Open(std::string_view label);
  // Creates the converter (KwConvertCom.KwConverter) and sets its publish flag; null, the failure
  // logged under `label` (E_POINTER for a missing object), when it cannot be created.
  IKwConverter* CreateConverter(std::string_view label);

 private:
  const JobContext& job_;
  IKwDoc* document_;
  bool opened_ = false;
  ComPtr<IKwConverter> converter_;
};

}  // namespace kw::pageworker
