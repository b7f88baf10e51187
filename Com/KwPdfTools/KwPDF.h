// CKwPDF, the class behind "KwPdfTools.KwPDF": the five export properties and the component's
// version, the markup exports (annotations, burn-in, XFDF), and the page, conformance,
// protection, signing, optimisation and TIFF rendering jobs.
#pragma once

#include "Com/KwPdfTools/Exports.h"
#include "Com/KwPdfTools/PdfJobs.h"
#include "Interfaces/KwPdfTools.h"
#include "Platform/Com/ComObject.h"

// Keeps no state but the five flags and the merge batch, so apart from a merge one job does not
// depend on an earlier one. The fields have no lock: the class is registered with the Apartment
// threading model, under which COM brings the calls to the thread that created the object. The
// methods may stand in any order here, because IKwPDF fixes the order of the vtable.
class CKwPDF final : public kw::ComObject<CKwPDF, IKwPDF> {
 public:
  HRESULT ExportPDFMarkup(BSTR OutputFileName, IDispatch* Document, IDispatch* Markup) override;
  HRESULT ExportPDFMarkupEx(BSTR OutputFileName, IDispatch* Document, IDispatch* Markup,
                            double dConversionScale) override;
  // The merge calls go in order: start, one or more additions, close. The start can be left out
  // after a close that had files, which leaves the batch empty.
  HRESULT PDFMergeStart() override;
  HRESULT PDFMergeAdd(BSTR InputFileName) override;
  HRESULT PDFMergeAddEx(BSTR InputFileName, BSTR PageInformation) override;
  HRESULT PDFMergeClose(BSTR OutputFileName) override;
  HRESULT PDFSplit(BSTR InputFileName, BSTR OutputFolder, BSTR FileLabel, LONG PagesPerFile) override;
  HRESULT PDFMarkupBurnIn(BSTR OutputFileName, IDispatch* Document, IDispatch* Markup,
                          double dConversionScale) override;
  // PDFConformEx with the messages thrown away.
  HRESULT PDFConform(BSTR InputFileName, tagKWPDFCONFORM ConformType, BSTR OutputFileName) override;
  HRESULT get_Version(BSTR* pVal) override;
  HRESULT get_ExportAllLayers(VARIANT_BOOL* pVal) override;
  HRESULT put_ExportAllLayers(VARIANT_BOOL newVal) override;
  HRESULT PDFProtect(BSTR InputFileName, BSTR OutputFileName, BSTR OpenPassword, BSTR OwnerPassword, LONG lEncryption,
                     LONG IRestrictions) override;
  // Errors may be null when the caller does not want the messages; a string returned there is the
  // caller's to free.
  HRESULT PDFConformEx(BSTR InputFileName, tagKWPDFCONFORM ConformType, BSTR OutputFileName, BSTR* Errors) override;
  HRESULT get_ExportLockedAnnotations(VARIANT_BOOL* pVal) override;
  HRESULT put_ExportLockedAnnotations(VARIANT_BOOL newVal) override;
  HRESULT PDFSign(BSTR InputFileName, BSTR OutputFileName, BSTR CertFile, BSTR CertPassword) override;
  HRESULT PDFSignEx(BSTR InputFileName, BSTR OutputFileName, BSTR CertFile, BSTR CertPassword, BSTR OpenPassword,
                    BSTR OwnerPassword, LONG lEncryption, LONG IRestrictions) override;
  HRESULT get_MergeAddPageLabels(VARIANT_BOOL* pVal) override;
  HRESULT put_MergeAddPageLabels(VARIANT_BOOL newVal) override;
  HRESULT PDFMergeAdd2(BSTR InputFileName, BSTR Label) override;
  HRESULT get_ExportConsolidatedOnly(VARIANT_BOOL* pVal) override;
  HRESULT put_ExportConsolidatedOnly(VARIANT_BOOL newVal) override;
  HRESULT get_EraserBurnin(VARIANT_BOOL* pVal) override;
  HRESULT put_EraserBurnin(VARIANT_BOOL newVal) override;
  // The short form: grey images share the resolution and compression given for colour.
  HRESULT PDFOptimize(BSTR InputFile, BSTR OutputFile, LONG MonoDPI, LONG ColorDPI, LONG MonoCompression,
                      LONG lColorCompression) override;
  HRESULT PDFOptimizeEx(BSTR InputFile, BSTR OutputFile, LONG MonoDPI, LONG MonoMinDPI, LONG GreyDPI, LONG GreyMinDPI,
                        LONG ColorDPI, LONG ColorMinDPI, LONG MonoCompression, LONG GreyCompression,
                        LONG lColorCompression, tagKWPDFOPTIMIZE Flags) override;
  HRESULT ExportPDFMarkupXFDF(BSTR OutputFileName, IDispatch* Document, IDispatch* Markup,
                              double dConversionScale) override;
  HRESULT CropPage(BSTR FileName, LONG Page, double xmin, double ymin, double xmax, double ymax) override;
  HRESULT PDFExtractSinglePage(BSTR InputFileName, BSTR OutputFileName, LONG Page) override;
  HRESULT PDFSignField(BSTR InputFileName, BSTR OutputFileName, BSTR CertFile, BSTR CertPassword, BSTR Reason,
                       BSTR Location, double x1, double y1, double x2, double y2) override;
  HRESULT PDFToTIFF(BSTR InputFileName, BSTR OutputFileName, LONG DPI, LONG BitsPerPixel) override;

 private:
  // Returns a copy of the flags as they are now, so a property changed later affects the next
  // export and not one already begun.
  kw::pdftools::ExportSettings Settings() const;

  // The Boolean properties, each 1 or 0.
  LONG exportAllLayers_ = 1;
  // Handed to the exports through Settings(); the walk in MarkupWalk.cpp does not test it.
  LONG exportLockedAnnotations_ = 1;
  // Not part of Settings(), as only the merge uses it.
  LONG mergeAddPageLabels_ = 1;
  // The one flag that is off at first. It narrows an export only when the markup object also
  // reports itself as consolidated.
  LONG exportConsolidatedOnly_ = 0;
  LONG eraserBurnin_ = 1;

  // Filled by the PDFMergeAdd methods, and emptied by PDFMergeStart and at the end of
  // PDFMergeClose.
  kw::pdftools::MergeBatch merge_;
};
