// Draws the entities of a FelixCAD drawing into the engine's vector blocks: the entity loop over
// the entity section and over the entity lists of inserted blocks, each entity with its layer,
// colour and line style, mapped by the current transform and the drawing scale to block units.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "Filters/Vector/KwImport_FelixCAD/FelixRecords.h"
#include "Filters/Vector/KwImport_FelixCAD/FelixText.h"
#include "Filters/Vector/KwImport_FelixCAD/FelixTransform.h"
#include "Interfaces/KwEngineNodes.h"

namespace kw::felix {

// Block inserts (and dimensions) nest at most this deep.
inline constexpr int kMostInsertDepth = 32;
// A load draws at most this many entities, counting each entity of an inserted block once per
// insert.
inline constexpr std::uint64_t kMostEntityVisits = std::uint64_t{1} << 22;
// Blocks written as block nodes whose names are remembered.
inline constexpr std::size_t kMostWrittenBlockNames = 127;

class EntityPainter final : StrokeSink {
 public:
  struct Output {
    IKwContainer* page = nullptr;       // receives the block nodes
    IKwBlockRefs* blockRefs = nullptr;  // lists them; may be null
    // The names of blocks written as block nodes; kept by the filter from load to load.
    std::vector<std::string>* writtenBlocks = nullptr;
  };

  EntityPainter(FieldReader& in, const Tables& tables, FontLibrary& fonts, Output output, double scale,
                const Transform& transform);

  // Draws the entity list at `position` (the entity section) into the block. A failure is the
  // failing block call's, or E_FAIL with Failure() saying what is wrong with the drawing.
  HRESULT DrawEntities(IKwVectorBlock* block, std::int64_t position);

  const std::bitset<256>& ColorsUsed() const { return colorsUsed_; }
  const std::string& Failure() const { return failure_; }

 private:
  struct ListDefaults {
    int color = 0;
    int linetype = 0;
    int layerOverride = -1;
  };

  HRESULT EntityLoop(IKwVectorBlock* block, std::int64_t position, const ListDefaults& defaults);
  HRESULT DrawEntity(IKwVectorBlock* block, const EntityHeader& header, const Layer& layer, const EntityRecord& record);
  HRESULT DrawPolyline(IKwVectorBlock* block, const PolylineRecord& polyline);
  HRESULT DrawBulgeArc(IKwVectorBlock* block, Point3 from, Point3 to, double bulge);
  HRESULT DrawChords(IKwVectorBlock* block, const Point3& centre, double radius, double start, double end);
  HRESULT DrawText(IKwVectorBlock* block, const Point3& at, double height, double rotation, double widthFactor,
                   const std::optional<std::string>& text, const std::optional<std::string>& style);
  HRESULT DrawDimension(IKwVectorBlock* block, const EntityHeader& header, const DimensionRecord& dimension);
  HRESULT DrawInsert(IKwVectorBlock* block, const EntityHeader& header, const InsertRecord& insert);
  HRESULT WriteBlockNode(const BlockDefinition& definition, const EntityHeader& header, ComPtr<IDispatch>& node);
  HRESULT DrawInsertAttributes(IKwVectorBlock* block, const EntityHeader& header, const InsertRecord& insert,
                               const BlockDefinition& definition, IDispatch* node);
  // Runs the entity list of an inserted block, within the limits of nesting and size.
  HRESULT ExpandBlock(IKwVectorBlock* block, const BlockDefinition& definition, const ListDefaults& defaults);
  HRESULT Colors(IKwVectorBlock* block, int number);

  struct BlockPoint {
    LONG x, y;
  };
  // A drawing point in block units: mapped by the current transform, scaled, truncated.
  BlockPoint Map(const Point3& p) const;
  HRESULT Polygon(IKwVectorBlock* block, const std::vector<Point3>& points, BOOL filled);

  // StrokeSink: text strokes go to the block being drawn.
  void Line(const Point3& from, const Point3& to) override;
  void Outline(std::span<const Point3> points) override;

  HRESULT CutShort();

  FieldReader& in_;
  const Tables& tables_;
  FontLibrary& fonts_;
  Output output_;
  double scale_;
  Transform transform_;
  int space_;
  std::bitset<256> colorsUsed_;
  std::vector<std::uint64_t> expandedSizes_;  // by block; past kMostEntityVisits: too large
  std::uint64_t visits_ = 0;
  int depth_ = 0;
  IKwVectorBlock* textBlock_ = nullptr;
  HRESULT textResult_ = S_OK;
  std::string failure_;
};

}  // namespace kw::felix
