// The runtime-components installer end to end: the runtime check, the
// download from a loopback server, extraction through 7-Zip's library and
// the set-up through our dsetup.so, with their failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>

#include "Launcher/Runtime/DxComponentsInstallHelper.h"
#include "tests/DX/DXTestSupport.h"
#include "tests/Support/ChildProcess.h"
#include "tests/Support/Env.h"
#include "tests/Support/FaultServer.h"
#include "tests/Support/NginxServer.h"
#include "tests/Support/ScopedTransport.h"
#include "tests/Support/TestCa.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/Wait.h"

namespace fs = std::filesystem;
using namespace DXTest;
using TestSupport::Fault;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DXInstall : public ::testing::Test {
 protected:
  static bool StillRunning(int32_t status) {
    return status == DX_STATUS_DOWNLOADING || status == DX_STATUS_EXTRACTING || status == DX_STATUS_INSTALLING;
  }

  // A hex SHA-256 of the bytes, computed by the sha256sum command.
  static std::string Sha256Of(const std::string& bytes) {
    TestSupport::TempDir scratch("dx-sha");
    scratch.Write("a", bytes);
    const auto result = TestSupport::RunChild({.args = {"sha256sum", (scratch / "a").string()}});
    return result.out.substr(0, 64);
  }

  std::unique_ptr<CDXComponentsInstallHelper> NewHelper() {
    return std::make_unique<CDXComponentsInstallHelper>(components_.wstring() + L"/");
  }

  // The folder the helper's last download extracted into, as a path here.
  static fs::path Extracted(const CDXComponentsInstallHelper& helper) {
    std::string folder(helper.ExtractFolder().begin(), helper.ExtractFolder().end());
    std::replace(folder.begin(), folder.end(), '\\', '/');
    return folder;
  }

  // Polls the download stage until it leaves the running values; the final
  // status is the one the poll that saw the thread end returned.
  int32_t WaitForDownload(CDXComponentsInstallHelper& helper, uint32_t* total = nullptr,
                          uint32_t* done = nullptr) {
    int32_t status = DX_STATUS_NONE;
    EXPECT_TRUE(TestSupport::WaitUntil([&] {
      status = helper.GetDownloadState(total, done);
      return status != DX_STATUS_DOWNLOADING && status != DX_STATUS_EXTRACTING;
    }));
    // The stage has ended: later polls find no thread.
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return helper.GetDownloadState(nullptr, nullptr) == DX_STATUS_STOPPED; }));
    return status;
  }

  int32_t WaitForInstall(CDXComponentsInstallHelper& helper, int32_t* message = nullptr,
                         int32_t* phase = nullptr, uint32_t* total = nullptr, uint32_t* done = nullptr) {
    int32_t status = DX_STATUS_NONE;
    EXPECT_TRUE(TestSupport::WaitUntil([&] {
      status = helper.GetInstallState(message, phase, total, done);
      return status != DX_STATUS_INSTALLING;
    }));
    return status;
  }

  // Downloads `archive` served as `fault` into a fresh helper that expects
  // `sha256` (default: the archive's own); returns the final status.
  int32_t Download(const std::string& archive, Fault fault, const std::string& sha256 = {}) {
    server_.Serve("/dx.7z", archive);
    server_.SetDefault(fault);
    auto helper = NewHelper();
    helper->SetArchiveSHA256(sha256.empty() ? Sha256Of(archive) : sha256);
    helper->StartDownload(Url());
    const int32_t status = WaitForDownload(*helper);
    lastExtracted_ = Extracted(*helper);
    return status;
  }

  std::wstring Url() const {
    const std::string url = server_.Url("/dx.7z");
    return std::wstring(url.begin(), url.end());
  }

  TestSupport::IsolatedHome home_;
  TestSupport::TempDir dir_{"dx-install"};
  fs::path components_ = dir_ / "DXComponents";
  fs::path lastExtracted_;  // by Download()
  fs::path runtime_ = home_.DataHome() / "Ostrand" / "runtime";
  TestSupport::FaultServer server_;
};

TEST_F(DXInstall, DownloadsExtractsInstallsAndThenTheRuntimeWorks) {
  const std::string archive = MakeRuntimeArchive();
  server_.Serve("/dx.7z", archive);
  LogCapture log;
  auto helper = NewHelper();
  EXPECT_FALSE(helper->CheckDXComponents(nullptr));
  uint32_t total = 7, done = 7;
  EXPECT_EQ(helper->GetDownloadState(&total, &done), DX_STATUS_STOPPED);  // nothing started
  EXPECT_EQ(total, 7u);

  helper->SetArchiveSHA256(Sha256Of(archive));
  helper->StartDownload(Url());
  // The new status is in place when StartDownload returns; on a busy machine
  // the first poll may already find a later one, never the earlier 0.
  const int32_t firstDownloadPoll = helper->GetDownloadState(&total, &done);
  EXPECT_TRUE(firstDownloadPoll == DX_STATUS_DOWNLOADING || firstDownloadPoll == DX_STATUS_EXTRACTING ||
              firstDownloadPoll == DX_STATUS_DONE)
      << firstDownloadPoll;
  EXPECT_EQ(StillRunning(firstDownloadPoll) ? WaitForDownload(*helper, &total, &done) : firstDownloadPoll,
            DX_STATUS_DONE);
  EXPECT_EQ(done, total);  // unpacked bytes of the last stage
  EXPECT_EQ(TestSupport::ReadFile(Extracted(*helper) / "dsetup.so"), BinFile("dsetup.so"));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("User-Agent"), "DXDownload");
  EXPECT_EQ(requests[0].Header("Accept"), "*/*");

  helper->StartInstall();
  int32_t message = 0, phase = 0;
  // As above: a fast set-up may have ended before the first poll, which then
  // returns its final status (the counts below show the set-up ran).
  const int32_t firstInstallPoll = helper->GetInstallState(&message, &phase, &total, &done);
  EXPECT_TRUE(firstInstallPoll == DX_STATUS_INSTALLING || firstInstallPoll == DX_STATUS_DONE) << firstInstallPoll;
  EXPECT_EQ(StillRunning(firstInstallPoll) ? WaitForInstall(*helper, &message, &phase, &total, &done)
                                           : firstInstallPoll,
            DX_STATUS_DONE);
  // Two modules: the copying phase counted two messages against its maximum of two.
  EXPECT_EQ(message, 18);
  EXPECT_EQ(phase, 2);
  EXPECT_EQ(total, 2u);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(TestSupport::ReadFile(runtime_ / "d3d9.so"), BinFile("d3d9.so"));
  EXPECT_TRUE(helper->CheckDXComponents(nullptr));

  // A machine that asks for the debug engine, which this runtime lacks, still passes.
  TestSupport::TempDir hklm("dx-hklm");
  hklm.Write("registry", "[Software\\Microsoft\\XACT]\n\"DebugEngine\"=dword:00000001\n");
  TestSupport::ScopedEnv env{{"VANTOR_HKLM_REGISTRY", (hklm / "registry").string()}};
  EXPECT_TRUE(helper->CheckDXComponents(nullptr));
  // Without the engine module the check fails whatever the registry says.
  fs::remove(runtime_ / "xactengine3_7.so");
  EXPECT_FALSE(helper->CheckDXComponents(nullptr));
  helper.reset();
  EXPECT_FALSE(Contains(log.Text(), "未经校验"));
}

// What an earlier run left in the components folder is not what the
// authenticated archive holds: the set-up runs from a folder made new for
// each download (mode 0700), so it installs the archive's modules and no
// other. The next download removes the folder of the one before.
TEST_F(DXInstall, OnlyWhatTheArchiveHoldsIsInstalled) {
  // Where the archive used to be extracted, a module the archive lacks.
  TestSupport::WriteFile(components_ / "xactengine3_7.so", "left by an earlier run");
  const std::string archive = Make7z({{"dsetup.so", BinFile("dsetup.so")}, {"d3d9.so", BinFile("d3d9.so")}});
  server_.Serve("/dx.7z", archive);
  auto helper = NewHelper();
  helper->SetArchiveSHA256(Sha256Of(archive));
  helper->StartDownload(Url());
  ASSERT_EQ(WaitForDownload(*helper), DX_STATUS_DONE);
  helper->StartInstall();
  ASSERT_EQ(WaitForInstall(*helper), DX_STATUS_DONE);
  EXPECT_EQ(TestSupport::ReadFile(runtime_ / "d3d9.so"), BinFile("d3d9.so"));
  EXPECT_FALSE(fs::exists(runtime_ / "xactengine3_7.so"));

  const fs::path first = Extracted(*helper);
  EXPECT_EQ(first.parent_path().parent_path(), components_ / "Extracted");
  EXPECT_EQ(fs::status(first).permissions() & fs::perms::all, fs::perms::owner_all);
  helper->StartDownload(Url());
  ASSERT_EQ(WaitForDownload(*helper), DX_STATUS_DONE);
  EXPECT_NE(Extracted(*helper), first);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(TestSupport::ReadFile(Extracted(*helper) / "d3d9.so"), BinFile("d3d9.so"));
}

TEST_F(DXInstall, DownloadAnswersAndTheirStatus) {
  const std::string archive = MakeRuntimeArchive();
  struct Case {
    const char* name;
    Fault fault;
    int32_t status;
    const char* logText;
  } cases[] = {
      {"200", Fault::Serve(), DX_STATUS_DONE, "解压dx组件"},
      // What arrived is not what the digest vouches for: nothing is extracted.
      {"no Content-Length", Fault::NoContentLength(), DX_STATUS_DOWNLOAD_FAILED, "is not authenticated"},
      {"closed early", Fault::DropAfter(archive.size() / 2), DX_STATUS_DOWNLOAD_FAILED, "is not authenticated"},
      {"404", Fault::Status(404, "gone"), DX_STATUS_DOWNLOAD_FAILED, "下载dx组件----获取文件状态失败（State = 404）"},
      {"closed before headers", Fault::CloseBeforeHeaders(), DX_STATUS_DOWNLOAD_FAILED,
       "下载dx组件----打开指定的文件异常，Error = "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(components_);
    LogCapture log;
    EXPECT_EQ(Download(archive, c.fault), c.status);
    const std::string text = log.Text();
    if (c.status == DX_STATUS_DONE) {
      EXPECT_FALSE(Contains(text, c.logText)) << text;  // no extraction failure
      EXPECT_TRUE(fs::exists(lastExtracted_ / "dsetup.so"));
    } else {
      EXPECT_TRUE(Contains(text, c.logText)) << text;
      EXPECT_FALSE(fs::exists(components_));
    }
  }
}

// The size a server announces is checked against the limit before any
// byte is read, and below it the buffer grows only as bytes arrive: a
// server that announces half a gigabyte and sends a few bytes costs a few.
TEST_F(DXInstall, AnnouncedSizeIsBoundedAndNotAllocatedAhead) {
  auto announcing = [&](uint64_t length) {
    server_.SetHandler([length](const TestSupport::HttpRequest&) {
      return TestSupport::HttpResponse{200, {{"Content-Length", std::to_string(length)}}, std::string(4096, 'x')};
    });
  };
  {
    LogCapture log;
    announcing(300000000);  // beyond the default of 256 MiB
    server_.SetDefault(Fault::DropAfter(4096));
    auto helper = NewHelper();
    helper->SetArchiveSHA256(std::string(64, 'a'));
    helper->StartDownload(Url());
    EXPECT_EQ(WaitForDownload(*helper), DX_STATUS_DOWNLOAD_FAILED);
    EXPECT_TRUE(Contains(log.Text(), "下载dx组件----文件过大(300000000)，超过上限268435456字节（MaxDXArchiveMB）"))
        << log.Text();
    EXPECT_FALSE(fs::exists(components_));
  }
  // Within a raised limit, the body stalls after its first bytes.
  auto residentBytes = [] {
    long pages = 0, resident = 0;
    std::istringstream(TestSupport::ReadFile("/proc/self/statm")) >> pages >> resident;
    return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
  };
  announcing(512u << 20);
  server_.SetDefault(Fault::StallAfter(4096));
  auto helper = NewHelper();
  helper->SetArchiveSHA256(std::string(64, 'a'));
  helper->SetMaxArchiveMB(1024);
  const int64_t before = residentBytes();
  helper->StartDownload(Url());
  uint32_t total = 0, done = 0;
  ASSERT_TRUE(TestSupport::WaitUntil([&] {
    helper->GetDownloadState(&total, &done);
    return done == 4096;
  }));
  EXPECT_EQ(total, 512u << 20);
  EXPECT_LT(residentBytes() - before, int64_t{64} << 20);
  helper.reset();  // stops the download
  server_.ReleaseStalls();
}

TEST_F(DXInstall, PartialContentAnswerIsAccepted) {
  const std::string archive = MakeRuntimeArchive();
  server_.SetHandler([&](const TestSupport::HttpRequest&) {
    return TestSupport::HttpResponse{206, {{"Content-Range", "bytes 0-" + std::to_string(archive.size() - 1) + "/" + std::to_string(archive.size())}}, archive};
  });
  auto helper = NewHelper();
  helper->SetArchiveSHA256(Sha256Of(archive));
  helper->StartDownload(Url());
  EXPECT_EQ(WaitForDownload(*helper), DX_STATUS_DONE);
  EXPECT_TRUE(fs::exists(Extracted(*helper) / "xactengine3_7.so"));
}

TEST_F(DXInstall, ArchiveThatDoesNotMatchItsDigestIsNotExtracted) {
  const std::string archive = MakeRuntimeArchive();
  LogCapture log;
  EXPECT_EQ(Download(archive, Fault::Serve(), std::string(64, '0')), DX_STATUS_DOWNLOAD_FAILED);
  EXPECT_FALSE(fs::exists(components_));
  EXPECT_TRUE(Contains(log.Text(), "下载dx组件----压缩包校验失败（SHA-256 = " + Sha256Of(archive)));
  // The digest may be given in upper case.
  std::string upper = Sha256Of(archive);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(Download(archive, Fault::Serve(), upper), DX_STATUS_DONE);
}

TEST_F(DXInstall, BadAddressesFailTheDownload) {
  TestSupport::TlsServer tls;
  tls.Serve("/dx.7z", MakeRuntimeArchive());
  const std::string secure = tls.Url("/dx.7z");
  struct Case {
    std::wstring url;
    const char* logText;
  } cases[] = {
      {L"not an address", "下载dx组件----解析Http地址失败(not an address)"},
      {L"ftp://127.0.0.1/dx.7z", "下载dx组件----解析Http地址失败(ftp://127.0.0.1/dx.7z)"},
      // The secure scheme stays secure: TLS with a verified certificate,
      // which this server's self-signed one is not (libcurl's error 60).
      {std::wstring(secure.begin(), secure.end()), "下载dx组件----打开指定的文件异常，Error = 60("},
  };
  for (const Case& c : cases) {
    LogCapture log;
    auto helper = NewHelper();
    helper->SetArchiveSHA256(std::string(64, 'a'));
    helper->StartDownload(c.url);
    EXPECT_EQ(WaitForDownload(*helper), DX_STATUS_DOWNLOAD_FAILED);
    const std::string text = log.Text();
    EXPECT_TRUE(Contains(text, c.logText)) << text;
  }
}

// The runtime components over https, with the operator's CA trusted for the
// server's host: installed; an https address that redirects to plain http
// is refused before the plain server is asked.
TEST_F(DXInstall, OverHttpsWithTheOperatorsCAAndNeverRedirectedToHttp) {
  const std::string archive = MakeRuntimeArchive();
  TestSupport::FaultServer plain;
  plain.Serve("/dx.7z", archive);
  TestSupport::TempDir www("dx-www");
  www.Write("dx.7z", archive);
  TestSupport::NginxServer nginx(
      www.Path(), {.serverConfig = "location = /moved.7z { return 302 " + plain.Url("/dx.7z") + "; }", .https = true});
  TestSupport::ScopedTransport transport(
      {.CAFile = TestSupport::SharedTestCa().CaFile().string(), .CAHosts = {"127.0.0.1"}});
  struct Case {
    const char* path;
    int32_t status;
  };
  for (const Case& c : {Case{"/dx.7z", DX_STATUS_DONE}, Case{"/moved.7z", DX_STATUS_DOWNLOAD_FAILED}}) {
    SCOPED_TRACE(c.path);
    fs::remove_all(components_);
    auto helper = NewHelper();
    helper->SetArchiveSHA256(Sha256Of(archive));
    const std::string url = nginx.Url(c.path);
    helper->StartDownload(std::wstring(url.begin(), url.end()));
    EXPECT_EQ(WaitForDownload(*helper), c.status);
    EXPECT_EQ(!helper->ExtractFolder().empty() && fs::exists(Extracted(*helper) / "dsetup.so"),
              c.status == DX_STATUS_DONE);
  }
  EXPECT_EQ(plain.RequestCount(), 0u);
  EXPECT_EQ(nginx.CountRequests([](const TestSupport::AccessLogEntry& e) { return e.path == "/moved.7z"; }), 1u);
}

TEST_F(DXInstall, StopEndsASlowDownloadAndNothingIsExtracted) {
  const std::string archive = MakeRuntimeArchive();
  server_.Serve("/dx.7z", archive);
  server_.SetDefault(Fault::StallAfter(1000));
  auto helper = NewHelper();
  helper->SetArchiveSHA256(Sha256Of(archive));
  helper->StartDownload(Url());
  uint32_t done = 0;
  ASSERT_TRUE(TestSupport::WaitUntil([&] {
    helper->GetDownloadState(nullptr, &done);
    return done == 1000;
  }));
  helper->StopDownload();
  EXPECT_EQ(WaitForDownload(*helper), DX_STATUS_STOPPED);
  EXPECT_FALSE(fs::exists(components_));

  // Destroying the installer during a download stops it and waits for its thread.
  helper.reset();  // one installer at a time
  helper = NewHelper();
  helper->SetArchiveSHA256(Sha256Of(archive));
  helper->StartDownload(Url());
  ASSERT_TRUE(server_.WaitForRequests(2));
  helper.reset();
  EXPECT_FALSE(fs::exists(components_));
}

// Without DXComponentsSHA256 the archive is taken only with a file signature
// "<address>.sig" by ArchivePublicKey, for its name, its bytes and a serial
// not below the one accepted before; with neither, nothing is fetched.
TEST_F(DXInstall, OnlyAnAuthenticatedArchiveIsExtracted) {
  const std::string archive = MakeRuntimeArchive();
  const std::string other = Make7z({{"dsetup.so", "a set-up program the publisher never signed"}});
  AssetArchive::SPrivateKey publisher{}, attacker{};
  AssetArchive::SPublicKey publisherKey{}, attackerKey{};
  ASSERT_TRUE(AssetArchive::GenerateKeyPair(publisher, publisherKey));
  ASSERT_TRUE(AssetArchive::GenerateKeyPair(attacker, attackerKey));
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  auto sign = [&](const std::string& bytes, uint64_t serial, const AssetArchive::SPrivateKey& key,
                  const std::string& name = "dx.7z") {
    AssetArchive::SFileSignature s;
    s.Serial = serial;
    s.Expires = now + 3600;
    s.Name = name;
    EXPECT_TRUE(AssetArchive::SignFile(key, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), s));
    const std::vector<uint8_t> file = AssetArchive::WriteSignatureFile(s);
    return std::string(file.begin(), file.end());
  };
  auto archiveKindSignature = [&] {
    AssetArchive::SArchiveSignature s;
    s.Serial = 9;
    s.Expires = now + 3600;
    s.Name = "dx.7z";
    EXPECT_TRUE(AssetArchive::SignArchive(publisher, reinterpret_cast<const uint8_t*>(archive.data()), 48,
                                          nullptr, 0, s));
    const std::vector<uint8_t> file = AssetArchive::WriteSignatureFile(s);
    return std::string(file.begin(), file.end());
  };
  struct Case {
    const char* name;
    bool withKey;
    std::string served;     // the archive at /dx.7z
    std::string signature;  // at /dx.7z.sig; empty: none (404)
    int32_t status;
    const char* logText;
    bool archiveFetched;
  };
  const std::vector<Case> cases = {
      {"neither digest nor key", false, archive, sign(archive, 5, publisher), DX_STATUS_DOWNLOAD_FAILED,
       "is not authenticated: neither DXComponentsSHA256 nor ArchivePublicKey is configured", false},
      {"signed by the publisher", true, archive, sign(archive, 5, publisher), DX_STATUS_DONE,
       "下载dx组件----signed archive", true},
      {"no signature file", true, archive, "", DX_STATUS_DOWNLOAD_FAILED, "dx.7z.sig cannot be had", false},
      {"signed by another key", true, other, sign(other, 6, attacker), DX_STATUS_DOWNLOAD_FAILED,
       "not valid for the configured public key", false},
      {"signed for another name", true, archive, sign(archive, 6, publisher, "DXComponents.7z"),
       DX_STATUS_DOWNLOAD_FAILED, "signature is for \"DXComponents.7z\", not for \"dx.7z\"", false},
      {"another archive under a valid signature", true, other, sign(archive, 5, publisher),
       DX_STATUS_DOWNLOAD_FAILED, "is not authenticated: the file holds", true},
      {"an archive signature in its place", true, archive, archiveKindSignature(), DX_STATUS_DOWNLOAD_FAILED,
       "signature file is damaged: it is not a signature file of this kind", false},
      {"another publication under the serial accepted", true, other, sign(other, 5, publisher),
       DX_STATUS_DOWNLOAD_FAILED, "serial 5, which was accepted before for a different publication", false},
      {"an older serial", true, other, sign(other, 4, publisher), DX_STATUS_DOWNLOAD_FAILED, "below serial 5",
       false},
  };
  // One address for every case: the accepted serial is recorded per address.
  const Case* current = nullptr;
  server_.SetHandler([&current](const TestSupport::HttpRequest& request) {
    if (request.path == "/dx.7z") return TestSupport::HttpResponse{200, {}, current->served};
    if (request.path == "/dx.7z.sig" && !current->signature.empty())
      return TestSupport::HttpResponse{200, {}, current->signature};
    return TestSupport::HttpResponse{404, {}, "gone"};
  });
  auto archiveRequests = [&] {
    size_t count = 0;
    for (const auto& request : server_.Requests()) count += request.path == "/dx.7z";
    return count;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    fs::remove_all(components_);
    const size_t requestsBefore = archiveRequests();
    LogCapture log;
    auto helper = NewHelper();
    if (c.withKey) helper->SetArchivePublicKey(publisherKey);
    helper->StartDownload(Url());
    EXPECT_EQ(WaitForDownload(*helper), c.status);
    const fs::path extracted = Extracted(*helper);
    helper.reset();
    const std::string text = log.Text();
    EXPECT_TRUE(Contains(text, c.logText)) << text;
    EXPECT_EQ(archiveRequests() - requestsBefore, c.archiveFetched ? 1u : 0u);
    if (c.status == DX_STATUS_DONE) {
      EXPECT_EQ(TestSupport::ReadFile(extracted / "dsetup.so"), BinFile("dsetup.so"));
    } else {
      EXPECT_FALSE(fs::exists(components_));
    }
  }
}

TEST_F(DXInstall, SetupFailuresAreReported) {
  struct Case {
    const char* name;
    const char* dsetup;  // the file put in place of dsetup.so; none when null
    bool runtimeBlocked;
    std::vector<std::string> logTexts;
  } cases[] = {
      {"no dsetup", nullptr, false, {"安装dx组件----加载dsetup.dll失败"}},
      {"no callback export", "dsetup_without_callback.so", false,
       {"安装dx组件----读取'DirectXSetupSetCallback'函数的地址失败"}},
      {"runtime folder cannot be made", "dsetup.so", true,
       {"安装dx组件----出错（错误消息：cannot create the runtime folder", "安装dx组件----失败（returncode = -5）"}},
      {"no runtime module beside it", "dsetup.so", false,
       {"安装dx组件----出错（错误消息：no runtime module in", "安装dx组件----失败（returncode = -2）"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The set-up runs from what an authenticated archive held, nothing else.
    const std::string archive = c.dsetup != nullptr ? Make7z({{"dsetup.so", BinFile(c.dsetup)}})
                                                    : Make7z({{"readme.txt", "no set-up here"}});
    server_.Serve("/dx.7z", archive);
    fs::remove_all(home_.DataHome() / "Ostrand");
    if (c.runtimeBlocked) TestSupport::WriteFile(home_.DataHome() / "Ostrand", "a file where the folder goes");
    LogCapture log;
    auto helper = NewHelper();
    helper->SetArchiveSHA256(Sha256Of(archive));
    helper->StartDownload(Url());
    ASSERT_EQ(WaitForDownload(*helper), DX_STATUS_DONE);
    helper->StartInstall();
    EXPECT_EQ(WaitForInstall(*helper), DX_STATUS_INSTALL_FAILED);
    helper.reset();
    const std::string text = log.Text();
    for (const std::string& part : c.logTexts) EXPECT_TRUE(Contains(text, part)) << part << "\n" << text;
  }
}

TEST(DXSetupProgress, CountsMessagesWithinPhasesOneAndTwo) {
  struct Step {
    uint32_t phase, inPhaseMax;
    uint32_t total, done;
    int32_t phaseAfter;
  } steps[] = {
      {1, 5, 5, 1, 1}, {1, 5, 5, 2, 1}, {1, 5, 5, 3, 1},  // counted within phase 1
      {2, 4, 4, 1, 2}, {2, 4, 4, 2, 2},                   // a new phase starts over
      {3, 9, 4, 2, 3},                                    // other phases only change the phase
      {2, 7, 7, 1, 2},                                    // back in phase 2: a new count
  };
  SDXInstallState state;
  for (const Step& s : steps) {
    CountSetupProgress(state, DirectX::DSETUP_CB_PROGRESS{s.phase, s.inPhaseMax, 0, 0, 0});
    EXPECT_EQ(state.Total, s.total);
    EXPECT_EQ(state.Done, s.done);
    EXPECT_EQ(state.SetupPhase, s.phaseAfter);
  }
}

TEST(DXSetupProgress, CallbackWithoutASetupChangesNothing) {
  auto helper = std::make_unique<CDXComponentsInstallHelper>();
  DirectX::DSETUP_CB_PROGRESS progress{1, 3, 1, 6, 1};
  EXPECT_EQ(CDXComponentsInstallHelper::DirectXSetupCallbackFunction(18, 0, nullptr, nullptr, &progress), 1u);
  int32_t message = 5;
  EXPECT_EQ(helper->GetInstallState(&message, nullptr, nullptr, nullptr), DX_STATUS_STOPPED);
  EXPECT_EQ(message, 5);
}

}  // namespace
