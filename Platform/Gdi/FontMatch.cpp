/*
 * Turns a family, weight, slant and optional character into a font file path and face index by
 * filling a fontconfig pattern and asking for the best match.
 */
#include "Platform/Gdi/FontMatch.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <mutex>

namespace kw::gdi {

namespace {

struct FcDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
  void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};

}  // namespace

std::optional<FontFile> FindFontFile(std::string_view family, int weight, bool italic, char32_t character) {
  static std::mutex lock;  // fontconfig's default configuration is shared
  std::lock_guard<std::mutex> guard(lock);
  if (!FcInit()) return std::nullopt;
  std::unique_ptr<FcPattern, FcDeleter> pattern(FcPatternCreate());
  if (!pattern) return std::nullopt;
  if (!family.empty()) {
    const std::string name(family);
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  }
  // OpenType and fontconfig number weights differently, so the value is converted: 400 becomes
  // fontconfig's 80.
  FcPatternAddInteger(pattern.get(), FC_WEIGHT, FcWeightFromOpenType(weight > 0 ? weight : 400));
  FcPatternAddInteger(pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  if (character) {
    std::unique_ptr<FcCharSet, FcDeleter> charset(FcCharSetCreate());
    if (!charset) return std::nullopt;
    FcCharSetAddChar(charset.get(), character);
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, charset.get());
  }
  // Both substitutions have to run before FcFontMatch(): the first applies the configuration's
  // rules, such as family aliases, and the second fills in properties still unset.
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result;
  std::unique_ptr<FcPattern, FcDeleter> match(FcFontMatch(nullptr, pattern.get(), &result));
  FcChar8* path = nullptr;
  if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &path) != FcResultMatch) return std::nullopt;
  // path points into match, so it is copied into the FontFile while match is still alive.
  FontFile file{reinterpret_cast<const char*>(path), 0};
  // A match without a face index counts as the first face.
  if (FcPatternGetInteger(match.get(), FC_INDEX, 0, &file.index) != FcResultMatch) file.index = 0;
  return file;
}

}  // namespace kw::gdi
