// A layer table as the engine's "NelEngine.KwLayers" keeps it: layers in the order they were first
// added, read back through IKwLayers.
#pragma once

#include <string>
#include <vector>

#include "Interfaces/KwEngineNodes.h"
#include "Platform/Com/ComObject.h"

namespace kw::testing {

class FakeLayers final : public ComObject<FakeLayers, IKwLayers> {
 public:
  struct Layer {
    LONG number;
    std::u16string name;
    LONG color;
    bool visible;
    bool locked = false;
  };
  FakeLayers() = default;
  explicit FakeLayers(std::vector<Layer> layers) : layers_(std::move(layers)) {}

  HRESULT EnumLayers(IUnknown** enumerator) override;
  // A number added again takes the new values and keeps its place.
  HRESULT AddLayer(LONG number, BSTR name, LONG color, SHORT visible) override;
  HRESULT LayerCount(LONG* count) override;
  HRESULT GetLayerData(LONG number, BSTR* name, LONG* color, VARIANT_BOOL* visible, VARIANT_BOOL* frozen,
                       VARIANT_BOOL* locked, VARIANT_BOOL* printable) override;
  HRESULT SetLayerVisible(LONG number, SHORT visible) override;

 private:
  Layer* Find(LONG number);

  std::vector<Layer> layers_;
};

}  // namespace kw::testing
