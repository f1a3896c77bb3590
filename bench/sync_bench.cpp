// Kernel objects of the posix layer beside the plain primitives they stand on,
// in one run: an uncontended lock/unlock pair of a named mutex (and of the
// traced mutex over it) beside a process-shared pthread mutex, and a
// ping-pong between two processes over named auto-reset events beside the
// same ping-pong over raw futex words; and drive notices from a sender
// process through the hub, whose floor is that event ping-pong.
//
// The baselines use the host's own primitives directly, which is the point.
#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/kx_mutex.h"
#include "dmipc_notices.h"
#include "platform/process.h"
#include "platform/sync.h"

namespace {

std::string Unique(const char* tag) {
  return "KxBench-" + std::to_string(kxp::CurrentProcessId()) + "-" + tag;
}

pthread_mutex_t* SharedPthreadMutex(bool robust) {
  void* p = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) std::abort();
  auto* m = static_cast<pthread_mutex_t*>(p);
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
  if (robust) {
    pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  }
  pthread_mutex_init(m, &a);
  pthread_mutexattr_destroy(&a);
  return m;
}

void BM_PthreadSharedMutex(benchmark::State& state) {
  pthread_mutex_t* m = SharedPthreadMutex(false);
  for (auto _ : state) {
    pthread_mutex_lock(m);
    pthread_mutex_unlock(m);
  }
  munmap(m, sizeof *m);
}
BENCHMARK(BM_PthreadSharedMutex);

void BM_PthreadRobustRecursiveMutex(benchmark::State& state) {
  pthread_mutex_t* m = SharedPthreadMutex(true);
  for (auto _ : state) {
    pthread_mutex_lock(m);
    pthread_mutex_unlock(m);
  }
  munmap(m, sizeof *m);
}
BENCHMARK(BM_PthreadRobustRecursiveMutex);

void BM_NamedMutex(benchmark::State& state) {
  std::string name = Unique("mutex");
  kxp::Handle m = kxp::CreateMutexObject(nullptr, kxp::DefaultSecurity::kShared, false, name.c_str(), nullptr);
  if (!m) {
    state.SkipWithError("no named mutex");
    return;
  }
  for (auto _ : state) {
    kxp::WaitOne(m, kxp::kInfinite);
    kxp::ReleaseMutexObject(m);
  }
  kxp::CloseObject(m);
}
BENCHMARK(BM_NamedMutex);

void BM_KxMutexNamed(benchmark::State& state) {
  KX_Mutex m(false, Unique("kxmutex").c_str(), nullptr, false);
  for (auto _ : state) {
    m.Lock(-1);
    m.Unlock();
  }
}
BENCHMARK(BM_KxMutexNamed);

// Ping-pong over two futex words in memory shared with a forked child.
long Futex(std::atomic<uint32_t>* word, int op, uint32_t value) {
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, nullptr, nullptr, 0);
}

void WaitFor(std::atomic<uint32_t>* word, uint32_t want) {
  uint32_t v;
  while ((v = word->load()) != want) Futex(word, FUTEX_WAIT, v);
}

void BM_FutexPingPong(benchmark::State& state) {
  void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  auto* ping = static_cast<std::atomic<uint32_t>*>(p);
  auto* pong = ping + 16;  // apart, on another cache line
  new (ping) std::atomic<uint32_t>(0);
  new (pong) std::atomic<uint32_t>(0);
  pid_t child = fork();
  if (child == 0) {
    for (uint32_t n = 1;; ++n) {
      WaitFor(ping, n);
      pong->store(n);
      Futex(pong, FUTEX_WAKE, 1);
      if (n == UINT32_MAX) break;
    }
    _exit(0);
  }
  uint32_t n = 0;
  for (auto _ : state) {
    ++n;
    ping->store(n);
    Futex(ping, FUTEX_WAKE, 1);
    WaitFor(pong, n);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  munmap(p, 4096);
}
BENCHMARK(BM_FutexPingPong)->UseRealTime();

// The same over named auto-reset events, with a copy of this program.
std::string g_self;

void BM_NamedEventPingPong(benchmark::State& state) {
  std::string pingName = Unique("ping"), pongName = Unique("pong"), stopName = Unique("stop");
  auto make = [](const std::string& n, bool manual) {
    return kxp::CreateEventObject(nullptr, kxp::DefaultSecurity::kShared, manual, false, n.c_str(), nullptr);
  };
  kxp::Handle ping = make(pingName, false), pong = make(pongName, false), stop = make(stopName, true);
  kxp::ProcessHandle child = kxp::StartProcess(g_self, {"--ping-pong", pingName, pongName, stopName});
  if (!child) {
    state.SkipWithError("no child");
    return;
  }
  for (auto _ : state) {
    kxp::SetEventObject(ping);
    kxp::WaitOne(pong, kxp::kInfinite);
  }
  kxp::SetEventObject(stop);
  kxp::SetEventObject(ping);
  kxp::WaitProcess(child, 10000, nullptr);
  kxp::CloseProcess(child);
  kxp::CloseObject(ping);
  kxp::CloseObject(pong);
  kxp::CloseObject(stop);
}
BENCHMARK(BM_NamedEventPingPong)->UseRealTime();

int PingPongChild(char** argv) {
  kxp::Handle ping = kxp::OpenEventObject(argv[2], nullptr);
  kxp::Handle pong = kxp::OpenEventObject(argv[3], nullptr);
  kxp::Handle stop = kxp::OpenEventObject(argv[4], nullptr);
  if (!ping || !pong || !stop) return 2;
  while (kxp::WaitOne(ping, 10000) == kxp::WaitStatus::kSignaled &&
         kxp::WaitOne(stop, 0) != kxp::WaitStatus::kSignaled)
    kxp::SetEventObject(pong);
  kxp::CloseObject(ping);
  kxp::CloseObject(pong);
  kxp::CloseObject(stop);
  return 0;
}

// Each notice is written, acknowledged and handed to the hub's callback; in
// batches, so the figure is the rate.
void BM_DMIPCNoticeToHub(benchmark::State& state) {
  kxbench::DMIPCNoticeRun run(g_self);
  if (!run.ok()) {
    state.SkipWithError("no sender");
    return;
  }
  const int64_t batch = 256;
  while (state.KeepRunningBatch(batch))
    if (!run.Send(batch)) {
      state.SkipWithError("notices lost");
      break;
    }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DMIPCNoticeToHub)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--ping-pong") == 0) return PingPongChild(argv);
  if (argc == 5 && std::strcmp(argv[1], kxbench::kDMIPCSenderFlag) == 0)
    return kxbench::DMIPCNoticeRun::ChildMain(argv[2], argv[3], argv[4]);
  g_self = argv[0];
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
