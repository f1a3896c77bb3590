// Drive notices from a sender process to the hub, for the kernel-object
// benchmarks: the hub runs in the benchmark, a playback viewer's endpoint in
// a copy of the program posts the notices it is asked for.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "ipc/dmipc.h"
#include "platform/process.h"
#include "platform/shared_memory.h"
#include "platform/sync.h"

namespace kxbench {

// The child's flag, then the names of its go event, count block and stop event.
constexpr const char* kDMIPCSenderFlag = "--dmipc-sender";

class DMIPCNoticeRun {
 public:
  explicit DMIPCNoticeRun(const std::string& self) {
    std::string tag = std::to_string(kxp::CurrentProcessId());
    go_ = Event("KxBench-" + tag + "-go", false);
    stop_ = Event("KxBench-" + tag + "-stop", true);
    block_ = kxp::CreateSharedMemory(nullptr, kxp::DefaultSecurity::kShared, 8, ("KxBench-" + tag + "-n").c_str(),
                                     nullptr);
    count_ = block_ ? static_cast<volatile int64_t*>(kxp::MapSharedMemory(block_)) : nullptr;
    if (!go_ || !stop_ || !count_ || hub_.Open(&counter_) != 1) return;
    child_ = kxp::StartProcess(self, {kDMIPCSenderFlag, "KxBench-" + tag + "-go", "KxBench-" + tag + "-n",
                                      "KxBench-" + tag + "-stop"});
  }
  ~DMIPCNoticeRun() {
    if (stop_) kxp::SetEventObject(stop_);
    if (child_) {
      kxp::WaitProcess(child_, 30000, nullptr);
      kxp::CloseProcess(child_);
    }
    hub_.Close();
    if (count_) kxp::UnmapSharedMemory(const_cast<int64_t*>(count_));
    for (kxp::Handle h : {go_, stop_, block_})
      if (h) kxp::CloseObject(h);
  }
  bool ok() const { return child_ != nullptr; }

  // The child posts n notices; back once the hub has handed on all of them.
  bool Send(int64_t n) {
    *count_ = n;
    target_ += n;
    kxp::SetEventObject(go_);
    std::unique_lock<std::mutex> hold(counter_.lock);
    return counter_.cv.wait_for(hold, std::chrono::seconds(60), [&] { return counter_.total >= target_; });
  }

  // The sender process: posts value after value for drive C when told.
  static int ChildMain(const char* goName, const char* blockName, const char* stopName) {
    kxp::Handle go = kxp::OpenEventObject(goName, nullptr), stop = kxp::OpenEventObject(stopName, nullptr);
    kxp::Handle block = kxp::OpenSharedMemory(blockName, nullptr);
    auto* count = block ? static_cast<volatile int64_t*>(kxp::MapSharedMemory(block)) : nullptr;
    KXDBMan_ReplayerDMIPC sender;
    Counter unused;
    if (!go || !stop || !count || sender.Open(&unused) != 1) return 2;
    int value = 0;
    for (;;) {
      kxp::Handle set[2] = {stop, go};
      kxp::WaitResult r = kxp::WaitAny(set, 2, 60000);
      if (r.status != kxp::WaitStatus::kSignaled || r.index == 0) break;
      for (int64_t i = *count; i > 0; --i) sender.PostNotice1("C", ++value);
    }
    sender.Close();
    return 0;
  }

 private:
  struct Counter : KxDBMan_DMIPCCallback {
    void OnNotice0(const char*, int) override {}
    void OnNotice1(int, const char*, int) override {
      std::lock_guard<std::mutex> hold(lock);
      ++total;
      cv.notify_all();
    }
    void OnNotice2(int, const char*, int) override {}
    int QueryDrive(const char*) override { return -1; }
    std::mutex lock;
    std::condition_variable cv;
    int64_t total = 0;
  };

  static kxp::Handle Event(const std::string& name, bool manual) {
    return kxp::CreateEventObject(nullptr, kxp::DefaultSecurity::kShared, manual, false, name.c_str(), nullptr);
  }

  KXDBMan_DiskrotorDMIPC hub_;
  Counter counter_;
  int64_t target_ = 0;
  kxp::Handle go_ = nullptr, stop_ = nullptr, block_ = nullptr;
  volatile int64_t* count_ = nullptr;
  kxp::ProcessHandle child_ = nullptr;
};

}  // namespace kxbench
