/*
 * Exercises the GetFileInfo COM object from outside: it is created by ProgID, given a path or an
 * account, and asked for size, DOS date and time, handle and login state. Local cases need just
 * the temporary folder, while share cases add a private Samba server and are skipped when it
 * cannot start. The fixture fixes the time zone because the expected DOS values are local times.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <string>

#include "Interfaces/KwFileAccess.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Registry/Activation.h"
#include "Platform/Shares/tests/PrivateSmbServer.h"
#include "Platform/System/AtomicFile.h"
#include "Platform/System/Files.h"
#include "Platform/System/Process.h"
#include "Platform/System/tests/TempFolderTest.h"

namespace kw {
namespace {

// Central European time, written out so that no time zone database is needed.
constexpr const char* kTimeZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// "2012-05-17 10:30:20" in the local time zone.
std::time_t LocalTime(const char* text) {
  tm local{};
  EXPECT_NE(strptime(text, "%Y-%m-%d %H:%M:%S", &local), nullptr);
  // With -1 mktime decides from the time zone whether summer time applies: 10:30:20 on 17 May is
  // 08:30:20 UTC, while a January time is one hour ahead of UTC.
  local.tm_isdst = -1;
  return mktime(&local);
}

void SetModified(const std::string& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A registry of the test's own, with KwFileAccess.so registered in it the way the installation
// does it (kwregsvr), and objects made by ProgID from that registration.
class GetFileInfoTest : public TempFolderTest {
 protected:
  void SetUp() override {
    setenv("TZ", kTimeZone, 1);
    // Takes over the new TZ value, so that the expected times do not depend on the machine's own
    // zone.
    tzset();
    TempFolderTest::SetUp();
    const std::string registry = Path("registry");
    setenv("KW_REGISTRY", registry.c_str(), 1);
    RunOptions regsvr;
    regsvr.argv = {KW_REGSVR, KW_FILE_ACCESS_MODULE};
    // Handed over explicitly so that kwregsvr writes to the same registry that this process reads.
    regsvr.environment = {{"KW_REGISTRY", registry}};
    regsvr.output = StdStream::Null();
    auto registered = RunProgram(regsvr);
    ASSERT_TRUE(registered && registered->exited && registered->exitCode == 0);
  }

  void TearDown() override { unsetenv("KW_REGISTRY"); }

  // Returns an empty pointer when creation fails, since EXPECT_EQ does not stop; callers check it
  // with ASSERT_TRUE before use.
  ComPtr<IGetFileInfo> NewObject() const {
    ComPtr<IGetFileInfo> object;
    const HRESULT hr = kw::CoCreateInstance(kGetFileInfoProgId, nullptr, CLSCTX_INPROC_SERVER, IID_IGetFileInfo,
                                            reinterpret_cast<void**>(&object));
    EXPECT_EQ(hr, S_OK);
    return object;
  }

  static LONG Read(IGetFileInfo* object, HRESULT (IGetFileInfo::*property)(LONG*)) {
    // A start value that no test expects shows up a getter that returns S_OK without writing its
    // result.
    LONG value = 12345;
    EXPECT_EQ((object->*property)(&value), S_OK);
    return value;
  }
  static LONG Size(IGetFileInfo* object) { return Read(object, &IGetFileInfo::get_FileSize); }
  static LONG DateTime(IGetFileInfo* object) { return Read(object, &IGetFileInfo::get_DateTime); }
  static LONG Handle(IGetFileInfo* object) { return Read(object, &IGetFileInfo::GetFileHandle); }
  static LONG LoginFailed(IGetFileInfo* object) { return Read(object, &IGetFileInfo::get_LoginFailed); }
};

TEST_F(GetFileInfoTest, RegistrationLeadsFromBothProgIdsToTheClass) {
  CLSID clsid{};
  EXPECT_EQ(kw::CLSIDFromProgID("KwFileAccess.GetFileInfo", clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_GetFileInfo);
  EXPECT_EQ(kw::CLSIDFromProgID("KwFileAccess.GetFileInfo.1", clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_GetFileInfo);
  ComPtr<IGetFileInfo> object = NewObject();
  ASSERT_TRUE(object);
  ComPtr<IDispatch> dispatch;
  EXPECT_EQ(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
}

TEST_F(GetFileInfoTest, LocalFileSizeAndDosDateTime) {
  ComPtr<IGetFileInfo> info = NewObject();
  ASSERT_TRUE(info);
  // Before a path is set the handle is 0, which differs from the -1 it has after a failed
  // SetFilePath.
  EXPECT_EQ(Handle(info), 0);
  EXPECT_EQ(Size(info), -1);
  EXPECT_EQ(DateTime(info), -1);

  ASSERT_TRUE(WriteFileAtomically(Path("plan.rev2.dwg"), std::string(70'000, 'x')));
  SetModified(Path("plan.rev2.dwg"), LocalTime("2012-05-17 10:30:20"));
  EXPECT_EQ(info->SetFilePath(Bstr(Path("plan.rev2.dwg"))), S_OK);
  const LONG handle = Handle(info);
  EXPECT_GT(handle, 0);
  EXPECT_EQ(Size(info), 70'000);
  // The high word is the date, (2012 - 1980) << 9 | 5 << 5 | 17 = 0x40B1, and the low word the
  // time, 10 << 11 | 30 << 5 | 20 / 2 = 0x53CA.
  EXPECT_EQ(DateTime(info), LONG{0x40B1} * 65536 + 0x53CA);
  // A winter time, and the odd second that DOS time cannot hold.
  SetModified(Path("plan.rev2.dwg"), LocalTime("2023-01-02 23:59:59"));
  // Year 43 counts from 1980, and second 59 is halved to 29, which reads back as 58. The path was
  // not set again, so the new value also shows that the time is asked for anew and not remembered
  // from the opening.
  EXPECT_EQ(static_cast<DWORD>(DateTime(info)), (DWORD{43} << 25 | 1 << 21 | 2 << 16) | (23 << 11 | 59 << 5 | 29));

  // Released: the handle names nothing any more, for this object or another.
  EXPECT_EQ(info->ReleaseHandle(handle), S_OK);
  EXPECT_EQ(Size(info), -1);
  EXPECT_EQ(DateTime(info), -1);
  EXPECT_EQ(info->SetFilePath(Bstr(Path("plan.rev2.dwg"))), S_OK);
  EXPECT_NE(Handle(info), handle);

  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(Path("folder"));
  // Each name follows a file that was open or a failure, and the getters must report -1, not
  // earlier values. The pipe has no writer, so an open that waited for one would hang the test.
  for (const char* name : {"missing.dwg", "folder", "pipe"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(info->SetFilePath(Bstr(Path(name))), E_FAIL);
    EXPECT_EQ(Handle(info), -1);
    EXPECT_EQ(Size(info), -1);
    EXPECT_EQ(DateTime(info), -1);
  }
  EXPECT_EQ(info->SetFilePath(nullptr), E_FAIL);
}

TEST_F(GetFileInfoTest, LoginFailedFollowsImpersonate) {
  ComPtr<IGetFileInfo> info = NewObject();
  ASSERT_TRUE(info);
  EXPECT_EQ(LoginFailed(info), -1);
  EXPECT_EQ(info->Impersonate(Bstr("reader"), Bstr(""), Bstr("secret")), S_OK);
  EXPECT_EQ(LoginFailed(info), 0);
  // An empty user name is accepted but leaves no account, hence the -1 although the call succeeds.
  EXPECT_EQ(info->Impersonate(Bstr(""), Bstr("KWDOM"), Bstr("secret")), S_OK);
  EXPECT_EQ(LoginFailed(info), -1);
  EXPECT_EQ(info->PerformLogon(Bstr("reader"), nullptr, Bstr("secret")), S_OK);
  // No user at all fails here, unlike the empty name given to Impersonate above; a user name with
  // a line break fails too.
  EXPECT_EQ(info->PerformLogon(nullptr, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(info->PerformLogon(Bstr("read\ner"), Bstr(""), Bstr("secret")), E_FAIL);
  EXPECT_EQ(info->UnImpersonate(), S_OK);
  EXPECT_EQ(LoginFailed(info), -1);
}

TEST_F(GetFileInfoTest, UncCopyFileReplacesTheTargetAndFailsWithoutTouchingIt) {
  ComPtr<IGetFileInfo> info = NewObject();
  ASSERT_TRUE(info);
  ASSERT_TRUE(WriteFileAtomically(Path("source.pdf"), "%PDF-1.4 new"));
  ASSERT_TRUE(WriteFileAtomically(Path("target.pdf"), "old"));
  EXPECT_EQ(info->UNCCopyFile(Bstr(Path("source.pdf")), Bstr(Path("target.pdf"))), S_OK);
  EXPECT_EQ(ReadFile(Path("target.pdf"), 100).value_or(""), "%PDF-1.4 new");

  ASSERT_TRUE(WriteFileAtomically(Path("target.pdf"), "old"));
  EXPECT_EQ(info->UNCCopyFile(Bstr(Path("missing.pdf")), Bstr(Path("target.pdf"))), E_FAIL);
  // Neither a share address nor an empty path is a valid target, and the refusal must come before
  // the existing target is touched.
  EXPECT_EQ(info->UNCCopyFile(Bstr(Path("source.pdf")), Bstr(R"(\\server\docs\target.pdf)")), E_FAIL);
  EXPECT_EQ(info->UNCCopyFile(Bstr(Path("source.pdf")), Bstr("")), E_FAIL);
  EXPECT_EQ(ReadFile(Path("target.pdf"), 100).value_or(""), "old");
}

// Share paths through the component, against a private Samba server.
class GetFileInfoShareTest : public GetFileInfoTest {
 protected:
  void SetUp() override {
    // The server is tried first, so that a machine without one skips the test before the module is
    // registered. GTEST_SKIP returns from SetUp, and the test body does not run.
    if (std::string why = smb_.Start(); !why.empty()) GTEST_SKIP() << "no private Samba server: " << why;
    GetFileInfoTest::SetUp();
  }

  test::PrivateSmbServer smb_;
};

TEST_F(GetFileInfoShareTest, ShareFileUnderTheConfiguredAccount) {
  const std::string content(123'456, 'p');
  smb_.AddFile("plans/site plan.pdf", content, LocalTime("2012-05-17 10:30:20"));
  const Bstr path(smb_.SharePath("plans/site plan.pdf"));
  const ShareAccount& account = smb_.Account();

  ComPtr<IGetFileInfo> info = NewObject();
  ASSERT_TRUE(info);
  // Comes before SetFilePath because the account is needed when the share file is opened.
  EXPECT_EQ(info->Impersonate(Bstr(account.user), Bstr(""), Bstr(account.password)), S_OK);
  EXPECT_EQ(LoginFailed(info), 0);
  EXPECT_EQ(info->SetFilePath(path), S_OK);
  EXPECT_EQ(Size(info), 123'456);
  EXPECT_EQ(DateTime(info), LONG{0x40B1} * 65536 + 0x53CA);
  EXPECT_EQ(info->ReleaseHandle(Handle(info)), S_OK);
  EXPECT_EQ(info->UNCCopyFile(path, Bstr(Path("copy.pdf"))), S_OK);
  EXPECT_EQ(ReadFile(Path("copy.pdf"), 1 << 20).value_or(""), content);
  EXPECT_EQ(info->UnImpersonate(), S_OK);

  // Logged off, the share is read anonymously, which this server refuses.
  EXPECT_EQ(info->SetFilePath(path), E_FAIL);
  EXPECT_EQ(Size(info), -1);
  EXPECT_EQ(info->UNCCopyFile(path, Bstr(Path("anonymous.pdf"))), E_FAIL);
  EXPECT_FALSE(FileExists(Path("anonymous.pdf")));
}

TEST_F(GetFileInfoShareTest, AWrongPasswordFailsTheOperationsCleanly) {
  smb_.AddFile("plans/site.pdf", "%PDF-1.4", LocalTime("2012-05-17 10:30:20"));
  const Bstr path(smb_.SharePath("plans/site.pdf"));
  ComPtr<IGetFileInfo> info = NewObject();
  ASSERT_TRUE(info);
  // Linux has no logon to refuse the password early: the share server refuses it.
  EXPECT_EQ(info->Impersonate(Bstr(smb_.Account().user), Bstr("."), Bstr("wrong")), S_OK);
  // Here 0 says that an account is set, not that the server has accepted it.
  EXPECT_EQ(LoginFailed(info), 0);
  EXPECT_EQ(info->SetFilePath(path), E_FAIL);
  EXPECT_EQ(Size(info), -1);
  EXPECT_EQ(DateTime(info), -1);
  ASSERT_TRUE(WriteFileAtomically(Path("copy.pdf"), "earlier"));
  EXPECT_EQ(info->UNCCopyFile(path, Bstr(Path("copy.pdf"))), E_FAIL);
  EXPECT_EQ(ReadFile(Path("copy.pdf"), 100).value_or(""), "earlier");
}

}  // namespace
}  // namespace kw
