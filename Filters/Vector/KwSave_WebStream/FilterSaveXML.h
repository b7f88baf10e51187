// CKwFilterSaveXML: the publish save filter. The engine finds it in the filter catalog by one of
// four save formats ("Corvane 2D XML", "Corvane 2D Binary", "Corvane 3D XML", "Corvane 3D
// Binary"), creates a document with CreateDocument, drives the save objects it hands out, and
// finishes with CloseDocument, which writes the output stream.
#pragma once

#include <memory>

#include "Filters/Vector/KwSave_WebStream/Export.h"
#include "Filters/Vector/KwSave_WebStream/XdataFile.h"
#include "Interfaces/KwEngineNodes.h"
#include "Platform/Com/ComObject.h"

namespace kw::websave {

#define CLSID_KWFILTERSAVEXML_TEXT "{125CAB6C-254C-4D6B-BBBE-FC6A20BB132D}"
inline constexpr CLSID CLSID_KwFilterSaveXML = MakeGuid(CLSID_KWFILTERSAVEXML_TEXT);

enum class StreamKind { Xml2D, Binary2D, Xml3D, Binary3D };

// The stream a save format names: "3D" and "Binary" give the 3D binary stream, "3D" alone the 3D
// XML, "2D" and "Binary" the 2D binary stream, anything else the 2D XML (case-sensitive).
StreamKind StreamKindOf(std::string_view saveFormat);
std::unique_ptr<CExport> MakeExporter(StreamKind kind);

class CKwFilterSaveXML final : public ComObject<CKwFilterSaveXML, IKwFilterSave, SupportErrorInfo<IKwFilterSave>> {
 public:
  HRESULT CreateDocument(IKwDataObject* dataObject, IKwDescriptorNative* descriptor, IUnknown** saveObject) override;
  // Ends the document and writes the output; the first failure of the writer or of the side
  // files is returned.
  HRESULT CloseDocument() override;

 private:
  std::shared_ptr<CExport> exporter_;
  std::shared_ptr<XdataFile> xdata_;
  ComPtr<IStream> stream_;
  ComPtr<IUnknown> sourceDocument_;
};

}  // namespace kw::websave
