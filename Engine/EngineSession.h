// The engine session (KwDocCom.KwEngine) and the numbered settings objects
// (KwConfigCom.KwLoadSettings, KwConfigCom.KwSaveSettings).
#pragma once

#include <map>
#include <memory>

#include "Engine/EngineObject.h"
#include "Engine/Session.h"
#include "Interfaces/KwDocCom.h"

namespace kw::engine {

class SettingsData : public EngineObject {
 public:
  KW_OBJECT_TYPE ObjectType() const override { return KW_COLLECTION; }
  const std::map<LONG, Variant>& Values() const { return values_; }

 protected:
  HRESULT Set(LONG id, const VARIANT& value);
  std::map<LONG, Variant> values_;
};

class LoadSettings final : public ComObject<LoadSettings, IKwLoadSettings, IKwEngineObject>, public SettingsData {
 public:
  EngineObject& Object() override { return *this; }
  HRESULT SetInteger(LONG id, LONG value) override;
  HRESULT SetString(LONG id, BSTR text) override;
};

class SaveSettings final : public ComObject<SaveSettings, IKwSaveSettings, IKwEngineObject>, public SettingsData {
 public:
  EngineObject& Object() override { return *this; }
  HRESULT SetInteger(LONG id, LONG value) override;
};

// A session is the current one of the thread it is made on from its creation to EndSession.
// Import filters are the catalog entries with an Extension or a Format; vector save filters those
// with a SaveFormat. Raster save filters are the formats the converter writes itself (TIFF, PNG,
// JPEG, BMP): the name, the converter's ProgID, the format, the extension without its dot and the
// engine's version; the number of GetRasterSaveFilterInfo and the first of ...Ex is the deepest
// pixel size the format keeps (bits), the third of ...Ex 1 when one file holds every page.
class EngineSession final : public ComObject<EngineSession, IKwEngine> {
 public:
  EngineSession();

  HRESULT SetFilterKey(LONG root, BSTR key) override;
  HRESULT EndSession() override;
  HRESULT GetImportFilterCount(LONG* count) override;
  HRESULT GetRasterSaveFilterCount(LONG* count) override;
  HRESULT GetVectorSaveFilterCount(LONG* count) override;
  HRESULT GetImportFilterInfo(LONG index, BSTR* name, BSTR* progId, BSTR* format, BSTR* extension, BSTR* version,
                              LONG* setup) override;
  HRESULT GetRasterSaveFilterInfo(LONG index, BSTR* name, BSTR* progId, BSTR* format, BSTR* extension, BSTR* version,
                                  LONG* number, LONG* reserved) override;
  HRESULT GetVectorSaveFilterInfo(LONG index, BSTR* name, BSTR* progId, BSTR* format, BSTR* extension, BSTR* version,
                                  LONG* blockSupport) override;
  // The settings are added to the session's (a later value for the same id replaces the earlier).
  HRESULT ApplyLoadSettings(IKwLoadSettings* settings) override;
  HRESULT GetRasterSaveFilterInfoEx(LONG index, BSTR* name, BSTR* progId, BSTR* format, BSTR* extension, BSTR* version,
                                    LONG* number1, LONG* number2, LONG* number3) override;
  HRESULT ApplySaveSettings(IKwSaveSettings* settings) override;

 private:
  std::shared_ptr<SessionSettings> settings_;
  std::unique_ptr<SessionRegistration> registration_;
};

}  // namespace kw::engine
