/*
 * Checks the byte layout of page file headers against known bytes and by round trips. The first
 * test hands raw headers made by WithMagic to ReadHeader and HasMagic, covering both magic texts,
 * letter case and short input. The second builds headers from field values, compares chosen bytes,
 * and reads the fields back.
 */
#include "Common/PageFile.h"

#include <gtest/gtest.h>

#include <string>

namespace kw::pagefile {
namespace {

// Fills the bytes after the magic with zeros, so a magic shorter than the header is followed by a
// zero byte. The replaced range and the text are both cut to size, so the result has exactly that
// many bytes.
std::string WithMagic(std::string_view magic, std::size_t size = kHeaderSize) {
  std::string bytes(size, '\0');
  bytes.replace(0, std::min(magic.size(), size), magic.substr(0, size));
  return bytes;
}

TEST(PageFile, MagicIsComparedWithoutCaseAndEndsWithAZeroByte) {
  struct Case {
    std::string bytes;
    bool pageFile, wholeDocument;
  } const cases[] = {
      {WithMagic("KWCONTENTPAGE"), true, false},
      {WithMagic("KWCONTENTSTREAM"), true, true},
      {WithMagic("kwContentPage"), true, false},
      {WithMagic("kwcontentstream"), true, true},
      {WithMagic("KWCONTENTPAGES"), false, false},  // no zero byte after the magic
      {WithMagic("KWCONTENTPAG"), false, false},
      {WithMagic("KWCONTENTPAGE", kHeaderSize - 1), false, false},  // a short header
      {std::string(kHeaderSize, '\0'), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.c_str());
    const std::optional<Header> header = ReadHeader(c.bytes);
    EXPECT_EQ(header.has_value(), c.pageFile);
    if (header) {
      EXPECT_EQ(header->wholeDocument, c.wholeDocument);
    }
    // The short header is left out here: its first kMagicBytes bytes still hold a complete magic,
    // and only its length makes ReadHeader refuse it.
    if (c.bytes.size() == kHeaderSize) {
      EXPECT_EQ(HasMagic(c.bytes.substr(0, kMagicBytes)), c.pageFile);
    }
  }
}

TEST(PageFile, HeadersReadBackAsWritten) {
  Header header;
  header.wholeDocument = true;
  header.flags = kFlagThumbnail;
  header.pageCount = 3;
  header.block1Length = 0x01020304;
  header.block2Length = 0xFFFFFFFF;
  const std::string bytes = HeaderBytes(header);
  ASSERT_EQ(bytes.size(), kHeaderSize);
  EXPECT_EQ(bytes.substr(0, kMagicBytes), std::string(kMagicDocument) + '\0');
  // Lengths are stored low byte first, so 0x01020304 becomes 04 03 02 01.
  EXPECT_EQ(bytes.substr(kBlock1LengthAt, 4), "\x04\x03\x02\x01");
  const std::optional<Header> read = ReadHeader(bytes);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->wholeDocument);
  EXPECT_TRUE(read->HasThumbnail());
  EXPECT_EQ(read->pageCount, 3u);
  EXPECT_EQ(read->ThumbnailAt(), kHeaderSize + 0x01020304ull + 0xFFFFFFFFull);  // no 32-bit overflow

  const std::string page = HeaderBytes(Header{});
  // Compares the magic and its closing zero byte only, as this magic is shorter than the document
  // one.
  EXPECT_EQ(page.substr(0, kMagicPage.size() + 1), std::string(kMagicPage) + '\0');
  EXPECT_FALSE(ReadHeader(page)->wholeDocument);

  ThumbnailHeader thumbnail{160, 80, 24, 1234, 38440};
  const std::optional<ThumbnailHeader> back = ReadThumbnailHeader(ThumbnailHeaderBytes(thumbnail));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 160u);
  EXPECT_EQ(back->height, 80u);
  EXPECT_EQ(back->compressedSize, 1234u);
  EXPECT_EQ(back->inflatedSize, 38440u);
  EXPECT_FALSE(ReadThumbnailHeader(std::string(kThumbnailHeaderSize - 1, '\0')));
}

}  // namespace
}  // namespace kw::pagefile
