/*
 * Keeps the process-wide table that turns the integer handles of the graphics interface into
 * shared objects. The first call builds the table with its stock objects, which keep fixed low
 * handles and refuse removal; further objects get a handle on registration and lose it on removal.
 * Lookups hand out shared ownership, so an object found by one thread survives its removal by
 * another until that thread lets go. Bitmaps are built here without a handle, and their maker
 * registers them afterwards.
 */
#include "Platform/Gdi/GdiObjects.h"

#include <array>
#include <unordered_map>

namespace kw::gdi::detail {
namespace {

// Handle values: stock objects below kFirstHandle, the others counted up in steps of 4 and
// wrapping before they leave 31 bits.
constexpr std::uint32_t kStockBase = 0x100;
constexpr std::uint32_t kFirstHandle = 0x1000;
constexpr std::uint32_t kLastHandle = 0x7FFFFFFC;

struct Stock {
  std::array<std::shared_ptr<Brush>, 6> brushes;  // WHITE_BRUSH .. NULL_BRUSH
  std::array<std::shared_ptr<Pen>, 3> pens;       // WHITE_PEN .. NULL_PEN
  std::shared_ptr<Palette> palette;
  std::shared_ptr<Bitmap> bitmap;
};

class Table {
 public:
  static Table& Instance() {
    static Table* table = new Table;  // lives as long as the process: handles may outlive statics
    return *table;
  }

  std::uint32_t Add(std::shared_ptr<Object> object) {
    std::lock_guard lock(mutex_);
    for (std::uint32_t tries = 0; tries < (kLastHandle - kFirstHandle) / 4; ++tries) {
      const std::uint32_t id = next_;
      // Steps of 4 from 0x1000 land exactly on 0x7FFFFFFC, after which the count restarts at
      // 0x1000.
      next_ = next_ >= kLastHandle ? kFirstHandle : next_ + 4;
      // After a wrap, long-lived objects may still own the next values; skipping them keeps their
      // handles from naming something else.
      if (objects_.contains(id)) continue;
      // Set under the lock and before the move, so no thread can find the object while its handle
      // is still 0.
      object->handle = id;
      objects_.emplace(id, std::move(object));
      return id;
    }
    return 0;
  }

  std::shared_ptr<Object> Find(std::uintptr_t id) {
    std::lock_guard lock(mutex_);
    // The key has full pointer width: on a 64-bit system, a value whose low 32 bits match a live
    // handle but whose upper bits are set finds nothing.
    const auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : it->second;
  }

  bool Remove(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    const auto it = objects_.find(id);
    if (it == objects_.end() || it->second->stock) return false;
    // Drops the table's reference only. If it was the last, the destructor runs here with the
    // mutex held, so object destructors must not call back into the table.
    objects_.erase(it);
    return true;
  }

  // Separate from mutex_, so code holding it can still look up or remove handles without locking
  // the same mutex twice.
  std::mutex& SelectionMutex() { return selectionMutex_; }
  const Stock& StockObjects() const { return stock_; }

 private:
  Table() {
    const COLORREF brushColors[5] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64),
                                     RGB(0, 0, 0)};
    for (int i = 0; i < 6; ++i)
      stock_.brushes[std::size_t(i)] = std::make_shared<Brush>(i == NULL_BRUSH, i < 5 ? brushColors[i] : 0);
    stock_.pens[0] = std::make_shared<Pen>(PS_SOLID, 0, RGB(255, 255, 255));
    stock_.pens[1] = std::make_shared<Pen>(PS_SOLID, 0, RGB(0, 0, 0));
    stock_.pens[2] = std::make_shared<Pen>(PS_NULL, 0, RGB(0, 0, 0));

    // The 20 static colours of the Windows default palette.
    static constexpr BYTE kDefault[20][3] = {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},
                                             {0, 0, 128},     {128, 0, 128},   {0, 128, 128},   {192, 192, 192},
                                             {192, 220, 192}, {166, 202, 240}, {255, 251, 240}, {160, 160, 164},
                                             {128, 128, 128}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                                             {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    stock_.palette = std::make_shared<Palette>();
    for (const auto& c : kDefault) stock_.palette->entries.push_back(PALETTEENTRY{c[0], c[1], c[2], 0});

    stock_.bitmap = std::make_shared<Bitmap>();
    stock_.bitmap->width = stock_.bitmap->height = stock_.bitmap->bitCount = 1;
    stock_.bitmap->stride = stock_.bitmap->byteSize = 2;
    stock_.bitmap->bits.reset(static_cast<std::uint8_t*>(std::calloc(1, 2)));
    stock_.bitmap->colors = {RGBQUAD{0, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};

    for (std::size_t i = 0; i < stock_.brushes.size(); ++i) AddStock(stock_.brushes[i], WHITE_BRUSH + int(i));
    for (std::size_t i = 0; i < stock_.pens.size(); ++i) AddStock(stock_.pens[i], WHITE_PEN + int(i));
    AddStock(stock_.palette, DEFAULT_PALETTE);
    AddStock(stock_.bitmap, 21);  // the stock bitmap's place among the Windows stock objects
  }

  void AddStock(const std::shared_ptr<Object>& object, int index) {
    object->stock = true;
    // WHITE_PEN, index 6, becomes 0x118 and the bitmap, index 21, becomes 0x154, both below
    // kFirstHandle. No lock is taken because other threads cannot reach the table until its
    // constructor returns.
    object->handle = kStockBase + 4 * std::uint32_t(index);
    objects_.emplace(object->handle, object);
  }

  std::mutex mutex_;
  std::mutex selectionMutex_;
  std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> objects_;
  std::uint32_t next_ = kFirstHandle;
  Stock stock_;
};

}  // namespace

std::uint32_t Register(std::shared_ptr<Object> object) { return Table::Instance().Add(std::move(object)); }

std::shared_ptr<Object> Find(const void* handle) {
  return handle ? Table::Instance().Find(reinterpret_cast<std::uintptr_t>(handle)) : nullptr;
}

bool Unregister(std::uint32_t handle) { return Table::Instance().Remove(handle); }

std::mutex& SelectionLock() { return Table::Instance().SelectionMutex(); }

std::shared_ptr<Bitmap> StockBitmap() { return Table::Instance().StockObjects().bitmap; }

// Takes the public constant, not an array position: BLACK_PEN (7) gives pens[1]. An index outside
// WHITE_PEN to NULL_PEN makes at() throw std::out_of_range.
std::shared_ptr<Pen> StockPen(int index) {
  return Table::Instance().StockObjects().pens.at(std::size_t(index - WHITE_PEN));
}

std::shared_ptr<Brush> StockBrush(int index) {
  return Table::Instance().StockObjects().brushes.at(std::size_t(index - WHITE_BRUSH));
}

std::shared_ptr<Palette> DefaultPalette() { return Table::Instance().StockObjects().palette; }

// Leaves the colour table, DIB header and section flag at their defaults for the caller to fill,
// and gives no handle.
std::shared_ptr<Bitmap> NewBitmap(int width, int height, int bitCount, bool topDown, std::size_t rowAlignment) {
  // Must come before the casts, which would turn a negative size into a huge unsigned one.
  if (width <= 0 || height <= 0) return nullptr;
  const std::uint64_t stride = PaddedRowBytes(std::uint64_t(width), std::uint64_t(bitCount), rowAlignment);
  const std::optional<std::size_t> byteSize = ImageBytes(stride, std::uint64_t(height));
  if (!byteSize) return nullptr;
  auto bitmap = std::make_shared<Bitmap>();
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bitCount = bitCount;
  bitmap->topDown = topDown;
  bitmap->stride = std::size_t(stride);
  bitmap->byteSize = *byteSize;
  bitmap->bits.reset(static_cast<std::uint8_t*>(std::calloc(bitmap->byteSize, 1)));
  if (!bitmap->bits) return nullptr;
  return bitmap;
}

}  // namespace kw::gdi::detail
