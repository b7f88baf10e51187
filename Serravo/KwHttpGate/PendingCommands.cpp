// Commands, posted commands and sub-commands that the server routes but does not carry out yet:
// each answers as a command the server does not implement (status 501).
#include "Serravo/KwHttpGate/Extension.h"

// The bodies in this group read nothing but the context, which is why the other parameters have no
// names. A body that comes to use one must name it here, while its type has to stay as the class
// declares it.
void CKwHttpGateExtension::Default(CHttpServerContext* pCtxt) { NotImplemented(pCtxt); }
void CKwHttpGateExtension::FileConvert(CHttpServerContext* pCtxt, const std::string&, const std::string&) {
  NotImplemented(pCtxt);
}
// The double is dropped unread like the three texts, so even a negative number or NaN changes
// nothing in the answer.
void CKwHttpGateExtension::FileConvertAndStream(CHttpServerContext* pCtxt, const std::string&, const std::string&,
                                                const std::string&, double) {
  NotImplemented(pCtxt);
}
// None of the six texts is looked at: empty ones get the same answer as filled ones, and no
// sign-in is tried from here.
void CKwHttpGateExtension::FileStreamDocushare(CHttpServerContext* pCtxt, const std::string&, const std::string&,
                                               const std::string&, const std::string&, const std::string&,
                                               const std::string&) {
  NotImplemented(pCtxt);
}
void CKwHttpGateExtension::FilterList(CHttpServerContext* pCtxt) { NotImplemented(pCtxt); }
// The text handed in is dropped, so a list sent to be saved leaves no trace, and the client learns
// this from the status.
void CKwHttpGateExtension::SaveFilterList(CHttpServerContext* pCtxt, const std::string&) { NotImplemented(pCtxt); }
void CKwHttpGateExtension::ShowConfig(CHttpServerContext* pCtxt) { NotImplemented(pCtxt); }
void CKwHttpGateExtension::ShowLogFile(CHttpServerContext* pCtxt) { NotImplemented(pCtxt); }
// The three LONG values get no range check here; a body that starts to use them has to add its
// own.
void CKwHttpGateExtension::SetThumbnail(CHttpServerContext* pCtxt, LONG, LONG, LONG) { NotImplemented(pCtxt); }
void CKwHttpGateExtension::SetCache(CHttpServerContext* pCtxt, const std::string&, LONG) { NotImplemented(pCtxt); }
void CKwHttpGateExtension::Config(CHttpServerContext* pCtxt) { NotImplemented(pCtxt); }
void CKwHttpGateExtension::ShowSessionStatus(CHttpServerContext* pCtxt) { NotImplemented(pCtxt); }
// Separate from WebClientSaveMarkup below: this one takes two plain texts, that one the whole
// PostedRequest.
void CKwHttpGateExtension::xWebClientSaveMarkup(CHttpServerContext* pCtxt, const std::string&, const std::string&) {
  NotImplemented(pCtxt);
}
void CKwHttpGateExtension::GetConfigLumora(CHttpServerContext* pCtxt) { NotImplemented(pCtxt); }
void CKwHttpGateExtension::WebClientPreparePrintImages(CHttpServerContext* pCtxt, const std::string&) {
  NotImplemented(pCtxt);
}
void CKwHttpGateExtension::ComparePDF(CHttpServerContext* pCtxt, const std::string&, const std::string&) {
  NotImplemented(pCtxt);
}
void CKwHttpGateExtension::ShowErrorLog(CHttpServerContext* pCtxt) { NotImplemented(pCtxt); }
// The string_view does not own its characters. A body that needs them after it returns has to copy
// them first.
void CKwHttpGateExtension::SaveMarkupFile(CHttpServerContext* pCtxt, std::string_view, const std::string&,
                                          const std::string&) {
  NotImplemented(pCtxt);
}
// Does not go through kw::PostedSaveMarkup, so a markup posted to this member is neither written
// to the cache folder nor echoed.
void CKwHttpGateExtension::WebClientSaveMarkup(CHttpServerContext* pCtxt, const PostedRequest&) {
  NotImplemented(pCtxt);
}
void CKwHttpGateExtension::WebClientSaveFile(CHttpServerContext* pCtxt, const PostedRequest&) { NotImplemented(pCtxt); }
// Answers before looking at the upload, so neither its name nor its size is checked and no file is
// created.
void CKwHttpGateExtension::WebClientFileUpload(CHttpServerContext* pCtxt, const PostedRequest&) {
  NotImplemented(pCtxt);
}
void CKwHttpGateExtension::WebClientSaveAs(CHttpServerContext* pCtxt, const PostedRequest&) { NotImplemented(pCtxt); }
void CKwHttpGateExtension::WebClientSavePageAs(CHttpServerContext* pCtxt, const PostedRequest&) {
  NotImplemented(pCtxt);
}
void CKwHttpGateExtension::WebClientSaveImageAs(CHttpServerContext* pCtxt, const PostedRequest&) {
  NotImplemented(pCtxt);
}
// This handler and the two after it get a bare string_view instead of a PostedRequest, so whatever
// they need has to be found in that text.
void CKwHttpGateExtension::WebClientPublish(CHttpServerContext* pCtxt, std::string_view) { NotImplemented(pCtxt); }
void CKwHttpGateExtension::CommandJSON(CHttpServerContext* pCtxt, std::string_view) { NotImplemented(pCtxt); }
void CKwHttpGateExtension::PDFFillForm(CHttpServerContext* pCtxt, std::string_view) { NotImplemented(pCtxt); }
// Stores no body and makes no print reference, so a client gets nothing from this member that it
// could pass on to PDFPrintCreate.
void CKwHttpGateExtension::PDFPrintPrepare(CHttpServerContext* pCtxt, const PostedRequest&) { NotImplemented(pCtxt); }
void CKwHttpGateExtension::PDFPrintCreate(CHttpServerContext* pCtxt, const PostedRequest&) { NotImplemented(pCtxt); }
// The four signature and initial handlers behave alike here: a put keeps no image, and a get
// answers the same whether or not an image exists.
void CKwHttpGateExtension::WebClientPutSignature(CHttpServerContext* pCtxt, const PostedRequest&) {
  NotImplemented(pCtxt);
}
void CKwHttpGateExtension::WebClientGetSignature(CHttpServerContext* pCtxt, const PostedRequest&) {
  NotImplemented(pCtxt);
}
void CKwHttpGateExtension::WebClientPutInitial(CHttpServerContext* pCtxt, const PostedRequest&) {
  NotImplemented(pCtxt);
}
void CKwHttpGateExtension::WebClientGetInitial(CHttpServerContext* pCtxt, const PostedRequest&) {
  NotImplemented(pCtxt);
}
// The table is not opened, so a missing file and a good one are answered alike.
void CKwHttpGateExtension::WebClientCTBConvertFile(CHttpServerContext* pCtxt, const PostedRequest&) {
  NotImplemented(pCtxt);
}
void CKwHttpGateExtension::WebClientCTBConvert(CHttpServerContext* pCtxt, const PostedRequest&) {
  NotImplemented(pCtxt);
}
void CKwHttpGateExtension::GetWelcomeDocument(CHttpServerContext* pCtxt) { NotImplemented(pCtxt); }
void CKwHttpGateExtension::GetCalibrationValues(CHttpServerContext* pCtxt) { NotImplemented(pCtxt); }
void CKwHttpGateExtension::ExportMarkup(CHttpServerContext* pCtxt, const std::string&, const std::string&,
                                        const std::string&, const std::string&) {
  NotImplemented(pCtxt);
}
// The bool has no effect here or in ListRasterFormats: true and false give the same answer.
void CKwHttpGateExtension::ListExportFormats(CHttpServerContext* pCtxt, bool) { NotImplemented(pCtxt); }
void CKwHttpGateExtension::ListRasterFormats(CHttpServerContext* pCtxt, bool) { NotImplemented(pCtxt); }
void CKwHttpGateExtension::FileConvertPageMode(CHttpServerContext* pCtxt, const std::string&, const std::string&,
                                               double, const std::string&) {
  NotImplemented(pCtxt);
}
// Eight ints stand in a row between the texts, so the compiler cannot notice two that are swapped.
// A change of their order has to be made in the declaration and at each caller together.
void CKwHttpGateExtension::RasterConvert(CHttpServerContext* pCtxt, const std::string&, const std::string&, int, int,
                                         int, int, int, int, int, int, const std::string&) {
  NotImplemented(pCtxt);
}
// The fields come by const reference: they can be read but not changed, and a body that wants to
// keep them has to copy them.
void CKwHttpGateExtension::SaveConfig(CHttpServerContext* pCtxt, const kw::FormFields&) { NotImplemented(pCtxt); }
void CKwHttpGateExtension::FileListXrefs(CHttpServerContext* pCtxt, const std::string&) { NotImplemented(pCtxt); }
void CKwHttpGateExtension::FileListZIP(CHttpServerContext* pCtxt, const std::string&) { NotImplemented(pCtxt); }
void CKwHttpGateExtension::FileExtractStream(CHttpServerContext* pCtxt, const std::string&, const std::string&) {
  NotImplemented(pCtxt);
}
// Removes nothing, so an uploaded file of that name stays where it is after this call.
void CKwHttpGateExtension::DeleteUploadedFile(CHttpServerContext* pCtxt, const std::string&) { NotImplemented(pCtxt); }
// Neither the text nor the two ints pick a different path; each symbol request ends in the one
// answer.
void CKwHttpGateExtension::SymbolCommand(CHttpServerContext* pCtxt, std::string_view, int, int) {
  NotImplemented(pCtxt);
}
void CKwHttpGateExtension::Collaboration(CHttpServerContext* pCtxt, const kw::FormFields&) { NotImplemented(pCtxt); }
