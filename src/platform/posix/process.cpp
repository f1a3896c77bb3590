#include "platform/process.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/path.h"

extern char** environ;

namespace kxp {

struct ProcessObject {
  pid_t pid = -1;
  int pidfd = -1;  // readable once the process has ended; -1 when the kernel lacks it
  bool reaped = false;
  int exitCode = 0;
};

namespace {

int64_t MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool Reap(ProcessObject* p, bool block) {
  if (p->reaped) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(p->pid, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != p->pid) return false;
  p->reaped = true;
  if (WIFEXITED(status))
    p->exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    p->exitCode = 128 + WTERMSIG(status);
  else
    p->exitCode = -1;
  return true;
}

}  // namespace

ProcessHandle StartProcess(const std::string& exe, const std::vector<std::string>& args) {
  std::string path = exe;
  if (exe.empty()) return nullptr;
  if (exe[0] != '/' && !ToNativePath(exe, &path)) return nullptr;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return nullptr;
  auto* p = new ProcessObject;
  p->pid = pid;
#ifdef SYS_pidfd_open
  p->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
  return p;
}

bool WaitProcess(ProcessHandle p, uint32_t timeoutMs, int* exitCode) {
  if (!p) return false;
  bool ended = Reap(p, false);
  if (!ended && timeoutMs == 0xFFFFFFFFu) {
    ended = Reap(p, true);
  } else if (!ended) {
    int64_t deadline = MonotonicMs() + timeoutMs;
    while (!(ended = Reap(p, false))) {
      int64_t left = deadline - MonotonicMs();
      if (left <= 0) break;
      if (p->pidfd >= 0) {
        struct pollfd pfd = {p->pidfd, POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(left));
      } else {
        // Kernels without process descriptors: there is nothing to block on.
        struct timespec ts = {0, 2 * 1000 * 1000};
        ::nanosleep(&ts, nullptr);
      }
    }
  }
  if (ended && exitCode) *exitCode = p->exitCode;
  return ended;
}

bool KillProcess(ProcessHandle p) {
  if (!p || p->reaped) return false;
  return ::kill(p->pid, SIGKILL) == 0;
}

void CloseProcess(ProcessHandle p) {
  if (!p) return;
  if (p->pidfd >= 0) ::close(p->pidfd);
  // A child that is still running is left to run; it is reaped if it has ended.
  Reap(p, false);
  delete p;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

namespace {
// The id is asked for on every traced-mutex lock; a system call each time
// costs more than the lock itself.
thread_local uint32_t t_threadId = 0;
void ForgetThreadId() { t_threadId = 0; }
}  // namespace

uint32_t CurrentThreadId() {
  if (t_threadId == 0) {
    static const int registered = pthread_atfork(nullptr, nullptr, &ForgetThreadId);
    (void)registered;
    t_threadId = static_cast<uint32_t>(::syscall(SYS_gettid));
  }
  return t_threadId;
}

}  // namespace kxp
