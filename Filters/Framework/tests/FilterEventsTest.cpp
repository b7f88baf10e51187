/*
 * Checks how a filter's Fire_ methods pass an event on to the sinks advised on it, and how
 * ProgressPercent rounds and caps. Sinks are called in the order in which they were added: an
 * in/out argument travels from one to the next, and the last sink's result is what the caller
 * gets. The fixture owns one filter and its sinks, and text events go through FireText, which
 * lends a Bstr out as a raw BSTR.
 */
#include <gtest/gtest.h>

#include "Interfaces/testing/FakeEngine.h"
#include "Filters/Framework/tests/TestRasterFilter.h"

namespace {

using kw::ComPtr;
using kw::testing::FakeEventSink;

class FilterEvents : public ::testing::Test {
 protected:
  // Fires a text event with text as the in/out string.
  template <class Fire>
  HRESULT FireText(kw::Bstr& text, Fire&& fire) {
    // A sink may free the string and put another in its place. Detaching first leaves a single
    // owner, and Attach then takes over whatever pointer came back; otherwise the Bstr could free
    // a string that is already gone.
    BSTR raw = text.Detach();
    const HRESULT hr = fire(&raw);
    text.Attach(raw);
    return hr;
  }
  HRESULT FirePassword(kw::Bstr& text) {
    return FireText(text, [&](BSTR* raw) { return filter_->Fire_Password(raw); });
  }

  FakeEventSink* AddSink() {
    ComPtr<FakeEventSink> sink = kw::MakeComObject<FakeEventSink>();
    // cookies_ and sinks_ grow together, so cookies_[1] belongs to the second sink added.
    cookies_.push_back(kw::testing::AdviseEvents(static_cast<IKwFilter*>(filter_.Get()), sink));
    EXPECT_NE(cookies_.back(), 0u);
    // This reference keeps the returned raw pointer valid for the whole test, even after the sink
    // has been unadvised.
    sinks_.push_back(sink);
    return sink.Get();
  }

  ComPtr<TestRasterFilter> filter_ = kw::MakeComObject<TestRasterFilter>();
  std::vector<ComPtr<FakeEventSink>> sinks_;
  std::vector<DWORD> cookies_;
};

TEST_F(FilterEvents, ProgressWithoutSinksClearsTheFlag) {
  // Starts as TRUE so that the call has something to clear.
  VARIANT_BOOL abort = VARIANT_TRUE;
  EXPECT_EQ(filter_->Fire_Progress(10, &abort), S_OK);
  EXPECT_EQ(abort, VARIANT_FALSE);
  EXPECT_EQ(filter_->Fire_Progress(10, nullptr), E_POINTER);
}

TEST_F(FilterEvents, ProgressHandsTheFlagFromSinkToSink) {
  FakeEventSink* first = AddSink();
  FakeEventSink* second = AddSink();
  // The first sink sets the flag from its first call on. The second leaves it alone, so the TRUE
  // must survive to the caller.
  first->abortFromCall = 0;
  VARIANT_BOOL abort = VARIANT_FALSE;
  EXPECT_EQ(filter_->Fire_Progress(40, &abort), S_OK);
  EXPECT_EQ(abort, VARIANT_TRUE);
  // The abort asked for by the first sink does not keep the event from the second.
  EXPECT_EQ(second->progress, std::vector<LONG>{40});

  // The second sink clears it again; a null pointer reaches no sink.
  second->onProgress = [](LONG, VARIANT_BOOL* flag) {
    *flag = VARIANT_FALSE;
    return S_OK;
  };
  EXPECT_EQ(filter_->Fire_Progress(50, &abort), S_OK);
  EXPECT_EQ(abort, VARIANT_FALSE);
  EXPECT_EQ(filter_->Fire_Progress(60, nullptr), E_POINTER);
  // Only the calls with 40 and 50 arrived; the one with 60 was refused before any sink.
  EXPECT_EQ(first->progress.size(), 2u);
}

TEST_F(FilterEvents, ResultIsTheLastSinksOnly) {
  FakeEventSink* first = AddSink();
  FakeEventSink* second = AddSink();
  // This failure is covered by the S_OK of the second sink, which is called later.
  first->onProgress = [](LONG, VARIANT_BOOL*) { return E_UNEXPECTED; };
  VARIANT_BOOL abort = VARIANT_FALSE;
  EXPECT_EQ(filter_->Fire_Progress(1, &abort), S_OK);
  second->onProgress = [](LONG, VARIANT_BOOL*) { return E_ACCESSDENIED; };
  EXPECT_EQ(filter_->Fire_Progress(2, &abort), E_ACCESSDENIED);

  // An unadvised sink is skipped.
  ASSERT_EQ(kw::testing::UnadviseEvents(static_cast<IKwFilter*>(filter_.Get()), cookies_[1]), S_OK);
  // With the second sink gone the first is the last one, so its E_UNEXPECTED now comes through.
  EXPECT_EQ(filter_->Fire_Progress(3, &abort), E_UNEXPECTED);
  EXPECT_EQ(second->progress.size(), 2u);
}

TEST_F(FilterEvents, PasswordPassesTheStringAlong) {
  kw::Bstr password("given");
  EXPECT_EQ(FirePassword(password), S_OK);
  EXPECT_EQ(password.ToUtf8(), "given");
  EXPECT_EQ(filter_->Fire_Password(nullptr), E_POINTER);

  FakeEventSink* first = AddSink();
  FakeEventSink* second = AddSink();
  first->reply = "from first";
  // The second sink has no reply yet: it leaves the first one's text in place but still decides
  // the result.
  second->result = S_FALSE;
  EXPECT_EQ(FirePassword(password), S_FALSE);
  EXPECT_EQ(password.ToUtf8(), "from first");
  // Now both sinks reply, and the later one overwrites the earlier.
  second->reply = "from second";
  EXPECT_EQ(FirePassword(password), S_FALSE);
  EXPECT_EQ(password.ToUtf8(), "from second");
}

TEST_F(FilterEvents, PathEventsRefuseNullArgumentsBeforeAnySink) {
  FakeEventSink* sink = AddSink();
  sink->reply = "/fonts";
  kw::Bstr path("a");
  LONG action = 0;
  EXPECT_EQ(filter_->Fire_FontPath(nullptr, &action), E_POINTER);
  EXPECT_EQ(FireText(path, [&](BSTR* raw) { return filter_->Fire_XrefPath(raw, nullptr); }), E_POINTER);
  EXPECT_EQ(FireText(path, [&](BSTR* raw) { return filter_->Fire_XrefPathEx(raw, nullptr, nullptr); }), E_POINTER);
  // The sink has a reply ready, so a call that reached it would have changed both the counter and
  // the path.
  EXPECT_EQ(sink->textCalls, 0);
  EXPECT_EQ(path.ToUtf8(), "a");
  EXPECT_EQ(FireText(path, [&](BSTR* raw) { return filter_->Fire_FontPath(raw, &action); }), S_OK);
  EXPECT_EQ(path.ToUtf8(), "/fonts");
}

TEST_F(FilterEvents, ErrorInformationIsForIKwFilterOnly) {
  ComPtr<ISupportErrorInfo> support = ComPtr<IKwFilter>(filter_.Get()).As<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IKwFilter), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
}

TEST(ProgressPercent, CapsAndNeverOverflows) {
  // A total of zero gives 0 instead of a division by zero.
  EXPECT_EQ(kw::filter::ProgressPercent(0, 0), 0);
  EXPECT_EQ(kw::filter::ProgressPercent(1, 3), 33);
  // 5 of 3 would be 166 without the cap.
  EXPECT_EQ(kw::filter::ProgressPercent(5, 3), 100);
  // Past 2^32 / 100 a 32-bit product would wrap.
  EXPECT_EQ(kw::filter::ProgressPercent(50'000'000, 100'000'000), 50);
  // Here 100 times the value overflows 64 bits too, so a wider product type alone would not be
  // enough.
  EXPECT_EQ(kw::filter::ProgressPercent(UINT64_MAX, UINT64_MAX), 100);
}

}  // namespace
