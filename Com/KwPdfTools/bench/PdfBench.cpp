// kwpdftoolsbench: one job of the PDF tools component, run as its callers run it; the measure for the
// benchmarks of bench/run.sh.
//
//   kwpdftoolsbench split FILE FOLDER
//       PDFSplit into files of one page each
//   kwpdftoolsbench optimize INPUT OUTPUT MONODPI COLORDPI MONOCOMPRESSION COLORCOMPRESSION
//       PDFOptimize with those arguments
//
// The registry (KW_REGISTRY) must have KwPdfTools.so registered. Exit status 1 with a message when
// the job fails.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Interfaces/KwPdfTools.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Com.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Registry/Activation.h"

namespace {

HRESULT RunJob(IKwPDF* tools, int argc, char** argv) {
  using kw::Bstr;
  if (argc == 4 && !std::strcmp(argv[1], "split"))
    return tools->PDFSplit(Bstr(std::string(argv[2])), Bstr(std::string(argv[3])), Bstr("p"), 1);
  return tools->PDFOptimize(Bstr(std::string(argv[2])), Bstr(std::string(argv[3])), std::atol(argv[4]),
                            std::atol(argv[5]), std::atol(argv[6]), std::atol(argv[7]));
}

}  // namespace

int main(int argc, char** argv) {
  const bool split = argc == 4 && !std::strcmp(argv[1], "split");
  const bool optimize = argc == 8 && !std::strcmp(argv[1], "optimize");
  if (!split && !optimize) {
    std::fprintf(stderr,
                 "usage: kwpdftoolsbench split FILE FOLDER\n"
                 "       kwpdftoolsbench optimize INPUT OUTPUT MONODPI COLORDPI MONOCOMPRESSION COLORCOMPRESSION\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HRESULT hr = REGDB_E_CLASSNOTREG;
  {
    kw::ComPtr<IKwPDF> tools;
    kw::CoCreateInstance("KwPdfTools.KwPDF", nullptr, CLSCTX_ALL, IID_IKwPDF, reinterpret_cast<void**>(&tools));
    if (tools) hr = RunJob(tools.Get(), argc, argv);
  }
  CoUninitialize();
  if (FAILED(hr)) {
    std::fprintf(stderr, "kwpdftoolsbench: %s of %s failed (hr = %08x)\n", argv[1], argv[2], unsigned(hr));
    return 1;
  }
  return 0;
}
