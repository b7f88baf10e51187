// A recording stand-in for the engine's components: every call the cache processor makes lands in
// one list of lines ("Open /doc", "SetInteger 3 1"), and the document answers as configured.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Interfaces/KwConfigCom.h"
#include "Interfaces/KwConvertCom.h"
#include "Interfaces/KwDocCom.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Serravo/KwPageWorker/Components.h"

namespace kw::pageworker::test {

using Calls = std::vector<std::string>;

// How the fake document behaves.
struct FakeDocument {
  HRESULT openResult = S_OK;
  // The page count: known from the start, or -1 until SelectPage has failed past the last page.
  LONG pages = 1;
  bool countKnown = true;
  // SelectPage fails with this for every index from failFrom on (S_OK: never).
  HRESULT selectFailure = S_OK;
  LONG failFrom = 0;
  std::vector<std::u16string> xrefs;
  // Called by Open after it has recorded the call: fires events through the sink given.
  std::function<void(_IKwDocEvents*)> onOpen;
};

class FakeFactory final : public ComponentFactory {
 public:
  FakeDocument document;
  Calls calls;
  // ProgIDs (or "CLSID_KwDoc") that are not registered.
  std::vector<std::string> missing;
  HRESULT webPublishResult = S_OK;

  HRESULT Create(std::string_view progId, REFIID iid, void** object) override;
  HRESULT Create(REFCLSID clsid, REFIID iid, void** object) override;
  using ComponentFactory::Create;

  // The calls that begin with one of the prefixes, in order.
  Calls Only(std::initializer_list<std::string_view> prefixes) const;
};

}  // namespace kw::pageworker::test
