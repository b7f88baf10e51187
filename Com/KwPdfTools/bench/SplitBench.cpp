// kwsplitbench: splits a PDF into files of one page each through the PDF tools component, as a
// caller of PDFSplit does; the measure for the split benchmark.
//
//   kwsplitbench FILE FOLDER
//
// The registry (KW_REGISTRY) must have KwPdfTools.so registered. Exit status 1 with a message when
// the split fails.
#include <cstdio>
#include <string>

#include "Interfaces/KwPdfTools.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/Com.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Registry/Activation.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kwsplitbench FILE FOLDER\n");
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HRESULT hr = REGDB_E_CLASSNOTREG;
  {
    kw::ComPtr<IKwPDF> tools;
    kw::CoCreateInstance("KwPdfTools.KwPDF", nullptr, CLSCTX_ALL, IID_IKwPDF, reinterpret_cast<void**>(&tools));
    if (tools) hr = tools->PDFSplit(kw::Bstr(std::string(argv[1])), kw::Bstr(std::string(argv[2])), kw::Bstr("p"), 1);
  }
  CoUninitialize();
  if (FAILED(hr)) {
    std::fprintf(stderr, "kwsplitbench: the split of %s failed (hr = %08x)\n", argv[1], unsigned(hr));
    return 1;
  }
  return 0;
}
