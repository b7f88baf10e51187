// A fresh installation, laid out as scripts/serve lays it out, against clients that try to take it
// over: the administration without its credentials or under another host name, upload folders
// in the installation or the system, and pages of other sites that post state changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Serravo/KwHttpGate/tests/RoadRequests.h"
#include "Serravo/Shared/FolderPaths.h"

namespace kw::test {
namespace {

// The origin scripts/first-settings admits by default.
constexpr const char* kOwnOrigin = "Origin: http://127.0.0.1:8080";

class FreshInstallationTest : public ::testing::Test {
 protected:
  HttpReply Admin(const std::string& query, std::vector<std::string> headers = {}) {
    headers.push_back(server_->AdminAuthorization());
    return client_.Get(server_->Url("/kwhttpgate?" + query), headers);
  }
  HttpReply SaveSettings(const std::string& fields, std::vector<std::string> headers = {}) {
    headers.push_back(server_->AdminAuthorization());
    return client_.Send("POST", server_->Url("/kwhttpgate?FormRequest"), "Command=Config&" + fields, headers);
  }
  std::string SettingsText() const { return ReadFile(server_->home() + "/kwhttpgate.ini", 1 << 20).value_or(""); }

  std::unique_ptr<GateServer> server_ = std::make_unique<GateServer>(GateServer::Options{GateServer::FirstSettings()});
  HttpClient client_;
};

TEST_F(FreshInstallationTest, TheAdministrationAnswersOnlyWithTheInstallationsCredentials) {
  struct stat status {};
  ASSERT_EQ(::stat((server_->home() + "/admin-credentials").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600);
  EXPECT_TRUE(server_->AdminCredentials().starts_with("admin:"));
  EXPECT_GE(server_->AdminCredentials().size(), std::string("admin:").size() + 20);

  for (const char* query : {"ShowConfig", "Config", "ShowErrorLog", "SetCache&/tmp&1"}) {
    EXPECT_EQ(client_.Get(server_->Url(std::string("/kwhttpgate?") + query)).status, 401) << query;
  }
  const std::string before = SettingsText();
  EXPECT_EQ(client_.Send("POST", server_->Url("/kwhttpgate?FormRequest"), "Command=Config&UploadFolder=/tmp").status,
            401);
  EXPECT_EQ(SettingsText(), before);
  EXPECT_EQ(Admin("ShowConfig").status, 200);
}

// Every upload folder that would put uploads among the installation's or the system's files is
// refused whole: nothing of the save is stored, and uploads keep going where they went.
TEST_F(FreshInstallationTest, AnUploadFolderInTheInstallationOrTheSystemIsRefused) {
  const std::string home = server_->home();
  Result<TempDir> links = TempDir::Create(TempFolder(), "kwlinks");
  ASSERT_TRUE(links);
  ASSERT_EQ(::symlink("/etc", (links->path() + "/etc").c_str()), 0);
  ASSERT_EQ(::symlink(home.c_str(), (links->path() + "/home").c_str()), 0);
  const std::string parentOfHome = home.substr(0, home.rfind('/'));
  const std::string refused[] = {"/",
                                 "/etc",
                                 "/etc/kw",
                                 "/usr/lib/kw",
                                 "/lib64",
                                 "/var",
                                 "/var/lib/kw",
                                 "/var/log",
                                 "/proc/self",
                                 "/root",
                                 "/bin/../etc",  // resolved
                                 home,
                                 home + "/",
                                 home + "/upload",  // the installation folder and below it
                                 home + "/registry",
                                 home + "/cache/x",  // its folders
                                 home + "/stamps",
                                 parentOfHome,               // and what holds it
                                 links->path() + "/etc/kw",  // through symbolic links
                                 links->path() + "/home/upload",
                                 server_->upload() + "/../" + home.substr(home.rfind('/') + 1)};
  const std::string before = SettingsText();
  for (const std::string& folder : refused) {
    const HttpReply saved = SaveSettings("CacheSize=7&UploadFolder=" + FormValue(folder));
    EXPECT_EQ(saved.status, 400) << folder;
    EXPECT_NE(saved.body.find("Nothing was saved"), std::string::npos) << folder;
    EXPECT_EQ(SettingsText(), before) << folder;
  }
  EXPECT_NE(server_->ErrorLog().find("Settings change refused: Upload Folder: /etc is the system folder /etc"),
            std::string::npos)
      << server_->ErrorLog();
  const HttpReply upload = client_.Send("POST", server_->Url("/kwhttpgate?FormRequest"),
                                        "Command=CreateUploadFile&FileName=kept.dwg", {kOwnOrigin});
  EXPECT_EQ(upload.status, 200);
  EXPECT_TRUE(FileExists(server_->upload() + "/kept.dwg"));

  // A folder of its own outside the installation is taken.
  Result<TempDir> other = TempDir::Create(TempFolder(), "kwother");
  ASSERT_TRUE(other);
  EXPECT_EQ(SaveSettings("UploadFolder=" + FormValue(other->path())).status, 200);
  EXPECT_NE(SettingsText().find("folder=" + other->path()), std::string::npos);
}

// The cache folder follows the upload folder's rules: SetCache and the settings form refuse a
// system folder, the installation and a folder inside it other than its own cache folder, a
// folder of the machine's users or services, and a folder that does not exist, and store nothing;
// the same rules hold the upload folder to folders that exist and keep it out of those folders.
TEST_F(FreshInstallationTest, ACacheFolderInTheInstallationOrTheSystemIsRefused) {
  const std::string home = server_->home();
  ASSERT_EQ(::mkdir((home + "/documents").c_str(), 0700), 0);
  Result<TempDir> links = TempDir::Create(TempFolder(), "kwlinks");
  ASSERT_TRUE(links);
  ASSERT_EQ(::symlink("/etc", (links->path() + "/etc").c_str()), 0);
  const std::string missing = links->path() + "/missing";
  const std::string before = SettingsText();
  for (const std::string& folder :
       {std::string("/etc"), std::string("/"), std::string("/home"), std::string("/var/www"), std::string("/srv"), home,
        home + "/registry", home + "/documents", home.substr(0, home.rfind('/')), links->path() + "/etc",
        server_->upload(), missing}) {
    const HttpReply set = Admin("SetCache&" + FormValue(folder) + "&5");
    EXPECT_EQ(set.status, 400) << folder;
    EXPECT_NE(set.body.find("Nothing was saved"), std::string::npos) << folder;
    EXPECT_EQ(SaveSettings("CacheFolder=" + FormValue(folder)).status, 400) << folder;
  }
  for (const std::string& folder : {std::string("/home"), std::string("/opt"), std::string("/media"), missing}) {
    EXPECT_EQ(SaveSettings("UploadFolder=" + FormValue(folder)).status, 400) << folder;
  }
  EXPECT_EQ(SettingsText(), before);
  const std::string log = server_->ErrorLog();
  const std::string lines[] = {
      "Settings change refused: Cache Folder: /etc is the system folder /etc",
      "Settings change refused: Cache Folder: " + home + "/documents lies in the installation's folder",
      "Settings change refused: Cache Folder: /var/www is the shared folder /var/www",
      "Settings change refused: Cache Folder: " + missing + " is no folder that exists",
      "Settings change refused: Upload Folder: /opt is the shared folder /opt"};
  for (const std::string& line : lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

  // The installation's own cache folder, and a folder of its own outside the installation, are taken.
  Result<TempDir> other = TempDir::Create(TempFolder(), "kwcache");
  ASSERT_TRUE(other);
  EXPECT_EQ(Admin("SetCache&" + FormValue(other->path()) + "&5").status, 200);
  EXPECT_NE(SettingsText().find("folder=" + other->path()), std::string::npos);
  EXPECT_EQ(SaveSettings("CacheFolder=" + FormValue(server_->cache())).status, 200);
  EXPECT_NE(SettingsText().find("folder=" + server_->cache()), std::string::npos);
}

// A folder taken when it was saved, and checked by a command since, that became a link to a system
// folder afterwards is not used: nothing is read through the upload folder nor written there, and
// the installation's own cache folder takes the cache folder's place; the error log says why.
TEST_F(FreshInstallationTest, AFolderThatBecameALinkToTheSystemIsNotUsed) {
  Result<TempDir> outside = TempDir::Create(TempFolder(), "kwlater");
  ASSERT_TRUE(outside);
  const std::string upload = outside->path() + "/upload", cache = outside->path() + "/cache";
  for (const std::string& folder : {upload, cache}) ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(SaveSettings("UploadFolder=" + FormValue(upload) + "&CacheFolder=" + FormValue(cache)).status, 200);
  EXPECT_EQ(client_.Send("GET", server_->Url("/kwhttpgate?IsBusy"), "", {kOwnOrigin}).body, "0");
  ASSERT_EQ(::mkdir((server_->home() + "/documents").c_str(), 0700), 0);
  const std::string document = server_->home() + "/documents/plan.tga";
  ASSERT_TRUE(WriteFileAtomically(document, "a drawing"));
  for (const std::string& folder : {upload, cache}) {
    ASSERT_EQ(::rmdir(folder.c_str()), 0);
    ASSERT_EQ(::symlink("/etc", folder.c_str()), 0);
  }

  const HttpReply passwd =
      client_.Send("POST", server_->Url("/kwhttpgate?FormRequest"),
                   "Command=FileStreamDocument&FileName=" + FormValue(upload + "/passwd"), {kOwnOrigin});
  EXPECT_EQ(passwd.body.find("root:"), std::string::npos);
  const std::string made = "kw-later-" + std::to_string(::getpid()) + ".dwg";
  client_.Send("POST", server_->Url("/kwhttpgate?FormRequest"), "Command=CreateUploadFile&FileName=" + made,
               {kOwnOrigin});
  const bool inEtc = FileExists("/etc/" + made);
  if (inEtc) ::unlink(("/etc/" + made).c_str());
  EXPECT_FALSE(inEtc);
  client_.Send("POST", server_->Url("/kwhttpgate?FormRequest"),
               "Command=FileStreamPage&Layout=0&Page=0&FileName=" + FormValue(document), {kOwnOrigin});
  const std::string id = FileCacheId(document);
  const bool madeInEtc = DirectoryExists("/etc/" + id);
  if (madeInEtc) std::filesystem::remove_all("/etc/" + id);
  EXPECT_FALSE(madeInEtc);
  EXPECT_TRUE(DirectoryExists(server_->cache() + "/" + id));

  const std::string log = server_->ErrorLog();
  EXPECT_NE(log.find("Upload Folder: " + upload + " is the system folder /etc; it is not used"), std::string::npos)
      << log;
  EXPECT_NE(log.find("Cache Folder: " + cache + " is the system folder /etc; it is not used, the installation's own " +
                     server_->cache() + " is"),
            std::string::npos)
      << log;
}

// A settings file that names such a folder is read without it: uploads are refused, and the error
// log says why.
TEST(FreshInstallation, AnUploadFolderInTheInstallationFromTheSettingsFileIsNotUsed) {
  for (const std::string folder : {"%HOME%", "%HOME%/registry", "/etc"}) {
    GateServer server({"[SYSTEM]\nEnableWhiteListing=1\n[UPLOAD]\nfolder=" + folder + "\n"});
    HttpClient client;
    const HttpReply upload =
        client.Send("POST", server.Url("/kwhttpgate?FormRequest"), "Command=CreateUploadFile&FileName=kwmodule.so");
    EXPECT_NE(upload.body, "200") << folder;
    EXPECT_FALSE(FileExists(server.home() + "/kwmodule.so")) << folder;
    EXPECT_FALSE(FileExists(server.home() + "/registry/kwmodule.so")) << folder;
    EXPECT_FALSE(FileExists("/etc/kwmodule.so")) << folder;
    EXPECT_NE(server.ErrorLog().find("Upload Folder: "), std::string::npos) << folder << server.ErrorLog();
    EXPECT_NE(server.ErrorLog().find("; it is not used"), std::string::npos) << folder << server.ErrorLog();
  }
}

// A page whose host name was made to lead to the server (DNS rebinding) names its own host: the
// administration does not answer it, even with the credentials, unless the settings list the name.
TEST(FreshInstallation, TheAdministrationAnswersOnlyUnderTheServersOwnHostNames) {
  std::string settings = GateServer::FirstSettings();
  settings.replace(settings.find("[SYSTEM]\n"), 9, "[SYSTEM]\nServerNames=viewer.example, files.example\n");
  GateServer server({settings});
  HttpClient client;
  const std::string port = std::to_string(server.port());
  const std::string before = ReadFile(server.home() + "/kwhttpgate.ini", 1 << 20).value_or("");
  for (const std::string& host :
       {"rebound.example:" + port, "127.0.0.1.rebound.example:" + port, std::string("rebound.example")}) {
    const std::vector<std::string> headers = {"Host: " + host, server.AdminAuthorization()};
    EXPECT_EQ(client.Get(server.Url("/kwhttpgate?ShowConfig"), headers).status, 403) << host;
    const HttpReply saved =
        client.Send("POST", server.Url("/kwhttpgate?FormRequest"), "Command=Config&CacheSize=7", headers);
    EXPECT_EQ(saved.status, 403) << host;
    EXPECT_EQ(HeaderValue(saved.headers, "WWW-Authenticate"), "") << host;
  }
  EXPECT_EQ(ReadFile(server.home() + "/kwhttpgate.ini", 1 << 20).value_or(""), before);
  EXPECT_NE(server.ErrorLog().find("/kwhttpgate?ShowConfig refused: the host name rebound.example:" + port +
                                   " is not one this server answers to"),
            std::string::npos)
      << server.ErrorLog();
  for (const std::string& host : {"127.0.0.1:" + port, "Viewer.Example:" + port, std::string("files.example")}) {
    EXPECT_EQ(client.Get(server.Url("/kwhttpgate?ShowConfig"), {"Host: " + host, server.AdminAuthorization()}).status,
              200)
        << host;
  }
}

// The bytes of a PNG file of one pixel (its signature, then chunks that are never read).
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 25) + "pixel";

// Every family of commands that changes state, posted by another site's page (one that rebound
// its host name to the server, one that names no origin but is cross-site by its fetch header,
// one of a foreign origin), changes nothing; the server's own origin changes it.
TEST(FreshInstallation, PagesOfOtherSitesChangeNothing) {
  GateServer server({GateServer::FirstSettings()});
  HttpClient client;
  ASSERT_EQ(::mkdir((server.home() + "/stamps").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((server.cache() + "/m").c_str(), 0700), 0);
  const std::string upload = server.upload();
  ASSERT_TRUE(WriteFileAtomically(upload + "/appended.dwg", "old"));
  ASSERT_TRUE(WriteFileAtomically(upload + "/deleted.dwg", "old"));
  const auto exists = [](std::string path) { return [path] { return FileExists(path); }; };
  const std::string port = std::to_string(server.port());
  const auto formRequest = [&](const std::vector<std::string>& headers, const std::string& body) {
    return client.Send("POST", server.Url("/kwhttpgate?FormRequest"), body, headers);
  };
  const auto sessions = [&] {
    return formRequest({kOwnOrigin}, "Command=Collaboration&CommandType=ListSessions").body != "400,No sessions";
  };
  struct Case {
    std::string query;  // a posted command, or "FormRequest" with the body as the form
    std::string body;
    std::function<bool()> changed;
  };
  const Case cases[] = {
      {"WebClientFileUpload&x&up.dwg", "drawing", exists(upload + "/up.dwg")},
      {"WebClientPutSignature&ann", kPng, exists(server.home() + "/stamps/signatures/ann.png")},
      {"WebClientPutInitial&ann", kPng, exists(server.home() + "/stamps/initials/ann.png")},
      {"WebClientSaveMarkup&" + FormValue(server.cache() + "/m/") + "&note", "<a/>",
       exists(server.cache() + "/m/note.kwml")},
      {"MarkupSave&" + FormValue(server.cache() + "/m/") + "&list.kwml", "<markups/>",
       exists(server.cache() + "/m/list.kwml")},
      {"FormRequest", "Command=CreateUploadFile&FileName=made.dwg", exists(upload + "/made.dwg")},
      {"FormRequest",
       "Command=AddUploadData&UploadFileName=" + FormValue(ResolvedAsFarAsItExists(upload)) +
           "/appended.dwg&FileData=QQ==",
       [&] { return ReadFile(upload + "/appended.dwg", 64).value_or("") != "old"; }},
      {"FormRequest",
       "Command=DeleteUploadedFile&FileName=" + FormValue("http://127.0.0.1:" + port + "/upload/deleted.dwg"),
       [&] { return !FileExists(upload + "/deleted.dwg"); }},
      {"FormRequest", "Command=Collaboration&CommandType=CreateSession&Name=s&Creator=ann&Document=d", sessions},
  };
  const std::vector<std::string> foreign[] = {
      {"Host: rebound.example:" + port, "Origin: http://rebound.example:" + port},
      {"Sec-Fetch-Site: cross-site"},
      {"Origin: https://pages.example.net", "Sec-Fetch-Site: cross-site"},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& headers : foreign) {
      client.Send("POST", server.Url("/kwhttpgate?" + c.query), c.body, headers);
      EXPECT_FALSE(c.changed()) << c.query << " with " << headers.front();
    }
    client.Send("POST", server.Url("/kwhttpgate?" + c.query), c.body, {kOwnOrigin});
    EXPECT_TRUE(c.changed()) << c.query << " from the server's own origin\n" << server.ErrorLog();
  }
}

}  // namespace
}  // namespace kw::test
