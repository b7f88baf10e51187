// Text, path and URL helpers of the server.
//
// Narrow texts are UTF-8 bytes; wide texts are UTF-16. Path separators are '\', ':' and '/'. The
// narrow path helpers (JoinPathA, FileNameOfPathA, DirectoryOfPathA) and the wide FileNameOfPath
// and DirectoryOfPath are in Common/Paths.h; UTF-8 to UTF-16 is Utf8ToUtf16 (Platform/System/Utf.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/System/Ascii.h"
#include "Platform/System/Result.h"
#include "Platform/System/TempFile.h"

namespace kw {

// Index of the first occurrence of `sought` in `text` (0 for an empty `sought`), -1 for none.
std::int32_t BstrFind(std::u16string_view text, std::u16string_view sought);

// `count` characters from `start` (a count of 0: up to the end); empty when the range reaches past
// the end or starts beyond it.
std::u16string BstrMid(std::u16string_view text, std::size_t start, std::size_t count);
std::u16string BstrLeft(std::u16string_view text, std::size_t count);

// Replaces every non-overlapping occurrence of `sought`, left to right; the number replaced. An
// empty `sought` replaces nothing.
int BstrReplaceAll(std::u16string& text, std::u16string_view sought, std::u16string_view replacement);

// The text up to its first '?', cut after its last separator (which stays); the text without the
// query when it has no separator.
std::u16string FolderOfUrlPath(std::u16string_view source);

// The folder, a '/' unless the folder already ends with one, then the name; an empty folder gives
// the name alone (the wide twin of JoinPathA).
std::u16string JoinPath(std::u16string_view folder, std::u16string_view name);

// Form and URL-command decoding: '+' becomes a blank; '%' takes the next two characters (one when
// the text ends after it) and gives the byte of their value read as far as they are hexadecimal
// digits (no digit gives a zero byte). Every other byte is kept. Users of the result as a path
// refuse the zero byte (ResolveInside does).
std::string UrlDecode(std::string_view text);

// '%' and two hexadecimal digits become that byte; any other '%' stays, and so does '+'.
std::string UrlDecodeStd(std::string_view text);

// Keeps ASCII letters, digits and ? & : / . - _ = , and writes every other byte as '%' and two
// upper-case hexadecimal digits. Not for single query values: '&' and '=' stay as they are.
std::string UrlEncodeStd(std::string_view text);

// The text with the user information ("user:password@") of every URL in it left out, for log
// lines: "get http://ann:pw@host/a" gives "get http://host/a".
std::string WithoutUrlUserInfo(std::string_view text);

// The extensions of the documents the office suite converter takes.
inline constexpr std::string_view kSuiteDocumentExtensions[] = {".docx", ".doc", ".xls", ".xlsx",
                                                                ".rtf",  ".txt", ".odt"};

// The extensions of the documents the office document converter (kwOfficeToPdf) takes.
inline constexpr std::string_view kOfficeDocumentExtensions[] = {
    ".docx", ".doc", ".dotx", ".pptx", ".ppt", ".lwp", ".wpd", ".xls", ".xlsx", ".htm", ".html",
    ".vsd",  ".svg", ".vsdx", ".vdx",  ".rtf", ".txt", ".odg", ".ods", ".odp",  ".odt"};

// Whether the file name of the path ends in one of kSuiteDocumentExtensions, compared without case.
bool IsSuiteDocument(std::u16string_view path);

// Whether the file name of the path ends in one of kOfficeDocumentExtensions, compared without
// case. Folders and queries do not count.
bool IsOfficeDocument(std::string_view path);

// Copies the file to a new temporary file "kwv…" in the temporary folder whose name ends with
// the source's extension (taken from its file name). The copy is removed when the result goes.
Result<TempFile> CopyToTempFile(const std::string& source);

}  // namespace kw
