// A program for the window layer's process-level tests (a fresh process each
// run, since the window system is process-wide).
//
//   window_probe early
//     Before the window system starts, a thread posts to the handle the first
//     window will get and asks a box; then the GUI thread starts the system
//     (on the display when DISPLAY is set) and creates that first window.
//   window_probe run FIFO
//     Runs a dialog ("window probe", default button 1014) modally and takes
//     commands from the FIFO, one a line, that a reader thread hands to the
//     GUI thread through posted messages:
//       window NAME [OWNER]   a shown top-level window titled NAME
//       topmost|notopmost|top|bottom|minimize|restore|show|hide|foreground|icon NAME
//       ask ok|okcancel|yesno|yesnocancel CAPTION TEXT...
//                             a worker thread asks a box ("-": empty caption)
//       quit
//     Reports on stdout: "done N" after the N-th command, "command ID" for
//     the dialog's commands, "size NAME minimized|restored", "asking CAPTION"
//     and "answer CAPTION N" from the workers, and "tick" from a 100 ms timer
//     while a worker waits for its box.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Graphics/Graphics.h"
#include "Platform/System/Text.h"
#include "Platform/Window/Dialog.h"

using namespace Platform;

namespace {

std::mutex g_outMutex;

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  std::lock_guard<std::mutex> lock(g_outMutex);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::putchar('\n');
  std::fflush(stdout);
}

std::wstring Wide(const std::string& text) { return Utf8ToWide(text).value_or(L""); }

constexpr UINT kCommandWaiting = WM_USER + 100;
constexpr UINT_PTR kTickTimer = 1;
constexpr int kTemplate = 700;

// A shown top-level window with a solid look, reporting minimize changes.
class ProbeWindow : public CWnd {
 public:
  explicit ProbeWindow(std::string name) : name_(std::move(name)) {}

  bool Create(CWnd* owner, int index) {
    CRect rect{100 + 60 * index, 100 + 40 * index, 300 + 60 * index, 220 + 40 * index};
    if (!CreateTopLevel(owner, rect, Wide(name_), WS_POPUP)) return false;
    Bitmap look(rect.Width(), rect.Height());
    {
      Graphics graphics(look);
      graphics.FillRectangle(SolidBrush(0xFF000000u | (0x404040u * static_cast<uint32_t>(index + 1))),
                             {0, 0, static_cast<float>(rect.Width()), static_cast<float>(rect.Height())});
    }
    UpdateLayeredWindow(look, rect.TopLeft());
    ShowWindow(SW_SHOW);
    return true;
  }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_SIZE && (wParam == SIZE_MINIMIZED || wParam == SIZE_RESTORED) && IsWindowVisible())
      Say("size %s %s", name_.c_str(), wParam == SIZE_MINIMIZED ? "minimized" : "restored");
    return CWnd::WindowProc(message, wParam, lParam);
  }

 private:
  std::string name_;
};

class ProbeDialog : public CDialog {
 public:
  explicit ProbeDialog(std::string fifo) : CDialog(kTemplate), fifo_(std::move(fifo)) {}

  ~ProbeDialog() override {
    if (reader_.joinable()) reader_.join();
    for (std::thread& worker : workers_) worker.join();
  }

 protected:
  bool OnInitDialog() override {
    CDialog::OnInitDialog();
    SetTimer(kTickTimer, 100);
    HWND self = GetSafeHwnd();
    reader_ = std::thread([this, self] { ReadCommands(self); });
    return true;
  }

  bool OnCommand(WPARAM wParam, LPARAM) override {
    Say("command %u", LOWORD(wParam));  // recorded only: Escape must not end the probe
    return true;
  }

  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == kCommandWaiting) {
      RunCommand(TakeCommand());
      return 0;
    }
    if (message == WM_TIMER && wParam == kTickTimer && asking_ > 0) Say("tick");
    return CDialog::WindowProc(message, wParam, lParam);
  }

 private:
  // Reader thread: hands each line to the GUI thread; ends with "quit" or
  // when the test closes its end.
  void ReadCommands(HWND dialog) {
    FILE* in = std::fopen(fifo_.c_str(), "re");
    if (!in) {
      Say("cannot open %s", fifo_.c_str());
      Platform::PostMessage(dialog, kCommandWaiting);  // an empty command ends the probe
      return;
    }
    char line[1024];
    bool quit = false;
    while (!quit && std::fgets(line, sizeof line, in)) {
      std::string command(line);
      while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
      quit = command == "quit";
      {
        std::lock_guard<std::mutex> lock(commandsMutex_);
        commands_.push_back(command);
      }
      Platform::PostMessage(dialog, kCommandWaiting);
    }
    std::fclose(in);
  }

  std::string TakeCommand() {
    std::lock_guard<std::mutex> lock(commandsMutex_);
    if (commands_.empty()) return {};
    std::string command = commands_.front();
    commands_.pop_front();
    return command;
  }

  void RunCommand(const std::string& line) {
    std::istringstream in(line);
    std::string verb, name, extra;
    in >> verb >> name;
    if (verb.empty() || verb == "quit") {
      EndDialog(IDOK);
    } else if (verb == "window") {
      in >> extra;
      auto window = std::make_unique<ProbeWindow>(name);
      CWnd* owner = windows_.count(extra) ? windows_[extra].get() : nullptr;
      if (window->Create(owner, static_cast<int>(windows_.size()))) windows_[name] = std::move(window);
    } else if (verb == "ask") {
      Ask(name, in);
    } else if (windows_.count(name)) {
      Apply(verb, *windows_[name]);
    }
    Say("done %d", ++done_);
  }

  void Apply(const std::string& verb, CWnd& window) {
    const UINT noMove = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
    if (verb == "topmost") window.SetWindowPos(&CWnd::wndTopMost, 0, 0, 0, 0, noMove);
    if (verb == "notopmost") window.SetWindowPos(&CWnd::wndNoTopMost, 0, 0, 0, 0, noMove);
    if (verb == "top") window.SetWindowPos(&CWnd::wndTop, 0, 0, 0, 0, noMove);
    if (verb == "bottom") window.SetWindowPos(&CWnd::wndBottom, 0, 0, 0, 0, noMove);
    if (verb == "minimize") window.ShowWindow(SW_MINIMIZE);
    if (verb == "restore") window.ShowWindow(SW_RESTORE);
    if (verb == "show") window.ShowWindow(SW_SHOW);
    if (verb == "hide") window.ShowWindow(SW_HIDE);
    if (verb == "foreground") window.SetForegroundWindow();
    if (verb == "icon") {
      Bitmap icon(32, 32);
      Graphics(icon).FillRectangle(SolidBrush(0xFFE0A020), {0, 0, 32, 32});
      window.SetIcon(icon, true);
    }
  }

  void Ask(const std::string& kind, std::istringstream& in) {
    static const std::map<std::string, UINT> kTypes{
        {"ok", MB_OK}, {"okcancel", MB_OKCANCEL}, {"yesno", MB_YESNO}, {"yesnocancel", MB_YESNOCANCEL}};
    std::string caption, text;
    in >> caption;
    std::getline(in >> std::ws, text);
    UINT type = kTypes.count(kind) ? kTypes.at(kind) : MB_OK;
    ++asking_;
    workers_.emplace_back([this, type, caption, text] {
      Say("asking %s", caption.c_str());
      int answer = Platform::MessageBox(nullptr, Wide(text), caption == "-" ? L"" : Wide(caption), type | MB_ICONQUESTION);
      --asking_;
      Say("answer %s %d", caption.c_str(), answer);
    });
  }

  std::string fifo_;
  std::thread reader_;
  std::vector<std::thread> workers_;
  std::atomic<int> asking_{0};
  std::mutex commandsMutex_;
  std::deque<std::string> commands_;
  std::map<std::string, std::unique_ptr<ProbeWindow>> windows_;
  int done_ = 0;
};

// Receives what was posted to it.
class FirstWindow : public CWnd {
 public:
  int received = 0;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message >= WM_USER) ++received;
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

int Early() {
  bool posted = true;
  int answer = 0;
  std::thread early([&] {
    posted = PostMessage(0x100, WM_USER + 7);
    answer = MessageBox(nullptr, L"early question", L"probe", MB_YESNO);
  });
  early.join();
  Say("early post %d box %d", posted ? 1 : 0, answer);
  WindowBackend backend = InitWindowSystem(std::getenv("DISPLAY") != nullptr);
  Say("backend %s", backend == WindowBackend::Gtk ? "Gtk" : "Headless");
  FirstWindow first;
  if (!first.CreateTopLevel(nullptr, {0, 0, 10, 10}, L"first", WS_POPUP)) return 1;
  RunUntilIdle();
  Say("first handle 0x%lx received %d", static_cast<unsigned long>(first.GetSafeHwnd()), first.received);
  return 0;
}

int Run(const std::string& fifo) {
  if (InitWindowSystem(true) != WindowBackend::Gtk) {
    Say("no display");
    return 2;
  }
  SetApplicationTitle(L"Vantor probe");
  RegisterDialogTemplate({.id = kTemplate,
                          .cx = 120,
                          .cy = 60,
                          .style = WS_POPUP | WS_VISIBLE | DS_CENTER,
                          .caption = L"window probe",
                          .items = {{.id = 1014, .kind = DialogControlKind::DefPushButton, .cx = 40, .cy = 14},
                                    {.id = 1035, .kind = DialogControlKind::PushButton, .x = 50, .cx = 40, .cy = 14}}});
  ProbeDialog dialog(fifo);
  intptr_t result = dialog.DoModal();
  Say("ended %ld", static_cast<long>(result));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && !std::strcmp(argv[1], "early")) return Early();
  if (argc >= 3 && !std::strcmp(argv[1], "run")) return Run(argv[2]);
  std::fprintf(stderr, "usage: window_probe early | run FIFO\n");
  return 2;
}
