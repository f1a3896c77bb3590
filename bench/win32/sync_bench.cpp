// Under wine: the named mutex and events of the library beside the Win32
// objects they stand on, in one run: an uncontended lock/unlock pair, and a
// ping-pong between two processes over named auto-reset events, and drive
// notices from a sender process through the hub beside that ping-pong.
//
// The baselines call Win32 directly, which is the point.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/kx_mutex.h"
#include "dmipc_notices.h"
#include "platform/process.h"
#include "platform/sync.h"
#include "timing_harness.h"

namespace {

// The process id keeps parallel runs from sharing named objects. A child has another id and could
// not rebuild these names, so it gets them as arguments.
std::string Unique(const char* tag) {
  return "KxBench-" + std::to_string(GetCurrentProcessId()) + "-" + tag;
}

std::string SelfPath() {
  char path[MAX_PATH] = {0};
  GetModuleFileNameA(nullptr, path, sizeof path);
  return path;
}

// The child side: answers every ping with a pong until stop is set.
int PingPongChild(const char* kind, const char* ping, const char* pong, const char* stop) {
  // Both branches run the same loop: wait for a ping, then poll stop without waiting, and answer
  // only if stop is not set. The 10-second limit ends the child if the parent goes away, so the
  // parent must not pause longer than that between pings.
  if (std::strcmp(kind, "win32") == 0) {
    HANDLE a = OpenEventA(EVENT_ALL_ACCESS, FALSE, ping), b = OpenEventA(EVENT_ALL_ACCESS, FALSE, pong),
           s = OpenEventA(EVENT_ALL_ACCESS, FALSE, stop);
    if (!a || !b || !s) return 2;
    while (WaitForSingleObject(a, 10000) == WAIT_OBJECT_0 && WaitForSingleObject(s, 0) != WAIT_OBJECT_0) SetEvent(b);
    return 0;
  }
  kxp::Handle a = kxp::OpenEventObject(ping, nullptr), b = kxp::OpenEventObject(pong, nullptr),
              s = kxp::OpenEventObject(stop, nullptr);
  if (!a || !b || !s) return 2;
  // The order of the two tests matters: the ping is taken first, so a stop set before that ping is
  // seen at once and no pong follows.
  while (kxp::WaitOne(a, 10000) == kxp::WaitStatus::kSignaled && kxp::WaitOne(s, 0) != kxp::WaitStatus::kSignaled)
    kxp::SetEventObject(b);
  return 0;
}

// Creates the events, starts this program again as the answering side, times round trips and then
// shuts the child down. The kind is part of each event name, so the two runs use separate events.
kxbench::Result PingPong(const char* kind) {
  std::string ping = Unique((std::string(kind) + "-ping").c_str()), pong = Unique((std::string(kind) + "-pong").c_str()),
              stop = Unique((std::string(kind) + "-stop").c_str());
  bool raw = std::strcmp(kind, "win32") == 0;
  HANDLE rawPing = nullptr, rawPong = nullptr, rawStop = nullptr;
  kxp::Handle kPing = nullptr, kPong = nullptr, kStop = nullptr;
  if (raw) {
    // Ping and pong are auto-reset: each set releases one wait and clears itself. All three events
    // must exist before the child starts, because it only opens them and exits with 2 if one is
    // absent.
    rawPing = CreateEventA(nullptr, FALSE, FALSE, ping.c_str());
    rawPong = CreateEventA(nullptr, FALSE, FALSE, pong.c_str());
    // Manual reset: once set, stop stays set however often it is polled.
    rawStop = CreateEventA(nullptr, TRUE, FALSE, stop.c_str());
  } else {
    auto make = [](const std::string& n, bool manual) {
      return kxp::CreateEventObject(nullptr, kxp::DefaultSecurity::kShared, manual, false, n.c_str(), nullptr);
    };
    kPing = make(ping, false);
    kPong = make(pong, false);
    kStop = make(stop, true);
  }
  // With the program name these make the six arguments main tests for.
  kxp::ProcessHandle child = kxp::StartProcess(SelfPath(), {"--ping-pong", kind, ping, pong, stop});
  kxbench::Result r = kxbench::Measure(
      std::string("event ping-pong across processes, ") + (raw ? "Win32" : "library"), [&](int64_t n) {
        // One operation is a full round trip, two signals and two waits. A ping set before the
        // child waits is not lost, since the event stays signaled until a wait takes it.
        for (int64_t i = 0; i < n; ++i) {
          if (raw) {
            SetEvent(rawPing);
            WaitForSingleObject(rawPong, INFINITE);
          } else {
            kxp::SetEventObject(kPing);
            kxp::WaitOne(kPong, kxp::kInfinite);
          }
        }
      }, 5, 200);
  if (raw) {
    // Stop goes first, then a ping to wake the child. The other way round, the child could take
    // the ping, find stop unset, answer, and sit in its next wait until the 10 seconds run out.
    SetEvent(rawStop);
    SetEvent(rawPing);
  } else {
    kxp::SetEventObject(kStop);
    kxp::SetEventObject(kPing);
  }
  kxp::WaitProcess(child, 10000, nullptr);
  kxp::CloseProcess(child);
  // Only one of the two sets was created; the handles of the other are still null.
  for (HANDLE h : {rawPing, rawPong, rawStop})
    if (h) CloseHandle(h);
  for (kxp::Handle h : {kPing, kPong, kStop})
    if (h) kxp::CloseObject(h);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // The child modes come before any output or object creation, so a child prints no table and
  // makes no mutexes of its own.
  if (argc == 6 && std::strcmp(argv[1], "--ping-pong") == 0) return PingPongChild(argv[2], argv[3], argv[4], argv[5]);
  if (argc == 5 && std::strcmp(argv[1], kxbench::kDMIPCSenderFlag) == 0)
    return kxbench::DMIPCNoticeRun::ChildMain(argv[2], argv[3], argv[4]);

  kxbench::PrintHeader();
  // Created unowned, and under a name of its own, so the lock is uncontended and shares nothing
  // with the library's mutexes below.
  HANDLE raw = CreateMutexA(nullptr, FALSE, Unique("win32-mutex").c_str());
  kxbench::Result win32Mutex = kxbench::Measure("named mutex lock/unlock, Win32", [&](int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
      WaitForSingleObject(raw, INFINITE);
      ReleaseMutex(raw);
    }
  });
  kxbench::Print(win32Mutex, nullptr);

  kxp::Handle named = kxp::CreateMutexObject(nullptr, kxp::DefaultSecurity::kShared, false,
                                             Unique("kxp-mutex").c_str(), nullptr);
  kxbench::Print(kxbench::Measure("named mutex lock/unlock, library",
                                  [&](int64_t n) {
                                    for (int64_t i = 0; i < n; ++i) {
                                      kxp::WaitOne(named, kxp::kInfinite);
                                      kxp::ReleaseMutexObject(named);
                                    }
                                  }),
                 &win32Mutex);

  KX_Mutex traced(false, Unique("kx-mutex").c_str(), nullptr, false);
  kxbench::Print(kxbench::Measure("KX_Mutex Lock/Unlock",
                                  [&](int64_t n) {
                                    for (int64_t i = 0; i < n; ++i) {
                                      traced.Lock(-1);
                                      traced.Unlock();
                                    }
                                  }),
                 &win32Mutex);
  // Measure has finished calling its lambdas when it returns, so nothing uses these handles any
  // more.
  CloseHandle(raw);
  kxp::CloseObject(named);

  // Kept in a variable because it is the baseline for both the library's ping-pong and the drive
  // notices.
  kxbench::Result win32PingPong = PingPong("win32");
  kxbench::Print(win32PingPong, nullptr);
  kxbench::Print(PingPong("library"), &win32PingPong);

  // Each notice is written, acknowledged and handed to the hub's callback.
  kxbench::DMIPCNoticeRun run(SelfPath());
  // The row is left out if the run could not be set up. Send takes the whole batch, so there is no
  // loop here.
  if (run.ok())
    kxbench::Print(kxbench::Measure("drive notice, sender process to hub",
                                    [&](int64_t n) { run.Send(n); }, 5, 200),
                   &win32PingPong);
  return 0;
}
