// Shared helpers of the engine's tests: engine objects made in the test program itself, pages
// rendered into Cairo images, and a registry with KwEngine.so and the test filter module.
#pragma once

#include <cairo.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "Engine/Node.h"
#include "Engine/Render.h"
#include "Interfaces/Engine.h"
#include "Platform/Com/Com.h"
#include "Platform/Registry/Activation.h"

namespace kw::engine::testing {

// Child creation through the node's own interface, as filters do it.
template <class Block>
ComPtr<Block> AddBlock(Node& node, KW_OBJECT_TYPE type) {
  ComPtr<IKwDocument> parent = ComPtr<IDispatch>(node.Dispatch()).template As<IKwDocument>();
  ComPtr<IDispatch> child;
  EXPECT_EQ(parent->CreateChild(Variant(""), Variant(LONG(type)), FALSE, nullptr, &child), S_OK);
  return child.template As<Block>();
}

// An ARGB image the renderer draws into; white where nothing is drawn.
class Canvas {
 public:
  Canvas(int width, int height)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height)), cr_(cairo_create(surface_)) {
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_paint(cr_);
  }
  ~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  cairo_t* cr() const { return cr_; }

  // Draws the page with its top-left corner at the origin, `scale` pixels per unit; a test
  // failure when a part cannot be drawn.
  void Draw(const Node& page, double scale, const RenderOptions& options = {}, LONG docType = 3) {
    const PageGeometry geometry = MeasurePage(page, docType);
    const cairo_matrix_t m = PageToDevice(geometry, 0, 0, scale, scale);
    cairo_set_matrix(cr_, &m);
    const Outcome drawn = RenderPage(cr_, page, options);
    EXPECT_TRUE(drawn) << drawn.message();
    cairo_identity_matrix(cr_);
    cairo_surface_flush(surface_);
  }

  // The pixel as 0x00RRGGBB (the background white shows through transparency).
  std::uint32_t At(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    return *reinterpret_cast<const std::uint32_t*>(data + y * stride + 4 * x) & 0xFFFFFF;
  }

  // Pixels of the rectangle [x1, x2) x [y1, y2) within `tolerance` of the colour per channel.
  int Count(int x1, int y1, int x2, int y2, std::uint32_t color, int tolerance = 40) const {
    int n = 0;
    for (int y = y1; y < y2; ++y) {
      for (int x = x1; x < x2; ++x) n += Near(At(x, y), color, tolerance);
    }
    return n;
  }

  static bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16}) {
      if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    }
    return true;
  }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

// A registry folder of the test's own with the engine and the test filters registered.
class EngineRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kwengine-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    setenv("KW_REGISTRY", (root_ / "registry").c_str(), 1);
    ASSERT_EQ(Register(std::string(std::getenv("KW_HOME")) + "/KwEngine.so"), S_OK);
    ASSERT_EQ(Register(KW_ENGINE_TEST_FILTER), S_OK);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  }

  void TearDown() override {
    CoUninitialize();
    unsetenv("KW_REGISTRY");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  static HRESULT Register(const std::string& module) {
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return CO_E_DLLNOTFOUND;
    auto entry = reinterpret_cast<HRESULT (*)()>(dlsym(handle, "DllRegisterServer"));
    return entry ? entry() : CO_E_ERRORINDLL;
  }

  std::string Write(const std::string& name, const std::string& text) const {
    const std::filesystem::path path = root_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  template <class T>
  static ComPtr<T> Create(const char* progId) {
    ComPtr<T> object;
    EXPECT_EQ(kw::CoCreateInstance(progId, nullptr, CLSCTX_ALL, T::iid, reinterpret_cast<void**>(&object)), S_OK)
        << progId;
    return object;
  }

  std::filesystem::path root_;
};

}  // namespace kw::engine::testing
