// kwpdfbench: opens a document through the engine and draws every page at the given resolution
// into a bitmap in memory, as the server's workers do; the measure for the PDF benchmark.
//
//   kwpdfbench FILE DPI
//
// The registry (KW_REGISTRY) must have KwEngine.so and the filters registered. Prints the number
// of pages drawn; exit status 1 with a message when the document cannot be opened or a page
// cannot be drawn.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Filters/Document/KwImport_PDF/bench/PageBitmap.h"
#include "Interfaces/Engine.h"
#include "Interfaces/KwFilterCatalogKey.h"
#include "Platform/Com/Com.h"
#include "Platform/Registry/Activation.h"

namespace {

template <class T>
kw::ComPtr<T> Create(const char* progId) {
  kw::ComPtr<T> object;
  kw::CoCreateInstance(progId, nullptr, CLSCTX_ALL, T::iid, reinterpret_cast<void**>(&object));
  return object;
}

int Fail(const std::string& message, HRESULT hr) {
  std::fprintf(stderr, "kwpdfbench: %s (hr = %08x)\n", message.c_str(), unsigned(hr));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::atof(argv[2]) <= 0) {
    std::fprintf(stderr, "usage: kwpdfbench FILE DPI\n");
    return 2;
  }
  const std::string file = argv[1];
  const double dpi = std::atof(argv[2]);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  int status = 0;
  {
    kw::ComPtr<IKwEngine> engine = Create<IKwEngine>(PROGID_KWENGINE);
    kw::ComPtr<IKwDoc> document = Create<IKwDoc>(PROGID_KWDOC);
    kw::ComPtr<IKwDisplay> display = Create<IKwDisplay>(PROGID_KWDISPLAY);
    if (!engine || !document || !display) {
      status = Fail("the engine is not registered", REGDB_E_CLASSNOTREG);
    } else {
      engine->SetFilterKey(0, kw::Bstr(kw::filter::kFilterCatalogKey));
      HRESULT hr = document->Open(kw::Bstr(file));
      LONG drawn = 0;
      for (LONG index = 0; SUCCEEDED(hr); ++index) {
        LONG count = -1;
        document->GetPageCount(&count);
        if (count >= 0 && index >= count) break;
        hr = document->SelectPage(index);
        if (FAILED(hr) && count < 0) {
          hr = S_OK;  // the end of a document without a page count
          break;
        }
        LONG unitsPerInch = 600;
        if (SUCCEEDED(hr)) hr = document->GetUnitsPerInch(&unitsPerInch);
        kw::pdffilter::PageBitmap bitmap;
        if (SUCCEEDED(hr)) hr = kw::pdffilter::DrawCurrentPage(document, display, dpi / unitsPerInch, bitmap);
        if (SUCCEEDED(hr)) ++drawn;
      }
      if (FAILED(hr)) {
        status = Fail("cannot draw " + file, hr);
      } else {
        std::printf("%ld pages\n", long(drawn));
      }
    }
  }
  CoUninitialize();
  return status;
}
