// The shared test helpers checked against real clients (the curl command) and
// real servers, so that a fault in a fixture shows here and not as a puzzling
// failure in another area's suite.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/Support/ChildProcess.h"
#include "tests/Support/Env.h"
#include "tests/Support/FaultServer.h"
#include "tests/Support/Net.h"
#include "tests/Support/NginxServer.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/Wait.h"

namespace TestSupport {
namespace {

// A blob whose every byte differs from its neighbours, so a shifted range shows.
std::string Blob(size_t size) {
  std::string bytes(size, '\0');
  // Neighbours differ by 7 or 8 modulo 256. The i / 251 term keeps the pattern from repeating
  // every 256 bytes: byte 0 is 0, while byte 256 is (1792 + 1) & 0xFF = 1, so a shift by 256 shows
  // as well.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

struct CurlResult {
  int exitCode;
  std::string headers, body;
};

// curl with its answer headers and body kept apart; `extra` goes before the URL.
CurlResult Curl(const std::string& url, std::vector<std::string> extra = {}) {
  TempDir dir("vantor-curl");
  std::vector<std::string> args{"curl", "-sS", "-D", (dir / "headers").string(), "-o", (dir / "body").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  const RunResult run = RunChild({.args = args});
  // The files are read into the result before dir is destroyed on return. Either may be missing
  // when no answer came, which reads as an empty string, so callers can compare without a special
  // case.
  return {run.exitCode, dir.Exists("headers") ? dir.Read("headers") : "", dir.Exists("body") ? dir.Read("body") : ""};
}

TEST(TempDirTest, RemovesReadOnlyContentAndRoundTripsFiles) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.Path();
    // The length is passed explicitly because a string built from the bare literal would end at
    // the embedded NUL and leave binary content untested.
    dir.Write("a/b/c.bin", std::string("x\0y", 3));
    EXPECT_EQ(dir.Read("a/b/c.bin"), std::string("x\0y", 3));
    // The inner folder is changed first: once "a" has no permissions, an ordinary user can no
    // longer reach "a/b". The destructor then has to undo both before it can delete the file.
    std::filesystem::permissions(dir / "a/b", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::filesystem::permissions(dir / "a", std::filesystem::perms::none);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(EnvTest, IsolatedHomeRedirectsAndRestores) {
  // Taken before the isolation starts, so the checks at the end compare with the real surroundings
  // of the test run, whatever they are.
  const auto before = GetEnv("XDG_CONFIG_HOME");
  const auto home = GetEnv("HOME");
  {
    IsolatedHome isolated;
    EXPECT_EQ(GetEnv("HOME"), isolated.Home().string());
    EXPECT_EQ(GetEnv("XDG_CONFIG_HOME"), isolated.ConfigHome().string());
    EXPECT_TRUE(std::filesystem::is_directory(isolated.RuntimeDir()));
    // The XDG base directory rules ask for a runtime folder that its owner alone can access, mode
    // 0700; programs may refuse a wider one.
    EXPECT_EQ(std::filesystem::status(isolated.RuntimeDir()).permissions(), std::filesystem::perms::owner_all);
    // A child started now sees the isolated folders.
    const RunResult child = RunChild({.args = {"sh", "-c", "printf %s \"$XDG_DATA_HOME\""}});
    EXPECT_EQ(child.out, isolated.DataHome().string());
  }
  EXPECT_EQ(GetEnv("XDG_CONFIG_HOME"), before);
  EXPECT_EQ(GetEnv("HOME"), home);
}

TEST(ChildProcessTest, CapturesStreamsEnvironmentFolderAndExitCode) {
  TempDir dir;
  // One command covers the channels: cat copies stdin and needs its end to finish, pwd shows the
  // working folder, the variable goes to stderr, and 3 is an exit code that a plain failure would
  // hardly give.
  const RunResult run = RunChild({.args = {"sh", "-c", "cat; pwd; echo \"$VANTOR_PROBE\" >&2; exit 3"},
                             .env = {{"VANTOR_PROBE", "probe value"}},
                             .workDir = dir.Path(),
                             .stdinText = "from stdin\n"});
  EXPECT_EQ(run.exitCode, 3);
  // The shell may print the resolved folder, which differs from dir.Path() when the temporary base
  // is reached through a symbolic link.
  EXPECT_EQ(run.out, "from stdin\n" + std::filesystem::canonical(dir.Path()).string() + "\n");
  EXPECT_EQ(run.err, "probe value\n");
}

TEST(ChildProcessTest, InteractiveInputIsReadLineByLineUntilClosed) {
  // The shell answers each line before the next one is written.
  ChildProcess child({.args = {"sh", "-c", "while read -r line; do echo \"got $line\"; done; echo end"},
                      .interactiveStdin = true});
  ASSERT_TRUE(child.WriteStdin("one\n"));
  ASSERT_TRUE(WaitUntil([&] { return child.StdoutSoFar() == "got one\n"; })) << child.StdoutSoFar();
  ASSERT_TRUE(child.WriteStdin("two\n"));
  ASSERT_TRUE(WaitUntil([&] { return child.StdoutSoFar() == "got one\ngot two\n"; })) << child.StdoutSoFar();
  // End of input makes read fail, which ends the loop and lets the shell print "end". Without it
  // the Wait() below would sit until its timeout.
  child.CloseStdin();
  ASSERT_TRUE(child.Wait());
  EXPECT_EQ(child.Stdout(), "got one\ngot two\nend\n");
  EXPECT_FALSE(child.WriteStdin("late\n"));

  // A child that ended fails the write instead of killing the test with SIGPIPE.
  ChildProcess gone({.args = {"true"}, .interactiveStdin = true});
  // Waiting first makes sure the reading end of the pipe is gone; a write to a child still running
  // could succeed.
  ASSERT_TRUE(gone.Wait());
  EXPECT_FALSE(gone.WriteStdin("anyone?\n"));
}

TEST(ChildProcessTest, SignalAndTimeOutEndTheChild) {
  ChildProcess killed({.args = {"sleep", "600"}});
  EXPECT_TRUE(killed.Signal(SIGKILL));
  EXPECT_TRUE(killed.Wait());
  EXPECT_EQ(killed.TermSignal(), SIGKILL);
  // The child has already been waited for, so there is no process left to signal and the call
  // reports that.
  EXPECT_FALSE(killed.Signal(SIGTERM));

  ChildProcess slow({.args = {"sleep", "600"}});
  // 50 ms against a sleep of 600 s: the wait has to run out. The checks below show that it also
  // killed the child, so no sleeping process outlives the test.
  EXPECT_FALSE(slow.Wait(std::chrono::milliseconds(50)));
  EXPECT_TRUE(slow.TimedOut());
  EXPECT_EQ(slow.TermSignal(), SIGKILL);

  // A program that cannot be started is reported by the constructor, not as an exit code to be
  // looked up later.
  EXPECT_THROW(ChildProcess({.args = {"/nonexistent/program"}}), std::runtime_error);
}

TEST(NginxServerTest, ServesRangesOnOneConnectionAndLogsThem) {
  TempDir root;
  // 600 * 1024 is 614400 bytes, so the last valid offset is 614399 and the second range below,
  // from 524288, covers 90112 bytes.
  const std::string blob = Blob(600 * 1024);
  root.Write("pack/data.bin", blob);
  NginxServer nginx(root.Path());

  // Two ranges in one curl run share a kept-alive connection.
  TempDir out;
  // curl resets its options at --next, hence the repeated -sS -f and the separate -r and -o. A
  // single curl process is needed, since two runs could not share a connection.
  const RunResult run = RunChild({.args = {"curl", "-sS", "-f", "-r", "0-47", nginx.Url("/pack/data.bin"), "-o",
                                      (out / "head").string(), "--next", "-sS", "-f", "-r", "524288-614399",
                                      nginx.Url("/pack/data.bin"), "-o", (out / "tail").string()}});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(out.Read("head"), blob.substr(0, 48));
  EXPECT_EQ(out.Read("tail"), blob.substr(524288));

  const auto log = nginx.AccessLog();
  // Exactly two: neither the connection probes made at startup nor the marker request sent by
  // AccessLog() may show up here.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].requestLine, "GET /pack/data.bin HTTP/1.1");
  EXPECT_EQ(log[0].status, 206);
  EXPECT_EQ(log[0].range, "bytes=0-47");
  EXPECT_EQ(log[0].bodyBytesSent, 48u);
  EXPECT_GT(log[0].bytesSent, 48u);
  EXPECT_EQ(log[1].range, "bytes=524288-614399");
  EXPECT_EQ(log[1].bodyBytesSent, blob.size() - 524288);
  EXPECT_EQ(log[0].connection, log[1].connection);
  EXPECT_EQ(nginx.CountRequests(std::regex("\t206\tbytes=0-47\t")), 1u);
  EXPECT_EQ(nginx.CountRequests([](const AccessLogEntry& e) { return e.status == 206; }), 2u);

  EXPECT_EQ(Curl(nginx.Url("/missing")).headers.substr(0, 12), "HTTP/1.1 404");

  nginx.Stop();
  EXPECT_FALSE(CanConnect(nginx.Port()));
  // Two ranges and the 404. With the server gone no marker can be sent, so this also checks that
  // the log is readable after Stop().
  EXPECT_EQ(nginx.AccessLog().size(), 3u);
}

// One row of the table below. The request is the same for each row, bytes 100-1099 of a 4096-byte
// blob; first and size select the part of the blob that should arrive.
struct FaultCase {
  const char* name;
  Fault fault;
  int curlExit;            // 0, 18 (partial body), 52 (empty reply)
  const char* statusLine;  // expected start of the answer, "" when none
  size_t first, size;      // the blob bytes expected in the body
  const char* header;      // a header line expected in the answer, or ""
};

// googletest finds this by argument-dependent lookup and prints the name in place of the struct's
// raw bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class FaultServerCases : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultServerCases, AnswersARangeRequestAsScripted) {
  const FaultCase& c = GetParam();
  const std::string blob = Blob(4096);
  FaultServer server;
  server.ServeAny(blob);
  server.Push(c.fault);
  const CurlResult got = Curl(server.Url("/file.bin"), {"-r", "100-1099"});
  EXPECT_EQ(got.exitCode, c.curlExit) << got.headers;
  // An empty statusLine compares two empty strings, and an empty header below is found at position
  // 0, so the row without an answer passes both checks without a branch.
  EXPECT_EQ(got.headers.substr(0, std::string(c.statusLine).size()), c.statusLine);
  EXPECT_EQ(got.body, blob.substr(c.first, c.size));
  EXPECT_NE(got.headers.find(c.header), std::string::npos) << got.headers;
  // One request per case shows that curl did not quietly retry after a broken answer, which would
  // have met the normal response instead of the fault.
  ASSERT_EQ(server.RequestCount(), 1u);
  // curl sends "Range", so the lower-case name also checks that the lookup ignores case.
  EXPECT_EQ(server.Requests()[0].Header("range"), "bytes=100-1099");
}

// DropAfter(10) promises 1000 bytes and delivers 10, which curl reports as 18. WrongRange claims
// 101-1100 while the body still holds bytes 100-1099, so the header alone is false. FullBody
// ignores the range and answers 200 with the whole blob.
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultServerCases,
    testing::Values(
        FaultCase{"Serve", Fault::Serve(), 0, "HTTP/1.1 206", 100, 1000, "Content-Range: bytes 100-1099/4096\r\n"},
        FaultCase{"DropAfter", Fault::DropAfter(10), 18, "HTTP/1.1 206", 100, 10, "Content-Length: 1000\r\n"},
        FaultCase{"Status500", Fault::Status(500), 0, "HTTP/1.1 500", 0, 0, "Content-Length: 0\r\n"},
        FaultCase{"EmptyBody", Fault::EmptyBody(), 0, "HTTP/1.1 200", 0, 0, "Content-Length: 0\r\n"},
        FaultCase{"FullBody", Fault::FullBodyForRange(), 0, "HTTP/1.1 200", 0, 4096, "Content-Length: 4096\r\n"},
        FaultCase{"WrongRange", Fault::WrongContentRange(), 0, "HTTP/1.1 206", 100, 1000,
                  "Content-Range: bytes 101-1100/4096\r\n"},
        FaultCase{"NoLength", Fault::NoContentLength(), 0, "HTTP/1.1 206", 100, 1000, "Connection: close\r\n"},
        FaultCase{"CloseBeforeHeaders", Fault::CloseBeforeHeaders(), 52, "", 0, 0, ""}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(FaultServerTest, NoContentLengthMeansNoSuchHeader) {
  FaultServer server;
  server.ServeAny("abc");
  server.Push(Fault::NoContentLength());
  const CurlResult got = Curl(server.Url("/"));
  EXPECT_EQ(got.body, "abc");
  // The table above can state only a header that must be present; the absence needs this separate
  // check.
  EXPECT_EQ(got.headers.find("Content-Length"), std::string::npos) << got.headers;
}

TEST(FaultServerTest, ScriptRunsInOrderThenServesNormally) {
  FaultServer server;
  server.ServeAny("0123456789");
  server.Script({Fault::Status(500), Fault::Status(503)});
  EXPECT_EQ(Curl(server.Url("/x")).headers.substr(0, 12), "HTTP/1.1 500");
  EXPECT_EQ(Curl(server.Url("/x")).headers.substr(0, 12), "HTTP/1.1 503");
  // The two scripted faults are used up, so this is served normally. "-3" asks for the last three
  // bytes, offsets 7 to 9 of ten.
  const CurlResult ok = Curl(server.Url("/x"), {"-r", "-3"});
  EXPECT_EQ(ok.body, "789");
  // The body ends at offset 9, so a range starting at 20 cannot be satisfied.
  EXPECT_EQ(Curl(server.Url("/x"), {"-r", "20-30"}).headers.substr(0, 12), "HTTP/1.1 416");
}

TEST(FaultServerTest, StallHoldsUntilReleasedAndStopIsPromptWhileStalling) {
  FaultServer server;
  server.ServeAny("data");
  server.SetDefault(Fault::Stall());
  ChildProcess first({.args = {"curl", "-sS", server.Url("/")}});
  // Without this wait, Running() could be true merely because curl had not connected yet, and the
  // release could come before there was a stall to end.
  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_TRUE(first.Running());
  server.ReleaseStalls();
  ASSERT_TRUE(first.Wait());
  EXPECT_EQ(first.ExitCode(), 52) << first.Stderr();  // closed without an answer

  // Body bytes, then a stall that only stopping the server ends.
  server.SetDefault(Fault::StallAfter(2));
  // -N turns off curl's output buffering; otherwise the two bytes could stay inside curl and the
  // wait below would not see them.
  ChildProcess second({.args = {"curl", "-sS", "-N", server.Url("/")}});
  ASSERT_TRUE(WaitUntil([&] { return second.StdoutSoFar() == "da"; }));
  EXPECT_TRUE(second.Running());
  server.Stop();
  ASSERT_TRUE(second.Wait());
  // curl had received 2 of the 4 bytes when the connection ended, a partial body.
  EXPECT_EQ(second.ExitCode(), 18);
}

TEST(FaultServerTest, HandlerReceivesPostsAndRecordsThem) {
  FaultServer server;
  server.SetHandler([](const HttpRequest& request) {
    return HttpResponse{201, {{"X-Echo", request.Header("X-Probe")}}, request.method + ":" + request.body};
  });
  // --data-binary turns the request into a POST and sends the JSON unchanged. The explicit
  // Content-Type replaces the form type curl would send by default.
  const CurlResult got = Curl(server.Url("/report?a=1&b=2"),
                              {"-H", "X-Probe: yes", "-H", "Content-Type: application/json", "--data-binary", "{\"k\":1}"});
  EXPECT_EQ(got.headers.substr(0, 12), "HTTP/1.1 201");
  EXPECT_NE(got.headers.find("X-Echo: yes\r\n"), std::string::npos);
  EXPECT_EQ(got.body, "POST:{\"k\":1}");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The target is split at the '?', which belongs to neither part.
  EXPECT_EQ(requests[0].path, "/report");
  EXPECT_EQ(requests[0].query, "a=1&b=2");
  EXPECT_EQ(requests[0].Header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, "{\"k\":1}");
}

TEST(TlsServerTest, RefusedWhenVerifyingAcceptedWithItsCertificate) {
  TlsServer server;
  server.ServeAny("secret");
  EXPECT_EQ(server.Url("/").substr(0, 8), "https://");
  EXPECT_EQ(Curl(server.Url("/")).exitCode, 60);  // certificate not trusted
  // Verification fails during the TLS handshake, before curl sends any HTTP, so the server has no
  // request to record.
  EXPECT_EQ(server.RequestCount(), 0u);
  // Naming the server's certificate as the trust anchor is the sole difference from the refused
  // call above.
  const CurlResult trusted = Curl(server.Url("/"), {"--cacert", server.CertificateFile().string()});
  EXPECT_EQ(trusted.exitCode, 0);
  EXPECT_EQ(trusted.body, "secret");
}

}  // namespace
}  // namespace TestSupport
