/*
 * Covers the value types at the bottom of the COM layer: GUID parsing, formatting, comparison and
 * hashing, and the numeric layout of HRESULT codes. One constant GUID, built at compile time,
 * serves as the reference that the GUID tests parse to, format from and compare with.
 */
#include <gtest/gtest.h>

#include <map>
#include <unordered_set>

#include "Platform/Com/Guid.h"
#include "Platform/Com/Types.h"

namespace {

constexpr GUID kMarkupSet = kw::MakeGuid("{8710A9E5-1234-5678-9ABC-DEF012345678}");
// The first three groups are read as whole numbers, the last two as eight bytes in text order: 9A
// comes first and 78 last.
static_assert(kMarkupSet.Data1 == 0x8710A9E5 && kMarkupSet.Data2 == 0x1234 && kMarkupSet.Data3 == 0x5678 &&
              kMarkupSet.Data4[0] == 0x9A && kMarkupSet.Data4[7] == 0x78);
static_assert(kw::MakeGuid("8710a9e5-1234-5678-9abc-def012345678") == kMarkupSet);

TEST(GuidTest, ParsesWithAndWithoutBracesAndRejectsMalformedText) {
  EXPECT_EQ(kw::ParseGuid("8710A9E5-1234-5678-9ABC-DEF012345678"), kMarkupSet);
  EXPECT_EQ(kw::ParseGuid("{8710a9e5-1234-5678-9ABC-def012345678}"), kMarkupSet);
  // Among these are one digit too few or too many, a wrong separator, a non-hex letter, an
  // unclosed brace and a missing last dash. The final entry has a leading space but one digit
  // less, so its length of 36 is right and a length check alone would accept it.
  for (const char* bad : {"", "{}", "8710A9E5-1234-5678-9ABC-DEF01234567", "8710A9E5-1234-5678-9ABC-DEF0123456789",
                          "8710A9E5x1234-5678-9ABC-DEF012345678", "8710A9G5-1234-5678-9ABC-DEF012345678",
                          "{8710A9E5-1234-5678-9ABC-DEF012345678", "(8710A9E5-1234-5678-9ABC-DEF012345678)",
                          "8710A9E5-1234-5678-9ABCDDEF012345678", " 8710A9E5-1234-5678-9ABC-DEF01234567"}) {
    EXPECT_FALSE(kw::ParseGuid(bad)) << bad;
  }
}

TEST(GuidTest, FormatsTheRegistryFormAndRoundTrips) {
  EXPECT_EQ(kw::FormatGuid(kMarkupSet), "{8710A9E5-1234-5678-9ABC-DEF012345678}");
  EXPECT_EQ(kw::FormatGuid(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(kw::ParseGuid(kw::FormatGuid(kMarkupSet)), kMarkupSet);

  // The text form has 38 characters and the terminator makes 39. A buffer of 38 is refused with 0
  // instead of being cut short.
  OLECHAR text[39];
  EXPECT_EQ(StringFromGUID2(kMarkupSet, text, 39), 39);
  EXPECT_EQ(std::u16string_view(text), u"{8710A9E5-1234-5678-9ABC-DEF012345678}");
  EXPECT_EQ(StringFromGUID2(kMarkupSet, text, 38), 0);
}

TEST(GuidTest, ComparesAndHashesByValue) {
  GUID other = kMarkupSet;
  // Changes only the last byte, from 78 to 79, so a comparison that stops early would call the two
  // equal.
  other.Data4[7] ^= 1;
  EXPECT_NE(other, kMarkupSet);
  EXPECT_TRUE(IsEqualGUID(kMarkupSet, kw::MakeGuid("8710A9E5-1234-5678-9ABC-DEF012345678")));

  std::unordered_set<GUID> set{kMarkupSet, other, kMarkupSet};
  EXPECT_EQ(set.size(), 2u);
  // Use as a map key needs a strict ordering; the all-zero GUID has to sort first.
  std::map<GUID, int> ordered{{other, 1}, {kMarkupSet, 2}, {GUID_NULL, 0}};
  EXPECT_EQ(ordered.begin()->first, GUID_NULL);
}

// HRESULT is signed, hence the casts to DWORD. A Win32 error goes into the low 16 bits under
// 0x8007, so error 2 becomes 0x80070002, while success stays 0. In the other direction,
// E_INVALIDARG is 0x80070057 and its code is 0x57, or 87.
TEST(HresultTest, KeepsTheWindowsValues) {
  EXPECT_EQ(static_cast<DWORD>(E_FAIL), 0x80004005u);
  EXPECT_EQ(static_cast<DWORD>(E_OUTOFMEMORY), 0x8007000Eu);
  EXPECT_EQ(static_cast<DWORD>(CONNECT_E_CANNOTCONNECT), 0x80040202u);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), static_cast<HRESULT>(0x80070002));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_TRUE(FAILED(E_ABORT));
  EXPECT_EQ(HRESULT_CODE(E_INVALIDARG), 87);
  EXPECT_EQ(HRESULT_FACILITY(STG_E_MEDIUMFULL), FACILITY_STORAGE);
  EXPECT_EQ(kw::HresultFromErrno(ENOENT), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(kw::HresultFromErrno(ENOMEM), E_OUTOFMEMORY);
}

}  // namespace
