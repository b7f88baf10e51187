// A document reference read once: its kind by the one classifier, the id and extension it carries,
// the white list that judges it, and the file id of a local file, which the server reads itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Serravo/KwHttpGate/DocumentReference.h"
#include "Serravo/KwHttpGate/Roads/Road.h"
#include "Serravo/KwHttpGate/tests/RoadRequests.h"

namespace kw {
namespace {

TEST(DocumentReferenceTest, OneClassifierTellsWhatAReferenceNames) {
  struct Case {
    std::string text;
    std::string uploadName;
    ReferenceKind kind;
  };
  const Case cases[] = {
      {"http://host/plan.dwg", "", ReferenceKind::kUrl},
      {"HTTPS://host/plan.dwg", "plan.dwg", ReferenceKind::kUrl},  // a URL stays one with an upload name
      {"ftp://host/plan.dwg", "", ReferenceKind::kUrl},
      {"file:///etc/passwd", "", ReferenceKind::kLocalPath},
      {"/cache/http://host/x", "", ReferenceKind::kLocalPath},
      {"\\\\srv\\docs\\plan.dwg", "", ReferenceKind::kSharePath},
      {"//srv/docs/plan.dwg", "plan.dwg", ReferenceKind::kSharePath},
      {"/up/plan.dwg", "plan.dwg", ReferenceKind::kUpload},
      {"/up/plan.dwg", "p", ReferenceKind::kLocalPath},  // an upload name of one character names none
      {"/docs/plan.dwg", "", ReferenceKind::kLocalPath},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadReference(c.text, c.uploadName).kind, c.kind) << c.text;

  const DocumentReference url = ReadReference("http://host/a/plan.PDF?cacheid=ABC&v=2");
  EXPECT_EQ(url.givenId, "abc");
  EXPECT_EQ(url.extension, ".PDF");
  const DocumentReference local = ReadReference("/docs/plan.tga?cacheid=abc&v=2");
  EXPECT_EQ(local.givenId, "abc&v=2");  // only a URL's id is cut at '&'
  EXPECT_EQ(local.extension, ".tga");
  EXPECT_EQ(ReadReference("/docs/plan").givenId, std::nullopt);
}

// A URL is judged by the URL list and anything else by the folder list, whatever the other list
// holds; a local file that is one of the installation's own is refused before any list.
TEST(DocumentReferenceTest, TheWhiteListOfItsKindJudgesAReference) {
  GateSettings settings;
  settings.enableWhiteListing = 1;
  settings.whiteLists = {{"\\\\FileServer\\Docs"}, {"https://files.example.com/docs/"}, {}};
  const ModulePaths paths = MakeModulePaths("/nowhere/home/");
  const ErrorLog log;
  WorkerGate gate;
  const Road road{settings, paths, log, gate};
  const std::pair<const char*, bool> cases[] = {
      {"\\\\fileserver\\docs\\a.pdf", true},
      {"HTTPS://files.example.com/docs/a.pdf", true},
      {"https://files.example.com/other/a.pdf", false},
      {"/srv/docs/a.pdf", false},
      {"https://fileserver/docs/a.pdf", false},
  };
  for (const auto& [text, admitted] : cases)
    EXPECT_EQ(static_cast<bool>(AdmitReference(road, ReadReference(text))), admitted) << text;
  settings.enableWhiteListing = 0;
  EXPECT_TRUE(AdmitReference(road, ReadReference("/srv/docs/a.pdf")));
  EXPECT_FALSE(AdmitReference(road, ReadReference("/proc/self/environ")));
}

// A local document's cache id is the file id the file access component would give (name, size,
// packed date), read by the server itself: the same with or without the component.
TEST(DocumentReferenceTest, ALocalFilesCacheIdNeedsNoFileAccessComponent) {
  test::GateServer::Options options{"[UPLOAD]\nfolder=%UPLOAD%\n"};
  options.pageWorker = KW_FAKE_PAGE_WORKER;  // no module registered: no file access component
  test::GateServer server(options);
  ASSERT_EQ(::mkdir((server.home() + "/docs").c_str(), 0700), 0);
  const std::string document = server.home() + "/docs/Plan.rev2.fake";
  ASSERT_TRUE(WriteFileAtomically(document, "page"));
  test::HttpClient client;

  const test::HttpReply page = test::RequestPage(client, server, document, 0, 0);
  const std::string folder = server.cache() + "/" + test::FileCacheId(document);
  EXPECT_TRUE(test::IsPageFileReply(page)) << page.status << page.body;
  EXPECT_TRUE(FileExists(folder + "/1_1.kwc")) << server.ErrorLog();
  EXPECT_EQ(server.ErrorLog().find("CoCreateInstance failed"), std::string::npos) << server.ErrorLog();
}

}  // namespace
}  // namespace kw
