// Files that lie about themselves, as users meet them: kwdoc and the page road of the real server
// (real kwpageworker runs, every module registered) answer each at once, with the pages there are
// or with the reason the file cannot be read, and in little memory: kwdoc and the runs are held to
// a memory limit far below what the files claim.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "Interfaces/testing/LyingPictures.h"
#include "Platform/Pdf/tests/PdfFiles.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/Process.h"
#include "Serravo/KwHttpGate/tests/Fixtures.h"
#include "Serravo/KwHttpGate/tests/RoadRequests.h"

namespace kw::test {
namespace {

// Far more than kwdoc and the cache processor need in a sanitizer build, far less than the
// pictures and page counts below claim.
constexpr std::uint32_t kMemoryLimitMb = 600;

class LyingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(GateServer::BuiltPageWorker().empty()) << "the cache processor kwpageworker is not built";
    auto folder = TempDir::Create(TempFolder(), "kwlying");
    ASSERT_TRUE(folder);
    folder_ = std::move(*folder);
    for (const char* sub : {"docs", "tmp"}) ASSERT_EQ(::mkdir(Path(sub).c_str(), 0700), 0);
    GateServer::Options options{"[STREAMING]\nMaxMemory=" + std::to_string(kMemoryLimitMb) + "\n"};
    options.pageWorker = GateServer::BuiltPageWorker();
    options.registerModules = true;
    options.env = {"TMPDIR=" + Path("tmp")};
    server_ = std::make_unique<GateServer>(options);
  }

  std::string Path(const std::string& name) const { return folder_.path() + "/" + name; }

  std::string Document(const std::string& name, const std::string& bytes) {
    const std::string path = Path("docs/" + name);
    EXPECT_TRUE(WriteFileAtomically(path, bytes));
    return path;
  }

  struct KwdocRun {
    bool exited = false;
    int status = -1;
    bool memoryExceeded = false;
    std::string out, err;
  };

  // kwdoc with the server's registry, under the memory limit.
  KwdocRun Kwdoc(const std::vector<std::string>& args) {
    RunOptions options;
    options.argv = {std::string(std::getenv("KW_HOME")) + "/kwdoc"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.environment = {{"KW_REGISTRY", server_->home() + "/registry"}, {"TMPDIR", Path("tmp")}};
    options.output = StdStream::File(Path("tmp/kwdoc.out"));
    options.error = StdStream::File(Path("tmp/kwdoc.err"));
    options.memoryLimitMb = kMemoryLimitMb;
    options.pollInterval = std::chrono::milliseconds(5);
    options.timeoutMs = 300000;  // a safety net for a run that hangs, not a measure
    const Result<RunResult> result = RunProgram(options);
    EXPECT_TRUE(result);
    KwdocRun run;
    if (result) {
      run.exited = result->exited && !result->memoryExceeded && !result->timedOut;
      run.status = result->exitCode;
      run.memoryExceeded = result->memoryExceeded;
    }
    run.out = ReadFile(Path("tmp/kwdoc.out"), 1 << 20).value_or("");
    run.err = ReadFile(Path("tmp/kwdoc.err"), 1 << 20).value_or("");
    return run;
  }

  TempDir folder_;
  std::unique_ptr<GateServer> server_;
};

// A page tree that claims 2^31 - 1 pages over one, with an outline entry leading to it.
std::string PdfWithLyingCount() {
  return pdftest::PdfBytes({"<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>",
                            "<< /Type /Pages /Kids [3 0 R] /Count 2147483647 >>",
                            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R >>",
                            "<< /First 5 0 R /Count 1 >>", "<< /Title (One) /Parent 4 0 R /Dest [3 0 R /Fit] >>",
                            pdftest::Stream{"", "1 0 0 rg 20 20 160 160 re f"}});
}

TEST_F(LyingFileTest, APdfsPageCountIsThePagesItHolds) {
  const std::string pdf = Document("count.pdf", PdfWithLyingCount());
  const KwdocRun info = Kwdoc({"info", pdf});
  ASSERT_TRUE(info.exited) << (info.memoryExceeded ? "over the memory limit" : "killed") << info.err;
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("\nPages: 1\nPage 1: "), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\"One\" page 1"), std::string::npos) << info.out;

  HttpClient client;
  const HttpReply page = RequestPage(client, *server_, pdf, 0, 0);
  EXPECT_TRUE(IsPageFileReply(page)) << page.status << page.body.substr(0, 400) << server_->ErrorLog();
  const HttpReply past = RequestPage(client, *server_, pdf, 0, 1);
  EXPECT_TRUE(IsErrorPage(past, "Can&#39;t Transmit")) << past.body.substr(0, 400);
  EXPECT_NE(server_->ErrorLog().find("\tkwpageworker: Publish: page 2 of 1 does not exist\n"), std::string::npos)
      << server_->ErrorLog();
}

// A RasterCAD workspace whose raster companion (the file of its name with a raster's extension)
// is the workspace itself.
TEST_F(LyingFileTest, AWorkspaceNamingItselfIsRefusedWithTheReason) {
  const std::string workspace = Document("site.tif", "REF_v1.1 20 10 160 I\r\n");
  const KwdocRun info = Kwdoc({"info", workspace});
  ASSERT_TRUE(info.exited) << (info.memoryExceeded ? "over the memory limit" : "killed") << info.err;
  EXPECT_EQ(info.status, 1);
  EXPECT_EQ(info.err, "kwdoc: page 1 not loaded: The workspace's companion " + workspace +
                          " leads back to a workspace being opened (hr = 80004005)\n");

  // The road opens the copy in its cache folder, whose companion is the copy.
  HttpClient client;
  const HttpReply page = RequestPage(client, *server_, workspace, 0, 0);
  EXPECT_TRUE(IsErrorPage(page, "Can&#39;t Transmit")) << page.status << page.body.substr(0, 400);
  const std::string copy = server_->cache() + "/" + FileCacheId(workspace) + "/" + FileCacheId(workspace) + ".tif";
  EXPECT_NE(server_->ErrorLog().find("\tkwpageworker: Publish: page 1: The workspace's companion " + copy +
                                     " leads back to a workspace being opened\n"),
            std::string::npos)
      << server_->ErrorLog();
}

// A GIF and a TIFF whose headers declare a picture of close to a gigabyte over a few bytes.
TEST_F(LyingFileTest, PicturesLargerThanTheirDataHoldAreRefusedWithTheReason) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"huge.gif", testing::GifClaimingAGigabyte(),
       "The file declares a picture of 32000 x 32000 pixels, more than its 38 bytes hold"},
      {"huge.tif", testing::TiffClaimingAGigabyte(),
       "The file declares a picture of 16000 x 16000 pixels, more than its 138 bytes hold"},
  };
  HttpClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string picture = Document(c.name, std::string(c.bytes.begin(), c.bytes.end()));
    const KwdocRun info = Kwdoc({"info", picture});
    ASSERT_TRUE(info.exited) << (info.memoryExceeded ? "over the memory limit" : "killed") << info.err;
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.err, "kwdoc: page 1 not loaded: " + std::string(c.reason) + " (hr = 80004005)\n");

    const HttpReply page = RequestPage(client, *server_, picture, 0, 0);
    EXPECT_TRUE(IsErrorPage(page, "Can&#39;t Transmit")) << page.status << page.body.substr(0, 400);
    EXPECT_NE(server_->ErrorLog().find("\tkwpageworker: Publish: page 1: " + std::string(c.reason) + "\n"),
              std::string::npos)
        << server_->ErrorLog();
  }
}

}  // namespace
}  // namespace kw::test
