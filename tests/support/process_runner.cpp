/*
 * Starts a child with fork and execve, its two output streams on pipes, reads both until they end,
 * then reaps it and turns its status into an exit code or a signal. The environment builder
 * produces a list in the form the runner takes.
 */
#include "support/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace quenlark::test_support {

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         std::vector<std::string> env, const std::string& cwd) {
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const std::string prefix = std::string(keep) + "=";
    // A setting the caller put into env wins over the inherited one.
    const bool given = std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(prefix); });
    if (const char* v = std::getenv(keep); v && !given) env.push_back(prefix + v);
  }
  // These arrays point into program, args and env, and are built before the fork because the child
  // must not allocate.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  ProcessResult result;
  int outPipe[2], errPipe[2];
  // The flag closes the pipe ends at exec; the copies dup2 makes in the child do not carry it and
  // stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // A failed chdir or execve reaches the caller as exit code 127.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held a write end, read would not report the end of the stream and the loop
  // below would not finish.
  close(outPipe[1]);
  close(errPipe[1]);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int remaining = 2;
  // Both pipes are served together: a child that fills one while the parent waits on the other
  // would block for good.
  while (remaining > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other stream can go on alone.
        fds[i].fd = -1;
        --remaining;
      }
    }
  }
  int status = 0;
  if (pid > 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return result;
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& set) {
  // Without '=' find gives npos and the whole entry is the name: "HOME" removes HOME and is not
  // added below.
  auto nameOf = [](const std::string& e) { return e.substr(0, e.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const bool replaced =
        std::any_of(set.begin(), set.end(), [&](const std::string& s) { return nameOf(s) == nameOf(entry); });
    if (!replaced) env.push_back(entry);
  }
  for (const auto& s : set) {
    if (s.find('=') != std::string::npos) env.push_back(s);
  }
  return env;
}

}  // namespace quenlark::test_support
