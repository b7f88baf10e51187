// The pages of one document worked on several threads, each through a handle of its own.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "Engine/PageImage.h"
#include "Engine/PageThreads.h"
#include "Engine/tests/EngineTestSupport.h"
#include "Platform/System/Process.h"
#include "Platform/System/tests/WaitUntil.h"

namespace kw::engine {
namespace {

class PageThreadsTest : public testing::EngineRegistry {
 protected:
  ComPtr<KwDoc> Open(const std::string& extra = {}) {
    ComPtr<KwDoc> doc = MakeComObject<KwDoc>();
    EXPECT_EQ(
        doc->Open(Bstr(Write("doc.kta", "KWTESTDOC alpha\ntotal 12\npages 12\nrect 600 0 1200 600 0000FF\n" + extra))),
        S_OK);
    return doc;
  }

  // Which threads worked through which handle, and how often each page was worked.
  struct Record {
    std::mutex mutex;
    std::map<const KwDoc*, std::set<std::thread::id>> threadsOf;
    std::map<std::size_t, int> pages;

    void Note(const KwDoc& handle, std::size_t index) {
      const std::lock_guard lock(mutex);
      threadsOf[&handle].insert(std::this_thread::get_id());
      ++pages[index];
    }
    std::size_t Handles() {
      const std::lock_guard lock(mutex);
      return threadsOf.size();
    }
  };
};

TEST_F(PageThreadsTest, PagesAreWorkedAtOnceEachThreadThroughAHandleOfItsOwn) {
  if (ProcessorCount() < 2) GTEST_SKIP() << "one processor: pages are worked on the calling thread";
  ComPtr<KwDoc> doc = Open();
  MeasuredPage first;
  ASSERT_EQ(MeasureDocumentPage(*doc, 0, first), S_OK);
  Record record;
  const HRESULT hr = ForEachPage(*doc, 12, 4, [&](KwDoc& handle, std::size_t index) {
    record.Note(handle, index);
    // The first page waits until another thread works a page too.
    if (index == 0 && !kw::testing::WaitUntil([&] { return record.Handles() >= 2; })) return E_FAIL;
    MeasuredPage page;
    const HRESULT measured = MeasureDocumentPage(handle, LONG(index), page);
    if (SUCCEEDED(measured) && page.geometry.bounds.Width() != first.geometry.bounds.Width()) return E_UNEXPECTED;
    return measured;
  });
  EXPECT_EQ(hr, S_OK);
  EXPECT_GE(record.Handles(), 2u);
  // The document itself is worked on the calling thread only (when that thread came to take a
  // page before the others had taken them all), every other handle on one thread of its own.
  for (const auto& [handle, threads] : record.threadsOf) {
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(handle == doc.Get(), *threads.begin() == std::this_thread::get_id());
  }
  ASSERT_EQ(record.pages.size(), 12u);
  for (const auto& [index, times] : record.pages) EXPECT_EQ(times, 1) << index;
}

// Whichever failed first, the earliest page's failure is the answer, with its error information
// on the calling thread.
TEST_F(PageThreadsTest, TheEarliestPagesFailureIsAnswered) {
  if (ProcessorCount() < 2) GTEST_SKIP() << "one processor: pages are worked on the calling thread";
  ComPtr<KwDoc> doc = Open();
  std::atomic<bool> laterFailed{false};
  const HRESULT hr = ForEachPage(*doc, 12, 4, [&](KwDoc&, std::size_t index) {
    if (index == 3) {
      kw::testing::WaitUntil([&] { return laterFailed.load(); });
      return ReportError("page 4 failed", IID_IUnknown, E_ACCESSDENIED);
    }
    if (index == 7) {
      const HRESULT later = ReportError("page 8 failed", IID_IUnknown, E_INVALIDARG);
      laterFailed = true;
      return later;
    }
    return S_OK;
  });
  EXPECT_TRUE(laterFailed);
  EXPECT_EQ(hr, E_ACCESSDENIED);
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  ASSERT_TRUE(info);
  BSTR description = nullptr;
  info->GetDescription(&description);
  EXPECT_EQ(BstrToUtf8(description), "page 4 failed");
  SysFreeString(description);
}

// A file replaced since the document was opened is not opened in its place: the pages are worked
// through the document on the calling thread.
TEST_F(PageThreadsTest, AFileReplacedSinceTheOpenIsNotOpenedAgain) {
  ComPtr<KwDoc> doc = Open();
  ASSERT_EQ(doc->LoadAllPages(), S_OK);
  ASSERT_TRUE(doc->ReopenableSource());
  Write("doc.kta", "KWTESTDOC alpha\ntotal 12\npages 12\nline 0 0 600 600\n");
  EXPECT_FALSE(doc->ReopenableSource());
  Record record;
  EXPECT_EQ(ForEachPage(*doc, 12, 4,
                        [&](KwDoc& handle, std::size_t index) {
                          record.Note(handle, index);
                          return S_OK;
                        }),
            S_OK);
  EXPECT_EQ(record.threadsOf.size(), 1u);
  EXPECT_EQ(record.threadsOf.count(doc.Get()), 1u);
  EXPECT_EQ(record.pages.size(), 12u);
}

// A document whose filter asked its caller for paths is not opened again: the caller's answers
// belong to its own handle. Its pages are worked on the calling thread, in order.
TEST_F(PageThreadsTest, ADocumentThatAskedForPathsIsWorkedOnTheCallingThread) {
  for (const char* asked : {"xref other.kta\n", "font simplex.shx\n"}) {
    SCOPED_TRACE(asked);
    ComPtr<KwDoc> doc = Open(asked);
    ASSERT_EQ(doc->LoadAllPages(), S_OK);
    EXPECT_FALSE(doc->ReopenableSource());
    std::vector<std::size_t> order;
    const std::thread::id caller = std::this_thread::get_id();
    const HRESULT hr = ForEachPage(*doc, 12, 4, [&](KwDoc& handle, std::size_t index) {
      if (&handle != doc.Get() || std::this_thread::get_id() != caller) return E_UNEXPECTED;
      order.push_back(index);
      return S_OK;
    });
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(order.size(), 12u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  }
  EXPECT_TRUE(Open()->ReopenableSource());
}

}  // namespace
}  // namespace kw::engine
