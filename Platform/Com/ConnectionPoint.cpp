/*
 * Lets clients register sinks for an object's events and lists those registrations. Each
 * connection point enters itself in its container's points_ and forwards its reference counting
 * there, so a reference to a point keeps the whole object alive. Advise() stores a sink under a
 * cookie, Unadvise() removes it by that cookie, and the enumerators and SinkSnapshot() work on
 * copies holding their own references, so later changes to the list do not disturb them.
 */
#include "Platform/Com/ConnectionPoint.h"

#include <algorithm>
#include <memory>

#include "Platform/Com/Enumerator.h"

namespace kw {

namespace {

struct ConnectionItems {
  using Item = CONNECTDATA;
  using Stored = CONNECTDATA;  // the snapshot holds a reference to each pUnk
  // The copy given out carries its own reference, which its receiver must release.
  static HRESULT Copy(const Stored& from, Item* to) {
    *to = from;
    if (to->pUnk != nullptr) to->pUnk->AddRef();
    return S_OK;
  }
  static void Clear(Item* item) {
    if (item->pUnk != nullptr) item->pUnk->Release();
    item->pUnk = nullptr;
  }
};

// The snapshot of an IEnumConnections: it owns one reference to every sink.
struct ConnectionList : std::vector<CONNECTDATA> {
  ConnectionList() = default;
  // A copied list would hold the same pointers without new references and release each sink twice.
  ConnectionList(const ConnectionList&) = delete;
  ~ConnectionList() {
    for (CONNECTDATA& data : *this) ConnectionItems::Clear(&data);
  }
};

}  // namespace

HRESULT ConnectionPointContainer::EnumConnectionPoints(IEnumConnectionPoints** points) {
  if (points == nullptr) return E_POINTER;
  *points = nullptr;
  auto list = std::make_shared<std::vector<ComPtr<IConnectionPoint>>>();
  // The ComPtr made here adds a reference, which through the point counts on the container.
  for (ConnectionPointBase* point : points_) list->emplace_back(point);
  using Enum = Enumerator<IEnumConnectionPoints, InterfaceItems<IConnectionPoint>>;
  ComPtr<Enum> enumerator = MakeComObject<Enum>(std::move(list));
  if (!enumerator) return E_OUTOFMEMORY;
  *points = enumerator.Detach();
  return S_OK;
}

HRESULT ConnectionPointContainer::FindConnectionPoint(REFIID riid, IConnectionPoint** point) {
  if (point == nullptr) return E_POINTER;
  *point = nullptr;
  for (ConnectionPointBase* candidate : points_) {
    if (candidate->Iid() == riid) {
      candidate->AddRef();
      *point = candidate;
      return S_OK;
    }
  }
  return CONNECT_E_NOCONNECTION;
}

ConnectionPointBase::ConnectionPointBase(ConnectionPointContainer* container, const IID& iid)
    : container_(container), iid_(iid) {
  // Stores the bare address, so the container's points_ must already be constructed and the point
  // must not move afterwards.
  container_->points_.push_back(this);
}

HRESULT ConnectionPointBase::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  // Answers for the point alone: the container's other interfaces are not reachable from here,
  // although the reference count is shared.
  if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG ConnectionPointBase::AddRef() { return container_->AddRef(); }

ULONG ConnectionPointBase::Release() { return container_->Release(); }

HRESULT ConnectionPointBase::GetConnectionInterface(IID* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT ConnectionPointBase::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (container == nullptr) return E_POINTER;
  container_->AddRef();
  *container = container_;
  return S_OK;
}

HRESULT ConnectionPointBase::Advise(IUnknown* sink, DWORD* cookie) {
  // Cleared first, so a failed call leaves 0, which is never a valid cookie.
  if (cookie != nullptr) *cookie = 0;
  if (sink == nullptr || cookie == nullptr) return E_POINTER;
  ComPtr<IUnknown> events;
  // What is kept is the sink's iid_ interface, only typed as IUnknown.
  if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&events))) || !events) return CONNECT_E_CANNOTCONNECT;
  // After cookie 0xFFFFFFFF the counter wraps to 0; this moves it on to 1.
  if (nextCookie_ == 0) ++nextCookie_;
  connections_.push_back({nextCookie_, std::move(events)});
  *cookie = nextCookie_++;
  return S_OK;
}

HRESULT ConnectionPointBase::Unadvise(DWORD cookie) {
  const auto it = std::find_if(connections_.begin(), connections_.end(),
                               [cookie](const Connection& c) { return c.cookie == cookie; });
  if (it == connections_.end()) return CONNECT_E_NOCONNECTION;
  // Released after the list is consistent again: the sink's Release may call back into us.
  ComPtr<IUnknown> released = std::move(it->sink);
  connections_.erase(it);
  return S_OK;
}

HRESULT ConnectionPointBase::EnumConnections(IEnumConnections** connections) {
  if (connections == nullptr) return E_POINTER;
  *connections = nullptr;
  auto list = std::make_shared<ConnectionList>();
  for (const Connection& c : connections_) {
    CONNECTDATA data{c.sink.Get(), c.cookie};
    data.pUnk->AddRef();
    list->push_back(data);
  }
  using Enum = Enumerator<IEnumConnections, ConnectionItems>;
  // The converted pointer still destroys the list as a ConnectionList, so the sinks are released
  // although the vector has no virtual destructor. This also holds when creating the enumerator
  // fails.
  ComPtr<Enum> enumerator = MakeComObject<Enum>(std::shared_ptr<const std::vector<CONNECTDATA>>(std::move(list)));
  if (!enumerator) return E_OUTOFMEMORY;
  *connections = enumerator.Detach();
  return S_OK;
}

// A sink called from this copy may call Advise() or Unadvise() without upsetting the caller's
// loop, and stays alive until the copy is gone.
std::vector<ComPtr<IUnknown>> ConnectionPointBase::SinkSnapshot() const {
  std::vector<ComPtr<IUnknown>> sinks;
  sinks.reserve(connections_.size());
  for (const Connection& c : connections_) sinks.push_back(c.sink);
  return sinks;
}

}  // namespace kw
