// The administration pages as an administrator meets them: the real server on a loopback port,
// the settings file read back with Python's configparser, documents made by ImageMagick and the
// engine registered in the installation.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Interfaces/testing/Tools.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Serravo/KwHttpGate/Administration/SettingsChanges.h"
#include "Serravo/KwHttpGate/CrossSite.h"
#include "Serravo/KwHttpGate/tests/GateServer.h"
#include "Serravo/KwHttpGate/tests/RoadRequests.h"
#include "Serravo/Shared/PasswordScramble.h"

namespace kw::test {
namespace {

// Counts matches that do not overlap, because each search resumes behind the last match. The text
// looked for must not be empty: an empty one matches where it stands, the position would never
// advance and the loop would not end.
int CountOf(const std::string& text, std::string_view what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// The settings file as Python's configparser reads it: "section/key" to value (bytes as they are).
std::map<std::string, std::string> ReadWithConfigParser(const std::string& path, const std::string& scratch) {
  // RawConfigParser leaves percent signs alone, strict=False accepts a section or key that occurs
  // twice (the last value wins), and optionxform = str keeps the case of the keys, which
  // configparser would otherwise lower. Reading and writing as latin-1 maps each byte to one
  // character and back, so the UTF-8 or scrambled bytes of a password arrive unchanged.
  const std::string script =
      "import configparser, sys\n"
      "c = configparser.RawConfigParser(strict=False)\n"
      "c.optionxform = str\n"
      "c.read(sys.argv[1], encoding='latin-1')\n"
      "for s in c.sections():\n"
      "    for k, v in c.items(s):\n"
      "        sys.stdout.buffer.write((s + '/' + k + '=' + v + '\\n').encode('latin-1'))\n";
  const std::string out = scratch + "/configparser.out";
  // An empty result means the tool ran well. The check is an EXPECT because ASSERT needs a
  // function returning void; after a failure the map simply lacks the keys its callers look for.
  const std::string error = testing::RunTool({"python3", "-c", script, path}, out);
  EXPECT_EQ(error, "");
  std::map<std::string, std::string> values;
  const std::string text = ReadFile(out, 1 << 20).value_or("");
  for (std::size_t start = 0; start < text.size();) {
    // The loop relies on the line feed the script writes after each item. Without a last one, end
    // would be npos, end + 1 would wrap to 0 and the reading would start over.
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    // Splits at the first equals sign, so a value may hold further ones. The line
    // AutoCAD/Xrefs=/x/a;/x/b becomes the key AutoCAD/Xrefs with the value /x/a;/x/b.
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    start = end + 1;
  }
  return values;
}

// GoogleTest builds a new fixture object for each test, so each one starts its own server with the
// settings given below, and nothing a test saves reaches the next.
class AdministrationTest : public ::testing::Test {
 protected:
  // Requests of the administrator: with the installation's credentials.
  HttpReply Get(const std::string& query, std::vector<std::string> headers = {}) {
    // The headers are a copy, so the caller's list stays as it was; a test's own headers, such as
    // a foreign Origin, travel together with valid credentials.
    headers.push_back(server_->AdminAuthorization());
    return client_.Get(server_->Url("/kwhttpgate?" + query), headers);
  }
  // Posts the fields as they are given: the caller has to encode values that hold reserved
  // characters, with FormValue or by hand. Command=Config goes first and selects the settings
  // form.
  HttpReply Save(const std::string& fields, std::vector<std::string> headers = {}) {
    headers.push_back(server_->AdminAuthorization());
    return client_.Send("POST", server_->Url("/kwhttpgate.dll?FormRequest"), "Command=Config&" + fields, headers);
  }
  // Reads the raw bytes, for comparisons that the parsed map of Stored cannot make, such as the
  // order of keys or a file left wholly untouched. A file that cannot be read counts as empty
  // text.
  std::string SettingsText() const { return ReadFile(server_->home() + "/kwhttpgate.ini", 1 << 20).value_or(""); }
  std::map<std::string, std::string> Stored() const {
    return ReadWithConfigParser(server_->home() + "/kwhttpgate.ini", server_->home());
  }

  // Threads enough for a place for each body of ConcurrentSaves (the host keeps a quarter of them).
  std::unique_ptr<GateServer> server_ = std::make_unique<GateServer>(
      GateServer::Options{"[UPLOAD]\nfolder=%UPLOAD%\n[Document Server]\nUser=ann\nPassword=\n", {"--threads", "32"}});
  HttpClient client_;
};

TEST_F(AdministrationTest, TheFormSavesItsFieldsIntoTheSettingsFileAndShowsThemWithoutThePassword) {
  const Result<TempDir> outside = TempDir::Create(TempFolder(), "kwform");
  ASSERT_TRUE(outside);
  // The space in the name shows that a folder survives the form encoding, the settings file and
  // the overview page in one piece.
  const std::string cache = outside->path() + "/cache two";
  ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0);
  const HttpReply saved =
      Save("MfcISAPICommand=FormRequest&CacheFolder=" + FormValue(cache) +
           "&CacheSize=5000&CacheAlwaysOverwrite=No&ConfigLocked=No&CreateThumbNails=No&ThumbnailWidth=320"
           "&ThumbnailHeight=240&UploadFolder=" +
           FormValue(server_->upload()) +
           "&LibraryPath=&AcadXrefs=%2Fx%2Fa%3B%2Fx%2Fb&UseAcadFonts=0&AcadRenderMode=0&MsFont=font.rsc"
           "&UserName=bob&ServerDomain=WORK&Password=s%C3%A9cret%21&DelayedPrintImage=No&VectorEmbedAll=Yes"
           "&ConvTimeOut=5&ConvMaxMemory=0&PageMode=yes&PDFRenderDPI=150&Upload=Submit");
  ASSERT_EQ(saved.status, 200) << saved.body;
  // The overview shows values in the administrator's units: the timeout in minutes, and a memory
  // limit of 0 as No Limit.
  EXPECT_NE(saved.body.find("<tr><td>Cachefolder</td><td>" + cache + "</td></tr>"), std::string::npos) << saved.body;
  EXPECT_NE(saved.body.find("<tr><td>Conversion Timeout</td><td>5 Minutes</td></tr>"), std::string::npos);
  EXPECT_NE(saved.body.find("<tr><td>Maximum Memory Usage</td><td>No Limit</td></tr>"), std::string::npos);
  EXPECT_NE(saved.body.find("<tr><td>Delayed Print Image Generation</td><td>No</td></tr>"), std::string::npos);

  // The literal is split because a hexadecimal escape takes as many hex digits as follow: joined,
  // the c of cret would be read as part of the escape after C3.
  std::string scrambled =
      "s\xC3\xA9"
      "cret!";
  // Scrambles in place, so from here on the variable holds the text expected in the file and no
  // longer the password.
  ScramblePassword(scrambled, kDefaultPasswordScrambleStart);
  // Several stored values differ from the posted ones. Yes and No become 1 and 0, ConvTimeOut=5
  // becomes 5 * 60000 = 300000 milliseconds, and DelayedPrintImage=No is stored inverted as
  // CreatePrintImages=1. An empty LibraryPath is still written, as an empty Symbols/folder.
  const std::map<std::string, std::string> expected = {
      {"CACHE/folder", cache},
      {"CACHE/size", "5000"},
      {"CACHE/alwaysoverwriteurl", "0"},
      {"SYSTEM/Locked", "0"},
      {"THUMBNAIL/createthumbnails", "0"},
      {"THUMBNAIL/width", "320"},
      {"THUMBNAIL/height", "240"},
      {"UPLOAD/folder", server_->upload()},
      {"Symbols/folder", ""},
      {"AutoCAD/Xrefs", "/x/a;/x/b"},
      {"AutoCAD/UseFonts", "0"},
      {"AutoCAD/RenderMode", "0"},
      {"Microstation/FontResource", "font.rsc"},
      {"Document Server/User", "bob"},
      {"Document Server/Domain", "WORK"},
      {"Document Server/Password", scrambled},
      {"STREAMING/CreatePrintImages", "1"},
      {"STREAMING/EmbedAllImages", "1"},
      {"STREAMING/TimeOut", "300000"},
      {"STREAMING/MaxMemory", "0"},
      {"STREAMING/PageMode", "1"},
      {"PDF/RenderDPI", "150"},
  };
  const std::map<std::string, std::string> stored = Stored();
  // Checks the expected keys and tolerates others in the file. The ASSERT has to come before the
  // comparison, since the end iterator must not be dereferenced.
  for (const auto& [key, value] : expected) {
    const auto found = stored.find(key);
    ASSERT_NE(found, stored.end()) << key << "\n" << SettingsText();
    EXPECT_EQ(found->second, value) << key;
  }
  EXPECT_EQ(SettingsText().find("cret!"), std::string::npos);
  // Fields the post left out keep their keys.
  EXPECT_EQ(stored.count("AutoCAD/Fonts"), 0u);

  // The form shows the values in force; the password never.
  const HttpReply form = Get("Config");
  ASSERT_EQ(form.status, 200);
  EXPECT_NE(form.body.find("NAME=ThumbnailWidth size=\"10\" value=\"320\">"), std::string::npos) << form.body;
  EXPECT_NE(form.body.find("NAME=ConvTimeOut size=\"10\" value=\"5\"> Minutes"), std::string::npos);
  EXPECT_NE(form.body.find("<INPUT\ttype=password NAME=Password size=\"20\" value=\"\">"), std::string::npos);
  EXPECT_NE(form.body.find("<INPUT\tTYPE=submit NAME=Upload value=\"Submit\">"), std::string::npos);
  // Searches for the plain ASCII part of the password, so a page that showed it with the accented
  // letter escaped or encoded in another way would be caught too.
  for (const HttpReply* page : {&saved, &form}) EXPECT_EQ(page->body.find("cret"), std::string::npos);
  EXPECT_EQ(server_->ErrorLog().find("cret"), std::string::npos);

  // Takes the opposite direction from the file: the expected value above was made with
  // ScramblePassword, so this shows that the stored bytes really lead back to the password.
  std::string unscrambled = stored.at("Document Server/Password");
  UnscramblePassword(unscrambled, kDefaultPasswordScrambleStart);
  EXPECT_EQ(unscrambled,
            "s\xC3\xA9"
            "cret!");

  // A later save without folders keeps the cache folder; an empty password keeps the stored one.
  ASSERT_EQ(Save("AcadFonts=%2Ff&Password=").status, 200);
  // Each call of Stored reads the file afresh. The subscript yields empty text for a key that is
  // absent, so a lost key fails the comparison instead of throwing.
  EXPECT_EQ(Stored()["CACHE/folder"], cache);
  EXPECT_EQ(Stored()["Document Server/Password"], scrambled);
  EXPECT_EQ(Stored()["AutoCAD/Fonts"], "/f");
}

TEST_F(AdministrationTest, AValueTheSettingsFileCannotKeepIsRefusedAndNothingIsStored) {
  const std::string before = SettingsText();
  // The fields are posted as they stand, already encoded; shown is a part of the message expected
  // on the error page.
  struct Case {
    std::string fields;
    std::string shown;
  };
  // Each case pairs the valid PageMode=1 with one bad field, so a partial save would show. The
  // limit of 35791 minutes comes from int milliseconds: 35791 * 60000 = 2147460000 fits, while
  // 35792 * 60000 = 2147520000 exceeds 2147483647. The line break in AcadXrefs would otherwise
  // start a new SYSTEM section in the file, and the slash with 259 letters makes a folder of 260
  // characters, one too many.
  const Case cases[] = {
      // 'A' scrambled with the default start is a line feed.
      {"PageMode=1&Password=Abc", "Password: the settings file cannot keep this password"},
      {"PageMode=1&ConvTimeOut=35792", "Conversion Timout: the number must lie between 0 and 35791"},
      {"PageMode=1&ThumbnailWidth=-5", "Thumbnail Width: the number must lie between 0 and 2147483647"},
      {"PageMode=1&CacheSize=99999999999", "Cache Size: the number must lie between 0 and 2147483647"},
      {"PageMode=1&AcadXrefs=%2Fa%0D%0A%5BSYSTEM%5D", "AutoCAD XRef Folders: the settings file cannot keep"},
      {"PageMode=1&UserName=%22bob%22", "User Name: the settings file cannot keep"},
      {"PageMode=1&CacheFolder=%2F" + std::string(259, 'c'), "Cache Folder: the text is longer than 259 characters"},
  };
  // The file is compared after each case and not once at the end, so a failure names the post that
  // changed it.
  for (const Case& c : cases) {
    const HttpReply reply = Save(c.fields);
    EXPECT_EQ(reply.status, 400) << c.fields;
    EXPECT_NE(reply.body.find("Nothing was saved:"), std::string::npos) << c.fields;
    EXPECT_NE(reply.body.find(c.shown), std::string::npos) << c.fields << "\n" << reply.body;
    EXPECT_EQ(SettingsText(), before) << c.fields;
  }
  // The settings in force must be unchanged as well as the file: PageMode=1 was posted in each
  // refused case and is still off.
  EXPECT_NE(Get("ShowConfig").body.find("<tr><td>PageMode</td><td>No</td></tr>"), std::string::npos);
}

// A save while the configuration is locked changes nothing and is answered with the overview (200),
// as ShowConfig shows it; the error log says why nothing changed.
TEST_F(AdministrationTest, ALockedConfigurationRefusesChangesAndHidesItsSettings) {
  // Setting the lock is itself an ordinary save, which succeeds and is written; the lock takes
  // effect for the saves after it.
  ASSERT_EQ(Save("ConfigLocked=Yes").status, 200);
  EXPECT_EQ(Stored()["SYSTEM/Locked"], "1");
  const std::string before = SettingsText();

  // The post also tries to lift the lock. That must fail like any other change, or a form post
  // could unlock the configuration and then alter it.
  const HttpReply refused = Save("PageMode=Yes&ConfigLocked=No");
  EXPECT_EQ(refused.status, 200);
  // The status is 200 here as for a successful save, so a client cannot tell the refusal from it;
  // the unchanged file and the error log below are the evidence.
  EXPECT_EQ(refused.body, Get("ShowConfig").body);
  EXPECT_EQ(SettingsText(), before);
  EXPECT_NE(server_->ErrorLog().find("Config refused: the configuration is locked"), std::string::npos);
  // While locked, both pages still give the version but neither the table of settings nor the
  // form.
  for (const char* page : {"Config", "ShowConfig"}) {
    const HttpReply reply = Get(page);
    EXPECT_EQ(reply.status, 200) << page;
    EXPECT_NE(reply.body.find("Version: "), std::string::npos) << page;
    EXPECT_EQ(reply.body.find("<table"), std::string::npos) << page;
    EXPECT_EQ(reply.body.find("<FORM"), std::string::npos) << page;
  }
}

TEST_F(AdministrationTest, MarkupInAFolderIsShownAsText) {
  const Result<TempDir> outside = TempDir::Create(TempFolder(), "kwmarkup");
  ASSERT_TRUE(outside);
  // The quote and bracket at the start would close the value attribute of the form's input. The
  // slash in the closing script tag also separates two folder names, which is why
  // create_directories is used and not a single mkdir. A quote inside a path can be stored, unlike
  // the user name wholly in quotes that is refused above.
  const std::string folder = outside->path() + "/\"><script>alert(1)</script>";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(Save("UploadFolder=" + FormValue(folder) + "&LibraryPath=%2Fs%27%3E%3Cb%3E").status, 200);
  // Quotes and angle brackets turn into entities while the slash and the parentheses stay as they
  // are. The same escaped text is expected inside an attribute of the form and in a table cell of
  // the overview.
  const std::string escaped = outside->path() + "/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;";
  const HttpReply form = Get("Config");
  EXPECT_NE(form.body.find("NAME=UploadFolder size=\"80\" value=\"" + escaped + "\">"), std::string::npos) << form.body;
  EXPECT_NE(form.body.find("value=\"/s&#39;&gt;&lt;b&gt;\">"), std::string::npos);
  const HttpReply overview = Get("ShowConfig");
  EXPECT_NE(overview.body.find("<tr><td>Uploadfolder</td><td>" + escaped + "</td></tr>"), std::string::npos);
  for (const HttpReply* page : {&form, &overview}) {
    EXPECT_EQ(page->body.find("<script>"), std::string::npos);
    EXPECT_EQ(page->body.find("<b>'"), std::string::npos);
  }
}

TEST_F(AdministrationTest, ConcurrentSavesKeepEachOthersChanges) {
  // One thread for each field, so no two threads write the same key. If a save wrote back settings
  // it had read before another save finished, that other field would fall back to an older round
  // or vanish.
  const std::vector<std::string> fields = {"AcadFonts", "AcadXrefs", "MsXrefs", "MsFont", "UserName", "ServerDomain"};
  std::vector<std::thread> threads;
  for (const std::string& field : fields) {
    // The field name is copied into the thread, and each thread has a client of its own, so the
    // fixture's client is not used by several threads at once.
    threads.emplace_back([&, field] {
      HttpClient client;
      for (int round = 0; round < 10; ++round) {
        const std::string body = "Command=Config&" + field + "=" + field + std::to_string(round);
        EXPECT_EQ(
            client.Send("POST", server_->Url("/kwhttpgate?FormRequest"), body, {server_->AdminAuthorization()}).status,
            200);
      }
    });
  }
  // The joins must come before the reading: only then has each field had its tenth save, and its
  // value must end in 9.
  for (std::thread& thread : threads) thread.join();
  const std::map<std::string, std::string> stored = Stored();
  EXPECT_EQ(stored.at("AutoCAD/Fonts"), "AcadFonts9");
  EXPECT_EQ(stored.at("Microstation/Xrefs"), "MsXrefs9");
  EXPECT_EQ(stored.at("Document Server/Domain"), "ServerDomain9");
  // The file was checked for three of the fields; the overview covers all six, so the settings in
  // force must hold the changes too. The two rows named XRef Folders are told apart by their
  // values.
  const std::string overview = Get("ShowConfig").body;
  for (const char* shown : {"<td>Font Folders</td><td>AcadFonts9</td>", "<td>XRef Folders</td><td>AcadXrefs9</td>",
                            "<td>XRef Folders</td><td>MsXrefs9</td>", "<td>Font Resource</td><td>MsFont9</td>",
                            "<td>User Name</td><td>UserName9</td>", "<td>Server Domain</td><td>ServerDomain9</td>"}) {
    EXPECT_NE(overview.find(shown), std::string::npos) << shown;
  }
}

// kwhttpd serves under /cache the folder the extension reads from the settings, however the
// settings file spells it, and follows a change of it at once.
TEST(CacheFolderTest, CacheServesTheExtensionsCacheFolderAndFollowsItsChange) {
  // A plain test instead of the fixture, because the cache folder has to stand in the settings the
  // server starts with.
  const TempDir folders = *TempDir::Create();
  const std::string first = folders.path() + "/first cache", second = folders.path() + "/second";
  for (const std::string& folder : {first, second}) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // The page has the same name in both folders and its content names the folder, so the body of
    // one unchanged address tells which folder was served.
    ASSERT_TRUE(WriteFileAtomically(folder + "/page.kwc", "in " + folder));
  }
  // Section and key differ in case from the CACHE and folder the extension writes itself, and
  // there are spaces around the equals sign; the server must still find the folder.
  GateServer server({"[cache]\nFolder = " + first + "\n"});
  HttpClient client;
  const HttpReply served = client.Get(server.Url("/cache/page.kwc"));
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "in " + first);
  const HttpReply changed = client.Get(server.Url("/kwhttpgate?SetCache&" + FormValue(second) + "&5000"),
                                       {server.AdminAuthorization()});
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(client.Get(server.Url("/cache/page.kwc")).body, "in " + second);
}

TEST_F(AdministrationTest, ThumbnailAndCacheCommandsStoreTheirValues) {
  const Result<TempDir> cache = TempDir::Create(TempFolder(), "kwsetcache");
  ASSERT_TRUE(cache);
  // The arguments are the switch for creating thumbnails, the width and the height, in this order,
  // as the stored values below show.
  EXPECT_EQ(Get("SetThumbnail&0&320&240").status, 200);
  const HttpReply set = Get("SetCache&" + PercentEncode(cache->path(), "") + "&5000");
  EXPECT_EQ(set.status, 200) << set.body;
  std::map<std::string, std::string> stored = Stored();
  EXPECT_EQ(stored["THUMBNAIL/height"], "240");
  EXPECT_EQ(stored["THUMBNAIL/width"], "320");
  EXPECT_EQ(stored["THUMBNAIL/createthumbnails"], "0");
  EXPECT_EQ(stored["CACHE/folder"], cache->path());
  EXPECT_EQ(stored["CACHE/size"], "5000");
  const std::string text = SettingsText();
  // The order of the keys is checked in the raw text, since the map sorts its keys and loses it.
  // The lookups above have already shown that the keys exist, so a position of npos cannot make
  // these comparisons pass.
  EXPECT_LT(text.find("height=240"), text.find("width=320"));
  EXPECT_LT(text.find("width=320"), text.find("createthumbnails=0"));
  EXPECT_NE(Get("ShowConfig").body.find("<td>Cachefolder</td><td>" + cache->path() + "</td>"), std::string::npos);

  // A folder that is blank once decoded, a negative width, and a folder with a line feed, which
  // would break the line structure of the settings file.
  for (const char* refused : {"SetCache&%20&5", "SetThumbnail&1&-1&10", "SetCache&a%0Ab&5"}) {
    const HttpReply reply = Get(refused);
    EXPECT_EQ(reply.status, 400) << refused;
    EXPECT_NE(reply.body.find("Nothing was saved:"), std::string::npos) << refused;
  }
  EXPECT_EQ(SettingsText(), text);
}

TEST_F(AdministrationTest, AChangeFromAnotherSiteIsRefused) {
  const std::string before = SettingsText();
  // The third origin has the server's address but another port, which already makes it another
  // origin. The last case names the server's own origin exactly, yet is refused because
  // Sec-Fetch-Site says same-site and not same-origin.
  const std::vector<std::vector<std::string>> foreign = {
      {"Origin: http://evil.example"},
      {"Origin: null"},
      {"Origin: http://127.0.0.1:1"},
      {"Sec-Fetch-Site: cross-site"},
      {"Sec-Fetch-Site: same-site", "Origin: http://127.0.0.1:" + std::to_string(server_->port())},
  };
  for (const std::vector<std::string>& headers : foreign) {
    // Save and Get add valid credentials, so the 403 comes from the origin of the request and not
    // from a failed login. A browser would send stored credentials along in just this way.
    EXPECT_EQ(Save("PageMode=Yes", headers).status, 403) << headers.front();
    EXPECT_EQ(Get("SetCache&%2Fevil&1", headers).status, 403) << headers.front();
    EXPECT_EQ(Get("SetThumbnail&1&1&1", headers).status, 403) << headers.front();
  }
  EXPECT_EQ(SettingsText(), before);
  // Pages that change nothing open from anywhere that has the credentials.
  EXPECT_EQ(Get("ShowConfig", {"Sec-Fetch-Site: cross-site"}).status, 200);

  // The counterpart to the cases above: with the server's own origin and port the same change goes
  // through, so the refusals were not caused by the mere presence of these headers.
  const HttpReply own = Save(
      "PageMode=Yes", {"Origin: http://127.0.0.1:" + std::to_string(server_->port()), "Sec-Fetch-Site: same-origin"});
  EXPECT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(Stored()["STREAMING/PageMode"], "1");
}

TEST(CrossSiteTest, TheHeadersTellWhereARequestComesFrom) {
  // An absent header and an empty one are different things, hence the optionals; the host is
  // always given, though it may be empty.
  struct Case {
    std::optional<std::string_view> origin, fetchSite;
    std::string_view host;
    bool foreign;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "127.0.0.1:8080", false},
      {"http://127.0.0.1:8080", "same-origin", "127.0.0.1:8080", false},
      {"http://LOCALHOST:8080", std::nullopt, "localhost:8080", false},
      {"http://example.com", std::nullopt, "example.com:80", false},
      {"http://example.com", std::nullopt, "example.com", false},
      {"https://example.com", std::nullopt, "example.com", false},
      {"http://[::1]:8080", std::nullopt, "[::1]:8080", false},
      {std::nullopt, "none", "x", false},
      {"http://127.0.0.1:8081", std::nullopt, "127.0.0.1:8080", true},
      {"http://127.0.0.2:8080", std::nullopt, "127.0.0.1:8080", true},
      {"null", std::nullopt, "127.0.0.1:8080", true},
      {"http://a.example", std::nullopt, "", true},
      {std::nullopt, "same-site", "127.0.0.1:8080", true},
      {std::nullopt, "cross-site", "127.0.0.1:8080", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComesFromAnotherSite({c.origin, c.fetchSite, c.host}), c.foreign)
        << c.origin.value_or("-") << " " << c.fetchSite.value_or("-") << " " << c.host;
  }
}

TEST(CrossSiteTest, AHostHeaderNamesTheServerOnlyAsOneOfItsNames) {
  // listen is the address the server listens on; names is a list of further host names separated
  // by commas.
  struct Case {
    std::string_view host, listen, names;
    bool admitted;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", "", true},
      {"127.0.0.1", "127.0.0.1", "", true},
      {"Viewer.Example:8080", "127.0.0.1", "files.example, viewer.example", true},
      {"[::1]:8080", "[::1]", "", true},
      {"localhost:8080", "127.0.0.1", "", false},
      {"127.0.0.1.rebound.example", "127.0.0.1", "", false},
      {"127.0.0.1:8080, rebound.example", "127.0.0.1", "", false},
      {"127.0.0.1 :8080", "127.0.0.1", "", false},
      {"127.0.0.1:80a", "127.0.0.1", "", false},
      {"127.0.0.1:", "127.0.0.1", "", false},
      {"[::1]x", "[::1]", "", false},
      {"", "127.0.0.1", "", false},
      {"files", "127.0.0.1", "files.example", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NamesThisServer(c.host, c.listen, c.names), c.admitted) << c.host;
}

TEST(SettingsFormTest, SwitchesAndNumbersFollowTheirRules) {
  // The pointer to member lets one loop check different int settings.
  struct Case {
    std::string field, value;
    int GateSettings::*member;
    int expected;
  };
  // These two start at the opposite of what the cases expect, so a field that was ignored would
  // fail its case.
  GateSettings current;
  current.createThumbnails = 1;
  current.createPrintImages = 0;
  // A switch takes yes and a number such as 2 as on, but true as off. Numbers are read from their
  // leading digits, so 12px gives 12, while text without digits gives 0 for the render mode and an
  // empty width gives 160. 35791 minutes is the largest timeout whose milliseconds fit into an
  // int.
  const Case cases[] = {
      {"PageMode", "yes", &GateSettings::pageMode, 1},
      {"PageMode", "2", &GateSettings::pageMode, 1},
      {"PageMode", "true", &GateSettings::pageMode, 0},
      {"DelayedPrintImage", "No", &GateSettings::createPrintImages, 1},
      {"DelayedPrintImage", "Yes", &GateSettings::createPrintImages, 0},
      {"CreateThumbNails", "No", &GateSettings::createThumbnails, 0},
      {"ConvTimeOut", "5", &GateSettings::timeOut, 300000},
      {"ConvTimeOut", "35791", &GateSettings::timeOut, 35791 * 60000},
      {"ThumbnailWidth", "12px", &GateSettings::thumbnailWidth, 12},
      {"ThumbnailWidth", "", &GateSettings::thumbnailWidth, 160},
      {"AcadRenderMode", "none", &GateSettings::acadRenderMode, 0},
  };
  for (const Case& c : cases) {
    // Works out the change from the given settings and fields without a server; current itself
    // stays the same, so the cases do not depend on their order.
    const SettingsChange change = SettingsFormChange(current, {{c.field, c.value}});
    EXPECT_TRUE(change.refusals.empty()) << c.field << "=" << c.value;
    EXPECT_EQ(change.settings.*c.member, c.expected) << c.field << "=" << c.value;
  }
  // Locking is one-way; the key is always written.
  EXPECT_EQ(SettingsFormChange(current, {{"ConfigLocked", "No"}}).settings.locked, 0);
  const SettingsChange locking = SettingsFormChange(current, {{"ConfigLocked", "1"}});
  EXPECT_EQ(locking.settings.locked, 1);
  // With the lock set, the change has no keys to write, although the same field would be accepted
  // otherwise.
  GateSettings locked = current;
  locked.locked = 1;
  EXPECT_TRUE(SettingsFormChange(locked, {{"PageMode", "Yes"}}).writes.empty());
  // A changed library folder reloads the libraries; the same text does not.
  current.symbolsFolder = "/s";
  // The values arrive percent-encoded and are compared once decoded: %2Fs is the /s already in
  // force, so it must not cause a reload, while %2Ft must.
  EXPECT_TRUE(SettingsFormChange(current, {{"LibraryPath", "%2Ft"}}).symbolsFolderChanged);
  EXPECT_FALSE(SettingsFormChange(current, {{"LibraryPath", "%2Fs"}}).symbolsFolderChanged);
  EXPECT_FALSE(SettingsFormChange(current, {{"PageMode", "1"}}).symbolsFolderChanged);
}

TEST_F(AdministrationTest, TheLogPagesSendTheLogsAsText) {
  const HttpReply errorLog = Get("ShowErrorLog");
  EXPECT_EQ(errorLog.status, 200);
  EXPECT_EQ(HeaderValue(errorLog.headers, "Content-Type"), "text/plain");
  EXPECT_NE(errorLog.body.find("\tSerravo started\n"), std::string::npos) << errorLog.body;

  // The log file holds the document requests while LogAllFileRequests is on, and only then.
  const std::string document = server_->home() + "/documents/plan.pdf";
  // The answer is ignored, here and on the second server: what counts is whether the request
  // leaves a line in the log.
  FormRequest(client_, *server_, "Command=FileStreamPage&Layout=0&Page=0&FileName=" + FormValue(document));
  EXPECT_EQ(Get("ShowLogFile").body, "");
  // A second server, because the switch is given in the settings it starts with. It has its own
  // address and credentials, so its log is fetched through the client directly and not with Get,
  // which addresses the fixture's server.
  GateServer logging({"[SYSTEM]\nLogAllFileRequests=1\n"});
  FormRequest(client_, logging, "Command=FileStreamPage&Layout=0&Page=0&FileName=" + FormValue(document));
  const HttpReply log =
      client_.Get(logging.Url("/kwhttpgate?ShowLogFile"), {logging.AdminAuthorization()});
  EXPECT_EQ(HeaderValue(log.headers, "Content-Type"), "text/plain");
  EXPECT_NE(log.body.find("\tFileStreamPage : " + document + "\n"), std::string::npos) << log.body;
  EXPECT_EQ(log.body.find("Serravo started"), std::string::npos) << log.body;  // errors stay in their log
}

TEST_F(AdministrationTest, TheStatusPagesCountRequestsAndShowTheSessions) {
  // Three requests and the status request itself make at least four. The check below asks for no
  // exact number, so further requests that are counted do not break it.
  for (int i = 0; i < 3; ++i) Get("IsBusy");
  const HttpReply status = Get("");
  ASSERT_EQ(status.status, 200);
  const std::size_t at = status.body.find("<td>Requests</td><td>");
  ASSERT_NE(at, std::string::npos) << status.body;
  // 21 is the length of the label searched for above, so the number starts there; stoi stops at
  // the tag behind it.
  EXPECT_GE(std::stoi(status.body.substr(at + 21)), 4);
  EXPECT_NE(status.body.find("<td>Page Mode</td><td>Disabled</td>"), std::string::npos);
  EXPECT_NE(status.body.find("<td>Symbol Libraries</td><td>0</td>"), std::string::npos);
  EXPECT_NE(status.body.find("<td>Server started:</td><td>"), std::string::npos);

  EXPECT_NE(Get("ShowSessionStatus").body.find("Active Sessions: 0<p>"), std::string::npos);
  // With no session there is no list at all, not an empty one.
  EXPECT_EQ(Get("ShowSessionStatus").body.find("<dl>"), std::string::npos);
  const std::string collaborate = "Command=Collaboration&CommandType=";
  ASSERT_EQ(
      FormRequest(client_, *server_, collaborate + "CreateSession&Creator=Ann&Name=<i>Review</i>&Document=/d/a.dwg")
          .body,
      "OK,1,1,1");
  // The answer to joining carries the document of the session, so the one who joins learns what to
  // open. The creator is listed below as Leader, the one who joined as Listener.
  ASSERT_EQ(FormRequest(client_, *server_, collaborate + "SessionJoin&SessionID=1&Name=Bob&Password=").body,
            "OK,2,2,/d/a.dwg");
  const std::string sessions = Get("ShowSessionStatus").body;
  EXPECT_NE(sessions.find("Active Sessions: 1<p>"), std::string::npos) << sessions;
  // The session name was posted with markup in it and must come back as text, since any
  // participant can choose it and the administrator's browser shows it.
  EXPECT_NE(sessions.find("<dd>Session Name: &lt;i&gt;Review&lt;/i&gt;<dd>Session Document: /d/a.dwg"),
            std::string::npos);
  EXPECT_NE(sessions.find("<tr><td>Ann</td><td>127.0.0.1</td><td>Leader</td></tr>"), std::string::npos);
  EXPECT_NE(sessions.find("<tr><td>Bob</td><td>127.0.0.1</td><td>Listener</td></tr>"), std::string::npos);
}

// The engine's pages, with the engine and the filters registered in the installation.
class EnginePagesTest : public ::testing::Test {
 protected:
  // The server is built here because its options need more than the settings text. A failed ASSERT
  // in SetUp keeps the test body from running without its docs folder.
  void SetUp() override {
    GateServer::Options options{"[UPLOAD]\nfolder=%UPLOAD%\n"};
    options.registerModules = true;
    // Stands in for the real page worker. The ComparePDF test relies on its behaviour: it writes a
    // result that names its input, and writes none when that input holds the word nothing.
    options.pageWorker = KW_FAKE_PAGE_WORKER;
    server_ = std::make_unique<GateServer>(options);
    ASSERT_EQ(::mkdir((server_->home() + "/docs").c_str(), 0700), 0);
  }
  HttpReply Get(const std::string& query) {
    return client_.Get(server_->Url("/kwhttpgate?" + query), {server_->AdminAuthorization()});
  }

  std::unique_ptr<GateServer> server_;
  HttpClient client_;
};

// The header row of a table is counted too, so a list of four filters has five rows.
int RowsOf(const std::string& page) { return CountOf(page, "<tr>"); }

TEST_F(EnginePagesTest, TheFormatListsHaveOneEntryPerSaveFilter) {
  const std::string raster = FormRequest(client_, *server_, "Command=ListRasterFormats&Format=raw").body;
  EXPECT_EQ(raster, "4|TIFF|tif|24|1|PNG|png|24|0|JPEG|jpg|24|0|BMP|bmp|24|0|");
  const std::string vector = FormRequest(client_, *server_, "Command=ListExportFormats&Format=RAW").body;
  // stoi reads the count in front of the first bar. The number of vector formats is taken from the
  // answer, since it depends on the filters registered, and is then held against the entries and
  // the table rows.
  const int vectorCount = std::stoi(vector);
  EXPECT_GT(vectorCount, 2) << vector;
  // The formats the conversions take by name come first, then the registered save filters.
  EXPECT_TRUE(vector.starts_with(std::to_string(vectorCount) + "|Acrobat PDF|pdf|Corvane Content Format|kwc|"))
      << vector;
  // One bar follows the count and two belong to each format, after its name and its extension: two
  // formats would give 1 + 2 * 2 = 5.
  EXPECT_EQ(CountOf(vector, "|"), 1 + 2 * vectorCount) << vector;

  // Anything but raw, which is accepted in either case, gives the page: another word, an empty
  // value or no Format field.
  for (const char* format : {"&Format=html", "&Format=", ""}) {
    const std::string page = FormRequest(client_, *server_, std::string("Command=ListExportFormats") + format).body;
    EXPECT_NE(page.find("Vector save filters installed on this server:<p>"), std::string::npos) << format;
    EXPECT_EQ(RowsOf(page), 1 + vectorCount) << page;
  }
  const std::string rasterPage = FormRequest(client_, *server_, "Command=ListRasterFormats").body;
  EXPECT_NE(rasterPage.find("Raster save filters installed on this server:<p>"), std::string::npos);
  EXPECT_NE(rasterPage.find("<tr><td>KwRasterSave_PNG</td><td>PNG</td><td>"), std::string::npos) << rasterPage;
  EXPECT_EQ(RowsOf(rasterPage), 5);

  // SaveFilterList gives both lists in one answer.
  EXPECT_EQ(Get("SaveFilterList&raw").body, "4|TIFF|tif|24|PNG|png|24|JPEG|jpg|24|BMP|bmp|24|" + vector);
  const std::string both = Get("SaveFilterList&html").body;
  EXPECT_LT(both.find("Raster save filters"), both.find("Vector save filters"));
  // Two header rows, the four raster filters and the vector formats.
  EXPECT_EQ(RowsOf(both), 2 + 4 + vectorCount);

  const std::string imports = Get("FilterList").body;
  EXPECT_NE(imports.find("File format filters installed on this server:<p>"), std::string::npos);
  EXPECT_GE(RowsOf(imports), 3) << imports;  // the header and the TGA and slide readers
  // No office document converter is beside this server's module, and the page says so.
  EXPECT_NE(imports.find("Office documents converted to PDF on this server:<p>None"), std::string::npos) << imports;
}

TEST(OfficeFormatList, FilterListNamesTheOfficeDocumentsTheConverterTakes) {
  // A server of its own, because the fixture runs without the office converter and its page
  // reports None.
  GateServer::Options options{"[UPLOAD]\nfolder=%UPLOAD%\n"};
  options.registerModules = true;
  options.officeConverter = true;
  GateServer server(options);
  HttpClient client;
  const std::string imports = client.Get(server.Url("/kwhttpgate?FilterList"), {server.AdminAuthorization()}).body;
  EXPECT_NE(imports.find("<tr><td>kwOfficeToPdf (LibreOffice)</td><td>*.docx; *.doc; "), std::string::npos)
      << imports;
  EXPECT_NE(imports.find("*.pptx"), std::string::npos);
  // The closing cell tag is part of the search: this pattern is the last in the list, with no
  // separator behind it.
  EXPECT_NE(imports.find("*.odt</td>"), std::string::npos);
}

TEST_F(EnginePagesTest, FileConvertWritesAWholeDocumentPageFileAndReportsAFailure) {
  // The name holds two dots to show that just the last extension is replaced: plan.v2.tga becomes
  // plan.v2.kwc and not plan.kwc.
  const std::string tga = server_->home() + "/docs/plan.v2.tga";
  if (testing::ConvertTool().empty()) GTEST_SKIP() << "ImageMagick is needed";
  ASSERT_EQ(testing::RunTool({testing::ConvertTool(), "-size", "40x30", "xc:red", tga}), "");

  const HttpReply converted = Get("FileConvert&x&" + FormValue(tga));
  EXPECT_EQ(converted.status, 200);
  const std::string output = server_->home() + "/docs/plan.v2.kwc";
  EXPECT_EQ(converted.body, "Starting conversion to : " + output + "<br>Conversion complete<br>");
  // The length is given explicitly because the signature ends in a zero byte, at which a plain C
  // string would stop: 15 letters and the zero make 16 bytes.
  EXPECT_EQ(ReadFile(output, 1 << 24).value_or("").substr(0, 16), std::string("KWCONTENTSTREAM\0", 16));

  // Another site's page cannot make a browser convert: nothing is written.
  ASSERT_TRUE(RemoveIfExists(output));
  const HttpReply foreign = client_.Get(server_->Url("/kwhttpgate?FileConvert&x&" + FormValue(tga)),
                                        {"Sec-Fetch-Site: cross-site", server_->AdminAuthorization()});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_FALSE(FileExists(output));

  // The missing file has markup in its name, which the error page must show as text; the status
  // tells the failure too.
  const std::string missing = server_->home() + "/docs/<b>gone.tga";
  const HttpReply failed = Get("FileConvert&x&" + FormValue(missing));
  EXPECT_EQ(failed.status, 404);
  EXPECT_NE(
      failed.body.find("Fatal error!<br>File <i>" + server_->home() + "/docs/&lt;b&gt;gone.tga</i> not found<br>"),
      std::string::npos)
      << failed.body;
}

TEST_F(EnginePagesTest, ComparePdfDecodesItsNamesOnceMoreAndReportsAMissingResult) {
  const std::string back = server_->home() + "/docs/a b.pdf";
  ASSERT_TRUE(WriteFileAtomically(back, "page"));
  ASSERT_TRUE(WriteFileAtomically(server_->home() + "/docs/front.pdf", "page"));
  // Encoded twice: the command table decodes once, ComparePDF once more.
  const std::string twice = FormValue(FormValue(back));
  const HttpReply compared = Get("ComparePDF&" + twice + "&" + FormValue(server_->home() + "/docs/front.pdf"));
  ASSERT_EQ(compared.status, 200) << compared.body;
  EXPECT_EQ(HeaderValue(compared.headers, "Content-Type"), "text/plain");
  EXPECT_TRUE(compared.body.starts_with("/cache/")) << compared.body;
  EXPECT_TRUE(compared.body.ends_with(".pdf")) << compared.body;
  // Dropping the 6 characters of /cache leaves the slash and the file name, which are appended to
  // the cache folder on disk. The content names the decoded path, so the worker received the right
  // file.
  EXPECT_EQ(ReadFile(server_->cache() + compared.body.substr(6), 100).value_or(""), "page of " + back);

  // A worker that writes nothing: the error page, never the path of a stale result.
  ASSERT_TRUE(WriteFileAtomically(back, "nothing"));
  // The request is the same as the successful one, whose result may still lie in the cache;
  // handing that out would pass an old comparison off as a new one.
  const HttpReply failed = Get("ComparePDF&" + twice + "&" + FormValue(server_->home() + "/docs/front.pdf"));
  EXPECT_FALSE(failed.body.starts_with("/cache/")) << failed.body;
  EXPECT_NE(failed.body.find("Can&#39;t Transmit"), std::string::npos) << failed.body;
}

TEST_F(EnginePagesTest, TheDocumentManagementDownloadSignsInToNothingAndAnswersNothing) {
  // The login, the password and the address are all given, and the answer is still an empty page
  // with status 200 and not an error. The posted form of the command below gets an empty body as
  // well.
  const HttpReply url = Get("FileStreamDocushare&x&dom&login&user&pw&http%3A%2F%2Fdms%2Fget%2Fplan.dwg");
  EXPECT_EQ(url.status, 200);
  EXPECT_EQ(url.body, "");
  const HttpReply form =
      FormRequest(client_, *server_, "Command=FileStreamDocushareOld&Domain=d&Login=l&User=u&Password=p&FileName=x");
  EXPECT_EQ(form.body, "");
}

}  // namespace
}  // namespace kw::test
