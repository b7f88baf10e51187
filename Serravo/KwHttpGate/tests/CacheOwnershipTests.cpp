// Who owns what in the cache, through the real server on a fresh installation's settings with real
// cache processor runs: a client's writes never land on a file the server made, and documents that
// share a cache id (a copy with the same name, size and time) keep places of their own, never
// clearing each other's folder nor the files clients stored there.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Interfaces/testing/Tools.h"
#include "Platform/System/Base64.h"
#include "Platform/System/Files.h"
#include "Serravo/KwHttpGate/tests/Fixtures.h"
#include "Serravo/KwHttpGate/tests/RoadRequests.h"

namespace kw::test {
namespace {

// The origin scripts/first-settings admits by default.
constexpr const char* kOwnOrigin = "Origin: http://127.0.0.1:8080";

// Every file below the folder with its bytes.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file()) files[it->path().string()] = ReadFile(it->path().string(), 1 << 26).value_or("");
  }
  return files;
}

// The names of the files directly in a folder.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

int CountOf(const std::string& text, std::string_view what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class CacheOwnershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(GateServer::BuiltPageWorker().empty()) << "the cache processor kwpageworker is not built";
    if (kw::testing::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick is needed";
    GateServer::Options options{GateServer::FirstSettings()};
    options.pageWorker = GateServer::BuiltPageWorker();
    options.registerModules = true;
    server_ = std::make_unique<GateServer>(options);
    ASSERT_EQ(::mkdir(Documents().c_str(), 0700), 0);
  }

  std::string Documents() const { return server_->home() + "/documents"; }

  // A picture of 40 x 30 pixels of one colour, written by ImageMagick as a TGA file.
  std::string Picture(const std::string& path, const std::string& colour) {
    EXPECT_EQ(kw::testing::RunTool({kw::testing::ConvertTool(), "-size", "40x30", "xc:" + colour, path}), "");
    return path;
  }

  HttpReply Post(const std::string& command, const std::string& body) {
    return client_.Send("POST", server_->Url("/kwhttpgate?" + command), body, {kOwnOrigin});
  }
  HttpReply Page(const std::string& document) {
    return client_.Send("POST", server_->Url("/kwhttpgate?FormRequest"),
                        "Command=FileStreamPage&Layout=0&Page=0&FileName=" + FormValue(document), {kOwnOrigin});
  }
  HttpReply WholeDocument(const std::string& document) {
    return client_.Send("POST", server_->Url("/kwhttpgate?FormRequest"),
                        "Command=FileStream&FileName=" + FormValue(document), {kOwnOrigin});
  }
  int Runs() const { return CountOf(server_->PageWorkerLog(), "Process Started"); }

  std::unique_ptr<GateServer> server_;
  HttpClient client_;
};

// A hostile client names the server's files in a document's folder and at the top of the cache:
// every write is refused, nothing of the server's changes, and honest requests get the document's
// own pages. The client's own files are stored beside them.
TEST_F(CacheOwnershipTest, ClientWritesNeverReplaceTheServersFiles) {
  const std::optional<std::string> plan = MakePdf(Documents() + "/plan.pdf", {Square(72, 576)});
  const std::optional<std::string> other = MakePdf(Documents() + "/other.pdf", {Square(234, 324)});
  if (!plan || !other) GTEST_SKIP() << "mutool is needed";

  const HttpReply published =
      Post("WebClientPublish", VistagateBody({{"Command", "GetFile"}, {"FileURL", FormValue(*plan)}}));
  ASSERT_TRUE(IsXmlReply(published)) << published.status << published.body.substr(0, 300) << server_->ErrorLog();
  const HttpReply page = Page(*plan);
  ASSERT_TRUE(IsPageFileReply(page)) << page.body.substr(0, 300) << server_->ErrorLog();
  const HttpReply whole = WholeDocument(*plan);
  ASSERT_TRUE(IsPageFileReply(whole)) << whole.body.substr(0, 300) << server_->ErrorLog();

  const std::string cache = server_->cache();
  const std::string folder = cache + "/" + FileCacheId(*plan);
  std::string wholeFile;
  for (const std::string& name : NamesIn(cache)) {
    if (name.ends_with(".kwc")) wholeFile = name;
  }
  ASSERT_FALSE(wholeFile.empty()) << ::testing::PrintToString(NamesIn(cache));
  std::string storedSource, pageImage;
  for (const std::string& name : NamesIn(folder)) {
    if (name.ends_with(".pdf")) storedSource = name;
    if (name.starts_with("page_1")) pageImage = name;
  }
  ASSERT_FALSE(storedSource.empty()) << ::testing::PrintToString(NamesIn(folder));
  ASSERT_FALSE(pageImage.empty()) << ::testing::PrintToString(NamesIn(folder));
  for (const char* made : {"1_1.kwc", "data.xml", ".source"}) ASSERT_TRUE(FileExists(folder + "/" + made)) << made;
  const std::map<std::string, std::string> before = FilesBelow(cache);

  const std::string picture = "data:image/png;base64," + EncodeBase64(ReadFile(Picture(
      server_->home() + "/forged.png", "lime"), 1 << 20).value_or(""));
  const std::string stem = storedSource.substr(0, storedSource.size() - 4);
  const std::string forgedPdf = ReadFile(*other, 1 << 20).value_or("");
  const std::string markups = EncodeBase64(kMarkups);
  struct Forgery {
    std::string command;
    std::string body;
  };
  const Forgery forgeries[] = {
      {"WebClientSaveFile&" + FormValue(folder + "/1_1.kwc"), "forged page"},
      {"WebClientSaveFile&" + FormValue(folder + "/data.xml"), "<forged/>"},
      {"WebClientSaveFile&" + FormValue(folder + "/" + storedSource), forgedPdf},
      {"WebClientSaveFile&" + FormValue(folder + "/.source"), "source 1\ndocument=/etc/passwd\n"},
      {"WebClientSaveFile&" + FormValue(folder + "/" + pageImage), "forged image"},
      {"WebClientSaveFile&" + FormValue(cache + "/" + wholeFile), "forged document"},
      {"WebClientSaveImageAs&" + FormValue(folder + "/") + "&" + FormValue(stem), picture},
      {"WebClientSaveImageAs&" + FormValue(folder + "/") + "&page_1-1", picture},
      {"WebClientSaveImageAs&" + FormValue(folder + "/") + "&" + FormValue("../" + FileCacheId(*other) + "/x"), picture},
      {"CommandJSON", "[{\"Command\":\"Compare\",\"BackURL\":\"" + *plan + "\",\"FrontURL\":\"" + *other +
                          "\",\"OutputName\":\"" + wholeFile + "\"}]"},
      {"CommandJSON", "[{\"Command\":\"Compare\",\"BackURL\":\"" + *plan + "\",\"FrontURL\":\"" + *other +
                          "\",\"DestFolder\":\"" + folder + "/\",\"OutputName\":\"" + storedSource + "\"}]"},
      {"CommandJSON", "[{\"Command\":\"Export\",\"File\":\"" + folder + "/" + storedSource + "\",\"DestFolder\":\"" +
                          cache + "/\",\"OutputName\":\"" + wholeFile + "\",\"MarkupData\":\"" + markups + "\"}]"},
      {"CommandJSON", "[{\"Command\":\"Export\",\"File\":\"" + folder + "/" + storedSource +
                          "\",\"OutputName\":\"1_1.kwc\",\"MarkupData\":\"" + markups + "\"}]"},
      {"CommandJSON", "[{\"Command\":\"SaveMarkup\",\"DestFolder\":\"" + folder + "/\",\"OutputName\":\"data.xml\","
                          "\"MarkupData\":\"" + markups + "\"}]"},
  };
  for (const Forgery& forgery : forgeries) {
    const HttpReply reply = Post(forgery.command, forgery.body);
    EXPECT_FALSE(reply.status == 200 && (reply.body.find("SaveAs") != std::string::npos ||
                                         reply.body == forgery.body || reply.body.ends_with(".kwc") ||
                                         reply.body.ends_with(".pdf") || reply.body == "OK"))
        << forgery.command << " " << forgery.body.substr(0, 200) << ": " << reply.status << " "
        << reply.body.substr(0, 200);
  }
  EXPECT_EQ(FilesBelow(cache), before);
  EXPECT_NE(server_->ErrorLog().find("would replace a file of the server"), std::string::npos) << server_->ErrorLog();

  // Honest requests are answered with the document's own pages, from the cache.
  const int runs = Runs();
  EXPECT_EQ(Page(*plan).body, page.body);
  EXPECT_EQ(WholeDocument(*plan).body, whole.body);
  EXPECT_EQ(Runs(), runs);

  // The client's own files go beside the server's.
  EXPECT_EQ(Post("WebClientSaveFile&" + FormValue(folder + "/notes.bin"), "mine").body, "mine");
  EXPECT_EQ(ReadFile(folder + "/notes.bin", 1 << 10).value_or(""), "mine");
  const HttpReply image = Post("WebClientSaveImageAs&" + FormValue(folder + "/") + "&sheet", picture);
  EXPECT_NE(image.body.find("<File>sheet.pdf</File>"), std::string::npos) << image.body << server_->ErrorLog();
  const HttpReply exported = Post("CommandJSON", "[{\"Command\":\"Export\",\"File\":\"" + folder + "/" +
                                                     storedSource + "\",\"OutputName\":\"marked.pdf\",\"MarkupData\":\"" +
                                                     markups + "\"}]");
  EXPECT_NE(exported.body.find("marked.pdf"), std::string::npos) << exported.body << server_->ErrorLog();
  EXPECT_TRUE(FileExists(folder + "/marked.pdf"));
}

// Two copies of a drawing with the same name, size and time in two folders share a cache id: each
// keeps a place of its own and its own pages, neither is made again on every request, and the
// files a client stored beside the first stay. A changed first document is made anew beside them.
TEST_F(CacheOwnershipTest, CopiesWithOneCacheIdKeepTheirOwnPlacesAndTheClientsFiles) {
  for (const char* sub : {"/a", "/b"}) ASSERT_EQ(::mkdir((Documents() + sub).c_str(), 0700), 0);
  const std::string first = Picture(Documents() + "/a/plan.tga", "red");
  const std::string copy = Picture(Documents() + "/b/plan.tga", "blue");
  // cp -p: the same time as the first (and the same size, as both are uncompressed 40 x 30 pictures).
  struct stat status {};
  ASSERT_EQ(::stat(first.c_str(), &status), 0);
  const struct timespec times[2] = {status.st_atim, status.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
  ASSERT_EQ(FileCacheId(first), FileCacheId(copy));
  const std::string folder = server_->cache() + "/" + FileCacheId(first);

  const HttpReply firstPage = Page(first);
  ASSERT_TRUE(IsPageFileReply(firstPage)) << firstPage.body.substr(0, 300) << server_->ErrorLog();
  ASSERT_EQ(Post("WebClientSaveFile&" + FormValue(folder + "/notes.bin"), "mine").body, "mine");
  ASSERT_EQ(Post("MarkupSave&" + FormValue(folder + "/") + "&review.kwml", "<markups/>").status, 200);

  const HttpReply copyPage = Page(copy);
  ASSERT_TRUE(IsPageFileReply(copyPage)) << copyPage.body.substr(0, 300) << server_->ErrorLog();
  EXPECT_NE(copyPage.body, firstPage.body);
  EXPECT_NE(server_->ErrorLog().find("has a place of its own in the cache"), std::string::npos) << server_->ErrorLog();

  // Asked again in turn, each is answered from its place without a run.
  const int runs = Runs();
  EXPECT_EQ(Page(first).body, firstPage.body);
  EXPECT_EQ(Page(copy).body, copyPage.body);
  EXPECT_EQ(Page(first).body, firstPage.body);
  EXPECT_EQ(Runs(), runs);
  EXPECT_EQ(ReadFile(folder + "/notes.bin", 1 << 10).value_or(""), "mine");
  EXPECT_EQ(ReadFile(folder + "/review.kwml", 1 << 10).value_or(""), "<markups/>");
  EXPECT_EQ(server_->ErrorLog().find("is cleared of the server's files"), std::string::npos) << server_->ErrorLog();

  // The first document replaced (as rsync does: a new file renamed over it) with the same name,
  // size and time: its folder is cleared of what the server made, logged, and made anew; the
  // client's files stay.
  const std::string changed = Picture(Documents() + "/a/new.tga", "green");
  ASSERT_EQ(::utimensat(AT_FDCWD, changed.c_str(), times, 0), 0);
  ASSERT_EQ(std::rename(changed.c_str(), first.c_str()), 0);
  const HttpReply changedPage = Page(first);
  ASSERT_TRUE(IsPageFileReply(changedPage)) << changedPage.body.substr(0, 300) << server_->ErrorLog();
  EXPECT_NE(changedPage.body, firstPage.body);
  EXPECT_NE(changedPage.body, copyPage.body);
  EXPECT_NE(server_->ErrorLog().find("plan.tga has changed since it was made"),
            std::string::npos)
      << server_->ErrorLog();
  EXPECT_EQ(ReadFile(folder + "/notes.bin", 1 << 10).value_or(""), "mine");
  EXPECT_EQ(ReadFile(folder + "/review.kwml", 1 << 10).value_or(""), "<markups/>");
  EXPECT_EQ(Page(copy).body, copyPage.body);
}

}  // namespace
}  // namespace kw::test
