// The HEIC reader: the primary image of a HEIF file, decoded by libheif from a file path, handed
// to the engine as one packed bottom-up bitmap. A stream that is no local file is copied to a
// temporary file for libheif to read.
#pragma once

#include <string>

#include "Filters/Framework/KwRasterFilter.h"
#include "Platform/System/TempFile.h"

#define CLSID_KWIMPORTHEIC_TEXT "{C6862775-9254-49AE-8211-1BB6A65A9EE0}"
inline constexpr CLSID CLSID_KwImportHEIC = kw::MakeGuid(CLSID_KWIMPORTHEIC_TEXT);

class CKwImportHEIC final : public kw::filter::RasterImportFilter<CKwImportHEIC> {
 public:
  // Keeps the data object: its storage name is the path libheif reads.
  HRESULT OpenDocument(IKwDataObject* dataObject, IKwDocument* document, IKwFilters* filters) override;

 protected:
  std::string_view DocumentFormat() const override { return "HEIC Image"; }
  LONG DocumentFormatType() const override { return 0; }
  HRESULT ReadHeader(IStream* stream) override;
  HRESULT PutCreationAttributes(IKwContainer* page) override;
  HRESULT ReadImage(IStream* stream, IKwContainer* page, kw::filter::RasterOutput& output) override;

 private:
  // The path of the file to decode: the storage name when it is a local file, else the stream's
  // own name, else a copy of the stream made in `copy`.
  HRESULT FileToDecode(IStream* stream, kw::TempFile& copy, std::string& path);

  kw::ComPtr<IKwDataObject> dataObject_;
};
