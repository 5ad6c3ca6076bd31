// The server page dialog with WebKitGTK on a real X display (Xvfb with a
// compositing manager), over the main window of ui_web_example, with pages
// from a loopback HTTP server:
// - a frame of another origin and a frame of the page's own origin inside
//   the allowed page call the launcher and are refused, and so is the
//   allowed page's own call with a text over the limit; a page posting to
//   the launcher's message handler directly reaches nothing;
// - the allowed page going to another origin stays where it is, and the
//   address goes to the system's handler for web addresses;
// - on screen the page fills the placeholder's rectangle and nothing of the
//   colour key is painted: the main window is seen around it and takes the
//   clicks there; the page follows the main window when it moves;
// - the allowed page's call reaches the owner and hides the page, and its
//   window.open goes to the system's handler, never to a browser inside the
//   launcher.
// Screenshots are kept in the build folder (test-artifacts/web).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/Support/ChildProcess.h"
#include "tests/Support/Env.h"
#include "tests/Support/FaultServer.h"
#include "tests/Support/NginxServer.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/TestCa.h"
#include "tests/Support/Wait.h"
#include "tests/Support/Xvfb.h"
#include "tests/UI/GuiTools.h"

namespace fs = std::filesystem;
using namespace UiTest;
using TestSupport::WaitUntil;

namespace {

constexpr uint32_t kPanel = 0x204060;   // the example's main window
constexpr uint32_t kPage = 0xFFD700;    // the allowed page's body
constexpr uint32_t kColorKey = 0x00FF00;
constexpr const char* kSelection = "id=3&name=B&ip=10.0.0.5&port=80";
constexpr const char* kOtherOrigin = "is not of the origin of the launcher's page (http://127.0.0.1:";
constexpr const char* kFrameRefusal = "came from a frame inside the page";

// A page's attempt to skip window.external and post to the launcher's
// message handler itself, claiming the allowed page (the handler lives only
// in the launcher's isolated script world).
std::string Forgery(uint16_t port) {
  return "try { window.webkit.messageHandlers.vantorExternal.postMessage({method: 'fnSelectGameServer',"
         " text: 'id=888&name=FORGED', overlong: false, length: 19, scheme: 'http:', host: '127.0.0.1',"
         " port: '" + std::to_string(port) + "', mainFrame: true});} catch (e) {}";
}

// A frame finds no window.external; it fires the event the launcher's
// script listens for itself.
std::string FrameCall(const std::string& text) {
  return "document.dispatchEvent(new CustomEvent('vantor-external-call', {detail: {method: "
         "'fnSelectGameServer', text: '" + text + "'}}));"
         "try { window.external.fnSelectGameServer('" + text + "'); } catch (e) {}";
}

// The pages. The launcher is sent to 127.0.0.1; "localhost" is the same
// server under another host name, so another origin.
TestSupport::HttpResponse Page(const TestSupport::HttpRequest& request, uint16_t port) {
  const std::string other = "http://localhost:" + std::to_string(port);
  const std::string allowed = "http://127.0.0.1:" + std::to_string(port);
  std::string body;
  if (request.path == "/servers") {
    body = "<!DOCTYPE html><html style='margin:0;height:100%;background:#FFD700'>"
           "<body style='margin:0;height:100%;overflow:hidden'>"
           "<iframe src='" + other + "/frame' style='position:absolute;left:200px;top:150px;width:120px;"
           "height:80px;border:0'></iframe>"
           "<iframe src='" + allowed + "/own-frame' style='position:absolute;left:400px;top:150px;width:120px;"
           "height:80px;border:0'></iframe>"
           "<script>document.addEventListener('click', function () {"
           "  window.open('" + allowed + "/popup');"
           "  window.external.fnSelectGameServer('" + kSelection + "');"
           "});"
           // Over the limit: refused, though the page is the allowed one.
           "window.external.fnSelectGameServer('id=5&name=' + 'x'.repeat(5000));" +
           Forgery(port) +
           "fetch('/overlong-called');"
           // Once the frames have run, the page tries to leave for another site.
           "window.addEventListener('load', function () { location.replace('" + other + "/elsewhere'); });"
           "</script></body></html>";
  } else if (request.path == "/frame") {
    body = "<html style='background:#00FFFF'><script>" + FrameCall("id=666&name=FRAME&ip=10.0.0.6&port=1") +
           Forgery(port) + "fetch('/frame-called');</script></html>";
  } else if (request.path == "/own-frame") {
    body = "<html style='background:#00FFFF'><script>" + FrameCall("id=555&name=OWNFRAME&ip=10.0.0.6&port=1") +
           "fetch('/own-frame-called');</script></html>";
  } else if (request.path == "/elsewhere") {
    body = "<script>window.external.fnSelectGameServer('id=777&name=ELSEWHERE&ip=10.0.0.7&port=1');"
           "fetch('/elsewhere-called');</script>";
  } else if (request.path.ends_with("-called")) {
    body = "ok";
  } else {
    return {404, {{"Content-Type", "text/plain"}}, "not here"};
  }
  return {200, {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}}, body};
}

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// The last "NAME a b [c d]" line of the example's output.
std::vector<int> Reported(const fs::path& out, const std::string& name, size_t count) {
  std::vector<int> values;
  std::istringstream in(ReadOrEmpty(out));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    if (!(words >> word) || word != name) continue;
    std::vector<int> found(count, 0);
    for (int& v : found) words >> v;
    if (words) values = found;
  }
  return values;
}

class WebDialogGui : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.SetHandler([this](const TestSupport::HttpRequest& r) { return Page(r, server_.Port()); });
    InstallAddressRecorder();
  }

  // The desktop's handler for web addresses, in the isolated home: a script
  // that writes down what it was asked to open.
  void InstallAddressRecorder() {
    fs::path script = home_.Root() / "record-address.sh";
    TestSupport::WriteFile(script, "#!/bin/sh\necho \"$1\" >> '" + (home_.Root() / "opened.txt").string() + "'\n");
    chmod(script.c_str(), 0755);
    fs::create_directories(home_.DataHome() / "applications");
    TestSupport::WriteFile(home_.DataHome() / "applications" / "vantor-recorder.desktop",
                           "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script.string() +
                               " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    TestSupport::WriteFile(home_.ConfigHome() / "mimeapps.list",
                           "[Default Applications]\nx-scheme-handler/http=vantor-recorder.desktop\n"
                           "x-scheme-handler/https=vantor-recorder.desktop\n");
  }

  std::unique_ptr<TestSupport::ChildProcess> StartExample(const std::string& page,
                                                          const std::vector<std::string>& extra = {}) {
    std::vector<std::pair<std::string, std::string>> env = GuiEnv();
    // WebKit without GPU work: software drawing, no DMA-BUF renderer.
    env.insert(env.end(), {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                           {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                           {"LIBGL_ALWAYS_SOFTWARE", "1"}});
    std::vector<std::string> args = {(fs::path(VANTOR_BIN_DIR) / "ui_web_example").string(), "--server-page", page,
                                     "--skin", (dir_ / "skin").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<TestSupport::ChildProcess>(TestSupport::ChildOptions{
        .args = args,
        .env = env,
        .unsetEnv = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"},
        .stdoutFile = out_,
        .stderrFile = err_,
    });
  }

  bool Requested(const std::string& path) const {
    for (const TestSupport::HttpRequest& r : server_.Requests())
      if (r.path == path) return true;
    return false;
  }

  // The browser's rectangle on screen: the dialog's origin plus the browser
  // rectangle in the dialog.
  Rect BrowserOnScreen(int dialogX, int dialogY) const {
    std::vector<int> b = Reported(out_, "browser", 4);
    return {dialogX + b[0], dialogY + b[1], dialogX + b[2], dialogY + b[3]};
  }

  std::string Log() const { return "\nstdout:\n" + ReadOrEmpty(out_) + "\nstderr:\n" + ReadOrEmpty(err_); }

  TestSupport::IsolatedHome home_;
  TestSupport::FaultServer server_;
  TestSupport::XvfbSession x_{{.screen = "1600x900x24", .compositor = true}};
  TestSupport::TempDir dir_{"web-gui"};
  fs::path out_ = dir_ / "example.out", err_ = dir_ / "example.err";
};

// The page fills `r` exactly: its corners are the page, the pixels just
// outside are the main window.
bool PageExactlyIn(const Screenshot& s, const Rect& r) {
  return s.Rgb(r.left, r.top) == kPage && s.Rgb(r.right - 1, r.top) == kPage &&
         s.Rgb(r.left, r.bottom - 1) == kPage && s.Rgb(r.right - 1, r.bottom - 1) == kPage &&
         s.Rgb(r.left - 1, r.top + 5) == kPanel && s.Rgb(r.right, r.top + 5) == kPanel &&
         s.Rgb(r.left + 5, r.top - 1) == kPanel && s.Rgb(r.left + 5, r.bottom) == kPanel;
}

size_t GreenPixels(const Screenshot& s) {
  size_t n = 0;
  for (int y = 0; y < s.Height(); ++y)
    for (int x = 0; x < s.Width(); ++x) n += s.Rgb(x, y) == kColorKey;
  return n;
}

// Pages over https whose certificate the operator's CA signed: refused
// without that CA (the system does not know it), shown and heard with it -
// the server page and the login page.
TEST_F(WebDialogGui, PagesOverHttpsWithTheOperatorsCA) {
  TestSupport::TempDir www("web-https");
  www.Write("servers.html", std::string("<html><body><script>window.external.fnSelectGameServer('") + kSelection +
                                "');</script></body></html>");
  www.Write("login.html", "<html><body><script>window.external.fnEnterGame('uid=demo&flag=https');</script></body></html>");
  TestSupport::NginxServer nginx(www.Path(), {.https = true});
  const std::string page = nginx.Url("/servers.html");
  {
    out_ = dir_ / "untrusted.out";
    err_ = dir_ / "untrusted.err";
    auto example = StartExample(page);
    ASSERT_TRUE(WaitUntil([&] { return Contains(err_, "its certificate is not trusted"); })) << Log();
    EXPECT_TRUE(Contains(err_, page)) << Log();
    EXPECT_FALSE(Contains(out_, "select ")) << Log();
  }
  out_ = dir_ / "trusted.out";
  err_ = dir_ / "trusted.err";
  auto example = StartExample(page, {"--login-page", nginx.Url("/login.html"), "--ca-file",
                                     TestSupport::SharedTestCa().CaFile().string()});
  ASSERT_TRUE(WaitUntil([&] { return Contains(out_, std::string("select ") + kSelection); })) << Log();
  ASSERT_TRUE(WaitUntil([&] { return Contains(out_, "enter uid=demo&flag=https"); })) << Log();
  EXPECT_FALSE(Contains(err_, "not trusted")) << Log();
}

TEST_F(WebDialogGui, ServerPageOverTheMainWindow) {
  auto example = StartExample(server_.Url("/servers"));
  ASSERT_TRUE(WaitUntil([&] { return Reported(out_, "browser", 4).size() == 4; })) << Log();
  std::vector<int> ready = Reported(out_, "ready", 4);
  std::vector<int> web = Reported(out_, "web", 2);
  ASSERT_EQ(ready.size(), 4u);
  ASSERT_EQ(web.size(), 2u);
  EXPECT_EQ(web[0], ready[0]) << "the page lies over the main window";
  EXPECT_EQ(web[1], ready[1]);
  EXPECT_EQ(Reported(out_, "browser", 4), (std::vector<int>{237, 156, 885, 559})) << "control 1129 at 100 %";

  // A frame of another origin, and one of the page's own, in the allowed page.
  ASSERT_TRUE(WaitUntil([&] { return Requested("/frame-called") && Requested("/own-frame-called"); })) << Log();
  EXPECT_TRUE(WaitUntil([&] { return Contains(err_, kOtherOrigin) && Contains(err_, kFrameRefusal); })) << Log();
  // The allowed page itself, with a text over the limit.
  ASSERT_TRUE(WaitUntil([&] { return Requested("/overlong-called"); })) << Log();
  EXPECT_TRUE(WaitUntil([&] { return Contains(err_, "text of 5010 characters is longer than 4096 bytes"); })) << Log();
  // The page leaving for another origin: the player's browser gets the
  // address, the view keeps the page (its script never runs).
  EXPECT_TRUE(WaitUntil([&] { return Contains(home_.Root() / "opened.txt", "/elsewhere"); })) << Log();
  EXPECT_FALSE(Requested("/elsewhere-called"));

  // On screen: the page exactly on the placeholder, the main window around
  // it, nowhere the colour key.
  Rect browser = BrowserOnScreen(web[0], web[1]);
  fs::path artefacts = ArtefactFolder("web");
  ASSERT_TRUE(WaitUntil([&] { return PageExactlyIn(Screenshot(dir_ / "page.png"), browser); }))
      << "the page never filled the placeholder's rectangle" << Log();
  fs::copy_file(dir_ / "page.png", artefacts / "server-page.png", fs::copy_options::overwrite_existing);
  EXPECT_EQ(GreenPixels(Screenshot(dir_ / "page.png")), 0u);

  // Beside the page, the main window takes the click.
  ASSERT_EQ(Tool({"xdotool", "mousemove", std::to_string(ready[0] + 40), std::to_string(ready[1] + 30), "click", "1"})
                .exitCode, 0);
  EXPECT_TRUE(WaitUntil([&] { return Contains(out_, "main click 40 30"); })) << Log();

  // The main window moved by the system carries the page along.
  int newX = ready[0] - 150, newY = ready[1] - 80;
  ASSERT_EQ(Tool({"xdotool", "search", "--name", "Vantor web example", "windowmove", std::to_string(newX),
                  std::to_string(newY)})
                .exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return Reported(out_, "moved", 2) == std::vector<int>{newX, newY}; })) << Log();
  Rect moved = BrowserOnScreen(newX, newY);
  ASSERT_TRUE(WaitUntil([&] { return PageExactlyIn(Screenshot(dir_ / "moved.png"), moved); }))
      << "the page did not follow the main window" << Log();
  fs::copy_file(dir_ / "moved.png", artefacts / "server-page-moved.png", fs::copy_options::overwrite_existing);

  // The allowed page's call: the owner gets the text and the page goes; its
  // new window is handed to the system.
  ASSERT_EQ(Tool({"xdotool", "mousemove", std::to_string(moved.left + 20), std::to_string(moved.top + 20), "click",
                  "1"})
                .exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return Contains(out_, std::string("select ") + kSelection); })) << Log();
  EXPECT_TRUE(WaitUntil([&] {
    Screenshot s(dir_ / "hidden.png");
    return s.Rgb(moved.left + 5, moved.top + 5) == kPanel && s.Rgb(moved.right - 5, moved.bottom - 5) == kPanel;
  })) << "the page is still shown";
  EXPECT_TRUE(WaitUntil([&] { return Contains(home_.Root() / "opened.txt", server_.Url("/popup")); })) << Log();
  EXPECT_FALSE(Requested("/popup")) << "a page's new window was loaded inside the launcher";
  EXPECT_EQ(CountIn(out_, "select "), 1u) << "only the allowed page's call may reach the owner" << Log();
  EXPECT_FALSE(Requested("/elsewhere-called")) << "another origin's page ran inside the launcher";

  // Escape on the main window closes the example cleanly.
  ASSERT_EQ(Tool({"xdotool", "search", "--name", "Vantor web example", "windowfocus", "--sync"}).exitCode, 0);
  ASSERT_EQ(Tool({"xdotool", "key", "Escape"}).exitCode, 0);
  ASSERT_TRUE(example->Wait(TestSupport::kGenerousTimeout)) << Log();
  EXPECT_EQ(example->ExitCode(), 0) << example->Describe() << Log();
}

}  // namespace
