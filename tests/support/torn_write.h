#pragma once

// A writer killed at an exact byte: fn runs in a child process that the kernel ends (SIGXFSZ)
// at its first write past limit bytes of any file, the way a kill -9 part way through a save
// would, but at the same place every time.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

namespace quenlark::test_support {

// For a child process: from now on, its first write past limit bytes ends it, without a core
// file. Some file systems (tmpfs) also end it at a reservation of room past the limit, before
// anything is written.
inline void EndPastFileSize(rlim_t limit) {
  rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  std::signal(SIGXFSZ, SIG_DFL);
  rlimit small{limit, limit};
  ::setrlimit(RLIMIT_FSIZE, &small);
}

// The signal that ended the child, or 0 when it returned (its log goes to /dev/null).
inline int RunKilledPastFileSize(rlim_t limit, const std::function<void()>& fn) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, STDOUT_FILENO);
    EndPastFileSize(limit);
    fn();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace quenlark::test_support
