// The pages of one document worked on several threads at once. Engine objects belong to the thread
// that made them, so every thread but the calling one opens the document again (a handle of its
// own, with its own PDF instance) and works its pages through that handle; the calling thread
// works through the document itself.
#pragma once

#include <cstddef>
#include <functional>

#include "Engine/KwDoc.h"

namespace kw::engine {

// What is done for page `index` (0 to count - 1) through a handle on the document.
using PageWork = std::function<HRESULT(KwDoc& handle, std::size_t index)>;

// Runs `work` for every page: on the calling thread through `document`, in page order, when
// `threads` is 1 or the document cannot be opened again (KwDoc::ReopenableSource); otherwise on
// up to `threads` threads (no more than the processors or the pages), each taking the next page
// that none has taken. No page is taken after one has failed. The failure of the earliest page
// that failed, its error information moved to the calling thread, or S_OK.
HRESULT ForEachPage(KwDoc& document, std::size_t count, int threads, const PageWork& work);

}  // namespace kw::engine
