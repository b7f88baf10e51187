/*
 * Holds file and memory streams to the same IStream behaviour by running one shared sequence,
 * ExerciseStream, over both, then tests what is particular to one kind: open errors, access modes
 * and a full disk for files, starting contents and a size limit for memory. A last test copies
 * from a memory stream to a file stream. Files live in a temporary folder that the fixture makes
 * before a test and deletes after it. ReadAll rewinds first and leaves the position at the end,
 * which the shared sequence relies on.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Platform/Com/Com.h"

namespace {

namespace fs = std::filesystem;

class StreamTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / "kwcomXXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string PathOf(const char* name) const { return (folder_ / name).string(); }

  fs::path folder_;
};

LARGE_INTEGER Move(LONGLONG by) { return LARGE_INTEGER{by}; }

// Reads from the start in pieces of `piece` bytes (small by default: several reads, the last
// one short).
std::string ReadAll(IStream* stream, ULONG piece = 3) {
  // EXPECT rather than ASSERT, since ASSERT returns without a value and this function returns a
  // string.
  EXPECT_EQ(stream->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
  std::string text;
  std::vector<char> buffer(piece);
  ULONG read = 0;
  // A short read marks the end: 11 bytes arrive as 3, 3, 3, 2, while 3 bytes need a second read
  // that gives 0.
  do {
    EXPECT_EQ(stream->Read(buffer.data(), piece, &read), S_OK);
    text.append(buffer.data(), read);
  } while (read == piece);
  return text;
}

// Read, write, seek and stat behave the same on both kinds of stream.
void ExerciseStream(IStream* stream) {
  // Needs an empty stream at position 0 and leaves "hello" in it, which both callers check.
  ULONG written = 0;
  ASSERT_EQ(stream->Write("hello world", 11, &written), S_OK);
  EXPECT_EQ(written, 11u);
  ULARGE_INTEGER position{};
  EXPECT_EQ(stream->Seek(Move(-5), STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 6u);
  ASSERT_EQ(stream->Write("WORLD", 5, nullptr), S_OK);
  EXPECT_EQ(ReadAll(stream), "hello WORLD");

  // Seeking past the end and writing leaves zeros in the gap.
  EXPECT_EQ(stream->Seek(Move(2), STREAM_SEEK_END, nullptr), S_OK);
  ASSERT_EQ(stream->Write("!", 1, nullptr), S_OK);
  // The length, 11 + 2 + 1 = 14, is spelled out because a plain literal would stop at the first
  // zero.
  EXPECT_EQ(ReadAll(stream), std::string("hello WORLD\0\0!", 14));

  EXPECT_EQ(stream->Seek(Move(-1), STREAM_SEEK_SET, &position), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(Move(0), 7, nullptr), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(Move(3), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(stream->Seek(Move(-1), STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 2u);

  EXPECT_EQ(stream->SetSize(ULARGE_INTEGER{5}), S_OK);
  EXPECT_EQ(ReadAll(stream), "hello");
  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.type, STGTY_STREAM);
  EXPECT_EQ(stat.cbSize.QuadPart, 5u);
  EXPECT_EQ(stat.pwcsName, nullptr);

  // A read at the end gives nothing, successfully.
  char byte = 0;
  // Starts at 9 so that a Read which leaves the count alone is noticed; the position is still at
  // the end, where ReadAll left it.
  ULONG read = 9;
  EXPECT_EQ(stream->Read(&byte, 1, &read), S_OK);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(stream->Read(nullptr, 1, &read), STG_E_INVALIDPOINTER);
}

TEST_F(StreamTest, FileStreamReadsWritesSeeksAndStats) {
  const std::string path = PathOf("out \u00e9.bin");
  kw::ComPtr<IStream> stream;
  ASSERT_EQ(kw::CreateStreamOnFile(path, STGM_READWRITE | STGM_CREATE, &stream), S_OK);
  ExerciseStream(stream);

  // The name is the path it was opened with, as the save filters expect.
  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  ASSERT_NE(stat.pwcsName, nullptr);
  EXPECT_EQ(kw::Utf16ToUtf8(stat.pwcsName), path);
  // Stat allocated the name, and the caller frees it.
  CoTaskMemFree(stat.pwcsName);
  EXPECT_NE(stat.mtime.dwHighDateTime, 0u);
  stream.Reset();

  std::ifstream file(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "hello");
}

TEST_F(StreamTest, FileStreamReportsOpenAndAccessErrors) {
  kw::ComPtr<IStream> stream;
  EXPECT_EQ(kw::CreateStreamOnFile(PathOf("missing"), STGM_READ, &stream), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(kw::CreateStreamOnFile(PathOf("no/such/folder"), STGM_WRITE | STGM_CREATE, &stream),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(kw::CreateStreamOnFile(folder_.string(), STGM_READ, &stream), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(kw::CreateStreamOnFile(PathOf("x"), STGM_READ | STGM_CREATE, &stream), STG_E_INVALIDFLAG);
  EXPECT_FALSE(stream);

  const std::string path = PathOf("data");
  // The temporary closes at the end of the statement, so the bytes are in the file before the
  // stream opens it.
  std::ofstream(path) << "abc";
  ASSERT_EQ(kw::CreateStreamOnFile(path, STGM_READ, &stream), S_OK);
  EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
  EXPECT_EQ(stream->SetSize(ULARGE_INTEGER{0}), STG_E_ACCESSDENIED);
  EXPECT_EQ(ReadAll(stream), "abc");

  kw::ComPtr<IStream> writeOnly;
  ASSERT_EQ(kw::CreateStreamOnFile(path, STGM_WRITE, &writeOnly), S_OK);
  char byte;
  EXPECT_EQ(writeOnly->Read(&byte, 1, nullptr), STG_E_ACCESSDENIED);
}

TEST_F(StreamTest, FileStreamReportsAFullDiskAsAFailure) {
  // A file size limit makes write() fail as a full disk does (EFBIG instead of ENOSPC).
  kw::ComPtr<IStream> stream;
  ASSERT_EQ(kw::CreateStreamOnFile(PathOf("big"), STGM_WRITE | STGM_CREATE, &stream), S_OK);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Crossing the limit raises SIGXFSZ, which ends the process by default; with the signal ignored,
  // write() fails instead.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit drops, so it can be raised again without privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string data(8192, 'x');
  ULONG written = 0;
  const HRESULT hr = stream->Write(data.data(), static_cast<ULONG>(data.size()), &written);
  // Put back before the checks below, so that reporting a failure is not itself cut off by the
  // limit.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(hr, STG_E_MEDIUMFULL);
  // The part that fitted is still reported: 4096 of 8192 bytes.
  EXPECT_EQ(written, 4096u);
}

TEST_F(StreamTest, MemoryStreamReadsWritesSeeksAndStats) {
  kw::ComPtr<IStream> stream;
  ASSERT_EQ(kw::CreateMemoryStream(&stream), S_OK);
  ExerciseStream(stream);

  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.pwcsName, nullptr);  // a memory stream has no name

  // A stream starts at the beginning of the data it was given.
  const BYTE data[] = {'x', 'y', 'z'};
  kw::ComPtr<IStream> filled;
  ASSERT_EQ(kw::CreateMemoryStream(data, &filled), S_OK);
  char buffer[8];
  ULONG read = 0;
  EXPECT_EQ(filled->Read(buffer, sizeof buffer, &read), S_OK);
  EXPECT_EQ(std::string(buffer, read), "xyz");

  // Growth stops at the memory stream limit instead of exhausting memory.
  EXPECT_EQ(stream->SetSize(ULARGE_INTEGER{1ull << 40}), STG_E_MEDIUMFULL);
  // Moving far past the end takes no memory and succeeds; the write there is what fails.
  EXPECT_EQ(stream->Seek(Move(1ll << 40), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_MEDIUMFULL);
  EXPECT_EQ(stream->Seek(Move(0), STREAM_SEEK_END, nullptr), S_OK);
  EXPECT_EQ(ReadAll(stream), "hello");
}

TEST_F(StreamTest, CopyToMovesDataBetweenStreams) {
  kw::ComPtr<IStream> source;
  std::string text(200000, 'a');
  // Every seventh byte is a digit, '7' at 7 and '4' at 14, so a copy shifted by a few bytes
  // differs.
  for (std::size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('0' + i % 10);
  ASSERT_EQ(kw::CreateMemoryStream(std::span(reinterpret_cast<const BYTE*>(text.data()), text.size()), &source), S_OK);
  kw::ComPtr<IStream> target;
  ASSERT_EQ(kw::CreateStreamOnFile(PathOf("copy"), STGM_READWRITE | STGM_CREATE, &target), S_OK);
  ULARGE_INTEGER read{}, written{};
  EXPECT_EQ(source->Seek(Move(10), STREAM_SEEK_SET, nullptr), S_OK);
  // The largest count means up to the end; copying starts at the position, 10, so 199990 bytes
  // move.
  EXPECT_EQ(source->CopyTo(target, ULARGE_INTEGER{~0ull}, &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, text.size() - 10);
  EXPECT_EQ(written.QuadPart, text.size() - 10);
  EXPECT_EQ(ReadAll(target, 65536), text.substr(10));
  EXPECT_EQ(source->CopyTo(nullptr, ULARGE_INTEGER{1}, nullptr, nullptr), STG_E_INVALIDPOINTER);
}

}  // namespace
