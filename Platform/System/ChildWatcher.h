#pragma once
// Inside the shell layer: starting a detached child and watching it end.
//
// One process-wide watcher thread reaps every child started here as soon as it
// ends (it polls a pidfd per child), whether or not a CProcess still holds it,
// and records the end in the child's shared state. The watcher is created on
// first use and stopped and joined when the process exits normally.
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/System/Shell.h"

namespace Platform {

// Shared by the CProcess objects and the watcher; `mutex` guards the rest.
struct CProcess::SState {
  explicit SState(pid_t p) : pid(p) {}
  const pid_t pid;
  std::mutex mutex;
  std::condition_variable ended;
  bool hasEnded = false;
  int waitStatus = 0;  // as waitpid reports it
};

// posix_spawn of `program` with `argv` in a new session, the working folder
// `directory` (empty: ours), default signal dispositions and mask, and every
// descriptor above 2 closed. Returns 0 and the child's state (already
// watched), or the errno of the failed start.
int SpawnWatched(const std::string& program, const std::vector<std::string>& argv,
                 const std::string& directory, std::shared_ptr<CProcess::SState>& child);

}  // namespace Platform
