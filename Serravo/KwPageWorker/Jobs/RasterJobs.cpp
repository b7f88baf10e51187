// Jobs 4, 13 and 14: conversion into raster images, the comparison of two documents and OCR.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Common/Dib.h"
#include "Interfaces/KwConvertCom.h"
#include "Interfaces/KwPdfTools.h"
#include "Interfaces/KwRasterSaveFormats.h"
#include "Interfaces/KwRedCom.h"
#include "Interfaces/KwViewCom.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Gdi/Gdi.h"
#include "Platform/Image/PackRows.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/GlobalMemory.h"
#include "Platform/System/TempFile.h"
#include "Serravo/KwPageWorker/Jobs/ConverterFrame.h"
#include "Serravo/KwPageWorker/Jobs/Jobs.h"
#include "Serravo/KwPageWorker/Jobs/RasterPage.h"
#include "Serravo/KwPageWorker/Log.h"

namespace kw::pageworker {
namespace {

constexpr COLORREF kWhite = 0xFFFFFF;
constexpr LONG kDefaultResolution = 300;
constexpr LONG kDefaultBitsPerPixel = 24;

template <class Handle>
LONG AsLong(Handle handle) {
  // The display and markup interfaces take a device context as a LONG, so the handle's value is
  // cut to that width.
  return LONG(reinterpret_cast<std::uintptr_t>(handle));
}

// A memory device context that is deleted on every way out.
class MemoryDc {
 public:
  // Creation can fail, so get() must be tested for null before drawing.
  MemoryDc() : dc_(CreateCompatibleDC(nullptr)) {}
  ~MemoryDc() {
    if (dc_ != nullptr) DeleteDC(dc_);
  }
  MemoryDc(const MemoryDc&) = delete;
  MemoryDc& operator=(const MemoryDc&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

// A GDI object selected into a context for the object's life, then deselected and deleted.
class Selected {
 public:
  // Takes over the object: whoever passes it in must not delete it. Selecting it returns the
  // object it displaces, which is kept for the destructor.
  Selected(HDC dc, HGDIOBJ object) : dc_(dc), object_(object), previous_(SelectObject(dc, object)) {}
  ~Selected() {
    // The displaced object goes back first, since GDI objects must not be deleted while selected
    // into a context.
    SelectObject(dc_, previous_);
    DeleteObject(object_);
  }
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;

 private:
  HDC dc_;
  HGDIOBJ object_;
  HGDIOBJ previous_;
};

// What every page of a raster conversion is drawn with.
struct RasterDrawing {
  // Mostly references and plain pointers to the locals of ConvertToRaster, so a drawing must not
  // outlive that call.
  const JobContext& job;
  IKwDoc* document;
  IKwDisplay* display;
  IKwRED* markups;  // null while no markups are in use
  const Bstr& info;
  HDC dc;
};

// The page's palette as colour-table entries (GetPalette), empty when it has none.
std::vector<RGBQUAD> PagePalette(IKwDoc* document) {
  LONG handle = 0;
  document->GetPalette(&handle);
  // Going through ULONG widens the handle with zeros. A value such as 0x80000010 would otherwise
  // be sign-extended into a different 64-bit handle.
  const auto palette = reinterpret_cast<HPALETTE>(static_cast<std::uintptr_t>(static_cast<ULONG>(handle)));
  std::vector<RGBQUAD> colors;
  if (palette == nullptr) return colors;
  // With a null buffer GetPaletteEntries returns the number of entries, which sizes the vector for
  // the second call.
  std::vector<PALETTEENTRY> entries(GetPaletteEntries(palette, 0, 0, nullptr));
  GetPaletteEntries(palette, 0, UINT(entries.size()), entries.data());
  // A palette entry holds red, green, blue, while a DIB colour table holds blue, green, red, so
  // the fields are named one by one.
  for (const PALETTEENTRY& e : entries) colors.push_back(RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0});
  // The palette belongs to this function once fetched, and its colours are copied by now.
  DeleteObject(palette);
  return colors;
}

// Called for each band before it is drawn, so bands of one page share the same settings.
void ApplyDisplaySettings(const RasterDrawing& d) {
  const CMyCommandLineInfo& c = d.job.commandLine;
  d.display->SetBackgroundColor(kWhite);
  d.display->SetRenderOptionA(1);
  d.display->SetRenderOptionB(1);
  d.display->SetRenderOptionC(1);
  d.display->SetKeepColors(c.keepColors);
  d.display->SetMonochrome(c.monochrome != 0 ? 1 : 0);
  if (c.monochrome != 0) d.display->SetMonochromeColor(DWORD(c.monochromeColor));
  if (d.markups == nullptr) return;
  // Markups lose their colours only when both switches are set. With monochrome on and
  // rasterMonochrome off, a black-and-white drawing keeps coloured markups.
  const bool markupsMonochrome = c.monochrome != 0 && c.rasterMonochrome != 0;
  d.markups->SetMonochrome(markupsMonochrome ? 1 : 0);
  if (markupsMonochrome) d.markups->SetMonochromeColor(DWORD(c.monochromeColor));
}

// Draws rows [top, top + rows) of the page's picture into the bitmap selected into the context.
void DrawBand(const RasterDrawing& d, RasterSize size, const RasterPlacement& place, std::int32_t top,
              std::int32_t rows) {
  // Pen and brush are both white, so that the rectangle's outline clears the edge pixels along
  // with the inside.
  const HPEN pen = CreatePen(PS_SOLID, 1, kWhite);
  const HBRUSH brush = CreateSolidBrush(kWhite);
  {
    // The inner block ends the selection before the page is drawn, which puts the context's former
    // pen and brush back and deletes these two.
    const Selected penScope(d.dc, pen), brushScope(d.dc, brush);
    Rectangle(d.dc, 0, 0, size.width, rows);
  }
  ApplyDisplaySettings(d);
  // The picture keeps its full size and is only moved up by the band's top. With place.y 20 and
  // top 1000 it is drawn at -980, so the bitmap catches the rows from 1000 on.
  d.display->Draw(AsLong(d.dc), d.document, 0.0, place.x, place.y - top, size.width, size.height, 0.0, 0.0, place.scale,
                  place.scale);
  // Markups come after the page, so they lie on top of it.
  if (d.markups == nullptr) return;
  ComPtr<IDispatch> view, page;
  d.document->GetViewObject(&view);
  d.document->GetCurrentPage(&page);
  const Bstr input(d.job.commandLine.input);
  // The markup object is told the current page before it draws, because the page changes between
  // calls.
  d.markups->AttachPage(input, d.info, page);
  d.markups->Draw(input, AsLong(d.dc), kWhite, 1, 0, 0, view);
}

// The current page drawn into a packed DIB in movable global memory; null (the failure logged)
// when a bitmap or memory cannot be had.
GlobalBlock RenderPage(const RasterDrawing& d, RasterSize size, std::int32_t bits) {
  const CMyCommandLineInfo& c = d.job.commandLine;
  double pageWidth = 0, pageHeight = 0;
  d.document->GetPageExtents(0.0, &pageWidth, &pageHeight);
  // The page's palette is fetched for 4 and 8 bits alone; other depths hand over an empty one.
  const std::vector<RGBQUAD> table =
      RasterColorTable(bits, bits == 4 || bits == 8 ? PagePalette(d.document) : std::vector<RGBQUAD>());
  const BITMAPINFOHEADER header = RasterPageHeader(size, bits, c.resolution);
  // DIB rows are padded to four bytes: at 24 bits, 101 pixels need 303 bytes and take 304.
  const std::size_t rowBytes = std::size_t(DibRowBytes(std::uint64_t(size.width), std::uint64_t(bits)));
  const std::size_t tableBytes = table.size() * sizeof(RGBQUAD);

  // Zeroed memory keeps the padding bytes that no copy reaches at 0.
  GlobalBlock dib(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, std::size_t(RasterDibBytes(size, bits))));
  auto* packed = static_cast<std::uint8_t*>(GlobalLock(dib.get()));
  // Locking a null handle gives null as well, so this one test also covers a failed allocation.
  if (packed == nullptr) {
    LogError(d.job.logPath, E_OUTOFMEMORY, bits == 1 ? "dib from bitmap data" : "dib from section data");
    return {};
  }
  std::memcpy(packed, &header, sizeof header);
  if (tableBytes > 0) std::memcpy(packed + sizeof header, table.data(), tableBytes);
  // The block is laid out as header, colour table, then pixel rows, with no gaps between them.
  std::uint8_t* rows = packed + sizeof header + tableBytes;

  const RasterPlacement place = PlacePage(size, pageWidth, pageHeight);
  SetStretchBltMode(d.dc, COLORONCOLOR);
  // Bounds the memory of the drawing bitmap. A width above kMaxBandPixels divides to 0 and is
  // raised to 1 row, without which the loop would never advance; a small page becomes one band of
  // its full height. The width must not be 0.
  const std::int32_t bandRows = std::int32_t(
      std::clamp<std::uint64_t>(kMaxBandPixels / std::uint64_t(size.width), 1, std::uint64_t(size.height)));
  for (std::int32_t top = 0; top < size.height; top += bandRows) {
    // The last band takes what is left: 2500 rows in bands of 1000 give 1000, 1000 and 500.
    const std::int32_t band = std::min(bandRows, size.height - top);
    void* sectionBits = nullptr;
    HBITMAP bitmap = nullptr;
    if (bits == 1) {
      bitmap = CreateBitmap(size.width, band, 1, 1, nullptr);
    } else {
      // CreateDIBSection expects the colour table directly behind the header, so both are built in
      // one buffer.
      std::vector<std::uint8_t> info(sizeof header + tableBytes);
      BITMAPINFOHEADER bandHeader = header;
      bandHeader.biHeight = band;
      // 24-bit pages are drawn into 32-bit top-down rows, which Cairo draws in place.
      if (bits == 24) {
        bandHeader.biBitCount = 32;
        // A negative height makes the section top-down. The page's own header stays unchanged, as
        // only this copy is altered.
        bandHeader.biHeight = -band;
        bandHeader.biSizeImage = 0;
      }
      std::memcpy(info.data(), &bandHeader, sizeof bandHeader);
      if (tableBytes > 0) std::memcpy(info.data() + sizeof header, table.data(), tableBytes);
      bitmap = CreateDIBSection(d.dc, reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS, &sectionBits,
                                nullptr, 0);
    }
    if (bitmap == nullptr) {
      LogError(d.job.logPath, E_OUTOFMEMORY, "Bitmap");
      return {};
    }
    // Deletes the bitmap at the end of each turn, and a section's pixels with it, so the rows must
    // be copied out before then.
    const Selected bitmapScope(d.dc, bitmap);
    if (!table.empty() && bits != 1) SetDIBColorTable(d.dc, 0, UINT(table.size()), table.data());
    HPALETTE palette = nullptr;
    if (bits == 4 || bits == 8) {
      // Built from the header and colour table at the front of the block; the pixel rows are not
      // part of the span.
      palette = MakeDibPalette({packed, sizeof header + tableBytes});
      if (palette != nullptr) {
        SelectPalette(d.dc, palette, FALSE);
        RealizePalette(d.dc);
      }
    }
    DrawBand(d, size, place, top, band);
    if (palette != nullptr) {
      // The stock palette takes its place first, so that the palette is no longer selected when it
      // is deleted.
      SelectPalette(d.dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
      DeleteObject(palette);
    }
    // The band's rows go to their places in the bottom-up DIB.
    if (bits == 1) {
      BITMAP described{};
      GetObject(bitmap, sizeof described, &described);
      std::vector<std::uint8_t> deviceRows(std::size_t(described.bmWidthBytes) * std::size_t(band));
      GetBitmapBits(bitmap, LONG(deviceRows.size()), deviceRows.data());
      // Device rows and DIB rows may be padded differently, so the shorter length is copied. If 40
      // pixels take 6 bytes in one and 8 in the other, 6 are copied.
      const std::size_t copy = std::min<std::size_t>(rowBytes, std::size_t(described.bmWidthBytes));
      for (std::int32_t r = 0; r < band; ++r) {
        // Turns top-down into bottom-up: in a picture of 100 rows, row 5 of the band at top 40 is
        // picture row 45 and goes to DIB row 54.
        std::memcpy(rows + std::size_t(size.height - 1 - (top + r)) * rowBytes,
                    deviceRows.data() + std::size_t(r) * std::size_t(described.bmWidthBytes), copy);
      }
    } else if (bits == 24) {
      const auto* section = static_cast<const std::uint8_t*>(sectionBits);
      // Four bytes a pixel already end on a four-byte boundary, so the section's rows have no
      // padding.
      const std::size_t sectionRowBytes = 4 * std::size_t(size.width);
      for (std::int32_t r = 0; r < band; ++r) {
        const std::uint8_t* in = section + std::size_t(r) * sectionRowBytes;
        std::uint8_t* out = rows + std::size_t(size.height - 1 - (top + r)) * rowBytes;
        PackBgrxRow(in, out, std::size_t(size.width));
      }
    } else {
      // The section is bottom-up too: its row `band - 1 - r` is picture row top + r.
      const auto* section = static_cast<const std::uint8_t*>(sectionBits);
      for (std::int32_t r = 0; r < band; ++r) {
        // Section and page share width and depth here, so a whole row, padding included, is copied
        // in one go.
        std::memcpy(rows + std::size_t(size.height - 1 - (top + r)) * rowBytes,
                    section + std::size_t(band - 1 - r) * rowBytes, rowBytes);
      }
    }
  }
  GlobalUnlock(dib.get());
  return dib;
}

// How many pages a raster file of that format holds: a file of a one-page format (or of a format
// the converter does not write) holds the first page only, so no later page is drawn.
LONG PagesTheFormatHolds(const std::string& format) {
  const RasterSaveFormat* known = FindRasterSaveFormat(format);
  // The largest LONG stands for no limit: the caller takes the smaller of this and the page count.
  return known != nullptr && known->multiPage ? std::numeric_limits<LONG>::max() : 1;
}

// Works with two documents: pages of the input are drawn one at a time into DIBs, gathered in a
// second document, and written to /o by a single save at the end.
void ConvertToRaster(JobContext& job, IKwDoc* document) {
  LogLine(job.logPath, "Convert to Raster");
  const CMyCommandLineInfo& c = job.commandLine;
  // Tested before anything is opened. Unlike Compare and Ocr, this job has no default depth, so 0
  // is refused.
  if (!IsRasterDepth(c.bitsPerPixel)) {
    return LogFailure(job.logPath,
                      "Convert to Raster: " + std::to_string(c.bitsPerPixel) + " bits per pixel (1, 4, 8 or 24)");
  }
  const Bstr input(c.input);
  // A value of one character counts as no list. A list takes precedence over /redxml.
  const bool markupList = c.markupFile.size() > 1;
  ConverterFrame frame(job, document);
  if (FAILED(frame.Open("Open"))) return;
  document->SelectPage(0);
  ComPtr<IKwRED> markups;
  if (FAILED(job.components.Create(CLSID_KwRED, &markups)) || !markups)
    return LogError(job.logPath, E_FAIL, "KwRedLines");

  bool markupsInUse = false;
  if (markupList) {
    markups->OpenFileList(Bstr(c.markupFile), input);
    markupsInUse = true;
  } else if (!c.markupXml.empty()) {
    Bstr info;
    LONG flags = 1, docType = 0;
    document->GetDocumentInfo(&info, &flags, &docType);
    // The document and its first page are made known to the markup object before the XML is
    // loaded.
    markups->SetDocument(input);
    document->SelectPage(0);
    ComPtr<IDispatch> page;
    document->GetCurrentPage(&page);
    markups->AttachPage(input, info, page);
    const HRESULT hr = markups->LoadFileXML(Bstr(c.markupXml));
    // A failed load is logged and the conversion goes on, with the markup object still in use.
    if (FAILED(hr)) {
      char code[16];
      std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(hr));
      LogError(job.logPath, hr, std::string("KwRED::LoadFileXML Failed : Error : ") + code + ", File " + c.markupXml);
    }
    markupsInUse = true;
  }
  // Fetched again at this level because the drawing below keeps a reference to it until the last
  // page is done.
  Bstr info;
  LONG flags = 1, docType = 0;
  document->GetDocumentInfo(&info, &flags, &docType);

  ComPtr<IKwDisplay> display;
  if (FAILED(job.components.Create(PROGID_KWDISPLAY, &display)) || !display)
    return LogError(job.logPath, E_FAIL, "KwViewCom");
  const MemoryDc dc;
  if (dc.get() == nullptr) return LogError(job.logPath, E_OUTOFMEMORY, "CreateCompatibleDC");
  LONG count = 0;
  // CountPages logs its own failure, so nothing is added here.
  if (!CountPages(job, document, count)) return;
  ComPtr<IKwDoc> result;
  if (FAILED(job.components.Create(CLSID_KwDoc, &result)) || !result) return LogError(job.logPath, E_FAIL, "KwDoc");

  const RasterDrawing drawing{job, document, display, markupsInUse ? markups.Get() : nullptr, info, dc.get()};
  // For 12 pages a one-page format gives 1 and a multi-page format 12.
  const LONG drawn = std::min(count, PagesTheFormatHolds(c.format));
  // A document with no pages starts as incomplete, so the loop is passed over and nothing is
  // saved.
  bool complete = count > 0;
  for (LONG index = 0; index < drawn && complete; ++index) {
    document->SelectPage(index);
    double pageWidth = 0, pageHeight = 0;
    document->GetPageExtents(0.0, &pageWidth, &pageHeight);
    // The page's own units per inch, below 1 for a small model.
    double geometryWidth = 0, geometryHeight = 0, unitsPerInch = 0;
    // A width or height of 0 has to be worked out from the page, which needs its units; with both
    // given, unitsPerInch stays 0.
    if (c.rasterWidth == 0 || c.rasterHeight == 0) {
      document->GetGeometry(&geometryWidth, &geometryHeight, &unitsPerInch);
    }
    const std::optional<RasterSize> size = RasterPictureSize(c.rasterWidth, c.rasterHeight, c.resolution,
                                                             c.bitsPerPixel, pageWidth, pageHeight, unitsPerInch);
    if (!size) {
      LogError(job.logPath, E_INVALIDARG, "Raster size");
      complete = false;
      break;
    }
    const GlobalBlock dib = RenderPage(drawing, *size, c.bitsPerPixel);
    if (!dib) return;
    // The first DIB creates the result document and later ones are appended, so the page order
    // follows the loop.
    const HRESULT hr = index == 0 ? result->CreateFromDIB(GlobalHandleValue(dib.get()))
                                  : result->AppendPageFromDIB(GlobalHandleValue(dib.get()));
    if (FAILED(hr)) {
      LogError(job.logPath, E_OUTOFMEMORY, index == 0 ? "CreateFromDIB" : "AppendPageFromDIB");
      complete = false;
    }
  }
  // A page that failed leaves complete false, so a file with missing pages is not written.
  if (complete) {
    ComPtr<IKwConverter> converter;
    if (SUCCEEDED(job.components.Create(PROGID_KWCONVERTER, &converter)) && converter) {
      const HRESULT hr = converter->RasterSave(Bstr(c.output), result, Bstr(c.format));
      // The converter is released before the document it was saving is closed below.
      converter = nullptr;
      LogError(job.logPath, hr, "RasterSave");
    }
  }
  result->Close();
  markups->Close(input);
}

// The converter; null, its failure logged under "CoCreateInstance", when it cannot be created.
ComPtr<IKwConverter> CreateConverter(const JobContext& job) {
  // Sets no publish flag and ties no document to the converter, unlike ConverterFrame, as its
  // callers work from file paths.
  ComPtr<IKwConverter> converter;
  const HRESULT hr = job.components.Create(PROGID_KWCONVERTER, &converter);
  if (FAILED(hr) || !converter) {
    LogError(job.logPath, FAILED(hr) ? hr : E_POINTER, "CoCreateInstance");
    return nullptr;
  }
  return converter;
}

// Leaves the session's document unused: the converter is given the paths of both inputs.
void Compare(JobContext& job, IKwDoc*) {
  LogLine(job.logPath, "Compare");
  const CMyCommandLineInfo& c = job.commandLine;
  ComPtr<IKwConverter> converter = CreateConverter(job);
  if (!converter) return;
  HRESULT hr = S_OK;
  // Zero counts as not given for the colours, the resolution and the depth, and takes the default
  // in each case.
  const LONG back = c.backColor != 0 ? c.backColor : 0xFF;
  const LONG front = c.frontColor != 0 ? c.frontColor : 0xFF0000;
  const LONG resolution = c.resolution != 0 ? c.resolution : kDefaultResolution;
  const LONG bits = c.bitsPerPixel != 0 ? c.bitsPerPixel : kDefaultBitsPerPixel;
  if (!job.settings.paperFormat.empty()) converter->SetComparePaperFormat(Bstr(job.settings.paperFormat));
  const Bstr output(c.output), format(kAcrobatPdfFormat), first(c.input), second(c.secondInput);
  // Exact comparison is meant, as 0 and 1 are the neutral values. An x offset of 2.5 alone is
  // enough to take the extended call.
  if (c.xOffset == 0.0 && c.yOffset == 0.0 && c.xScale == 1.0 && c.yScale == 1.0) {
    hr = converter->SaveCompareResult(output, format, first, second, back, front, bits, resolution, c.equalColor);
  } else {
    hr = converter->SaveCompareResultEx(output, format, first, second, back, front, bits, resolution, c.equalColor,
                                        c.xOffset, c.yOffset, c.xScale, c.yScale);
  }
  // Why the comparison failed (a document that cannot be opened, say) is logged with it.
  LogFailureReason(job.logPath, hr, "SaveCompareResult");
  converter = nullptr;
}

// A PDF input: the path ends in ".pdf" (any case) after a name of its own.
bool IsPdfPath(const std::string& path) {
  const std::string lower = LowerAscii(path);
  // The length test refuses a bare ".pdf" of 4 characters, while "a.PDF" with 5 passes.
  return lower.size() > 4 && lower.ends_with(".pdf");
}

void Ocr(JobContext& job, IKwDoc*) {
  LogLine(job.logPath, "OCR");
  const CMyCommandLineInfo& c = job.commandLine;
  const ComPtr<IKwConverter> converter = CreateConverter(job);
  if (!converter) return;
  HRESULT hr = S_OK;
  // Starts as false, so a call that fails without setting it also ends the job as not available.
  VARIANT_BOOL available = VARIANT_FALSE;
  converter->IsOCRAvailable(&available);
  if (available == VARIANT_FALSE) return LogError(job.logPath, E_FAIL, "OCR support not installed");

  std::string source = c.input;
  // Declared outside the block below because the file has to last until CreateSearchablePDF has
  // read it.
  TempFile tiff;
  if (IsPdfPath(c.input)) {
    ComPtr<IKwPDF> tools;
    if (FAILED(job.components.Create(CLSID_KwPDF, &tools)) || !tools) return;
    Result<TempFile> created = TempFile::Create(TempFolder(), "ocr", ".tif");
    if (!created) return LogError(job.logPath, E_FAIL, "OCR: " + created.error().message());
    tiff = std::move(*created);
    // Closed before the PDF tool writes to the same path by name.
    tiff.Close();
    // With neither value given, pages are rendered at 300 and 24 bits.
    hr = tools->PDFToTIFF(Bstr(c.input), Bstr(tiff.path()), c.resolution != 0 ? c.resolution : kDefaultResolution,
                          c.bitsPerPixel != 0 ? c.bitsPerPixel : kDefaultBitsPerPixel);
    LogError(job.logPath, hr, "PDFToTIFF");
    if (FAILED(hr)) return;
    source = tiff.path();
  }
  // Source is the input itself, or the temporary TIFF when the input was a PDF.
  hr = converter->CreateSearchablePDF(Bstr(source), Bstr(c.output));
  LogError(job.logPath, hr, "CreateSearchablePDF");
}

constexpr JobEntry kJobs[] = {
    {kJobConvertToRaster, ConvertToRaster},
    {kJobCompare, Compare},
    {kJobOcr, Ocr},
};

}  // namespace

// FindJob returns pointers to these rows, which the static table keeps valid.
std::span<const JobEntry> RasterJobs() { return kJobs; }

}  // namespace kw::pageworker
