/*
 * Checks, with fixed expected values, how a document reference becomes the folder and file names
 * of its cache entry. An id may be given in the reference, computed as a checksum of it, or built
 * from a file's name, size and time; later tests turn ids and folders into stored source and page
 * paths. The functions are called on plain text, so no file has to exist. The expected strings are
 * names on disk: changing one means that entries already cached are no longer found.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Serravo/KwHttpGate/CacheIds.h"
#include "Common/PageFile.h"
#include "Serravo/Shared/TextUtilities.h"

namespace kw {
namespace {

TEST(CacheIdsTest, ChecksumIsTheNonReflectedCrcOfTheLowerCasedReference) {
  EXPECT_EQ(UrlCrc32(0, std::string_view("abc")), 0x2C17398Cu);
  EXPECT_EQ(UrlCrc32(0, std::u16string_view(u"abc")), 0x2C17398Cu);
  // The wide form takes the low byte of each unit.
  EXPECT_EQ(UrlCrc32(0, std::u16string_view(u"\u0161")), UrlCrc32(0, std::string_view("\x61")));
  EXPECT_EQ(UrlCrc32(0, std::string_view()), 0u);
  EXPECT_EQ(ChecksumCacheId("abc"), "kw_3_2c17398c");
  // Case is folded before the checksum, so references that differ only in case share one id.
  EXPECT_EQ(ChecksumCacheId("ABC"), "kw_3_2c17398c");
}

TEST(CacheIdsTest, GivenIdsAreTakenOnlyWhenTheyNameOneFolderOfTheCache) {
  struct Case {
    std::string reference;
    bool remote;
    // Empty both when the reference gives no id and when the given one is refused.
    std::optional<std::string> id;
  };
  // An accepted id is lower-cased. For a URL it ends at '&' or at a second '?', so "abc?v=2" gives
  // "abc". Separators, colons, quotes, control characters, dot names and overlong ids are refused,
  // since the id becomes a folder name.
  const Case cases[] = {
      {"/docs/plan.pdf?cacheid=ABC", false, "abc"},
      {"http://host/plan.pdf?cacheid=abc&x=1", true, "abc"},
      {"http://host/plan.pdf?CacheID=abc?v=2", true, "abc"},
      {"/docs/plan.pdf?cacheid=abc&x=1", false, "abc&x=1"},  // only URLs are cut at '&'
      {"/docs/plan.pdf", false, std::nullopt},
      {"/docs/plan.pdf?cacheid=", false, std::nullopt},
      {"/docs/plan.pdf?cacheid=..\\x", false, std::nullopt},
      {"/docs/plan.pdf?cacheid=a..b", false, std::nullopt},
      {"/docs/plan.pdf?cacheid=.", false, std::nullopt},
      {"/docs/plan.pdf?cacheid=a/b", false, std::nullopt},
      {"/docs/plan.pdf?cacheid=c:x", false, std::nullopt},
      {"/docs/plan.pdf?cacheid=a\"b", false, std::nullopt},
      {"/docs/plan.pdf?cacheid=a\nb", false, std::nullopt},
      {"/docs/plan.pdf?cacheid=" + std::string(kMaxCacheIdBytes + 1, 'a'), false, std::nullopt},
      {"http://host/x?cacheid=&abc", true, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(GivenCacheId(c.reference, c.remote), c.id) << c.reference;
}

TEST(CacheIdsTest, TheDocumentOfAReferenceIsItsTextWithoutItsCacheId) {
  struct Case {
    std::string reference;
    bool remote;
    std::string document;
  };
  // A URL keeps its other parameters, rejoined with '?': "?cacheid=abc&x=1" becomes "?x=1". In a
  // local path all text after the id's mark belongs to the id, so "&x=1" goes with it.
  const Case cases[] = {
      {"/docs/plan.pdf?CacheID=ABC", false, "/docs/plan.pdf"},
      {"/docs/plan.pdf?cacheid=abc&x=1", false, "/docs/plan.pdf"},
      {"http://host/plan.pdf?cacheid=abc", true, "http://host/plan.pdf"},
      {"http://host/plan.pdf?cacheid=abc&x=1", true, "http://host/plan.pdf?x=1"},
      {"http://host/plan.pdf?cacheid=abc?v=2", true, "http://host/plan.pdf?v=2"},
      {"http://host/plan.pdf?v=2", true, "http://host/plan.pdf?v=2"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithoutGivenCacheId(c.reference, c.remote), c.document) << c.reference;
}

TEST(CacheIdsTest, UploadAndFileIdsComeFromTheFileName) {
  // Only the last extension is dropped, and a leading dot starts no extension.
  EXPECT_EQ(UploadCacheId("/up/My Plan.rev2.dwg"), "My Plan.rev2");
  EXPECT_EQ(UploadCacheId("C:\\up\\.profile"), ".profile");
  EXPECT_EQ(UploadCacheId("/up/plan"), "plan");
  // "..." is refused too: without its last dot it would be "..", the parent folder.
  for (const char* refused : {"/up/...", "/up/", "/up/..", "/up/.", "/up/a\tb.pdf"}) {
    EXPECT_EQ(UploadCacheId(refused), std::nullopt) << refused;
  }

  // Unlike an upload's id, this name ends at its first dot, unless the name begins with one.
  EXPECT_EQ(FileIdBaseName("\\\\srv\\docs\\plan.rev2.dwg"), "plan");
  EXPECT_EQ(FileIdBaseName("/docs/.hidden.dwg"), ".hidden.dwg");
  EXPECT_EQ(FileIdBaseName("/docs/plan"), "plan");
  // Size and time follow the lower-cased name in hexadecimal: 70000 is 0x11170.
  EXPECT_EQ(FormatFileCacheId("\\\\srv\\docs\\Plan.rev2.DWG", 70000, 0x40B153CA), "plan-11170-40b153ca");
  EXPECT_EQ(FormatFileCacheId("/docs/x.pdf", 0xFFFFFFFF, 0xFFFFFFFF), "x-ffffffff-ffffffff");
}

TEST(CacheIdsTest, StoredSourceKeepsTheExtensionOfTheFileNameOnly) {
  struct Case {
    std::string reference;
    bool remote;
    std::string extension;
  };
  // Dots and slashes in a query don't count. The last row's extension, with its dot, is one byte
  // longer than kMaxSourceExtensionBytes and is dropped whole, not shortened.
  const Case cases[] = {
      {"/docs/plan.PDF", false, ".PDF"},
      {"http://host/a.b/plan.pdf?x=1.2&y=/z", true, ".pdf"},
      {"http://host/get?file=plan.pdf", true, ""},
      {"http://host/plan.pdf&session=1", true, ".pdf"},
      {"/docs/plan.pdf?cacheid=abc.dwg", false, ".pdf"},
      {"\\\\srv\\docs\\v1.2\\plan", false, ""},  // a dot in a folder is no extension
      {"/docs/v1.2/plan", false, ""},
      {"/docs/plan.", false, ""},
      {"/docs/plan.p f", false, ""},
      {"/docs/plan." + std::string(kMaxSourceExtensionBytes, 'x'), false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StoredSourceExtension(c.reference, c.remote), c.extension) << c.reference;

  // An upload's source is stored as "1", any other under its id.
  const CacheEntry upload = MakeCacheEntry("/cache", "plan", ".dwg", true);
  EXPECT_EQ(upload.folder, "/cache/plan");
  EXPECT_EQ(upload.storedSource, "/cache/plan/1.dwg");
  EXPECT_EQ(MakeCacheEntry("/cache/", "abc", ".tga", false).storedSource, "/cache/abc/abc.tga");
}

TEST(CacheIdsTest, PageFilesCountLayoutAndPageFromOne) {
  EXPECT_EQ(PageFilePath("/cache/doc", 0, 0), "/cache/doc/1_1.kwc");
  EXPECT_EQ(PageFilePath("/cache/doc", 0, 6), "/cache/doc/1_7.kwc");
  // -1 becomes 0, a name no real layout or page takes.
  EXPECT_EQ(PageFilePath("/cache/doc", -1, -1), "/cache/doc/0_0.kwc");
}

TEST(CacheIdsTest, OfficeDocumentsAreKnownByTheirExtension) {
  for (const char* office : {"/c/report.docx", "/c/REPORT.DOC", "/c/sheet.xlsx", "/c/slides.odp", "C:\\x\\site.html",
                             "/c/drawing.vsdx", "/c/notes.txt"}) {
    EXPECT_TRUE(IsOfficeDocument(office)) << office;
  }
  // Only the end of the whole text decides, so a query after ".docx" or a further extension rules
  // it out.
  for (const char* other : {"/c/plan.pdf", "/c/x.doc.bak/y.dwg", "/c/site.html/plan.tga", "/c/report.docx.pdf",
                            "http://h/get.docx?id=1", "/c/docx"}) {
    EXPECT_FALSE(IsOfficeDocument(other)) << other;
  }
}

}  // namespace
}  // namespace kw
