// One pass over a VC5 drawing: its header, then its typed records drawn into a vector block.
// Layers and blocks are defined by the records themselves; block inserts seek back into the
// stream. The pass keeps its tables only while it runs.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Filters/Framework/KwFilterEvents.h"
#include "Filters/Framework/KwStreamReader.h"
#include "Filters/Vector/KwImport_VC5/HatchFill.h"
#include "Filters/Vector/KwImport_VC5/ShxFont.h"
#include "Filters/Vector/KwImport_VC5/TrueTypeFont.h"
#include "Interfaces/KwEngineNodes.h"

namespace kw::vc5 {

class ByteCursor;

// A layer as its record defines it.
struct Layer {
  std::string name;
  std::uint8_t flag = 0;  // 0: the layer is visible
  std::uint8_t second = 0;
  double lineWidth = 0;
  std::uint32_t color = 0;
  std::uint32_t style = 0;
};

// Which of the 256 colour-index pens the drawing used.
using PenUse = std::array<bool, 256>;

// Where a drawing's text finds its shape fonts.
struct ShxFontPlaces {
  std::string fontFolder;    // the FontFolder setting; empty when it is not set
  std::string moduleFolder;  // holds the fallback font STANDARD.SHX
};

class Vc5Drawing {
 public:
  Vc5Drawing(IStream* stream, IKwVectorBlock* block, CProxy_IKwFilterEvents& events, PenUse& pens, ShxFontPlaces fonts);
  ~Vc5Drawing();

  // Reads the drawing from the start of the stream. S_OK; E_ABORT when a progress sink asked to
  // stop; E_FAIL for a damaged drawing (FailureReason says why); the block's failure as it came.
  HRESULT Read();

  std::string_view FailureReason() const { return failure_; }
  const std::vector<Layer>& Layers() const { return layers_; }

 private:
  struct Record {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> body;
  };
  enum class ReadResult { kRecord, kEnd, kDamaged };

  // Line width, spacing and angle (radians) of the hatching an insert gives its polygons.
  struct Hatch {
    double lineWidth = 0;
    double spacing = 0;
    double angle = 0;
  };
  // Where an inserted block's records go: insertion point, scales and angle.
  struct Placement {
    double x = 0, y = 0;
    double scaleX = 1, scaleY = 1;
    double angle = 0;
    std::optional<Hatch> hatch;
  };
  struct Block {
    std::string name;
    std::uint32_t value = 0;
    std::uint64_t offset = 0;  // the stream position just behind the definition record
  };
  // What a record's attribute tail gave.
  struct Tail {
    int layer = 0;
    bool filled = false;
  };
  struct Point {
    LONG x, y;
  };

  class Output;
  class HatchOutput;
  class ShxText;
  class TrueTypeLine;

  HRESULT ParseRecords(const Placement* insert);
  ReadResult ReadRecord(Record& record);
  // Draws one record; E_FAIL when its fields do not fit its body.
  HRESULT DrawRecord(const Record& record, const Placement* insert, bool& skipping);
  bool ReadTail(ByteCursor& body, std::uint32_t style, bool colorBlock, Tail& tail);

  bool DrawPoint(ByteCursor& body, const Placement* insert);
  bool DrawLine(ByteCursor& body, const Placement* insert);
  bool DrawArc(ByteCursor& body, const Placement* insert);
  bool DrawCircle(ByteCursor& body, const Placement* insert);
  bool DrawPolyline(ByteCursor& body, const Placement* insert);
  bool DrawPolygon(ByteCursor& body, const Placement* insert);
  bool DrawText(ByteCursor& body, const Placement* insert);
  bool DrawShxRecord(ByteCursor& body);
  bool DrawRectangle(ByteCursor& body, const Placement* insert);
  HRESULT InsertBlock(ByteCursor& body);
  HRESULT Seek(std::uint64_t position);
  bool AddLayer(ByteCursor& body);
  bool DefineBlock(ByteCursor& body);

  void AddPoint(Point p);
  void AddArc(double cx, double cy, double sx, double sy, double ex, double ey, const Placement* insert,
              std::vector<LONG>& points) const;
  void AddArrowHeads(std::uint32_t flags, double px, double py, double qx, double qy, bool flip);
  void HatchPolygon(const Hatch& hatch, const std::vector<LONG>& points, double scale);
  void DrawShxText(const std::string& font, std::string_view text, double x, double y, double height, double angle);
  void DrawTrueTypeText(const std::string& face, std::string_view text, std::uint32_t flags, double x, double y,
                        double height, double angle);
  std::shared_ptr<const ShxFontData> ShxFont(const std::string& fontName);
  std::shared_ptr<const ShxFontData> LoadShxFont(const std::string& folder, const std::string& name);

  int FindLayer(std::string_view name) const;
  const Layer& LayerAt(int index) const;
  void SetLineStyle(std::uint32_t bits, int layer);
  void SetColor(std::uint32_t color, int layer);
  void SetLineWidth(double width, int layer);

  // A drawing point as the engine gets it: inside an insert moved, scaled and turned, then
  // flipped against the height.
  Point Convert(double x, double y, const Placement* insert) const;
  // The same before the flip.
  Point Turned(double x, double y, const Placement* insert) const;
  LONG Flip(LONG y) const;

  HRESULT Damaged(std::string_view reason);

  kw::filter::StreamReader in_;
  std::uint64_t position_ = 0;  // of the reader in the stream
  std::unique_ptr<Output> out_;
  CProxy_IKwFilterEvents& events_;
  PenUse& pens_;
  ShxFontPlaces fontPlaces_;

  LONG height_ = 0;  // the flip height
  std::int32_t recordTotal_ = 0;
  std::uint32_t recordCounter_ = 0;
  std::uint64_t recordsRead_ = 0;  // inserts included
  std::uint64_t recordBytesRead_ = 0;
  VARIANT_BOOL abort_ = VARIANT_FALSE;
  std::string failure_;

  std::vector<Layer> layers_;
  std::vector<Block> blocks_;
  int insertLayer_ = 0;

  std::unique_ptr<HatchOutput> hatch_;
  // Shape fonts by folder and name, null for one that is not there.
  std::map<std::string, std::shared_ptr<const ShxFontData>> shxFonts_;
  TrueTypeFaces trueTypeFaces_;
  std::vector<LONG> points_;  // x, y pairs
};

}  // namespace kw::vc5
