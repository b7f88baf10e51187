// Two operations of the extension that drive the document engine and that no command calls: the
// settings handed to the engine's load settings object, and a publish of one document into a
// page file on a thread of its own.
#pragma once

#include <cstdint>
#include <string>

#include "Interfaces/KwConfigCom.h"
#include "Serravo/KwHttpGate/ErrorLog.h"
#include "Serravo/Shared/SettingsTable.h"

namespace kw {

// Hands the AutoCAD and Microstation settings to the engine's load settings object, in this
// order: UseFonts (ids 3 and 13), LoadBlocks (2 and 12), UseDefaultLayerSettings (16), Fonts (101
// and 111), Xrefs (102 and 112), OpenWithExtents (18), the Microstation Xrefs (150 and 121) and
// FontResource (120), and 1 for id 23 when a font resource is named. Every value is handed; the
// answer is the first failure, or S_OK.
HRESULT PushEngineSettings(IKwLoadSettings& target, const SettingValues& settings);

// What BackgroundPublish publishes: the input document into the page file at the output path,
// with thumbnails of the given size when createThumbnails is not 0.
struct BackgroundPublishRecord {
  std::int32_t createThumbnails = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::string outputPath;
  std::string inputPath;
  // Where a publish that fails says why.
  ErrorLog errorLog;
};

// A thread routine: in a COM apartment of its own, opens the input through the engine and
// publishes it into the page file; the exit code is 0 whatever happened. The page file is there
// when the publish succeeded.
std::uint32_t BackgroundPublish(const BackgroundPublishRecord& record);

}  // namespace kw
