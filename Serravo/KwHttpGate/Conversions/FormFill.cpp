/*
 * Answers a posted JSON body by filling the text fields of a PDF form and saving the result under
 * a new name. PdfFillForm parses the body, opens the form and passes the member "form" to
 * FillFields, which matches members to fields by name and gives each match to FillField. Colour
 * texts go through FormColor, which rejects what it cannot read. The changes gather in the open
 * PDF handle, so the filling has to be done before the output is written.
 */
#include "Serravo/KwHttpGate/Conversions/FormFill.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <memory>

#include "Platform/Pdf/Pdf.h"
#include "Platform/System/Ascii.h"
#include "Platform/System/SafePath.h"
#include "Platform/System/TempFile.h"
#include "Platform/System/Utf.h"
#include "Serravo/KwHttpGate/Conversions/JsonCommands.h"
#include "Serravo/KwHttpGate/Roads/WebClient.h"

namespace kw {
namespace {

// Gives -1 for a character that is no hex digit; FormColor then rejects the whole text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Sets the members of one field's object (text, tcol, bcol; others ignored) on the field.
void FillField(PDF* pdf, int handle, const rapidjson::Value& values) {
  if (!values.IsObject()) return;
  for (const auto& member : values.GetObject()) {
    // A number, null or nested object is skipped, so "text": 5 leaves the field's text alone.
    if (!member.value.IsString()) continue;
    const std::string_view name(member.name.GetString(), member.name.GetStringLength());
    const std::string value(member.value.GetString(), member.value.GetStringLength());
    if (EqualsIgnoringCase(name, "text")) {
      pdfSetTextFieldValueExA(pdf, handle, value.c_str());
    } else if (EqualsIgnoringCase(name, "tcol") || EqualsIgnoringCase(name, "bcol")) {
      if (const auto color = FormColor(value))
        pdfSetFieldColor(pdf, handle, EqualsIgnoringCase(name, "tcol") ? 2 : 0, 0, *color);
    }
  }
}

// Fills every text field whose name a member of `form` gives, without regard to case.
void FillFields(PDF* pdf, const rapidjson::Value& form) {
  if (!form.IsObject()) return;
  const int count = pdfGetFieldCount(pdf);
  for (int index = 0; index < count; ++index) {
    PdfField field{sizeof(PdfField), 0, 0, nullptr};
    if (!pdfGetFieldEx(pdf, index, &field) || field.FieldType != ftText || !field.Name || !*field.Name) continue;
    const std::string fieldName = field.Name;  // the field list is read again after a change
    for (const auto& member : form.GetObject()) {
      const std::string_view name(member.name.GetString(), member.name.GetStringLength());
      // The search goes on after a match: when several members name the field, they are applied in
      // the order of the body and the last one holds.
      if (EqualsIgnoringCase(name, fieldName)) FillField(pdf, field.Handle, member.value);
    }
  }
}

}  // namespace

std::optional<std::uint32_t> FormColor(std::string_view text) {
  if (text.size() != 7) return std::nullopt;
  std::uint32_t color = 0;
  for (int component = 0; component < 3; ++component) {
    // For "#FF8000" the pairs are characters 1-2, 3-4 and 5-6: FF goes to bits 0-7, 80 to bits
    // 8-15 and 00 to bits 16-23, which gives 0x000080FF.
    const int high = HexDigit(text[1 + 2 * component]), low = HexDigit(text[2 + 2 * component]);
    if (high < 0 || low < 0) return std::nullopt;
    color |= static_cast<std::uint32_t>(high * 16 + low) << (8 * component);
  }
  return color;
}

Reply PdfFillForm(Server& server, const Request&, const PostedRequest& request) {
  const auto settings = server.Settings();
  // The log takes the start of the body only: a body of any size, personal data among it.
  const std::string_view body = request.body;
  rapidjson::Document json;
  // A body with too many values is not parsed at all; the document then stays null without a parse
  // error, and the IsObject test below refuses it.
  if (JsonValuesWithin(body, kMaxJsonValues)) json.Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
  if (json.HasParseError() || !json.IsObject() || !json.HasMember("file") || !json["file"].IsString()) {
    return server.Unanswered("JSON Parse Error: " + LoggedBody(body));
  }
  const std::string file(json["file"].GetString(), json["file"].GetStringLength());
  // The form must lie in the stamps folder.
  const Result<std::string> form = ResolveInside(settings->stampsFolder, file);
  if (!form) return server.Unanswered("PDF stamp file not found: " + LoggedBody(body));
  Result<pdf::Handle> opened = pdf::Open(*form);
  if (!opened) return server.Unanswered("PDF stamp file not found: " + LoggedBody(body));
  const pdf::Handle& pdf = *opened;
  if (pdfGetInIsXFAForm(pdf.get())) pdfDeleteXFAForm(pdf.get());
  if (json.HasMember("form")) FillFields(pdf.get(), json["form"]);

  // A new, unguessable name of our own: the filled form may hold personal data.
  Result<TempFile> output = TempFile::Create(settings->temp, "kws", ".pdf");
  if (!output) return server.Unanswered("PDFFillForm: " + output.error().message());
  // From here on this function has to remove the file itself when writing fails; on success it
  // stays, since the reply names it.
  const std::string path = output->Release();
  // A failed open counts as PDF_E_FILE and skips pdfCloseFile, so one test for a negative code
  // covers both steps.
  const int written =
      pdfOpenOutputFileW(pdf.get(), Utf8ToUtf16(path).c_str()) < 0 ? PDF_E_FILE : pdfCloseFile(pdf.get());
  if (written < 0) {
    std::remove(path.c_str());
    if (written == PDF_E_ACCESS_DENIED)
      return server.Unanswered("PDFFillForm: the permissions of the form do not allow filling it: " + LoggedBody(body));
    return server.Unanswered("PDFFillForm: cannot write " + path);
  }
  Reply reply = Reply::Content(kPlainTextContentType, WebPathOfOutput(*settings, path));
  reply.cors = ReplyCors::kIfAdmitted;
  return reply;
}

}  // namespace kw
