/*
 * Checks event delivery through connection points, with a Clock as the source and Sink objects as
 * listeners. A test looks up a point by the event interface's IID, advises a sink and gets a
 * cookie; Clock::Tick then fires to the connected sinks until Unadvise is called with that cookie.
 * Each connection holds a reference on its sink, and a point shares the lifetime of the clock that
 * contains it, so many checks are about who keeps whom alive.
 */
#include <gtest/gtest.h>

#include "Platform/Com/tests/Probe.h"

namespace {

struct ITicks : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("{6A0E2C55-0D7B-4E63-8C11-5B2F7A9D3E10}");
  virtual HRESULT Tick(LONG value) = 0;
};

// A second event interface that is never fired here. It gives the container two points, so lookup
// by IID and enumeration have something to tell apart.
struct IAlarms : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("{6A0E2C55-0D7B-4E63-8C11-5B2F7A9D3E11}");
  virtual HRESULT Ring() = 0;
};

class Clock final : public kw::ComObject<Clock, IProbe, kw::ConnectionPointContainer> {
 public:
  Clock() { ++live; }
  ~Clock() override { --live; }
  int Id() override { return 0; }
  static inline int live = 0;
  // With no sink connected the result is S_OK; otherwise it is the answer of the last sink called.
  // With sinks answering S_OK and then S_FALSE, Tick returns S_FALSE.
  HRESULT Tick(LONG value) {
    return ticks_.Fire([&](ITicks* sink) { return sink->Tick(value); });
  }
  kw::ConnectionPoint<ITicks>& Ticks() { return ticks_; }

 private:
  // Passing the owner lets the container find and enumerate the point. The enumeration test
  // expects ticks before alarms, so the order of these two members matters.
  kw::ConnectionPoint<ITicks> ticks_{this};
  kw::ConnectionPoint<IAlarms> alarms_{this};
};

// Records ticks; can unadvise itself (or another sink) while one is delivered.
class Sink final : public kw::ComObject<Sink, ITicks> {
 public:
  explicit Sink(HRESULT answer = S_OK) : answer_(answer) {}
  HRESULT Tick(LONG value) override {
    seen.push_back(value);
    // Dropping its own connection releases a reference to this sink, and answer_ is read
    // afterwards, so somebody else must still hold the sink during the call.
    if (unadviseOnTick != nullptr) unadviseOnTick->Unadvise(cookieToDrop);
    return answer_;
  }

  std::vector<LONG> seen;
  // A plain pointer without a reference: the point must outlive its use. An owning pointer would
  // form a cycle, since the clock holds the sink and the point keeps the clock alive.
  IConnectionPoint* unadviseOnTick = nullptr;
  DWORD cookieToDrop = 0;

 private:
  HRESULT answer_;
};

// A failed lookup is recorded but does not stop the test; the caller then receives an empty
// pointer.
kw::ComPtr<IConnectionPoint> FindTicks(Clock* clock) {
  kw::ComPtr<IConnectionPoint> point;
  EXPECT_EQ(clock->FindConnectionPoint(ITicks::iid, &point), S_OK);
  return point;
}

TEST(ConnectionPointTest, AdvisedSinksReceiveEventsUntilUnadvised) {
  auto clock = kw::MakeComObject<Clock>();
  EXPECT_EQ(clock->Tick(1), S_OK);  // no sink: S_OK

  auto first = kw::MakeComObject<Sink>(S_OK);
  auto second = kw::MakeComObject<Sink>(S_FALSE);
  kw::ComPtr<IConnectionPoint> point = FindTicks(clock);
  DWORD cookie1 = 0, cookie2 = 0;
  ASSERT_EQ(point->Advise(static_cast<ITicks*>(first.Get()), &cookie1), S_OK);
  ASSERT_EQ(point->Advise(static_cast<ITicks*>(second.Get()), &cookie2), S_OK);
  EXPECT_NE(cookie1, 0u);
  EXPECT_NE(cookie1, cookie2);
  EXPECT_EQ(RefCount(first), 2u);  // the connection holds a reference

  EXPECT_EQ(clock->Tick(2), S_FALSE);  // the last sink's answer
  EXPECT_EQ(first->seen, std::vector<LONG>{2});
  EXPECT_EQ(second->seen, std::vector<LONG>{2});

  EXPECT_EQ(point->Unadvise(cookie1), S_OK);
  // A cookie is good for one Unadvise. Used again, or never issued at all, it is refused and the
  // remaining connections stay as they are.
  EXPECT_EQ(point->Unadvise(cookie1), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(12345), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(RefCount(first), 1u);
  clock->Tick(3);
  EXPECT_EQ(first->seen, std::vector<LONG>{2});
  EXPECT_EQ(second->seen, (std::vector<LONG>{2, 3}));
}

TEST(ConnectionPointTest, RefusesSinksWithoutTheEventInterface) {
  auto clock = kw::MakeComObject<Clock>();
  kw::ComPtr<IConnectionPoint> point = FindTicks(clock);
  auto probe = kw::MakeComObject<Probe>();
  // A non-zero start shows that a refused Advise resets the cookie, so a caller cannot mistake it
  // for a real connection.
  DWORD cookie = 99;
  EXPECT_EQ(point->Advise(probe.Get(), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(RefCount(probe), 1u);
  EXPECT_EQ(point->Advise(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(point->Advise(probe.Get(), nullptr), E_POINTER);
}

// The quitter is advised first, so its connection vanishes while the other sink is still waiting
// for the same event. Delivery that walked the changing list carelessly could miss that sink or
// touch a removed entry.
TEST(ConnectionPointTest, SinkMayUnadviseDuringAnEvent) {
  auto clock = kw::MakeComObject<Clock>();
  kw::ComPtr<IConnectionPoint> point = FindTicks(clock);
  auto quitter = kw::MakeComObject<Sink>();
  auto other = kw::MakeComObject<Sink>();
  DWORD quitterCookie = 0, otherCookie = 0;
  ASSERT_EQ(point->Advise(static_cast<ITicks*>(quitter.Get()), &quitterCookie), S_OK);
  ASSERT_EQ(point->Advise(static_cast<ITicks*>(other.Get()), &otherCookie), S_OK);
  quitter->unadviseOnTick = point;
  // The cookie exists only after Advise, so the sink is armed here and not when it is created.
  quitter->cookieToDrop = quitterCookie;

  clock->Tick(1);  // the quitter leaves during the event; the other sink still gets it
  EXPECT_EQ(quitter->seen, std::vector<LONG>{1});
  EXPECT_EQ(other->seen, std::vector<LONG>{1});
  clock->Tick(2);
  EXPECT_EQ(quitter->seen, std::vector<LONG>{1});
  EXPECT_EQ(other->seen, (std::vector<LONG>{1, 2}));
  EXPECT_EQ(RefCount(quitter), 1u);
}

TEST(ConnectionPointTest, ContainerFindsAndEnumeratesItsPoints) {
  auto clock = kw::MakeComObject<Clock>();
  kw::ComPtr<IConnectionPointContainer> container = clock.As<IConnectionPointContainer>();
  ASSERT_TRUE(container);

  kw::ComPtr<IConnectionPoint> point;
  EXPECT_EQ(container->FindConnectionPoint(IProbe::iid, &point), CONNECT_E_NOCONNECTION);
  EXPECT_FALSE(point);
  ASSERT_EQ(container->FindConnectionPoint(IAlarms::iid, &point), S_OK);
  IID iid{};
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, IAlarms::iid);
  kw::ComPtr<IConnectionPointContainer> back;
  EXPECT_EQ(point->GetConnectionPointContainer(&back), S_OK);
  EXPECT_EQ(back.Get(), container.Get());

  kw::ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
  IConnectionPoint* found[3] = {};
  ULONG fetched = 0;
  // Asks for three where two exist: S_FALSE means fewer than requested, and fetched tells how many
  // entries are valid and have to be released.
  EXPECT_EQ(points->Next(3, found, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  found[0]->GetConnectionInterface(&iid);
  EXPECT_EQ(iid, ITicks::iid);
  for (ULONG i = 0; i < fetched; ++i) found[i]->Release();
}

TEST(ConnectionPointTest, ConnectionPointSharesItsOwnersLifetime) {
  const int before = Clock::live;
  kw::ComPtr<IConnectionPoint> point;
  {
    auto clock = kw::MakeComObject<Clock>();
    point = FindTicks(clock);
  }
  // The point keeps the clock alive; it answers only for itself.
  EXPECT_EQ(point.As<IConnectionPoint>().Get(), point.Get());
  // Although it shares the clock's reference count, the point has its own identity and does not
  // expose the clock's interfaces.
  EXPECT_FALSE(point.As<IProbe>());

  auto sink = kw::MakeComObject<Sink>();
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(static_cast<ITicks*>(sink.Get()), &cookie), S_OK);
  kw::ComPtr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(&connections), S_OK);
  CONNECTDATA data{};
  EXPECT_EQ(connections->Next(1, &data, nullptr), S_OK);
  EXPECT_EQ(data.dwCookie, cookie);
  EXPECT_EQ(data.pUnk, static_cast<IUnknown*>(static_cast<ITicks*>(sink.Get())));
  // Next hands out the sink with an added reference, which belongs to the caller.
  data.pUnk->Release();
  EXPECT_EQ(connections->Next(1, &data, nullptr), S_FALSE);

  // Dropping the last references destroys the clock, which releases its sinks.
  connections.Reset();
  // The enumerator is gone but point still holds the clock. Releasing it as well destroys the
  // clock, and with it the connection's reference to the sink.
  EXPECT_EQ(Clock::live, before + 1);
  point.Reset();
  EXPECT_EQ(Clock::live, before);
  EXPECT_EQ(RefCount(sink), 1u);
}

}  // namespace
