#include "Engine/PageThreads.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Runtime.h"
#include "Platform/System/Process.h"
#include "Platform/System/Utf.h"

namespace kw::engine {
namespace {

// The pages not yet taken and the failures of those taken.
class PageQueue {
 public:
  PageQueue(std::size_t count, const PageWork& work) : failures_(count), work_(work) {}

  // Works the next pages through `handle` until none is left or one has failed.
  void Drain(KwDoc& handle) {
    while (!failed_.load()) {
      const std::size_t index = next_.fetch_add(1);
      if (index >= failures_.size()) return;
      const HRESULT hr = Run(handle, index);
      if (FAILED(hr)) {
        failures_[index].hr = hr;
        GetErrorInfo(0, &failures_[index].error);
        failed_ = true;
      }
    }
  }

  // The earliest failure, its error information made the calling thread's; S_OK.
  HRESULT Outcome() const {
    for (const Failure& failure : failures_) {
      if (FAILED(failure.hr)) {
        SetErrorInfo(0, failure.error.Get());
        return failure.hr;
      }
    }
    return S_OK;
  }

 private:
  struct Failure {
    HRESULT hr = S_OK;
    ComPtr<IErrorInfo> error;
  };

  HRESULT Run(KwDoc& handle, std::size_t index) const {
    try {
      return work_(handle, index);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_FAIL;
    }
  }

  std::vector<Failure> failures_;
  const PageWork& work_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
};

// Whether the file at the source's path is still the one the document was opened from.
bool SameVersion(const KwDoc::Source& source) {
  const Result<FileVersion> now = VersionOfFile(Utf16ToUtf8(source.path));
  return now && *now == source.version;
}

// A thread's own handle on the document, working pages until none is left. A document that does
// not open here, or whose file is no longer the one the document was opened from (replaced
// meanwhile), leaves its pages to the other threads.
void DrainThroughOwnHandle(PageQueue& queue, const KwDoc::Source& source) {
  CoInitialize(nullptr);
  try {
    const SessionRegistration session(std::make_shared<SessionSettings>(source.settings));
    ComPtr<KwDoc> handle = MakeComObject<KwDoc>();
    if (handle && SameVersion(source) && SUCCEEDED(handle->Open(Bstr(source.path)))) {
      if (SameVersion(source)) queue.Drain(*handle);
      handle->Close();
    }
  } catch (...) {
    // A handle that cannot be had here (no memory) leaves its pages to the other threads.
  }
  CoUninitialize();
}

}  // namespace

HRESULT ForEachPage(KwDoc& document, std::size_t count, int threads, const PageWork& work) {
  PageQueue queue(count, work);
  const std::size_t helpers =
      std::min({std::size_t(std::max(threads, 1)), std::size_t(ProcessorCount()), std::max<std::size_t>(count, 1)}) - 1;
  const std::optional<KwDoc::Source> source = helpers > 0 ? document.ReopenableSource() : std::nullopt;
  std::vector<std::jthread> running;
  if (source) {
    for (std::size_t i = 0; i < helpers; ++i) {
      try {
        running.emplace_back(DrainThroughOwnHandle, std::ref(queue), std::cref(*source));
      } catch (const std::system_error&) {
        break;  // the threads already started and this one do the work
      }
    }
  }
  queue.Drain(document);
  running.clear();
  return queue.Outcome();
}

}  // namespace kw::engine
