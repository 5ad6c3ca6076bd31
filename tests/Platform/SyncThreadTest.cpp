#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "Platform/System/Sync.h"
#include "Platform/System/Thread.h"
#include "tests/Support/Env.h"

namespace {

TEST(Event, AutoResetIsConsumedByOneWait) {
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
  Platform::Event data, quit;
  data.Set();
  quit.Set();
  EXPECT_EQ(Platform::Event::WaitAny({&data, &quit}, 0), 0);
  EXPECT_EQ(Platform::Event::WaitAny({&data, &quit}, 0), 1);
  EXPECT_EQ(Platform::Event::WaitAny({&data, &quit}, 5), -1);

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
      _exit(!m.Create("VantorLauncherMutex") ? 2 : (m.AlreadyExists() ? 1 : 0));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WEXITSTATUS(status);
  };
  EXPECT_EQ(childSees(), 0);
  {
    Platform::NamedMutex held;
    ASSERT_TRUE(held.Create("VantorLauncherMutex"));
    EXPECT_FALSE(held.AlreadyExists());
    EXPECT_EQ(childSees(), 1);
  }
  EXPECT_EQ(childSees(), 0);
}

TEST(Thread, WaitForReturnsTheExitCodeOrTimesOut) {
  Platform::Event release;
  Platform::Thread t;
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
  EXPECT_TRUE(done->Wait(30000));
}

}  // namespace
