/*
 * Builds small office packages from XML strings, writes them as zip files, and searches /proc for
 * running processes. WriteDocx and WriteXlsx pass their parts to WriteOpenXml, which adds the
 * content types and the root relationship before WriteZip stores everything; WriteOdp lists its
 * own entries and calls WriteZip directly. The given `text` goes into the XML unescaped, so it
 * must not hold raw characters such as & or <. A failed write shows up as a gtest failure in the
 * running test, since the writers return nothing.
 */
#include "OfficeConverters/kwOfficeToPdf/tests/OfficeDocuments.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Platform/System/Files.h"
#include "Platform/System/tests/TestTools.h"

#include <algorithm>
#include <filesystem>
#include <tuple>
#include <utility>
#include <vector>

namespace kw::test {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// A zip package with its entries stored in the given order, as office formats are.
void WriteZip(const std::string& path, const Entries& entries) {
  archive* zip = archive_write_new();
  // ASSERT_EQ needs a function that returns void, and it leaves only this one: the caller carries
  // on, with the failure already recorded.
  ASSERT_EQ(archive_write_set_format_zip(zip), ARCHIVE_OK);
  // OpenDocument wants its "mimetype" entry uncompressed, so nothing in the archive is deflated.
  ASSERT_EQ(archive_write_set_options(zip, "zip:compression=store"), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(zip, path.c_str()), ARCHIVE_OK);
  for (const auto& [name, content] : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    // The size must be set before the header is written, as libarchive accepts no more data for an
    // entry than its header declares.
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    EXPECT_EQ(archive_write_header(zip, entry), ARCHIVE_OK);
    EXPECT_EQ(archive_write_data(zip, content.data(), content.size()), static_cast<la_ssize_t>(content.size()));
    archive_entry_free(entry);
  }
  // Closing writes the zip's central directory, which readers use to find the entries, so its
  // result is checked like that of any other write.
  EXPECT_EQ(archive_write_close(zip), ARCHIVE_OK);
  archive_write_free(zip);
}

const std::string kXml = R"(<?xml version="1.0" encoding="UTF-8"?>)";
const std::string kRelationshipTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// A relationships part holding one relationship of the given type.
std::string Relationships(const std::string& type, const std::string& target) {
  // The id is fixed at rId1, and whatever refers to the relationship must use the same one, as the
  // sheet element in WriteXlsx does with r:id.
  return kXml +
         R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type=")" +
         kRelationshipTypes + "/" + type + R"(" Target=")" + target + R"("/></Relationships>)";
}

// An Office Open XML package: its content types (one per part), the relationship to its main
// part (the first), and the parts.
void WriteOpenXml(const std::string& path, const std::vector<std::tuple<std::string, std::string, std::string>>& parts,
                  const Entries& relationships) {
  // The defaults give a type by file extension, which is enough for the .rels entries; each part
  // then gets an override with its exact type.
  std::string types =
      kXml + R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
             R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
             R"(<Default Extension="xml" ContentType="application/xml"/>)";
  for (const auto& [name, type, content] : parts) {
    // Part names start with a slash here but not in the zip: "word/document.xml" becomes
    // "/word/document.xml", and "wordprocessingml.document.main+xml" is completed to
    // "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml".
    types += R"(<Override PartName="/)" + name + R"(" ContentType="application/vnd.openxmlformats-officedocument.)" +
             type + R"("/>)";
  }
  // `parts` must not be empty, because its first element is read here as the main part.
  Entries entries = {{"[Content_Types].xml", types + "</Types>"},
                     {"_rels/.rels", Relationships("officeDocument", std::get<0>(parts.front()))}};
  entries.insert(entries.end(), relationships.begin(), relationships.end());
  for (const auto& [name, type, content] : parts) entries.emplace_back(name, content);
  WriteZip(path, entries);
}

}  // namespace

void WriteDocx(const std::string& path, const std::string& text) {
  WriteOpenXml(path,
               {{"word/document.xml", "wordprocessingml.document.main+xml",
                 kXml +
                     R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
                     R"(<w:body><w:p><w:r><w:t>)" +
                     text + "</w:t></w:r></w:p></w:body></w:document>"}},
               {});
}

void WriteXlsx(const std::string& path, const std::string& text) {
  // The workbook has to be the first part so that the root relationship points to it. The sheet is
  // reached through xl/_rels/workbook.xml.rels, whose target is relative to xl/. The text is an
  // inline string, which saves a shared strings part, and A3 has a formula without a stored value,
  // so 42 appears only if the reader computes 6*7.
  WriteOpenXml(
      path,
      {{"xl/workbook.xml", "spreadsheetml.sheet.main+xml",
        kXml + R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r=")" +
            kRelationshipTypes + R"("><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
       {"xl/worksheets/sheet1.xml", "spreadsheetml.worksheet+xml",
        kXml +
            R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
            R"(<row r="1"><c r="A1" t="inlineStr"><is><t>)" +
            text +
            R"(</t></is></c></row>)"
            R"(<row r="2"><c r="A2"><v>6</v></c></row><row r="3"><c r="A3"><f>A2*7</f></c></row>)"
            "</sheetData></worksheet>"}},
      {{"xl/_rels/workbook.xml.rels", Relationships("worksheet", "worksheets/sheet1.xml")}});
}

void WriteOdp(const std::string& path, const std::string& text) {
  // "mimetype" must stay the first entry, since OpenDocument readers may recognise the format by
  // it at the start of the file.
  WriteZip(
      path,
      {
          {"mimetype", "application/vnd.oasis.opendocument.presentation"},
          {"META-INF/manifest.xml",
           kXml +
               R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">)"
               R"(<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.presentation"/>)"
               R"(<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/></manifest:manifest>)"},
          {"content.xml",
           kXml +
               R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
               R"( xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
               R"( xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2"><office:body><office:presentation>)"
               R"(<draw:page draw:name="p1"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm"><draw:text-box><text:p>)" +
               text +
               "</text:p></draw:text-box></draw:frame></draw:page></office:presentation></office:body></"
               "office:document-content>"},
      });
}

bool OfficeInstalled() {
  return kw::testing::HaveTool("soffice") || access("/usr/lib/libreoffice/program/soffice", X_OK) == 0;
}

std::vector<pid_t> ProcessesWith(const std::string& text) {
  std::vector<pid_t> found;
  // Each process has a folder in /proc named by its id; names with any other character than digits
  // are not processes.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read; it then counts as having an empty
    // command line.
    std::string command = ReadFile(entry.path().string() + "/cmdline", 1 << 16).value_or("");
    // The kernel separates arguments with NUL bytes. With spaces instead, a `text` such as
    // "program file" can match across two arguments.
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (command.find(text) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

}  // namespace kw::test
