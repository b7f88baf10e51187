/*
 * Serves a page file as a document, a page at a time. Opening checks the header and the XML, keeps
 * the page entries and links a still empty "Contents" node into the document. Asking for a page
 * then reads and decodes its image, builds a page node with one raster block and links it under
 * "Contents", where later requests find it. The file stays open between the calls, and a page can
 * be had only after the document was opened. Two free functions recognise such a file and make the
 * filter.
 */
#include "Engine/PageFileFilter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Common/PageFile.h"
#include "Engine/Document.h"
#include "Engine/RasterBlock.h"
#include "Engine/RenderContext.h"
#include "Engine/Xml.h"
#include "Interfaces/KwFilterTypes.h"
#include "Platform/Com/ComObject.h"
#include "Platform/System/Numbers.h"
#include "Platform/System/UniqueFd.h"

namespace kw::engine {

namespace {

// Block 1 is a short XML text; anything beyond this is no page file of ours.
constexpr std::uint32_t kMaxBlock1 = 16 << 20;

// One page as block 1 records it. The offset is relative to block 2; the start of that block is
// added when the image is read.
struct PageEntry {
  double width = 0, height = 0, unitsPerInch = 0;
  std::uint64_t offset = 0, length = 0;
};

HRESULT NotAPageFile(const std::string& why) {
  return ReportError("Not a readable page file: " + why, IKwFilter::iid, E_FAIL);
}

// pread may give fewer bytes than asked, hence the loop; the end of the file before the full size
// counts as failure. The offset is passed along, so the descriptor's own position plays no part.
bool ReadAt(int fd, std::uint64_t offset, void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t got = ::pread(fd, out, size, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    offset += std::uint64_t(got);
    size -= std::size_t(got);
  }
  return true;
}

// The pages block 1 describes, each checked against block 2's length.
HRESULT ReadPageEntries(const std::string& xml, std::uint64_t block2Length, std::vector<PageEntry>& pages) {
  const XmlDocument doc = ReadXmlText(xml);
  xmlNode* root = XmlRoot(doc.get());
  if (root == nullptr || !IsXmlElement(root, "content")) {
    return NotAPageFile("block 1 is no page description");
  }
  for (xmlNode* node = root->children; node != nullptr; node = node->next) {
    // Other elements and the white space between the pages are passed over.
    if (!IsXmlElement(node, "page")) continue;
    PageEntry page;
    page.width = ParseDouble(XmlAttribute(node, "width"));
    page.height = ParseDouble(XmlAttribute(node, "height"));
    page.unitsPerInch = ParseDouble(XmlAttribute(node, "unitsperinch"));
    const std::int64_t offset = ParseInt64(XmlAttribute(node, "offset"));
    const std::int64_t length = ParseInt64(XmlAttribute(node, "length"));
    // Writing !(x > 0) instead of x <= 0 also refuses NaN. The length is compared with what
    // remains after the offset, which avoids a sum that could overflow: in a block of 1000 bytes,
    // offset 900 allows length 100 but not 101. The offset test must come first, or the unsigned
    // subtraction would wrap.
    if (!(page.width > 0) || !(page.height > 0) || !(page.unitsPerInch > 0) || !std::isfinite(page.width) ||
        !std::isfinite(page.height) || !std::isfinite(page.unitsPerInch) || offset < 0 || length <= 0 ||
        std::uint64_t(offset) > block2Length || std::uint64_t(length) > block2Length - std::uint64_t(offset)) {
      return NotAPageFile("a page's entry is out of range");
    }
    page.offset = std::uint64_t(offset);
    page.length = std::uint64_t(length);
    pages.push_back(page);
  }
  return pages.empty() ? NotAPageFile("it holds no page") : S_OK;
}

struct SurfaceDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};

class PageFileFilter final : public ComObject<PageFileFilter, IKwFilter> {
 public:
  explicit PageFileFilter(std::string path) : path_(std::move(path)) {}

  HRESULT OpenDocument(IKwDataObject*, IKwDocument* document, IKwFilters*) override {
    document_ = EngineCast<DocumentNode>(document);
    if (document_ == nullptr) return E_INVALIDARG;
    file_ = UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    char bytes[pagefile::kHeaderSize];
    // A file that cannot be opened, one shorter than the header and one with a header that is not
    // accepted all end here without a header and give the same message.
    const std::optional<pagefile::Header> header = file_ && ReadAt(file_.get(), 0, bytes, sizeof bytes)
                                                       ? pagefile::ReadHeader({bytes, sizeof bytes})
                                                       : std::nullopt;
    if (!header) return NotAPageFile("no page file header");
    const std::uint32_t block1 = header->block1Length;
    const std::uint32_t block2 = header->block2Length;
    // Checked before the string is allocated, as the length comes from the file.
    if (block1 == 0 || block1 > kMaxBlock1) return NotAPageFile("block 1 is out of range");
    std::string xml(block1, '\0');
    if (!ReadAt(file_.get(), pagefile::kHeaderSize, xml.data(), xml.size()))
      return NotAPageFile("block 1 is cut short");
    HRESULT hr = ReadPageEntries(xml, block2, pages_);
    if (FAILED(hr)) return hr;
    // Block 2 follows block 1 directly. With 300 bytes of XML, an image at offset 5000 starts 5300
    // bytes after the header.
    images_ = pagefile::kHeaderSize + block1;
    hr = document_->Attributes().Put(u"DocType", Variant(LONG(KW_DOC_RASTER)), 0);
    ComPtr<IDispatch> contents;
    if (SUCCEEDED(hr)) hr = CreateChildObject(KW_CONTENTS, &contents);
    if (SUCCEEDED(hr)) hr = document_->LinkChild(ChildIndex{false, 0, u"Contents"}, contents, false, nullptr);
    if (SUCCEEDED(hr)) {
      contents_ = EngineCast<Node>(contents);
      // Tells the number of pages while "Contents" has no children yet; its child count grows only
      // as pages are asked for.
      hr = contents_->Attributes().Put(u"TotalNodes", Variant(LONG(pages_.size())), 0);
    }
    return hr;
  }

  // The flag that asks for loading is ignored: the page returned is loaded in either case.
  HRESULT GetNode(VARIANT nodeSpec, BOOL, IDispatch** node) override {
    if (node == nullptr) return E_POINTER;
    *node = nullptr;
    if (contents_ == nullptr) return E_UNEXPECTED;
    Variant spec;
    // Follows a by-reference VARIANT, so that the type tests below see the value itself.
    HRESULT hr = VariantCopyInd(&spec, &nodeSpec);
    if (FAILED(hr)) return hr;
    // Nothing or a Boolean selects the first page. Numbers count from 1, so 3 gives entry 2, and 0
    // gives -1, which is refused.
    const LONG index = spec.vt == VT_EMPTY || spec.vt == VT_BOOL ? 0 : GetI4(spec, 0) - 1;
    if (index < 0 || std::size_t(index) >= pages_.size())
      return ReportError("No such page", IKwFilter::iid, E_INVALIDARG);
    const ChildIndex key{true, index + 1, {}};
    // FindChild may fall back to counting children by position, so the index is compared as well;
    // otherwise another child could pass for this page.
    if (const Node::Link* loaded = contents_->FindChild(key); loaded != nullptr && loaded->index == key) {
      return loaded->child.CopyTo(node);
    }
    ComPtr<IDispatch> page;
    hr = LoadPage(pages_[std::size_t(index)], page);
    if (FAILED(hr)) return hr;
    // Linked only once complete, so a page that failed to load is tried afresh on the next
    // request. The children stand in the order of first request, not in page order; the index
    // tells them apart.
    hr = contents_->LinkChild(key, page, false, nullptr);
    return SUCCEEDED(hr) ? page.CopyTo(node) : hr;
  }

 private:
  // A page of the entry's size covered by its image.
  HRESULT LoadPage(const PageEntry& entry, ComPtr<IDispatch>& page) {
    if (entry.length > std::uint64_t(RasterStorage::kMaxBytes)) return NotAPageFile("a page image is too large");
    std::string png(std::size_t(entry.length), '\0');
    if (!ReadAt(file_.get(), images_ + entry.offset, png.data(), png.size()))
      return NotAPageFile("block 2 is cut short");
    const std::unique_ptr<cairo_surface_t, SurfaceDeleter> image(DecodePng(png));
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS)
      return NotAPageFile("a page image cannot be decoded");
    const int width = cairo_image_surface_get_width(image.get());
    const int height = cairo_image_surface_get_height(image.get());

    HRESULT hr = CreateChildObject(KW_CONTAINER, &page);
    Node* node = EngineCast<Node>(page);
    if (SUCCEEDED(hr) && node == nullptr) hr = E_UNEXPECTED;
    // The crop box runs from 0,0 to the recorded size, with the same units per inch both ways.
    // After a failed Put the remaining ones are skipped.
    for (const auto& [name, value] : {std::pair{u"LpiX", entry.unitsPerInch},
                                      {u"LpiY", entry.unitsPerInch},
                                      {u"CropMinX", 0.0},
                                      {u"CropMinY", 0.0},
                                      {u"CropMaxX", entry.width},
                                      {u"CropMaxY", entry.height}}) {
      if (SUCCEEDED(hr)) hr = node->Attributes().Put(name, Variant(value), 0);
    }
    ComPtr<IDispatch> block;
    if (SUCCEEDED(hr)) hr = CreateChildObject(KW_RASTER_BLOCK, &block);
    ComPtr<IKwRasterBlock> raster = block.As<IKwRasterBlock>();
    if (SUCCEEDED(hr) && !raster) hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = raster->CreateRasterStorage(width, height, 24, 0, 0, nullptr, 0, nullptr);
    if (FAILED(hr)) return hr;
    const unsigned char* data = cairo_image_surface_get_data(image.get());
    const int stride = cairo_image_surface_get_stride(image.get());
    // Rows are handed over without padding: at width 5 a row has 15 bytes, while the image itself
    // uses 4 bytes a pixel.
    std::vector<BYTE> row(std::size_t(width) * 3);
    for (int y = 0; y < height && SUCCEEDED(hr); ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint32_t pixel;
        std::memcpy(&pixel, data + std::size_t(stride) * y + 4 * x, sizeof pixel);
        // The pixel is one native word 0xXXRRGGBB, taken apart by shifts so that the machine's
        // byte order does not matter. The row holds blue, green, red: 0x102030 becomes 30, 20, 10
        // in hexadecimal.
        row[3 * x] = BYTE(pixel);
        row[3 * x + 1] = BYTE(pixel >> 8);
        row[3 * x + 2] = BYTE(pixel >> 16);
      }
      hr = raster->AddScanline1(KW_RASTER_RGB, y, 1, LONG(row.size()), row.data());
    }
    Node::Link* link = nullptr;
    if (SUCCEEDED(hr)) hr = node->LinkChild(ChildIndex{true, 1, {}}, block, false, &link);
    // Stretches the image from its pixels to the page's units, each way by itself: a page 17 units
    // wide with an image of 1700 pixels gets the factor 0.01. The descriptor comes from the link,
    // so the block must be linked first.
    if (SUCCEEDED(hr)) hr = link->descriptor->Scale(KW_POST_MULTIPLY, entry.width / width, entry.height / height, 1);
    return hr;
  }

  std::string path_;
  UniqueFd file_;
  DocumentNode* document_ = nullptr;
  // Not counted here: the document's link to "Contents" holds the reference that keeps this
  // pointer valid.
  Node* contents_ = nullptr;
  std::vector<PageEntry> pages_;
  std::uint64_t images_ = 0;
};

}  // namespace

bool IsEnginePageFile(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path names a pipe.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  char bytes[pagefile::kMagicBytes];
  return file && ReadAt(file.get(), 0, bytes, sizeof bytes) && pagefile::HasMagic({bytes, sizeof bytes});
}

// Just stores the path; a missing or damaged file shows itself in OpenDocument. The result is null
// when the object cannot be made.
ComPtr<IKwFilter> MakePageFileFilter(const std::string& path) {
  ComPtr<PageFileFilter> filter = MakeComObject<PageFileFilter>(path);
  return filter ? ComPtr<IKwFilter>(static_cast<IKwFilter*>(filter.Get())) : ComPtr<IKwFilter>();
}

}  // namespace kw::engine
