/*
 * Checks events, a mutex shared by name, a private-folder test and threads against real threads,
 * child processes and files. Events are both a subject here and the gates that hold a worker in
 * place while the thread tests look at timeouts and exit codes. The mutex tests give the lock file
 * a temporary home and fork a child, because the question is what another process sees. Most waits
 * are short or zero; the unlimited ones depend on a signal that the same test gives.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "Platform/System/Path.h"
#include "Platform/System/Sync.h"
#include "Platform/System/Thread.h"
#include "tests/Support/Env.h"
#include "tests/Support/TempDir.h"

namespace {

TEST(Event, AutoResetIsConsumedByOneWait) {
  // The first flag selects manual reset, the second the initial state, so this event starts
  // signalled and the first Wait(0) uses that signal up.
  Platform::Event e(false, true);
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  e.Set();  // several signals before a wait merge into one
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(10));
}

TEST(Event, ManualResetStaysUntilReset) {
  Platform::Event e(true, false, "stop");
  EXPECT_FALSE(e.IsSet());
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.IsSet());
  e.Reset();
  EXPECT_FALSE(e.Wait(0));
  EXPECT_EQ(e.Name(), "stop");
}

TEST(Event, WaitAnyServesTheLowestSignalledAndWakesAcrossThreads) {
  // Default events reset themselves and start unsignalled. The first WaitAny therefore takes only
  // data's signal and returns index 0, the second finds quit and returns 1, and the third times
  // out with -1.
  Platform::Event data, quit;
  data.Set();
  quit.Set();
  EXPECT_EQ(Platform::Event::WaitAny({&data, &quit}, 0), 0);
  EXPECT_EQ(Platform::Event::WaitAny({&data, &quit}, 0), 1);
  EXPECT_EQ(Platform::Event::WaitAny({&data, &quit}, 5), -1);

  // Set may run before or during the wait. The signal is kept until someone takes it, so the
  // result is 1 in either order.
  std::thread setter([&] { quit.Set(); });
  EXPECT_EQ(Platform::Event::WaitAny({&data, &quit}, Platform::kInfinite), 1);
  setter.join();
}

TEST(Event, EverySignalReachesOneOfManyWaiters) {
  Platform::Event e;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (e.Wait(Platform::kInfinite)) ++woken;
    });
  }
  // Each Set waits until the previous wake-up has been counted. Four calls in a row could merge
  // into fewer signals, leaving a waiter asleep and the join below hanging.
  for (int i = 0; i < 4; ++i) {
    while (woken.load() != i) std::this_thread::yield();
    e.Set();
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
}

TEST(NamedMutex, SecondProcessSeesItTakenUntilTheFirstLetsGo) {
  TestSupport::IsolatedHome home;  // lock files go to its runtime folder
  auto childSees = [] {
    pid_t pid = fork();
    if (pid == 0) {
      Platform::NamedMutex m;
      // The exit status carries the result: 2 when Create fails, 1 when the name is already taken,
      // 0 when it was free. _exit skips the exit handlers and stream buffers the child inherited
      // from the test process.
      _exit(!m.Create("VantorLauncherMutex") ? 2 : (m.AlreadyExists() ? 1 : 0));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WEXITSTATUS(status);
  };
  EXPECT_EQ(childSees(), 0);
  {
    // The inner scope ends this mutex's life before the last childSees(), which must find the name
    // free again.
    Platform::NamedMutex held;
    ASSERT_TRUE(held.Create("VantorLauncherMutex"));
    EXPECT_FALSE(held.AlreadyExists());
    EXPECT_EQ(childSees(), 1);
  }
  EXPECT_EQ(childSees(), 0);
}

TEST(NamedMutex, ALinkInPlaceOfTheLockFileIsRefusedNotFollowed) {
  TestSupport::IsolatedHome home;
  namespace fs = std::filesystem;
  // The target is never created, so the link dangles; opening it with creation allowed would make
  // a file at this path.
  const fs::path target = home.Root() / "chosen-by-someone-else";
  fs::create_symlink(target, home.RuntimeDir() / "VantorLauncherMutex.lock");
  Platform::NamedMutex m;
  EXPECT_FALSE(m.Create("VantorLauncherMutex"));
  EXPECT_FALSE(m.AlreadyExists());
  EXPECT_NE(m.Error().find("symbolic link"), std::string::npos) << m.Error();
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));  // nothing was created through the link
}

// The fallback runtime folder lies in the shared temporary folder, where
// anyone may create the name first: only a real folder of ours alone is used.
TEST(PrivateFolder, OnlyAFolderOfOursAloneIsUsed) {
  namespace fs = std::filesystem;
  TestSupport::TempDir dir;
  const fs::path real = dir / "real";
  fs::create_directory(real);
  fs::permissions(real, fs::perms::owner_all, fs::perm_options::replace);
  // Sets the mode explicitly, because the one create_directory gives is reduced by the umask.
  auto folderWithMode = [&](const char* name, fs::perms mode) {
    fs::create_directory(dir / name);
    fs::permissions(dir / name, mode, fs::perm_options::replace);
    return dir / name;
  };
  struct Case {
    const char* what;
    // Runs only when the loop reaches the case, so each folder, link or file appears just before
    // it is checked. The names differ because all cases share one directory.
    std::function<fs::path()> make;
    bool accepted;
    const char* why;
  } cases[] = {
      {"missing: created 0700", [&] { return dir / "new"; }, true, ""},
      {"ours, 0700", [&] { return real; }, true, ""},
      {"mode 0755", [&] { return folderWithMode("open", fs::perms(0755)); }, false, "mode 755"},
      {"mode 0770", [&] { return folderWithMode("group", fs::perms(0770)); }, false, "mode 770"},
      {"a link to a folder of ours",
       [&] {
         fs::create_directory_symlink(real, dir / "link");
         return dir / "link";
       },
       false, "symbolic link"},
      {"a file",
       [&] {
         std::ofstream(dir / "file") << "x";
         return dir / "file";
       },
       false, "not a folder"},
  };
  for (const Case& c : cases) {
    const fs::path path = c.make();
    std::string error;
    EXPECT_EQ(Platform::PreparePrivateFolder(path.string(), error), c.accepted) << c.what;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.what << ": " << error;
    if (c.accepted) {
      EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_all) << c.what;
    }
  }
  // A folder of another user, when this test may make one.
  if (::geteuid() == 0) {
    // The mode is the accepted 0700, which leaves the owner as the only ground for refusal.
    const fs::path theirs = folderWithMode("theirs", fs::perms::owner_all);
    ASSERT_EQ(::chown(theirs.c_str(), 4242, 4242), 0);
    std::string error;
    EXPECT_FALSE(Platform::PreparePrivateFolder(theirs.string(), error));
    EXPECT_NE(error.find("belongs to user id 4242"), std::string::npos) << error;
  }
}

TEST(Thread, WaitForReturnsTheExitCodeOrTimesOut) {
  Platform::Event release;
  Platform::Thread t;
  // The body blocks on release, so the thread is certainly still running during the refused second
  // Start and the 20 ms timeout.
  ASSERT_TRUE(t.Start([&] {
    release.Wait();
    return 7u;
  }, "worker"));
  EXPECT_FALSE(t.Start([] { return 0u; }));  // one body at a time
  EXPECT_FALSE(t.WaitFor(20));
  EXPECT_FALSE(t.HasEnded());
  release.Set();
  EXPECT_TRUE(t.WaitFor(Platform::kInfinite));
  EXPECT_TRUE(t.HasEnded());
  EXPECT_EQ(t.ExitCode(), 7u);
}

TEST(Thread, AnAbandonedThreadFinishesOnItsOwn) {
  // The thread outlives its Thread object and may outlive the test body, so the lambda shares
  // ownership of both events instead of referring to locals.
  auto gate = std::make_shared<Platform::Event>(true);
  auto done = std::make_shared<Platform::Event>(true);
  {
    Platform::Thread t;
    ASSERT_TRUE(t.Start([gate, done] {
      gate->Wait();
      done->Set();
      return 0u;
    }));
    EXPECT_FALSE(t.WaitFor(10));
    t.Abandon();
  }  // no join, no crash
  gate->Set();
  // The limit turns a lost thread into a failure rather than a hang.
  EXPECT_TRUE(done->Wait(30000));
}

}  // namespace
