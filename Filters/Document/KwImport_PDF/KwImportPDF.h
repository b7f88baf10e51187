// The PDF import filter. It does not turn page content into blocks: it keeps the PDF open in a PDF
// layer instance for the life of the filter object and describes each page with attributes, the
// instance among them ("DynaPDF"), so that the engine draws the page through the layer. It also
// hands over the document's bookmarks, links, layers (optional content groups), information,
// custom properties and whether it is signed.
//
// OpenDocument checks the header and opens the file: a file that is not a PDF, or that cannot be
// opened for a reason other than a password, fails there. A file that needs a password is opened
// by the first loading GetNode, which asks the Password event once and opens the file again with
// the answer; that GetNode also hands over what belongs to the whole document. Pages count from
// 1; a page outside the document fails GetNode without a node (once the page count is known: for
// a file that needs a password, after the first loading GetNode).
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Filters/Framework/KwImportFilter.h"
#include "Filters/Framework/KwSetup.h"
#include "Platform/Pdf/Pdf.h"
#include "Platform/System/TempFile.h"

#define CLSID_KWIMPORTPDF_TEXT "{28F4CDA5-9F20-4294-8ADF-22C44B08A904}"
#define LIBID_KWIMPORTPDF_TEXT "{3CD83B2C-3A16-4B4E-A5D4-00581F85080C}"
inline constexpr CLSID CLSID_KwImportPDF = kw::MakeGuid(CLSID_KWIMPORTPDF_TEXT);
// The filter's setup page (not registered by this module).
inline constexpr CLSID CLSID_KwSetupDynaPDF = kw::MakeGuid("9D877C31-611C-4A6C-BFDB-B79831B777F7");

namespace kw::pdffilter {

// Whether a file that begins with `head` (its first bytes, at most 255 are looked at) is a PDF,
// with its version ("1.7") in `version`. Bytes before the first '%' are taken as blanks and
// leading white space is passed over, so a byte order mark or blank lines may come before
// "%PDF-d.d"; 30 bytes or fewer are never a PDF.
bool IsPdfSignature(std::span<const BYTE> head, std::string& version);

}  // namespace kw::pdffilter

class CKwImportPDF final
    : public kw::filter::ImportFilter<CKwImportPDF, kw::filter::IKwSetupImpl, kw::filter::SpecifyPropertyPagesImpl> {
 public:
  HRESULT OpenDocument(IKwDataObject* dataObject, IKwDocument* document, IKwFilters* filters) override;
  HRESULT GetNode(VARIANT nodeSpec, BOOL load, IDispatch** nodeObject) override;

 protected:
  void BuildSettingsTable(kw::filter::FilterSettings& table) override;
  const CLSID& FilterClsid() const override { return CLSID_KwImportPDF; }
  const CLSID& SetupPageClsid() const override { return CLSID_KwSetupDynaPDF; }

 private:
  struct Page;

  HRESULT Open(IKwDataObject* dataObject, IKwDocument* document);
  HRESULT Node(const VARIANT& nodeSpec, BOOL load, IDispatch** nodeObject);

  // The file the layer opens: the storage's own, or a complete copy of a downloaded one.
  HRESULT TakeSource(IStream* stream, const kw::Bstr& storageName);
  // A new instance with the source open and imported, with the password given; the open's result
  // (0, a password result or a failure) is kept in openResult_.
  void OpenSource(const std::string& password);
  // The failure of an open whose result is neither 0 nor a password result.
  HRESULT FailUnopened();
  // Takes the page count of the imported file; a file without pages fails.
  HRESULT CountPages();
  // Imports the document on the first loading GetNode and hands over what belongs to the whole
  // document; a failure leaves the instance released.
  HRESULT OpenPdfDocument();
  HRESULT FailOpen(HRESULT hr, std::string_view description);
  void PutBookmarks();
  void PutLinkList();
  void PutSummaryInformation();
  void PutCustomProperties();
  void PutSignature();

  // The page part: the block and the attributes of page n.
  HRESULT LoadPage(int n, IKwContainer* node);
  HRESULT AddLinks(const Page& page);
  HRESULT PutLayers(IKwContainer* node);

  HRESULT PutOnDocument(std::string_view name, const VARIANT& value, LONG type);

  // Settings.
  kw::Bstr password_;
  LONG bookmarks_ = 1;
  LONG hyperlinks_ = 1;
  LONG layers_ = 1;

  std::u16string sourcePath_;
  kw::TempFile copy_;  // a downloaded PDF's copy; declared before the instance, which reads it
  kw::pdf::Handle pdf_;
  int openResult_ = PDF_E_NO_IMPORT_FILE;  // of the instance's last open
  bool notOpened_ = true;                  // the document part has not run yet
  int pageCount_ = 0;                      // 0 until the file is imported
  bool signed_ = false;

  kw::ComPtr<IStream> stream_;
  kw::ComPtr<IKwDocument> document_;
  kw::ComPtr<IKwContents> contents_;
  kw::ComPtr<IKwHyperLink> links_;
};
