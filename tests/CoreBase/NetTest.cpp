// The HTTP client against loopback servers of our own, and the rule that it
// is the only part of the tree that sees libcurl.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CoreBase/Net/HttpClient.h"
#include "tests/Support/FaultServer.h"
#include "tests/Support/NginxServer.h"
#include "tests/Support/ScopedTransport.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/TestCa.h"

namespace {

using TestSupport::Fault;
using TestSupport::FaultServer;
using TestSupport::ScopedTransport;

struct SFetched {
  Net::SHttpResult result;
  std::string body;
};

SFetched Fetch(Net::CHttpHandle& handle, const std::string& url) {
  SFetched fetched;
  Net::SHttpRequest request;
  request.Url = url;
  request.Sink = [&fetched](const uint8_t* data, size_t size) {
    fetched.body.append(reinterpret_cast<const char*>(data), size);
    return true;
  };
  fetched.result = handle.Perform(request);
  return fetched;
}

TEST(NetClient, RequestsOnOneHandleShareTheConnection) {
  FaultServer server;
  server.Serve("/a", "first");
  server.Serve("/b", "second");
  auto handle = Net::CHttpHandle::Create(Net::RangePolicy("NetTest", 5000, 30, 0));
  ASSERT_TRUE(handle);
  const SFetched a = Fetch(*handle, server.Url("/a"));
  const SFetched b = Fetch(*handle, server.Url("/b"));
  EXPECT_EQ(a.result.End, Net::EHttpEnd::Complete);
  EXPECT_EQ(a.body, "first");
  EXPECT_EQ(b.result.Status, 200);
  EXPECT_EQ(b.body, "second");
  EXPECT_EQ(server.ConnectionCount(), 1u);
  ASSERT_EQ(server.RequestCount(), 2u);
  EXPECT_EQ(server.Requests()[1].Header("User-Agent"), "NetTest");
}

// A body over the cap is refused, whether its length was announced or not,
// and never handed on cut short as if it were whole.
TEST(NetClient, BodyOverTheCapIsRefused) {
  struct Case {
    const char* name;
    Fault fault;
  };
  const std::string body(64, 'x');
  for (const Case& c : {Case{"announced", Fault::Serve()}, Case{"unannounced", Fault::NoContentLength()}}) {
    SCOPED_TRACE(c.name);
    FaultServer server;
    server.Serve("/big", body);
    server.Push(c.fault);
    auto handle = Net::CHttpHandle::Create(Net::SmallRequestPolicy(5000, body.size() - 1));
    ASSERT_TRUE(handle);
    const SFetched fetched = Fetch(*handle, server.Url("/big"));
    EXPECT_EQ(fetched.result.End, Net::EHttpEnd::TooLarge);
    EXPECT_LT(fetched.body.size(), body.size());
  }
  FaultServer server;
  server.Serve("/fits", body);
  auto handle = Net::CHttpHandle::Create(Net::SmallRequestPolicy(5000, body.size()));
  const SFetched fetched = Fetch(*handle, server.Url("/fits"));
  EXPECT_EQ(fetched.result.End, Net::EHttpEnd::Complete);
  EXPECT_EQ(fetched.body, body);
}

// The runtime archive's policy follows at most 5 redirects; the range
// connection's follows none (a redirect is its answer).
TEST(NetClient, RedirectsFollowTheirLimit) {
  struct Case {
    const char* name;
    Net::SHttpPolicy policy;
    int hops;
    Net::EHttpEnd end;
    int64_t status;
  };
  const Case cases[] = {
      {"five", Net::RuntimeArchivePolicy(), 5, Net::EHttpEnd::Complete, 200},
      {"six", Net::RuntimeArchivePolicy(), 6, Net::EHttpEnd::Failed, 302},
      {"none followed", Net::RangePolicy("NetTest", 5000, 30, 0), 1, Net::EHttpEnd::Complete, 302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultServer server;
    server.SetHandler([](const TestSupport::HttpRequest& request) {
      const int left = std::stoi(request.query.empty() ? "0" : request.query);
      if (left == 0) return TestSupport::HttpResponse{200, {}, "arrived"};
      return TestSupport::HttpResponse{302, {{"Location", "/hop?" + std::to_string(left - 1)}}, {}};
    });
    auto handle = Net::CHttpHandle::Create(c.policy);
    ASSERT_TRUE(handle);
    const SFetched fetched = Fetch(*handle, server.Url("/hop?" + std::to_string(c.hops)));
    EXPECT_EQ(fetched.result.End, c.end);
    EXPECT_EQ(fetched.result.Status, c.status);
  }
}

// A secure address is never sent on to a plain one, however its scheme is
// written. (Verification is off here only to reach the self-signed server;
// no preset turns it off.)
TEST(NetClient, HttpsIsNeverRedirectedToHttp) {
  FaultServer plain;
  plain.Serve("/plain", "not for a secure request");
  TestSupport::TlsServer secure;
  secure.SetHandler([&plain](const TestSupport::HttpRequest&) {
    return TestSupport::HttpResponse{302, {{"Location", plain.Url("/plain")}}, {}};
  });
  Net::SHttpPolicy policy = Net::RuntimeArchivePolicy();
  policy.VerifyTls = false;
  const std::string url = secure.Url("/start");
  for (const char* scheme : {"https", "HTTPS", "Https"}) {
    SCOPED_TRACE(scheme);
    auto handle = Net::CHttpHandle::Create(policy);
    ASSERT_TRUE(handle);
    const SFetched fetched = Fetch(*handle, std::string(scheme) + url.substr(url.find(':')));
    EXPECT_EQ(fetched.result.End, Net::EHttpEnd::Failed);
    EXPECT_EQ(fetched.result.Status, 302);
    EXPECT_EQ(plain.RequestCount(), 0u);
  }
  EXPECT_EQ(secure.RequestCount(), 3u);
}

// An operator's CA is trusted beside the system's, and only for the hosts it
// was given for; without it the server's certificate is refused.
TEST(NetClient, OperatorCATrustedForItsHostsOnly) {
  TestSupport::TempDir root("vantor-net-ca");
  root.Write("file", "served over https");
  TestSupport::NginxServer nginx(root.Path(), {.https = true});
  const std::string ca = TestSupport::SharedTestCa().CaFile().string();
  struct Case {
    const char* name;
    Net::STransportSettings settings;
    bool trusted;
  };
  const Case cases[] = {
      {"no CA", {}, false},
      {"CA for this host", {.CAFile = ca, .CAHosts = {"127.0.0.1"}}, true},
      {"CA for other hosts", {.CAFile = ca, .CAHosts = {"localhost", "example.test"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTransport transport(c.settings);
    auto handle = Net::CHttpHandle::Create(Net::SmallRequestPolicy(5000, 1024));
    ASSERT_TRUE(handle);
    const SFetched fetched = Fetch(*handle, nginx.Url("/file"));
    if (c.trusted) {
      EXPECT_EQ(fetched.result.End, Net::EHttpEnd::Complete) << fetched.result.ErrorText;
      EXPECT_EQ(fetched.body, "served over https");
    } else {
      EXPECT_EQ(fetched.result.End, Net::EHttpEnd::Failed);
      EXPECT_EQ(fetched.body, "");
    }
  }
}

TEST(NetClient, UnusableCAFileIsRefusedWithItsName) {
  TestSupport::TempDir dir("vantor-net-badca");
  const std::string missing = (dir / "missing.pem").string();
  const std::string noCertificate = dir.Write("key-only.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n").string();
  for (const std::string& file : {missing, noCertificate}) {
    SCOPED_TRACE(file);
    std::string why;
    EXPECT_FALSE(Net::SetTransportSettings({.CAFile = file, .CAHosts = {"127.0.0.1"}}, why));
    EXPECT_NE(why.find(file), std::string::npos) << why;
  }
}

// With https required, no request and no redirect of any policy goes out
// over plain http; https still works.
TEST(NetClient, RequiredHttpsRefusesPlainHttp) {
  FaultServer plain;
  plain.Serve("/file", "plain");
  TestSupport::TlsServer secure;
  secure.SetHandler([&plain](const TestSupport::HttpRequest& request) {
    if (request.path == "/hop") return TestSupport::HttpResponse{302, {{"Location", plain.Url("/file")}}, {}};
    return TestSupport::HttpResponse{200, {}, "secure"};
  });
  ScopedTransport transport({.CAFile = secure.CertificateFile().string(), .CAHosts = {"127.0.0.1"},
                             .RequireHttps = true});
  Net::SHttpPolicy lax = Net::RuntimeArchivePolicy();
  lax.HttpsStaysHttps = false;
  for (const Net::SHttpPolicy& policy : {Net::SmallRequestPolicy(5000, 1024), lax}) {
    auto handle = Net::CHttpHandle::Create(policy);
    ASSERT_TRUE(handle);
    const SFetched direct = Fetch(*handle, plain.Url("/file"));
    EXPECT_EQ(direct.result.End, Net::EHttpEnd::Failed);
    EXPECT_NE(direct.result.ErrorText.find("https"), std::string::npos) << direct.result.ErrorText;
    const SFetched redirected = Fetch(*handle, secure.Url("/hop"));
    EXPECT_EQ(redirected.result.Status, 302);  // the answer itself, or a redirect not followed
    EXPECT_EQ(redirected.body, "");
    EXPECT_EQ(Fetch(*handle, secure.Url("/file")).body, "secure");
  }
  EXPECT_EQ(plain.RequestCount(), 0u);
}

// libcurl's headers and its package are the client's alone: one look-up in
// the build (with every other library's), one target that links it, one
// file that includes it.
TEST(NetClient, OnlyTheClientSeesLibcurl) {
  const std::filesystem::path root = VANTOR_SOURCE_DIR;
  // Put together here, so that this file does not find itself.
  const std::string include = std::string("#include <curl/") + "curl.h>";
  const std::string lookup = std::string("IMPORTED_TARGET ") + "libcurl";
  const std::string link = std::string("PkgConfig::") + "CURL";
  std::vector<std::string> includes, lookups, links;
  for (const char* top : {"CoreBase", "Launcher", "Platform", "UI", "Tools", "Demo", "bench", "cmake", "tests"}) {
    if (!std::filesystem::exists(root / top)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / top)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string relative = std::filesystem::relative(entry.path(), root).string();
      if (text.str().find(include) != std::string::npos) includes.push_back(relative);
      if (text.str().find(lookup) != std::string::npos) lookups.push_back(relative);
      if (text.str().find(link) != std::string::npos) links.push_back(relative);
    }
  }
  EXPECT_EQ(includes, std::vector<std::string>{"CoreBase/Net/HttpClient.cpp"});
  EXPECT_EQ(lookups, std::vector<std::string>{"cmake/Dependencies.cmake"});
  EXPECT_EQ(links, std::vector<std::string>{"CoreBase/Net/CMakeLists.txt"});
}

}  // namespace
