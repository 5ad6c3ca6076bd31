// The window layer on the Headless backend: message boxes asked on worker
// threads, the dialog keys, the stacking of top-level windows, minimizing,
// icons and titles.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Graphics/Graphics.h"
#include "Platform/System/Diagnostics.h"
#include "Platform/System/Text.h"
#include "Platform/Window/Dialog.h"
#include "Platform/Window/Headless.h"
#include "tests/Support/TempDir.h"
#include "tests/Support/Wait.h"

using namespace Platform;

namespace {

// Milliseconds as the window layer sees them. Timers depend on this value instead of real time, so
// a test decides when one is due by advancing it.
int64_t g_now = 5'000'000;
int64_t TestClock() { return g_now; }

// What the diagnostics received (the sink may be called from any thread).
std::mutex g_diagMutex;
std::vector<std::string> g_diagnostics;
// Keeps the text alone; level and source position are dropped.
void CaptureDiagnostic(DiagnosticLevel, const char*, int, const char*, const char* text) {
  std::lock_guard<std::mutex> lock(g_diagMutex);
  g_diagnostics.emplace_back(text);
}
// Matches any part of a recorded text, under the same lock the sink takes, since workers may still
// be reporting.
bool DiagnosticsMention(const std::string& part) {
  std::lock_guard<std::mutex> lock(g_diagMutex);
  for (const std::string& line : g_diagnostics)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

constexpr int kTemplate = 9101;
constexpr int kStart = 1014, kRepair = 1035, kStatus = 1017;
constexpr UINT kEndWith = WM_USER + 20;  // wParam: the dialog's result

// A dialog that exposes its inner events: tests hook into initialisation and key handling, and
// read back the commands, keys and timer ticks it received.
class TestDialog : public CDialog {
 public:
  TestDialog() : CDialog(kTemplate) {}

  // Runs once the base class has initialised the dialog, so the handle and controls exist. Under
  // DoModal it is a test's chance to start a worker or end the dialog before the loop turns.
  std::function<void(TestDialog&)> onInit;
  std::function<bool(WPARAM)> interceptKey;  // PreTranslateMessage for keys
  // Command id and lParam, which is the button's handle for a button and 0 for Escape.
  std::vector<std::pair<int, LPARAM>> commands;
  // Filled only while interceptKey is set.
  std::vector<WPARAM> keysSeen;
  int ticks = 0;

  bool PreTranslateMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
    // With a hook set, its answer replaces the base class's. True consumes the key; after false
    // the key still gets its normal dialog meaning, as the Escape case further down shows.
    if (message == WM_KEYDOWN && interceptKey) {
      keysSeen.push_back(wParam);
      return interceptKey(wParam);
    }
    return CDialog::PreTranslateMessage(message, wParam, lParam);
  }

 protected:
  bool OnInitDialog() override {
    CDialog::OnInitDialog();
    if (onInit) onInit(*this);
    return true;
  }
  // Records only: a command must not end or hide the dialog under test.
  bool OnCommand(WPARAM wParam, LPARAM lParam) override {
    // The low word is the command id; the high word, which can hold a notification code, is
    // dropped.
    commands.push_back({static_cast<int>(LOWORD(wParam)), lParam});
    return true;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_TIMER) ++ticks;
    // A worker ends the dialog by posting this message, so EndDialog itself runs on the dialog's
    // own thread.
    if (message == kEndWith) EndDialog(static_cast<int>(wParam));
    return CDialog::WindowProc(message, wParam, lParam);
  }
};

// A top-level window that records WM_SIZE.
class Plain : public CWnd {
 public:
  bool Create(const std::wstring& title, CWnd* owner = nullptr, DWORD style = WS_POPUP | WS_VISIBLE) {
    // The rectangle is left, top, right, bottom, so the window measures 100 by 50, the size
    // MinimizeAndRestore expects in WM_SIZE.
    return CreateTopLevel(owner, {10, 10, 110, 60}, title, style);
  }
  std::vector<std::pair<WPARAM, LPARAM>> sizes;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_SIZE) sizes.push_back({wParam, lParam});
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

class WindowHeadless : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitWindowSystem(false), WindowBackend::Headless);
    SetWindowClock(TestClock);
    SetDiagnosticSink(CaptureDiagnostic);
    {
      std::lock_guard<std::mutex> lock(g_diagMutex);
      // The list is global; without clearing it, text from an earlier test could satisfy
      // DiagnosticsMention.
      g_diagnostics.clear();
    }
    // kStart is the only default button. SS_CENTER and BS_DEFPUSHBUTTON both have the value 1, so
    // the centred text placed before it catches a search for the default that looks at style bits
    // alone.
    RegisterDialogTemplate({.id = kTemplate,
                            .cx = 200,
                            .cy = 100,
                            .caption = L"window test",
                            .items = {
                                // A centred text has the default-button style bits; it is no button.
                                {.id = kStatus, .kind = DialogControlKind::Text, .style = WS_VISIBLE | SS_CENTER},
                                {.id = kStart, .kind = DialogControlKind::DefPushButton},
                                {.id = kRepair, .kind = DialogControlKind::PushButton},
                            }});
  }
  void TearDown() override {
    // Handlers refer to locals of the test body that installed them, so none may remain for the
    // next test.
    Headless::SetMessageBoxHandler({});
    SetDiagnosticSink(nullptr);
    SetWindowClock(nullptr);
  }

  // Runs a box on a worker thread and returns its answer.
  static int AskOnWorker(UINT type, const wchar_t* text = L"late question") {
    int answer = 0;
    std::thread worker([&] { answer = MessageBox(nullptr, text, L"worker", type); });
    worker.join();
    return answer;
  }
};

// ---- message boxes ----

TEST_F(WindowHeadless, WorkerBoxIsAnsweredOnTheGuiThreadWhileItsTimersRun) {
  EXPECT_TRUE(SetApplicationTitle(L"Vantor test title"));
  EXPECT_FALSE(SetApplicationTitle(L"another title"));  // set once
  EXPECT_EQ(GetApplicationTitle(), L"Vantor test title");

  const std::thread::id gui = std::this_thread::get_id();
  std::thread::id handlerThread;
  std::wstring seenText, seenCaption;
  UINT seenType = 0;
  // Stays -1 if the handler never runs, which cannot be mistaken for a count of ticks.
  int ticksWhileUp = -1;
  TestDialog dialog;
  Headless::SetMessageBoxHandler([&](std::wstring_view text, std::wstring_view caption, UINT type) {
    handlerThread = std::this_thread::get_id();
    seenText = text, seenCaption = caption, seenType = type;
    // The worker waits for this answer; meanwhile the GUI thread's 100 ms
    // timer goes on firing.
    int before = dialog.ticks;
    // Each turn moves the clock by exactly one timer period and then lets the loop deliver what is
    // due, so three turns give three ticks. This runs a nested loop inside the box's handler.
    for (int i = 0; i < 3; ++i) {
      g_now += 100;
      RunUntilIdle();
    }
    ticksWhileUp = dialog.ticks - before;
    return IDNO;
  });

  std::thread worker;
  int workerAnswer = 0;
  dialog.onInit = [&](TestDialog& d) {
    d.SetTimer(1, 100);
    HWND handle = d.GetSafeHwnd();
    // The handle is copied because it is a local of onInit, which returns while the worker still
    // runs. workerAnswer may be a reference, since the worker is joined before it goes out of
    // scope.
    worker = std::thread([&workerAnswer, handle] {
      workerAnswer = MessageBox(nullptr, L"继续下载?", L"", MB_YESNOCANCEL | MB_ICONQUESTION);
      // Carries the box's answer back as the dialog's result, so DoModal returns IDNO only if the
      // worker really got its answer while the loop was running.
      PostMessage(handle, kEndWith, static_cast<WPARAM>(workerAnswer));
    });
  };
  EXPECT_EQ(dialog.DoModal(), IDNO);
  worker.join();

  EXPECT_EQ(workerAnswer, IDNO);
  EXPECT_EQ(handlerThread, gui);
  EXPECT_EQ(seenText, L"继续下载?");
  EXPECT_EQ(seenCaption, L"Vantor test title");  // an empty caption takes the title
  // The mask strips the icon bits: MB_YESNOCANCEL with MB_ICONQUESTION is 0x23, and the low four
  // bits leave 3.
  EXPECT_EQ(seenType & MB_TYPEMASK, MB_YESNOCANCEL);
  EXPECT_EQ(ticksWhileUp, 3);
  EXPECT_TRUE(DiagnosticsMention("继续下载?"));  // the log keeps every box
}

TEST_F(WindowHeadless, BoxesNobodyCanAnswerGetTheDismissAnswerWithoutHanging) {
  int handlerCalls = 0;
  // Would answer Yes, so the No and Cancel results below, with a call count of 0, show that
  // dismissed boxes bypass the handler.
  Headless::SetMessageBoxHandler([&](std::wstring_view, std::wstring_view, UINT) {
    ++handlerCalls;
    return IDYES;
  });

  // A worker still waiting when the outermost modal loop returns.
  std::thread waiting;
  int waitingAnswer = 0;
  TestDialog dialog;
  dialog.onInit = [&](TestDialog& d) {
    waiting = std::thread([&] { waitingAnswer = MessageBox(nullptr, L"waiting question", L"worker", MB_YESNO); });
    // Ending the dialog before the box is queued would test the other case, a box asked after the
    // loop has ended.
    EXPECT_TRUE(TestSupport::WaitUntil([] { return Headless::WaitingMessageBoxes() == 1; }));
    d.EndDialog(IDOK);  // the loop ends before it ever turns
  };
  EXPECT_EQ(dialog.DoModal(), IDOK);
  waiting.join();
  EXPECT_EQ(waitingAnswer, IDNO);
  EXPECT_EQ(Headless::WaitingMessageBoxes(), 0u);

  // Asked after the loop has ended: answered at once, as closed.
  struct Case {
    // The dismiss answer is Cancel where the box has that button, otherwise No, otherwise OK.
    UINT type;
    int answer;
  } cases[] = {{MB_OK, IDOK}, {MB_OKCANCEL, IDCANCEL}, {MB_YESNO, IDNO}, {MB_YESNOCANCEL, IDCANCEL}};
  for (const Case& c : cases) EXPECT_EQ(AskOnWorker(c.type), c.answer) << c.type;
  EXPECT_EQ(handlerCalls, 0);
  EXPECT_TRUE(DiagnosticsMention("waiting question"));  // the texts are not lost
  EXPECT_TRUE(DiagnosticsMention("late question"));

  // A loop running again answers again.
  RunUntilIdle();
  int answer = 0;
  // The loop has turned again, so this box waits for the GUI thread instead of being dismissed.
  // The count of 1 confirms it is queued before the next RunUntilIdle, which has to find it there.
  std::thread asker([&] { answer = MessageBox(nullptr, L"again", L"worker", MB_YESNO); });
  ASSERT_TRUE(TestSupport::WaitUntil([] { return Headless::WaitingMessageBoxes() == 1; }));
  RunUntilIdle();
  asker.join();
  EXPECT_EQ(answer, IDYES);
  EXPECT_EQ(handlerCalls, 1);
}

TEST_F(WindowHeadless, HandlerAnswersInPlaceOfStderrAndAWrongAnswerCountsAsClosed) {
  std::vector<std::wstring> shown;
  // The handler reads this by reference, and the loop below sets it before each box.
  int reply = 0;
  Headless::SetMessageBoxHandler([&](std::wstring_view text, std::wstring_view, UINT) {
    shown.emplace_back(text);
    return reply;
  });
  // In the first three cases the reply is a button of the box and is passed on. In the others it
  // is not: Yes to an OK/Cancel box becomes Cancel, Cancel to a Yes/No box becomes No, and 0 to an
  // OK box becomes OK.
  struct Case {
    UINT type;
    int reply, answer;
  } cases[] = {
      {MB_OK, IDOK, IDOK},         {MB_YESNO, IDNO, IDNO},          {MB_YESNOCANCEL, IDCANCEL, IDCANCEL},
      {MB_OKCANCEL, IDYES, IDCANCEL}, {MB_YESNO, IDCANCEL, IDNO}, {MB_OK, 0, IDOK},
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    reply = c.reply;
    EXPECT_EQ(MessageBox(nullptr, L"console text", L"Vantor", c.type), c.answer) << c.type << " " << c.reply;
  }
  std::string err = testing::internal::GetCapturedStderr();
  // The handler is asked once per box; a wrong reply does not make it ask again.
  EXPECT_EQ(shown.size(), std::size(cases));
  EXPECT_EQ(err.find("console text"), std::string::npos) << err;  // the handler prints, not Headless
  EXPECT_TRUE(DiagnosticsMention("not a button"));

  Headless::SetMessageBoxHandler({});  // the default again: stderr and the first button
  testing::internal::CaptureStderr();
  // Without a handler the first button counts as pressed, hence Yes here, whereas a dismissed
  // Yes/No box answers No.
  EXPECT_EQ(MessageBox(nullptr, L"plain text", L"Vantor", MB_YESNO), IDYES);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("plain text"), std::string::npos);
}

// ---- keys ----

TEST_F(WindowHeadless, EnterPressesTheEnabledShownDefaultButtonAndEscapeCancels) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create(kTemplate));
  CWnd* start = dialog.GetDlgItem(kStart);
  CWnd* repair = dialog.GetDlgItem(kRepair);
  ASSERT_TRUE(start && repair);
  // A command caused by a button carries the button's handle in lParam, so the expected entries
  // tell a pressed button from a bare command id.
  const LPARAM startHandle = static_cast<LPARAM>(start->GetSafeHwnd());
  using Commands = std::vector<std::pair<int, LPARAM>>;
  struct Case {
    const char* name;
    // Applied after the loop has enabled and shown the button again, so a case states only how it
    // differs from that state.
    std::function<void()> arrange;
    WPARAM key;
    Commands expected;
  } cases[] = {
      {"default enabled", [] {}, VK_RETURN, {{kStart, startHandle}}},
      {"default disabled", [&] { start->EnableWindow(false); }, VK_RETURN, {}},
      {"default hidden", [&] { start->ShowWindow(SW_HIDE); }, VK_RETURN, {}},
      {"escape", [] {}, VK_ESCAPE, {{IDCANCEL, 0}}},
      {"escape with the default disabled", [&] { start->EnableWindow(false); }, VK_ESCAPE, {{IDCANCEL, 0}}},
      {"another key", [] {}, 'A', {}},
  };
  for (const Case& c : cases) {
    // All cases share one dialog; without this reset a disabled or hidden button would carry over
    // into the next case.
    start->EnableWindow(true);
    start->ShowWindow(SW_SHOW);
    c.arrange();
    dialog.commands.clear();
    Headless::KeyPress(dialog, c.key);
    EXPECT_EQ(dialog.commands, c.expected) << c.name;
  }
}

TEST_F(WindowHeadless, SetDefIdMovesTheDefaultButton) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create(kTemplate));
  CWnd* start = dialog.GetDlgItem(kStart);
  CWnd* repair = dialog.GetDlgItem(kRepair);
  // The id is in the low word and the DC_HASDEFID mark in the high word: 1014 is 0x03F6 and the
  // mark 0x534B, giving 0x534B03F6.
  EXPECT_EQ(dialog.GetDefID(), MAKELONG(kStart, DC_HASDEFID));
  EXPECT_EQ(static_cast<DWORD>(dialog.SendMessage(DM_GETDEFID)), MAKELONG(kStart, DC_HASDEFID));

  dialog.SetDefID(kRepair);
  EXPECT_EQ(dialog.GetDefID(), MAKELONG(kRepair, DC_HASDEFID));
  // The low four bits of a button's style hold its type. Moving the default must change both
  // buttons, or two of them would look like the default.
  EXPECT_EQ(start->GetStyle() & 0xF, BS_PUSHBUTTON);
  EXPECT_EQ(repair->GetStyle() & 0xF, BS_DEFPUSHBUTTON);
  Headless::KeyPress(dialog, VK_RETURN);
  EXPECT_EQ(dialog.commands, (std::vector<std::pair<int, LPARAM>>{{kRepair, static_cast<LPARAM>(repair->GetSafeHwnd())}}));

  // The message has to do the same as SetDefID, including turning kRepair back into a plain
  // button.
  dialog.SendMessage(DM_SETDEFID, kStart);
  dialog.commands.clear();
  Headless::KeyPress(dialog, VK_RETURN);
  // Stops the test here if the list is empty, since the next line reads its first element.
  ASSERT_EQ(dialog.commands.size(), 1u);
  EXPECT_EQ(dialog.commands[0].first, kStart);
  EXPECT_EQ(repair->GetStyle() & 0xF, BS_PUSHBUTTON);

  // A default id without a control still names the command.
  dialog.SetDefID(IDOK);
  dialog.commands.clear();
  Headless::KeyPress(dialog, VK_RETURN);
  // No control has the id IDOK in this template, so there is no handle to pass and lParam is 0.
  EXPECT_EQ(dialog.commands, (std::vector<std::pair<int, LPARAM>>{{IDOK, 0}}));
}

TEST_F(WindowHeadless, DialogSeesKeysFirstAndConsumesWhatItWants) {
  TestDialog dialog;
  ASSERT_TRUE(dialog.Create(kTemplate));
  // Consumes Enter and lets everything else through. Both keys are therefore seen, but only Escape
  // becomes a command, even though kStart is an enabled default button.
  dialog.interceptKey = [](WPARAM key) { return key == VK_RETURN; };
  Headless::KeyPress(dialog, VK_RETURN);
  Headless::KeyPress(dialog, VK_ESCAPE);
  EXPECT_EQ(dialog.keysSeen, (std::vector<WPARAM>{VK_RETURN, VK_ESCAPE}));
  EXPECT_EQ(dialog.commands, (std::vector<std::pair<int, LPARAM>>{{IDCANCEL, 0}}));
}

// ---- stacking, minimizing, icons ----

TEST_F(WindowHeadless, TopmostBandAndOwnedWindowsKeepTheirPlace) {
  // d starts without a window; the steps create it, destroy it and create it again with a as its
  // owner.
  Plain a, b, c, d;
  ASSERT_TRUE(a.Create(L"A") && b.Create(L"B") && c.Create(L"C"));
  const HWND A = a.GetSafeHwnd(), B = b.GetSafeHwnd(), C = c.GetSafeHwnd();
  HWND D = 0;
  // Checks the window's own style bit and the backend's view together, since the two must agree.
  auto topmost = [](const CWnd& w) { return (w.GetExStyle() & WS_EX_TOPMOST) != 0 && Headless::IsTopmost(w); };
  using Order = std::vector<HWND>;
  EXPECT_EQ(Headless::StackingOrder(), (Order{C, B, A}));  // each new window on top

  // The steps build on each other, so their order matters: each expected list, top window first,
  // follows from the one before. For example, C joins the topmost band when placed behind A and
  // stays there when A leaves, which is why C leads every later list.
  struct Step {
    const char* name;
    std::function<void()> act;
    // A function rather than a list, because the handles of d's windows are not known until the
    // steps that create them have run.
    std::function<Order()> expected;
  } steps[] = {
      {"A topmost", [&] { a.SetWindowPos(&CWnd::wndTopMost, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); },
       [&] { return Order{A, C, B}; }},
      {"a later window stays below", [&] { ASSERT_TRUE(d.Create(L"later")); },
       [&] { return Order{A, d.GetSafeHwnd(), C, B}; }},
      {"no z-order change", [&] { d.DestroyWindow(); b.SetWindowPos(nullptr, 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER); },
       [&] { return Order{A, C, B}; }},
      {"owned by a topmost window", [&] { ASSERT_TRUE(d.Create(L"D", &a)); D = d.GetSafeHwnd(); },
       [&] { return Order{D, A, C, B}; }},
      {"B to the top of its band", [&] { b.SetWindowPos(HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); },
       [&] { return Order{D, A, B, C}; }},
      {"C below A joins A's band", [&] { c.SetWindowPos(&a, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); },
       [&] { return Order{D, A, C, B}; }},
      {"A and its owned window leave the band", [&] { a.SetWindowPos(HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); },
       [&] { return Order{C, D, A, B}; }},
      {"A to the bottom, its owned window above it", [&] { a.SetWindowPos(HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); },
       [&] { return Order{C, D, B, A}; }},
      {"shown again: raised, owned window with it", [&] { a.ShowWindow(SW_SHOW); },
       [&] { return Order{C, D, A, B}; }},
      {"brought to the front", [&] { EXPECT_TRUE(b.SetForegroundWindow()); },
       [&] { return Order{C, B, D, A}; }},
  };
  for (const Step& step : steps) {
    step.act();
    EXPECT_EQ(Headless::StackingOrder(), step.expected()) << step.name;
  }
  // Only c is left in the topmost band: a took d with it when it left, and b was never in it.
  EXPECT_TRUE(topmost(c));
  EXPECT_FALSE(topmost(a) || topmost(b) || topmost(d));
  EXPECT_EQ(Headless::ForegroundWindow(), B);
  b.ShowWindow(SW_HIDE);
  EXPECT_FALSE(b.SetForegroundWindow());  // hidden

  // HWND_TOPMOST and the wndTopMost object that stands for it only name a position for
  // SetWindowPos. No window lies behind them, so nothing can be posted there.
  EXPECT_FALSE(PostMessage(HWND_TOPMOST, WM_USER));
  EXPECT_FALSE(CWnd::wndTopMost.IsWindow());
  a.DestroyWindow();  // takes its owned window along
  EXPECT_FALSE(d.IsWindow());
  // B is hidden by now but keeps its place in the order; hiding does not remove a window from the
  // stacking.
  EXPECT_EQ(Headless::StackingOrder(), (Order{C, B}));
}

TEST_F(WindowHeadless, MinimizeAndRestore) {
  Plain w, other;
  ASSERT_TRUE(w.Create(L"main") && other.Create(L"other"));
  ASSERT_TRUE(Headless::IsShown(w));
  w.ShowWindow(SW_MINIMIZE);
  EXPECT_TRUE(w.IsIconic());
  EXPECT_TRUE(Headless::IsMinimized(w));
  EXPECT_FALSE(Headless::IsShown(w));
  w.ShowWindow(SW_SHOW);  // shows as it is: still minimized
  EXPECT_TRUE(w.IsIconic());
  w.ShowWindow(SW_RESTORE);
  EXPECT_FALSE(w.IsIconic());
  EXPECT_TRUE(Headless::IsShown(w));
  // The second window was created later and lay above this one, so being in front shows that
  // restoring also raises.
  EXPECT_EQ(Headless::StackingOrder().front(), w.GetSafeHwnd());
  // Exactly two entries: neither creating the window nor SW_SHOW on the minimized one reports a
  // size. Minimizing reports 0, restoring the full 100 by 50.
  EXPECT_EQ(w.sizes, (std::vector<std::pair<WPARAM, LPARAM>>{{SIZE_MINIMIZED, 0}, {SIZE_RESTORED, MAKELPARAM(100, 50)}}));

  // A hidden window minimized is shown minimized; SW_SHOWNORMAL restores it.
  w.ShowWindow(SW_HIDE);
  w.ShowWindow(SW_MINIMIZE);
  // A minimized window still counts as visible in the Win32 sense, although Headless::IsShown was
  // false for one above.
  EXPECT_TRUE(w.IsWindowVisible());
  EXPECT_TRUE(Headless::IsMinimized(w));
  w.ShowWindow(SW_SHOWNORMAL);
  EXPECT_FALSE(w.IsIconic());
  EXPECT_TRUE(Headless::IsShown(w));
}

TEST_F(WindowHeadless, IconAndTitleForTheTaskList) {
  TestSupport::TempDir dir("window-icon");
  // The two icons differ in size and colour, so the checks below can tell which bitmap ended up in
  // which place.
  Bitmap big(32, 32);
  {
    Graphics graphics(big);
    graphics.FillRectangle(SolidBrush(0xFF10C020), {0, 0, 32, 32});
  }
  ASSERT_TRUE(big.SavePng((dir / "icon.png").string()));
  Bitmap small(16, 16);
  {
    Graphics graphics(small);
    graphics.FillRectangle(SolidBrush(0xFFC02010), {0, 0, 16, 16});
  }

  Plain w;
  ASSERT_TRUE(w.Create(L"Vantor"));
  EXPECT_EQ(Headless::Title(w), L"Vantor");
  w.SetWindowText(L"Vantor 更新");
  EXPECT_EQ(Headless::Title(w), L"Vantor 更新");

  // The flag selects the big or the small icon. This call loads from a file and the next takes a
  // bitmap, so both ways of setting an icon are covered.
  EXPECT_TRUE(w.SetIcon(AnsiToWideOrEmpty((dir / "icon.png").string()), true));
  EXPECT_TRUE(w.SetIcon(small, false));
  std::vector<const Bitmap*> icons = Headless::Icons(w);
  ASSERT_EQ(icons.size(), 2u);
  // The small icon comes first although it was set second.
  EXPECT_EQ(icons[0]->Width(), 16);
  EXPECT_EQ(icons[0]->Pixel(8, 8), 0xFFC02010u);
  EXPECT_EQ(icons[1]->Width(), 32);
  // The far corner shows that the picture came back from the PNG file in full, with its colour
  // unchanged.
  EXPECT_EQ(icons[1]->Pixel(31, 31), 0xFF10C020u);

  // The file exists but cannot be decoded, which is a different failure from the missing file
  // tried after it.
  dir.Write("bad.png", "not an image");
  EXPECT_FALSE(w.SetIcon(AnsiToWideOrEmpty((dir / "bad.png").string()), true));
  EXPECT_FALSE(w.SetIcon(AnsiToWideOrEmpty((dir / "missing.png").string()), true));
  EXPECT_EQ(Headless::Icons(w).size(), 2u);  // a failed call keeps what was set
}

}  // namespace
