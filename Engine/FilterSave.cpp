/*
 * Writes a document, or one page of it, through a save filter from the catalog by rebuilding its
 * pages and blocks on the filter's save objects. SaveThroughFilter chooses the filter and pages,
 * prepares the options and the output stream, and calls SavePage for each page, which hands the
 * child blocks to the vector, raster or 3D writer. Save objects nest: a child is created on its
 * parent, given its attributes and content, and ended before the parent is. The writers pass
 * results through Check, which keeps the first failure, and the stream is committed only when
 * there was none.
 */
#include "Engine/FilterSave.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Engine/Block3D.h"
#include "Engine/Catalog.h"
#include "Engine/DataObject.h"
#include "Engine/Descriptor.h"
#include "Engine/RasterBlock.h"
#include "Engine/Render.h"
#include "Engine/RenderContext.h"
#include "Engine/VectorBlock.h"
#include "Platform/Gdi/Gdi.h"
#include "Platform/Image/Dib.h"
#include "Platform/Image/PackRows.h"

namespace kw::engine {

namespace {

// ---- output ----

HRESULT Check(HRESULT hr, HRESULT& first) {
  // Keeps the earliest failure: E_FAIL followed by E_NOINTERFACE leaves `first` at E_FAIL. The
  // step's own result is returned as well, so a caller can also branch on it.
  if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  return hr;
}

// A null return has two meanings. When CreateObject fails or the object lacks interface T,
// `result` holds the failure; when the filter succeeds but hands back no object, `result` stays a
// success and the callers skip that object without failing the save.
template <class T>
ComPtr<T> CreateSaveObject(IKwSaveStructure* parent, KW_OBJECT_TYPE type, const Variant& index,
                           IKwDescriptorNative* descriptor, HRESULT& result) {
  ComPtr<IUnknown> object;
  if (FAILED(Check(parent->CreateObject(type, index, descriptor, &object), result)) || !object) return nullptr;
  ComPtr<T> typed = object.As<T>();
  if (!typed) Check(E_NOINTERFACE, result);
  return typed;
}

// Every attribute of an engine object, put on its save object.
template <class SaveObject>
void PutAttributes(const EngineObject& object, SaveObject* save) {
  // The results are not looked at, so an attribute the save object refuses does not stop the save.
  for (const AttributeSet::Entry& entry : object.Attributes().entries())
    save->PutAttribute(Bstr(entry.name), entry.value);
}

// ---- 2D vector blocks ----

std::vector<LONG> Longs(std::span<const double> values) { return {values.begin(), values.end()}; }

// The recorded calls of a 2D vector block, made again on its save object. Both block kinds record
// the same operations; the integer save interface takes LONG coordinates.
template <class Save>
HRESULT ReplayVectorList(const DisplayList& list, Save* save) {
  // The two save interfaces name some methods differently and lack some of each other's, so the
  // choice must be made with `if constexpr`: the branch not taken would not compile for the other
  // interface.
  constexpr bool kDouble = std::is_same_v<Save, IKwSaveVectorDataD>;
  using Coordinate = std::conditional_t<kDouble, double, LONG>;
  // For the integer interface the cast cuts toward zero: 12.9 becomes 12 and -12.9 becomes -12. In
  // the double interface coordinates pass unchanged.
  auto c = [](double v) { return static_cast<Coordinate>(v); };
  auto l = [](double v) { return static_cast<LONG>(v); };
  auto b = [](double v) { return v != 0 ? TRUE : FALSE; };
  HRESULT result = S_OK;
  for (const VectorRecord& r : list.Records()) {
    // The numbers are read by fixed position with no length check, so each operation must have
    // been recorded with the count and order its case uses below.
    const std::span<const double> n = list.Numbers(r);
    auto text = [&](std::size_t i) { return Bstr(list.Text(r, i)); };
    // Hands out the list's own bytes, not a copy; the cast is there because the save interface
    // takes a non-const pointer.
    auto blob = [&]() { return const_cast<BYTE*>(list.Blob(r).data()); };
    auto blobSize = [&]() { return static_cast<LONG>(list.Blob(r).size()); };
    // Takes all numbers from `from` to the end of the record as x, y pairs, so the points must be
    // the last thing recorded.
    auto points = [&](std::size_t from) {
      std::vector<Coordinate> values(n.begin() + static_cast<std::ptrdiff_t>(from), n.end());
      return values;
    };
    HRESULT hr = S_OK;
    switch (r.op) {
      case VectorOp::DrawColor:
        if constexpr (kDouble) hr = save->AppendDrawColor(l(n[0]), l(n[1]), l(n[2]));
        else hr = save->AppendDrawColor1(l(n[0]), l(n[1]), l(n[2]));
        break;
      case VectorOp::DrawColorRef:
        if constexpr (kDouble) {
          const LONG ref = l(n[0]);
          // The low byte is the first component: 0x804020 is passed as 0x20, 0x40, 0x80. The
          // double interface is given the three components, the integer one the packed value.
          hr = save->AppendDrawColor(ref & 0xFF, (ref >> 8) & 0xFF, (ref >> 16) & 0xFF);
        } else {
          hr = save->AppendDrawColor2(l(n[0]));
        }
        break;
      case VectorOp::DrawColorBack:
        if constexpr (kDouble) hr = save->AppendDrawColorBack();
        else hr = save->AppendDrawColor3();
        break;
      case VectorOp::FillColor:
        if constexpr (kDouble) hr = save->AppendFillColor(l(n[0]), l(n[1]), l(n[2]));
        else hr = save->AppendFillColor1(l(n[0]), l(n[1]), l(n[2]));
        break;
      case VectorOp::FillColorRef:
        if constexpr (kDouble) {
          const LONG ref = l(n[0]);
          hr = save->AppendFillColor(ref & 0xFF, (ref >> 8) & 0xFF, (ref >> 16) & 0xFF);
        } else {
          hr = save->AppendFillColor2(l(n[0]));
        }
        break;
      case VectorOp::FillColorBack:
        if constexpr (kDouble) hr = save->AppendFillColorBack();
        else hr = save->AppendFillColor3();
        break;
      case VectorOp::Layer: hr = save->AppendLayer(l(n[0])); break;
      case VectorOp::Pen: hr = save->AppendPen(l(n[0])); break;
      case VectorOp::PolyFillMode: hr = save->AppendPolyFillMode(static_cast<KW_POLY_FILL_MODE>(l(n[0]))); break;
      case VectorOp::LineStipple: hr = save->AppendLineStipple(l(n[0]), l(n[1])); break;
      case VectorOp::LineStyle: hr = save->AppendLineStyle(l(n[0])); break;
      case VectorOp::LineWidth: hr = save->AppendLineWidth(c(n[0])); break;
      case VectorOp::LineWeight: hr = save->AppendLineWeight(l(n[0])); break;
      case VectorOp::LineAttributes: hr = save->AppendLineAttributes(l(n[0])); break;
      case VectorOp::LineDash: {
        std::vector<LONG> dashes = Longs(n);
        hr = save->AppendLineDash(LONG(dashes.size()), dashes.data());
        break;
      }
      case VectorOp::DrawMode: hr = save->AppendDrawMode(l(n[0])); break;
      case VectorOp::FillStyle: hr = save->AppendFillStyle(l(n[0]), l(n[1])); break;
      case VectorOp::FillPattern: hr = save->DefineFillPattern(l(n[0]), l(n[1]), l(n[2]), blobSize(), blob()); break;
      case VectorOp::Transparency: hr = save->AppendTransparency(l(n[0])); break;
      case VectorOp::LogFont: hr = save->AppendLogFont(blobSize(), blob()); break;
      case VectorOp::Point: hr = save->AppendPoint(c(n[0]), c(n[1])); break;
      case VectorOp::Line: hr = save->AppendLine(c(n[0]), c(n[1]), c(n[2]), c(n[3])); break;
      case VectorOp::Rectangle: hr = save->AppendRectangle(c(n[0]), c(n[1]), c(n[2]), c(n[3]), b(n[4])); break;
      case VectorOp::RoundedRectangle:
        // With the double interface this case makes no call and `hr` stays S_OK, so the record is
        // passed over. The other cases with a single `if constexpr` branch work the same way.
        if constexpr (!kDouble)
          hr = save->AppendRoundedRectangle(l(n[0]), l(n[1]), l(n[2]), l(n[3]), l(n[4]), l(n[5]), b(n[6]));
        break;
      case VectorOp::Circle: hr = save->AppendCircle(c(n[0]), c(n[1]), c(n[2]), b(n[3])); break;
      case VectorOp::Ellipse:
        // In the integer interface the first four numbers are cut to LONG, but the fifth goes as a
        // float and keeps its fraction.
        if constexpr (kDouble) hr = save->AppendEllipse(n[0], n[1], n[2], n[3], n[4], b(n[5]));
        else hr = save->AppendEllipse(l(n[0]), l(n[1]), l(n[2]), l(n[3]), float(n[4]), b(n[5]));
        break;
      case VectorOp::ArcCenter:
        if constexpr (!kDouble) hr = save->AppendArc1(l(n[0]), l(n[1]), l(n[2]), l(n[3]), l(n[4]), l(n[5]));
        break;
      case VectorOp::ArcThreePoints:
        if constexpr (!kDouble) hr = save->AppendArc2(l(n[0]), l(n[1]), l(n[2]), l(n[3]), l(n[4]), l(n[5]));
        break;
      case VectorOp::Arc:
        if constexpr (kDouble) hr = save->AppendArc(n[0], n[1], n[2], n[3], n[4], n[5], n[6]);
        else hr = save->AppendArc3(l(n[0]), l(n[1]), l(n[2]), l(n[3]), float(n[4]), float(n[5]), float(n[6]));
        break;
      case VectorOp::Polygon: {
        // The fill flag is number 0 and the points follow: seven numbers make three points.
        std::vector<Coordinate> values = points(1);
        hr = save->AppendPolygon(LONG(values.size() / 2), values.data(), b(n[0]));
        break;
      }
      case VectorOp::PolyPolygon: {
        // The record holds the fill flag, the ring count, one point count per ring, then all
        // points. For {1, 2, 3, 4, ...} there are two rings of 3 and 4 points; the coordinates
        // start at number 4 and 14 of them make the 7 points.
        const auto rings = static_cast<std::size_t>(n[1]);
        std::vector<LONG> counts = Longs(n.subspan(2, rings));
        std::vector<Coordinate> values = points(2 + rings);
        hr = save->AppendPolyPolygon(LONG(rings), counts.data(), LONG(values.size() / 2), values.data(), b(n[0]));
        break;
      }
      case VectorOp::Bezier: {
        std::vector<Coordinate> values = points(0);
        hr = save->AppendBezier(LONG(values.size() / 2), values.data());
        break;
      }
      case VectorOp::StartClip: {
        std::vector<Coordinate> values = points(0);
        hr = save->StartClipRegion(LONG(values.size() / 2), values.data());
        break;
      }
      case VectorOp::AppendClip: {
        std::vector<Coordinate> values = points(0);
        hr = save->AppendClipRegion(LONG(values.size() / 2), values.data());
        break;
      }
      case VectorOp::EndClip: hr = save->EndClipRegion(); break;
      case VectorOp::Text: hr = save->AppendText(c(n[0]), c(n[1]), text(0)); break;
      case VectorOp::TextElement:
        hr = save->AppendTextElement(c(n[0]), c(n[1]), c(n[2]), c(n[3]), n[4], c(n[5]), l(n[6]), text(0));
        break;
      case VectorOp::Dib: hr = save->AppendDib(c(n[0]), c(n[1]), c(n[2]), c(n[3]), blobSize(), blob(), l(n[4])); break;
      case VectorOp::Meta:
        if constexpr (kDouble) hr = save->AppendMeta(n[0], n[1], n[2], n[3], blobSize(), blob(), b(n[4]));
        break;
      case VectorOp::MarkupObject: hr = save->AppendMarkupObject(l(n[0])); break;
      case VectorOp::SubBlock: hr = save->AppendSubBlock(text(0), text(1), l(n[0]), l(n[1])); break;
      case VectorOp::SubBlockEnd: hr = save->AppendSubBlockEnd(); break;
      case VectorOp::SubBlockAttribute: hr = save->AppendSubBlockAttribute(text(0), text(1)); break;
      case VectorOp::SubBlockExtraData:
        hr = save->AppendSubBlockExtraData(text(0), n[0], n[1], n[2], n[3], n[4], n[5], n[6]);
        break;
      case VectorOp::Entity: hr = save->AppendEntity(l(n[0]), l(n[1]), l(n[2])); break;
      case VectorOp::EntityXData:
        if constexpr (kDouble) hr = save->AppendEntityXDATA(l(n[0]), l(n[1]), text(0), l(n[2]), text(1));
        break;
      case VectorOp::VectorTextStart: hr = save->AppendVectorTextStart(); break;
      case VectorOp::VectorTextEnd: hr = save->AppendVectorTextEnd(); break;
    }
    // A failed call does not end the replay: the remaining records are still sent, and the first
    // failure is what the caller gets.
    Check(hr, result);
  }
  return result;
}

// A PDF page block records no drawing calls: the engine draws the page itself. Its picture, drawn
// by the renderer at kPdfPictureDpi (the longer side at most kMaxPictureSide pixels), goes to the
// save object in their place, as a packed 24-bit DIB over the page's rectangle.
constexpr double kPdfPictureDpi = 150;
constexpr int kMaxPictureSide = 4096;

std::vector<BYTE> PagePicture(const Node& page, const PageGeometry& geometry) {
  const Bounds& b = geometry.bounds;
  // Pixels per page unit. A page of 612 by 792 units at 72 units an inch gets 150 / 72, about
  // 2.083, and so a picture of 1275 by 1650 pixels.
  double scale = kPdfPictureDpi / geometry.unitsPerInch;
  const double longer = std::max(b.Width(), b.Height()) * scale;
  // One factor serves both sides, so the proportions hold: a longer side of 15000 pixels is scaled
  // by 4096 / 15000, and the other side with it.
  if (longer > kMaxPictureSide) scale *= kMaxPictureSide / longer;
  const int width = std::max(1, int(std::lround(b.Width() * scale)));
  const int height = std::max(1, int(std::lround(b.Height() * scale)));
  // Without an area or a usable scale there is no picture, and an empty vector tells the caller
  // so. The negated comparison also catches a scale that is not a number.
  if (b.empty || !(scale > 0)) return {};
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  // A new Cairo image surface starts out as zeros, which is black in this format; without the
  // white fill, parts the page does not draw on would be black.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  const cairo_matrix_t m = PageToDevice(geometry, 0, 0, scale, scale);
  cairo_set_matrix(cr, &m);
  const Outcome drawn = RenderPage(cr, page, RenderOptions{});
  cairo_destroy(cr);
  // Cairo requires a flush before the pixels are read directly, so that pending drawing has
  // reached memory.
  cairo_surface_flush(surface);
  std::vector<BYTE> dib;
  // A failed drawing or a surface in an error state leaves `dib` empty, so a partly drawn page is
  // never handed on.
  if (drawn && cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    // DIB rows are padded to a multiple of four bytes: 1275 pixels need 3825 bytes and take 3828.
    // The padding stays zero from the assign below.
    const std::size_t rowSize = DibRowBytes(width, 24);
    dib.assign(sizeof(BITMAPINFOHEADER) + rowSize * height, 0);
    const BITMAPINFOHEADER header = DibHeader(width, height, 24);
    std::memcpy(dib.data(), &header, sizeof header);
    const unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
      // The DIB is stored bottom row first and Cairo's surface top row first, so with a height of
      // 1650 Cairo's row 0 goes to DIB row 1649.
      BYTE* row = dib.data() + sizeof header + std::size_t(height - 1 - y) * rowSize;
      const unsigned char* in = pixels + std::size_t(y) * stride;
      PackBgrxRow(in, row, std::size_t(width));  // Cairo's words are blue, green, red, unused in memory
    }
  }
  cairo_surface_destroy(surface);
  return dib;
}

template <class Save>
HRESULT SaveVectorBlock(IKwSaveStructure* page, KW_OBJECT_TYPE type, const Node::Link& link,
                        const VectorBlockData& block, const Node& pageNode, LONG docType) {
  HRESULT result = S_OK;
  // The block is created with the descriptor of its link to the page, not with the save descriptor
  // the page itself was created with.
  ComPtr<Save> save = CreateSaveObject<Save>(page, type, Variant(), link.descriptor, result);
  if (!save) return result;
  PutAttributes(block, save.Get());
  if constexpr (std::is_same_v<Save, IKwSaveVectorDataD>) {
    // Only a page block without recorded calls gets the picture; one that has records is replayed
    // below instead, so its content is not drawn twice.
    if (IsPdfPageBlock(block) && block.List().Records().empty()) {
      const PageGeometry geometry = MeasurePage(pageNode, docType);
      std::vector<BYTE> picture = PagePicture(pageNode, geometry);
      const Bounds& b = geometry.bounds;
      // The rectangle is in page units, not pixels, so the picture covers the page whatever
      // resolution it was drawn at. Without a picture the block is still written, just empty.
      if (!picture.empty())
        Check(save->AppendDib(b.xMin, b.yMin, b.xMax, b.yMax, LONG(picture.size()), picture.data(), SRCCOPY), result);
    }
  }
  Check(ReplayVectorList(block.List(), save.Get()), result);
  // Reached even after a failed replay, so the save object is ended either way; the earlier
  // failure is still the one returned.
  Check(save->EndObject(), result);
  return result;
}

// ---- raster blocks ----

// The rows of a raster block as the raster save object takes them: its own rows, 2-bit rows
// widened to 4 bits (the save object has no 2-bit form), 32-bit rows whose fourth byte is no alpha
// made opaque.
HRESULT SaveRasterBlock(IKwSaveStructure* page, const Node::Link& link, const RasterBlockData& block) {
  HRESULT result = S_OK;
  ComPtr<IKwSaveRasterData> save =
      CreateSaveObject<IKwSaveRasterData>(page, KW_RASTER_BLOCK, Variant(), link.descriptor, result);
  if (!save) return result;
  PutAttributes(block, save.Get());
  const RasterStorage& storage = block.Storage();
  if (!storage.Empty()) {
    const int bits = storage.BitsPerPixel() == 2 ? 4 : storage.BitsPerPixel();
    // A 2-bit image keeps its palette when widened to 4 bits: its values 0 to 3 still point at the
    // same entries.
    std::vector<LONG> table(storage.Palette().begin(), storage.Palette().end());
    // Rows can only go into created storage, so a failure here returns before any row is sent.
    if (FAILED(Check(save->CreateRasterStorage(storage.Width(), storage.Height(), bits, block.DpiX(), block.DpiY(),
                                               Bstr(block.Compression()), LONG(table.size()), table.data()),
                     result)))
      return result;
    std::vector<BYTE> row(DibRowBytes(storage.Width(), bits));
    // Alpha is announced only for 32-bit rows that really carry it. Other 32-bit rows go as RGB
    // with the fourth byte filled below.
    const bool opaque = bits == 32 && !storage.HasAlpha();
    const KW_RASTER_TYPE type = bits == 32 && !opaque ? KW_RASTER_RGBA : KW_RASTER_RGB;
    // Stops at the first failed row, unlike the vector replay, which carries on.
    for (int y = 0; y < storage.Height() && SUCCEEDED(result); ++y) {
      if (storage.BitsPerPixel() == 2) {
        // The row buffer is reused and the pixels are OR-ed into it, so the previous row's bits
        // must be cleared first.
        std::fill(row.begin(), row.end(), 0);
        // Two pixels share a byte, the even one in the high half: values 2 and 3 at x = 0 and 1
        // give 0x23.
        for (int x = 0; x < storage.Width(); ++x)
          row[std::size_t(x) / 2] |= BYTE(storage.Value(x, y) << ((x % 2) ? 0 : 4));
      } else {
        // The smaller of the two sizes is copied, so neither the buffer nor the stored row is
        // overrun when their lengths differ.
        std::memcpy(row.data(), storage.Row(y), std::min(row.size(), storage.Stride()));
      }
      if (opaque) {
        // Sets byte 3 of each four-byte pixel, so pixel 2 changes at byte 11. This touches the row
        // copy, not the block's own storage.
        for (std::size_t x = 0; x < std::size_t(storage.Width()); ++x) row[4 * x + 3] = 0xFF;
      }
      Check(save->AddScanline1(type, y, 1, LONG(row.size()), row.data()), result);
    }
  }
  Check(save->EndObject(), result);
  return result;
}

// ---- 3D blocks ----

// Each named block of a 3D block becomes a part of its primitives (primitives outside every
// named block form a part of their own, named like the block object); triangles go as lists,
// lines as lines, in the colours they were drawn in.
HRESULT SavePart(IKwSaveVectorData3D* save, const Block3DData& block, std::size_t part, const Block3DInfo& info) {
  HRESULT result = S_OK;
  Check(save->StartBlock(Bstr(info.name), Bstr(info.source), info.visible ? TRUE : FALSE,
                         info.transparent ? TRUE : FALSE, LONG(info.defaultColor)),
        result);
  const std::vector<double>& vertices = block.Vertices();
  // Starts without a value, so the part's first primitive always sends its colour; later ones send
  // it only on a change. Red, red, blue makes two calls.
  std::optional<Rgb> color;
  // Walks the primitives of the whole block and picks out this part's, which keeps them in drawing
  // order within the part.
  for (const Primitive3D& primitive : block.Primitives()) {
    if (primitive.block != part) continue;
    if (primitive.color != color) {
      color = primitive.color;
      // Here the first component is in the high byte, the reverse of the packed colours in the 2D
      // replay: 0xFF8000 goes out as 255, 128, 0.
      Check(save->AppendDrawColor1((*color >> 16) & 0xFF, (*color >> 8) & 0xFF, *color & 0xFF), result);
    }
    // `first` counts vertices and each takes three doubles, so a primitive starting at vertex 4
    // begins at double 12.
    const double* v = vertices.data() + 3 * primitive.first;
    if (primitive.kind == Primitive3D::Kind::Triangles) {
      // Triangles go to the filter in single precision, so the coordinates are converted into a
      // temporary array; lines below keep their doubles.
      std::vector<float> floats(v, v + 3 * primitive.count);
      Check(save->AppendPrimitiveF(KW_TRIANGLES, LONG(primitive.count), floats.data(), nullptr), result);
    } else if (primitive.kind == Primitive3D::Kind::Lines) {
      // Each pair of vertices is one line, six doubles on from the last. With five vertices two
      // lines are sent and the unpaired vertex is left out.
      for (std::size_t i = 0; i + 1 < primitive.count; i += 2, v += 6)
        Check(save->AppendLine(v[0], v[1], v[2], v[3], v[4], v[5]), result);
    }
  }
  for (const auto& [name, value] : info.attributes) Check(save->AppendBlockAttribute(Bstr(name), Bstr(value)), result);
  // A type of 0 means none is set, and no call is made for it.
  if (info.bimType != 0) Check(save->AppendBlockBIMType(info.bimType), result);
  Check(save->EndBlock(), result);
  return result;
}

HRESULT Save3DBlock(IKwSaveStructure* page, const Node::Link& link, const Block3DData& block) {
  HRESULT result = S_OK;
  ComPtr<IKwSaveVectorData3D> save =
      CreateSaveObject<IKwSaveVectorData3D>(page, KW_VECTOR_BLOCK_3D, Variant(), link.descriptor, result);
  if (!save) return result;
  PutAttributes(block, save.Get());
  // The nameless part is written only when some primitive needs it, so a block fully divided into
  // named parts gets no empty extra one.
  const bool loose = std::any_of(block.Primitives().begin(), block.Primitives().end(),
                                 [](const Primitive3D& p) { return p.block == kNoBlock; });
  if (loose) {
    Block3DInfo info;
    // Only a BlockName attribute holding a string is used; otherwise the part's name stays empty.
    if (const Variant* name = block.Attributes().Find(u"BlockName"); name && name->vt == VT_BSTR)
      info.name = std::u16string(name->bstrVal, SysStringLen(name->bstrVal));
    Check(SavePart(save, block, kNoBlock, info), result);
  }
  // The loop index is the number primitives carry in `block`, so parts must be passed by their
  // position in Blocks(). A named block without primitives is still written, with its attributes.
  for (std::size_t part = 0; part < block.Blocks().size(); ++part)
    Check(SavePart(save, block, part, block.Blocks()[part]), result);
  Check(save->EndObject(), result);
  return result;
}

// ---- pages ----

const Node* ContentsOf(const Node& document) {
  // The first contents child wins. The cast has no run-time check and relies on KW_CONTENTS being
  // reported by Node objects only.
  for (const Node::Link& link : document.Children())
    if (link.object->ObjectType() == KW_CONTENTS) return static_cast<const Node*>(link.object);
  return nullptr;
}

std::vector<const Node*> PagesOf(const Node& document) {
  std::vector<const Node*> pages;
  // Takes only containers directly under the contents, in child order; a document without contents
  // gives an empty list.
  if (const Node* contents = ContentsOf(document)) {
    for (const Node::Link& link : contents->Children())
      if (link.object->ObjectType() == KW_CONTAINER) pages.push_back(static_cast<const Node*>(link.object));
  }
  return pages;
}

// The page attributes the save structure reads, with the page's rectangle as its crop bounds.
void PutPageAttributes(const Node& page, LONG number, LONG docType, IKwSaveStructure* save) {
  // The number is the page's place in the output, counted from 1, not its place in the source
  // document.
  save->PutAttribute(Bstr("NodeID"), Variant(number));
  const Bounds bounds = MeasurePage(page, docType).bounds;
  const std::pair<const char*, double> crop[] = {{"CropMinX", bounds.xMin}, {"CropMinY", bounds.yMin},
                                                 {"CropMinZ", bounds.zMin}, {"CropMaxX", bounds.xMax},
                                                 {"CropMaxY", bounds.yMax}, {"CropMaxZ", bounds.zMax}};
  for (const auto& [name, value] : crop) save->PutAttribute(Bstr(name), Variant(value));
  for (const char16_t* name : {u"LpiX", u"LpiY", u"OriginalScaling", u"OriginalTranslationX", u"OriginalTranslationY",
                               u"Layers", u"DirectionY"}) {
    // Attributes the page lacks are left off rather than sent with a default, so the filter can
    // tell the difference.
    if (const Variant* value = page.Attributes().Find(name))
      save->PutAttribute(Bstr(std::u16string_view(name)), *value);
  }
}

HRESULT SavePage(IKwSaveStructure* root, const Node& page, LONG number, LONG docType, IKwDescriptorNative* descriptor) {
  HRESULT result = S_OK;
  ComPtr<IKwSaveStructure> save =
      CreateSaveObject<IKwSaveStructure>(root, KW_CONTAINER, Variant(number), descriptor, result);
  if (!save) return result;
  PutPageAttributes(page, number, docType, save);
  // A block that fails does not keep its later siblings from being written, but its failure is
  // returned and stops the pages after this one.
  for (const Node::Link& link : page.Children()) {
    // The reported type alone decides the static casts below, so an object must report a block
    // type only if it is of the matching data class.
    switch (link.object->ObjectType()) {
      case KW_VECTOR_BLOCK:
        Check(SaveVectorBlock<IKwSaveVectorData>(save, KW_VECTOR_BLOCK, link,
                                                 *static_cast<VectorBlockData*>(link.object), page, docType),
              result);
        break;
      case KW_VECTOR_BLOCKD:
        Check(SaveVectorBlock<IKwSaveVectorDataD>(save, KW_VECTOR_BLOCKD, link,
                                                  *static_cast<VectorBlockData*>(link.object), page, docType),
              result);
        break;
      case KW_RASTER_BLOCK:
        Check(SaveRasterBlock(save, link, *static_cast<RasterBlockData*>(link.object)), result);
        break;
      case KW_VECTOR_BLOCK_3D: Check(Save3DBlock(save, link, *static_cast<Block3DData*>(link.object)), result); break;
      default: break;  // child pages and other objects are not saved
    }
  }
  Check(save->EndObject(), result);
  return result;
}

// The descriptor the filter reads its save options from.
HRESULT MakeSaveDescriptor(const FilterSaveRequest& request, const CatalogEntry& entry, LONG pages,
                           ComPtr<Descriptor>& descriptor) {
  descriptor = MakeComObject<Descriptor>();
  if (!descriptor) return E_OUTOFMEMORY;
  AttributeSet& attributes = descriptor->Attributes();
  // The caller's options are copied first and the engine's own values put after them, so an option
  // named SaveFormat or Pages cannot override what is really being saved.
  if (request.options != nullptr) {
    ComPtr<IUnknown> names;
    ComPtr<IEnumVARIANT> items;
    // Options that cannot be enumerated are passed over without an error, and the filter then gets
    // only the values put below.
    if (SUCCEEDED(request.options->get__NewEnum(&names)) && names && (items = names.As<IEnumVARIANT>())) {
      for (;;) {
        Variant name, value;
        ULONG fetched = 0;
        if (items->Next(1, name.Out(), &fetched) != S_OK || fetched != 1) break;
        // A name that is no string, or whose value cannot be read, is skipped and the enumeration
        // goes on.
        if (name.vt == VT_BSTR && SUCCEEDED(request.options->GetAttribute(name.bstrVal, nullptr, value.Out())))
          attributes.Put({name.bstrVal, SysStringLen(name.bstrVal)}, value, 2);
      }
    }
  }
  attributes.Put(u"SaveFormat", Variant(entry.saveFormat), 2);  // the catalog's own spelling
  attributes.Put(u"Pages", Variant(pages), 2);
  if (request.maxEmbeddedSize > 0) attributes.Put(u"MaxEmbeddedSize", Variant(request.maxEmbeddedSize), 2);
  if (request.sourceDocument != nullptr) {
    attributes.Put(u"OriginalKwDocument", Variant(request.sourceDocument), 2);
    // Only a default: a HaveNavigator among the caller's options is kept.
    if (attributes.Find(u"HaveNavigator") == nullptr) attributes.Put(u"HaveNavigator", Variant(true), 2);
  }
  return S_OK;
}

}  // namespace

bool HasSaveFilter(const SessionSettings& settings, std::string_view format) {
  // Tells only that the catalog has an entry for the format. SaveThroughFilter can still refuse it
  // for its storage type or fail to create the filter.
  return FindSaveEntry(settings.catalogKey, format).has_value();
}

HRESULT SaveThroughFilter(const Node& document, const FilterSaveRequest& request) {
  const std::optional<CatalogEntry> entry = FindSaveEntry(request.settings.catalogKey, request.format);
  if (!entry) {
    return ReportError("No filter saves " + request.format, IKwFilters::iid, E_FAIL);
  }
  // The output is handed over as an IStream, so a filter with another kind of storage cannot be
  // served.
  if (entry->storageType != KW_STORAGE_STREAM)
    return ReportError("The save filter does not write a stream", IKwFilters::iid, E_FAIL);
  ComPtr<IKwFilterSave> filter;
  HRESULT hr = CreateSaveFilter(*entry, &filter);
  if (FAILED(hr)) return hr;

  std::vector<const Node*> pages = PagesOf(document);
  if (request.page != nullptr) {
    // A page of another document, or one nested inside a page, is not in the list and is refused.
    if (std::find(pages.begin(), pages.end(), request.page) == pages.end())
      return ReportError("The page is not one of the document's", IKwFilters::iid, E_INVALIDARG);
    pages = {request.page};
  }
  // A filter that holds one page per file gets the first page only. This must come before the
  // descriptor is made, whose Pages value is the trimmed count: five pages become 1.
  if (entry->multiPage == 0 && pages.size() > 1) pages.erase(pages.begin() + 1, pages.end());
  ComPtr<Descriptor> descriptor;
  if (FAILED(hr = MakeSaveDescriptor(request, *entry, LONG(pages.size()), descriptor))) return hr;

  ComPtr<IStream> output;
  // The target is opened only now, after the filter, the page and the options have been settled,
  // so a request that fails on those never reaches it.
  if (FAILED(hr = CreateOutputStream(request.target, &output))) return hr;
  ComPtr<DataObject> data = MakeComObject<DataObject>();
  if (!data) return E_OUTOFMEMORY;
  if (FAILED(hr = data->AttachToStorage(output))) return hr;

  ComPtr<IUnknown> rootObject;
  if (FAILED(hr = filter->CreateDocument(data, descriptor, &rootObject))) return hr;
  HRESULT result = S_OK;
  ComPtr<IKwSaveStructure> root = rootObject.As<IKwSaveStructure>();
  // Without a usable root the page loop and EndObject are skipped, but the filter's document is
  // still closed below.
  if (!root) Check(E_NOINTERFACE, result);
  // A document without a DocType attribute is measured as KW_DOC_VECTOR.
  const LONG docType = LONG(document.Attributes().Number(u"DocType").value_or(KW_DOC_VECTOR));
  // Pages are numbered by their place in this save, so a single requested page is written as
  // number 1 wherever it stands in the document. The first failed page ends the loop.
  for (std::size_t i = 0; root && i < pages.size() && SUCCEEDED(result); ++i)
    Check(SavePage(root, *pages[i], LONG(i + 1), docType, descriptor), result);
  if (root) Check(root->EndObject(), result);
  // Both references to the root are dropped before CloseDocument, so this function holds no save
  // object while the filter finishes its output.
  root = nullptr;
  rootObject = nullptr;
  Check(filter->CloseDocument(), result);
  // Commits only after CloseDocument has succeeded too, since the filter may still write while
  // closing; after a failure the stream is released uncommitted.
  if (SUCCEEDED(result)) Check(output->Commit(STGC_DEFAULT), result);
  return result;
}

}  // namespace kw::engine
