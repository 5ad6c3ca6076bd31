// HttpRequest against loopback servers of our own.
#include <gtest/gtest.h>

#include "Launcher/Core/HttpRequest.h"
#include "tests/Support/FaultServer.h"
#include "tests/Support/Net.h"

namespace {

using TestSupport::Fault;

struct Exchange {
  int32_t result = -1;
  int32_t status = -1;
  std::string response;
};

Exchange Exchanged(bool isGet, const std::string& headers, const std::string& url, const std::string& params,
             float timeout = 5.0f, int32_t retries = 0, float delay = 0.0f) {
  Exchange e;
  e.response = "kept:";
  e.result = HttpRequest(isGet, headers, url, params, timeout, e.response, e.status, retries, delay);
  return e;
}

TEST(HttpRequest, GetWithQueryAndHeaderLines) {
  TestSupport::FaultServer server;
  server.Serve("/q", "answer");
  Exchange e = Exchanged(true, "X-One: 1\r\nX-Two: 2", server.Url("/q"), "zoneid=1&serverid=2");
  EXPECT_EQ(e.result, HTTP_REQUEST_OK);
  EXPECT_EQ(e.status, 200);
  EXPECT_EQ(e.response, "kept:answer");  // appended
  Exchange single = Exchanged(true, "X-One: 1\r\n", server.Url("/q"), "");
  EXPECT_EQ(single.result, HTTP_REQUEST_OK);

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/q?zoneid=1&serverid=2");
  EXPECT_EQ(requests[0].Header("X-One"), "1");
  EXPECT_EQ(requests[0].Header("X-Two"), "2");
  EXPECT_EQ(requests[1].target, "/q?");  // the "?" even without parameters
  EXPECT_EQ(requests[1].Header("X-One"), "1");
  EXPECT_FALSE(requests[1].HasHeader("X-Two"));
}

TEST(HttpRequest, BadStatusIsNotRetried) {
  TestSupport::FaultServer server;
  server.SetDefault(Fault::Status(404, "gone"));
  Exchange e = Exchanged(false, "", server.Url("/r"), "a=1", 5.0f, 3, 0.0f);
  EXPECT_EQ(e.result, HTTP_REQUEST_BAD_STATUS);
  EXPECT_EQ(e.status, 404);
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(HttpRequest, TimeOutsAreRetriedWithAPauseAfterEach) {
  // The server answers nothing, so every attempt ends by its time-out, on a
  // connection of its own (a timed-out one is not used again). Attempts are
  // counted as connections once a marker request has been answered: the
  // server accepts in arrival order, so by then it has taken every attempt's
  // connection, however late a loaded machine lets it read them. A second per
  // attempt leaves ample time to connect and send.
  const struct {
    int32_t retries;
    size_t attempts;
  } cases[] = {{2, 3}, {0, 1}, {-1, 1}};
  for (const auto& c : cases) {
    TestSupport::FaultServer server;
    server.SetDefault(Fault::Stall());
    const auto start = std::chrono::steady_clock::now();
    Exchange e = Exchanged(true, "", server.Url("/stall"), "", 1.0f, c.retries, 0.2f);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(e.result, HTTP_REQUEST_TIMED_OUT) << c.retries;
    EXPECT_EQ(e.status, -1) << "statusCode is written only for a completed transfer";
    EXPECT_EQ(e.response, "kept:");
    // A lower bound only: every attempt waits its time-out and then its pause.
    // libcurl counts its time-out in whole milliseconds and may end an attempt
    // a fraction of one early; 20 ms an attempt covers that.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1200 - 20) * c.attempts) << c.retries;

    server.ReleaseStalls();
    server.Serve("/marker", "m");
    server.SetDefault(Fault::Serve());
    ASSERT_EQ(Exchanged(true, "", server.Url("/marker"), "", 30.0f).result, HTTP_REQUEST_OK);
    EXPECT_EQ(server.ConnectionCount(), c.attempts + 1) << c.retries;
  }
}

TEST(HttpRequest, OtherTransportFailuresEndAtOnce) {
  const uint16_t port = TestSupport::FreePort();  // nothing listens there
  Exchange e = Exchanged(true, "", "http://127.0.0.1:" + std::to_string(port) + "/", "", 5.0f, 5, 0.0f);
  EXPECT_EQ(e.result, 7);  // could not connect
  EXPECT_EQ(e.status, -1);
  EXPECT_EQ(Exchanged(true, "", "file:///etc/passwd", "").result, 1);  // only http and https
}

TEST(HttpRequest, PostBodyAndContentType) {
  TestSupport::FaultServer server;
  server.Serve("/p", "ok");
  EXPECT_EQ(Exchanged(false, "", server.Url("/p"), "game=g&pc=1").result, HTTP_REQUEST_OK);
  EXPECT_EQ(Exchanged(false, "Content-Type:application/json\r\nsignature:abc\r\nversion:1.0", server.Url("/p"),
                "{\"a\":1}\n")
                .result,
            HTTP_REQUEST_OK);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/p");
  EXPECT_EQ(requests[0].body, "game=g&pc=1");
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[1].body, "{\"a\":1}\n");
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].Header("signature"), "abc");
  EXPECT_EQ(requests[1].Header("version"), "1.0");
}

// An answer over the limit is refused whole, whether its length is announced
// or only found while it arrives; one of exactly the limit is taken.
TEST(HttpRequest, AnswersOverTheLimitAreRefusedWhole) {
  const struct {
    const char* what;
    size_t bytes;
    Fault fault;
    int32_t result;
  } cases[] = {
      {"the limit, announced", kMaxHttpAnswerBytes, Fault::Serve(), HTTP_REQUEST_OK},
      {"the limit, not announced", kMaxHttpAnswerBytes, Fault::NoContentLength(), HTTP_REQUEST_OK},
      {"one byte more, announced", kMaxHttpAnswerBytes + 1, Fault::Serve(), HTTP_REQUEST_TOO_LARGE},
      {"one byte more, not announced", kMaxHttpAnswerBytes + 1, Fault::NoContentLength(), HTTP_REQUEST_TOO_LARGE},
      {"16 MiB, not announced", size_t{16} << 20, Fault::NoContentLength(), HTTP_REQUEST_TOO_LARGE},
  };
  for (const auto& c : cases) {
    TestSupport::FaultServer server;
    const std::string answer(c.bytes, 'a');
    server.Serve("/big", answer);
    server.SetDefault(c.fault);
    Exchange e = Exchanged(true, "", server.Url("/big"), "", 30.0f, 3, 0.0f);
    EXPECT_EQ(e.result, c.result) << c.what;
    if (c.result == HTTP_REQUEST_OK) {
      EXPECT_TRUE(e.response == "kept:" + answer) << c.what;
    } else {
      EXPECT_EQ(e.response.size(), 5u) << c.what;  // "kept:": nothing of it is taken
      EXPECT_EQ(e.status, -1) << c.what;
      EXPECT_EQ(server.RequestCount(), 1u) << c.what;  // not retried
    }
  }
}

TEST(HttpRequest, SelfSignedCertificateIsRefused) {
  TestSupport::TlsServer server;
  server.ServeAny("secret answer");
  Exchange e = Exchanged(false, "", server.Url("/r"), "a=1");
  EXPECT_EQ(e.result, 60);  // the peer's certificate was not verified
  EXPECT_EQ(e.response, "kept:");
  EXPECT_EQ(server.RequestCount(), 0u);
}

}  // namespace
