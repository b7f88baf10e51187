// The PDF tools component KwPdfTools: the class KwPDF ("KwPdfTools.KwPDF") with its one dual
// interface IKwPDF, whose methods each do one PDF job on files named by their arguments. File
// names are BSTRs holding full paths. Every method returns S_OK, E_FAIL, E_OUTOFMEMORY or
// E_INVALIDARG; the properties and Version never fail.
#pragma once

#include "Platform/Com/Guid.h"
#include "Platform/Com/Unknown.h"

// Callers find the component through the identifiers below and then work through IKwPDF, either by
// position in its method table or by DISPID through IDispatch. Most jobs are complete in one call,
// with input and output named together. A merge is not: PDFMergeStart opens it, the PDFMergeAdd
// variants each name one more input, and only PDFMergeClose names the output, so the object
// carries the merge between calls and they must be made in that order on the same object. The
// Boolean properties are likewise set on the object rather than passed to a job.
#define CLSID_KWPDF_TEXT "{3D47C1AF-8EA5-4810-AB05-24083B31D476}"
// The ProgID is the name by which late-bound callers ask for the class, so changing it breaks them
// even when the CLSID stays the same.
#define PROGID_KWPDF "KwPdfTools.KwPDF"
// Identifies the type library, not a class, so it cannot be used to create an object.
#define LIBID_KWPDFTOOLSLIB_TEXT "{0965707D-5D35-45C7-AEFE-E21C70E07C37}"

// Built from the text macro, so the binary and the textual form cannot drift apart. Being
// constexpr, it is converted at compile time and can be used during static initialisation without
// any concern for order.
inline constexpr CLSID CLSID_KwPDF = kw::MakeGuid(CLSID_KWPDF_TEXT);
inline constexpr GUID LIBID_KwPdfToolsLib = kw::MakeGuid(LIBID_KWPDFTOOLSLIB_TEXT);

// Conformance levels of PDFConform and PDFConformEx.
enum tagKWPDFCONFORM : LONG {
  // The only value that names no PDF/A level. These numbers are passed across the interface as
  // they stand, so renumbering them would change what callers already built are asking for.
  KW_PDF_NORMALIZE = 0,
  // PDF/A part 1, conformance level B; the digit in each of these names is the part of the
  // standard.
  KW_PDF_PDFA1B = 1,
  KW_PDF_PDFA2B = 2,
  // Part 3 differs from part 2 mainly in allowing embedded files of any format.
  KW_PDF_PDFA3B = 3,
};

// Flags of PDFOptimizeEx.
enum tagKWPDFOPTIMIZE : LONG {
  // A bit value. The parameter has the enumeration's type and C++ does not convert integers to it
  // implicitly, so a caller that wants no flag has to cast 0.
  KW_PDF_GRAYTOMONO = 1,
};

// The members in the order of the method table; the number before each is its DISPID. A
// property takes two entries, get before put.
struct IKwPDF : IDispatch {
  using Base = IDispatch;
  // This IID stands for the exact order and signatures below. Compiled callers use the position in
  // the table, so inserting, moving or changing a method makes them call the wrong one. Position
  // and DISPID are not the same: the property pair at DISPID 11 fills two entries, which makes
  // PDFProtect, DISPID 12, the thirteenth method. No member carries DISPID 14.
  static constexpr IID iid = kw::MakeGuid("F72B4E14-921B-4108-B755-DAE17138EBED");

  /* 1 */ virtual HRESULT ExportPDFMarkup(BSTR OutputFileName, IDispatch* Document, IDispatch* Markup) = 0;
  /* 2 */ virtual HRESULT ExportPDFMarkupEx(BSTR OutputFileName, IDispatch* Document, IDispatch* Markup,
                                            double dConversionScale) = 0;
  /* 3 */ virtual HRESULT PDFMergeStart() = 0;
  /* 4 */ virtual HRESULT PDFMergeAdd(BSTR InputFileName) = 0;
  /* 5 */ virtual HRESULT PDFMergeAddEx(BSTR InputFileName, BSTR PageInformation) = 0;
  /* 6 */ virtual HRESULT PDFMergeClose(BSTR OutputFileName) = 0;
  /* 7 */ virtual HRESULT PDFSplit(BSTR InputFileName, BSTR OutputFolder, BSTR FileLabel, LONG PagesPerFile) = 0;
  /* 8 */ virtual HRESULT PDFMarkupBurnIn(BSTR OutputFileName, IDispatch* Document, IDispatch* Markup,
                                          double dConversionScale) = 0;
  /* 9 */ virtual HRESULT PDFConform(BSTR InputFileName, tagKWPDFCONFORM ConformType, BSTR OutputFileName) = 0;
  // The product version of the component's module, "major.minor.build.revision".
  /* 10 */ virtual HRESULT get_Version(BSTR* pVal) = 0;
  /* 11 */ virtual HRESULT get_ExportAllLayers(VARIANT_BOOL* pVal) = 0;
  /* 11 */ virtual HRESULT put_ExportAllLayers(VARIANT_BOOL newVal) = 0;
  /* 12 */ virtual HRESULT PDFProtect(BSTR InputFileName, BSTR OutputFileName, BSTR OpenPassword, BSTR OwnerPassword,
                                      LONG lEncryption, LONG IRestrictions) = 0;
  /* 13 */ virtual HRESULT PDFConformEx(BSTR InputFileName, tagKWPDFCONFORM ConformType, BSTR OutputFileName,
                                        BSTR* Errors) = 0;
  /* 15 */ virtual HRESULT get_ExportLockedAnnotations(VARIANT_BOOL* pVal) = 0;
  /* 15 */ virtual HRESULT put_ExportLockedAnnotations(VARIANT_BOOL newVal) = 0;
  /* 16 */ virtual HRESULT PDFSign(BSTR InputFileName, BSTR OutputFileName, BSTR CertFile, BSTR CertPassword) = 0;
  /* 17 */ virtual HRESULT PDFSignEx(BSTR InputFileName, BSTR OutputFileName, BSTR CertFile, BSTR CertPassword,
                                     BSTR OpenPassword, BSTR OwnerPassword, LONG lEncryption, LONG IRestrictions) = 0;
  /* 18 */ virtual HRESULT get_MergeAddPageLabels(VARIANT_BOOL* pVal) = 0;
  /* 18 */ virtual HRESULT put_MergeAddPageLabels(VARIANT_BOOL newVal) = 0;
  /* 19 */ virtual HRESULT PDFMergeAdd2(BSTR InputFileName, BSTR Label) = 0;
  /* 20 */ virtual HRESULT get_ExportConsolidatedOnly(VARIANT_BOOL* pVal) = 0;
  /* 20 */ virtual HRESULT put_ExportConsolidatedOnly(VARIANT_BOOL newVal) = 0;
  /* 21 */ virtual HRESULT get_EraserBurnin(VARIANT_BOOL* pVal) = 0;
  /* 21 */ virtual HRESULT put_EraserBurnin(VARIANT_BOOL newVal) = 0;
  /* 22 */ virtual HRESULT PDFOptimize(BSTR InputFile, BSTR OutputFile, LONG MonoDPI, LONG ColorDPI,
                                       LONG MonoCompression, LONG lColorCompression) = 0;
  /* 23 */ virtual HRESULT PDFOptimizeEx(BSTR InputFile, BSTR OutputFile, LONG MonoDPI, LONG MonoMinDPI, LONG GreyDPI,
                                         LONG GreyMinDPI, LONG ColorDPI, LONG ColorMinDPI, LONG MonoCompression,
                                         LONG GreyCompression, LONG lColorCompression, tagKWPDFOPTIMIZE Flags) = 0;
  /* 24 */ virtual HRESULT ExportPDFMarkupXFDF(BSTR OutputFileName, IDispatch* Document, IDispatch* Markup,
                                               double dConversionScale) = 0;
  /* 25 */ virtual HRESULT CropPage(BSTR FileName, LONG Page, double xmin, double ymin, double xmax, double ymax) = 0;
  /* 26 */ virtual HRESULT PDFExtractSinglePage(BSTR InputFileName, BSTR OutputFileName, LONG Page) = 0;
  /* 27 */ virtual HRESULT PDFSignField(BSTR InputFileName, BSTR OutputFileName, BSTR CertFile, BSTR CertPassword,
                                        BSTR Reason, BSTR Location, double x1, double y1, double x2, double y2) = 0;
  /* 28 */ virtual HRESULT PDFToTIFF(BSTR InputFileName, BSTR OutputFileName, LONG DPI, LONG BitsPerPixel) = 0;
};
// Refers to the interface's own iid, so there is one place to change it.
inline constexpr IID IID_IKwPDF = IKwPDF::iid;
