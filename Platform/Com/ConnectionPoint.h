// Connection points: the outgoing (event) interfaces of an object. The object derives from
// kw::ConnectionPointContainer (listing it among its ComObject interfaces) and embeds one
// kw::ConnectionPoint<IEvents> per event interface:
//
//   class CKwFilter : public kw::ComObject<CKwFilter, IKwFilter, kw::ConnectionPointContainer> {
//     kw::ConnectionPoint<_IKwFilterEvents> events_{this};
//     HRESULT FireProgress(LONG p, VARIANT_BOOL* abort) {
//       return events_.Fire([&](_IKwFilterEvents* sink) { return sink->Progress(p, abort); });
//     }
//   };
//
// Events call the sinks' methods directly. Firing walks a snapshot of the sinks, so a sink may
// Advise or Unadvise while an event is delivered. Like the object, a connection point is used
// on one thread (apartment model).
#pragma once

#include <vector>

#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Unknown.h"

struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};
using LPCONNECTDATA = CONNECTDATA*;

struct IEnumConnections : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("B196B287-BAB4-101A-B69C-00AA00341D07");

  virtual HRESULT Next(ULONG count, CONNECTDATA* items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnections** clone) = 0;
};
inline constexpr IID IID_IEnumConnections = IEnumConnections::iid;

struct IConnectionPointContainer;

struct IConnectionPoint : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("B196B286-BAB4-101A-B69C-00AA00341D07");

  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;
};
inline constexpr IID IID_IConnectionPoint = IConnectionPoint::iid;

struct IEnumConnectionPoints : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("B196B285-BAB4-101A-B69C-00AA00341D07");

  virtual HRESULT Next(ULONG count, IConnectionPoint** items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** clone) = 0;
};
inline constexpr IID IID_IEnumConnectionPoints = IEnumConnectionPoints::iid;

struct IConnectionPointContainer : IUnknown {
  using Base = IUnknown;
  static constexpr IID iid = kw::MakeGuid("B196B284-BAB4-101A-B69C-00AA00341D07");

  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
  virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) = 0;
};
inline constexpr IID IID_IConnectionPointContainer = IConnectionPointContainer::iid;

namespace kw {

class ConnectionPointBase;

// IConnectionPointContainer over the connection points an object embeds.
class ConnectionPointContainer : public IConnectionPointContainer {
 public:
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override;
  // CONNECT_E_NOCONNECTION when the object has no connection point for riid.
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override;

 private:
  friend class ConnectionPointBase;
  std::vector<ConnectionPointBase*> points_;
};

// One connection point; lives inside the object that owns it and shares its lifetime and
// reference count, but has its own IUnknown identity (it answers IConnectionPoint).
class ConnectionPointBase : public IConnectionPoint {
 public:
  ConnectionPointBase(const ConnectionPointBase&) = delete;
  ConnectionPointBase& operator=(const ConnectionPointBase&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override;
  // Any number of sinks; a sink that does not offer the event interface is refused with
  // CONNECT_E_CANNOTCONNECT. Cookies are never 0.
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  // CONNECT_E_NOCONNECTION for a cookie that is not advised.
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumConnections(IEnumConnections** connections) override;

  const IID& Iid() const { return iid_; }

 protected:
  ConnectionPointBase(ConnectionPointContainer* container, const IID& iid);
  ~ConnectionPointBase() = default;

  // The advised sinks, each as the event interface pointer its QueryInterface gave.
  std::vector<ComPtr<IUnknown>> SinkSnapshot() const;

 private:
  struct Connection {
    DWORD cookie;
    ComPtr<IUnknown> sink;
  };

  ConnectionPointContainer* container_;
  IID iid_;
  std::vector<Connection> connections_;
  DWORD nextCookie_ = 1;
};

template <class IEvents>
class ConnectionPoint final : public ConnectionPointBase {
 public:
  explicit ConnectionPoint(ConnectionPointContainer* container) : ConnectionPointBase(container, IEvents::iid) {}

  // The sinks advised now, each holding a reference.
  std::vector<ComPtr<IEvents>> Sinks() const {
    std::vector<ComPtr<IEvents>> sinks;
    for (ComPtr<IUnknown>& sink : SinkSnapshot()) {
      // Advise stored the sink's IEvents pointer.
      sinks.emplace_back(static_cast<IEvents*>(sink.Get()));
    }
    return sinks;
  }

  // Calls call(IEvents*) for each sink in the order they were advised; returns the result of
  // the last call, S_OK when no sink is advised.
  template <class Call>
  HRESULT Fire(Call&& call) const {
    HRESULT hr = S_OK;
    for (const ComPtr<IEvents>& sink : Sinks()) hr = call(sink.Get());
    return hr;
  }
};

}  // namespace kw
