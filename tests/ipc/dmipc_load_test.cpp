// Many notices from several sender processes into one hub: none lost, none
// twice, each sender's in the order posted.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/dmipc.h"
#include "ipc/dmipc_support.h"
#include "support/child_mode.h"
#include "support/child_process.h"

namespace {

using kxtest::SharedEvent;

// Checks each sender's values as they come: 1, 2, 3 ...
class SequenceCheck : public KxDBMan_DMIPCCallback {
 public:
  void OnNotice0(const char*, int) override { Fault(); }
  void OnNotice1(int source, const char* drive, int value) override {
    std::lock_guard<std::mutex> hold(lock_);
    // A source not seen before starts at 0, so its first value must be 1. Taking over the value
    // even after a fault counts a gap once: 5, 7, 8 gives one fault, at 7.
    int& last = last_[source];
    if (drive[0] != 'C' || drive[1] != 0 || value != last + 1) ++faults_;
    last = value;
    ++total_;
    cv_.notify_all();
  }
  void OnNotice2(int, const char*, int) override { Fault(); }
  int QueryDrive(const char*) override { return -1; }

  // The total includes faulty notices of this kind, so reaching n says nothing about order;
  // faults() tells that.
  bool WaitForTotal(long n, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> hold(lock_);
    return cv_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return total_ >= n; });
  }
  long total() {
    std::lock_guard<std::mutex> hold(lock_);
    return total_;
  }
  int faults() {
    std::lock_guard<std::mutex> hold(lock_);
    return faults_;
  }
  int last(int source) {
    std::lock_guard<std::mutex> hold(lock_);
    // A source that sent nothing reads as 0.
    return last_[source];
  }

 private:
  void Fault() {
    std::lock_guard<std::mutex> hold(lock_);
    ++faults_;
  }
  std::mutex lock_;
  std::condition_variable cv_;
  std::map<int, int> last_;
  long total_ = 0;
  int faults_ = 0;
};

// args: code, count, done event. Posts 1 .. count for drive C as fast as it can.
KX_CHILD_MODE(dmipc_load) {
  bool supported = false;
  KxDBMan_DMIPC* e = kx::NewDMIPC(static_cast<uint32_t>(std::stoul(args.at(0))), &supported);
  int count = std::stoi(args.at(1));
  SharedEvent done(args.at(2));
  kxtest::Recorder r;
  if (!e) return 2;
  // Without the event there would be nothing to wait on, so the endpoint is left unopened and the
  // exit code is 3.
  int opened = done.valid() ? e->Open(&r) : 0;
  for (int i = 1; opened && i <= count; ++i) e->PostNotice1("C", i);
  // Keeps the endpoint open until the parent has finished counting, so that closing it cannot cut
  // off notices still under way. The limit exceeds the parent's own 240 s wait.
  if (opened) done.Wait(600000);
  e->Destroy(1);
  return opened ? 0 : 3;
}

TEST(DMIPCLoad, HundredThousandNoticesFromThreeSenders) {
  auto hub = std::unique_ptr<KXDBMan_DiskrotorDMIPC>(new KXDBMan_DiskrotorDMIPC);
  SequenceCheck check;
  ASSERT_EQ(hub->Open(&check), 1);
  // Must exist before the children start, since they open it by name.
  SharedEvent done;
  const uint32_t senders[] = {kx::kReplayer, kx::kReplayerSvr, kx::kHubPlayback};
  const int counts[] = {33334, 33333, 33333};
  std::vector<kxp::ProcessHandle> children;
  for (int i = 0; i < 3; ++i)
    children.push_back(kxtest::StartChild("dmipc_load", {std::to_string(senders[i]), std::to_string(counts[i]),
                                                         done.name()}));
  // A timeout is recorded without leaving the test, so the event is still set and the children can
  // end.
  EXPECT_TRUE(check.WaitForTotal(100000, 240000)) << check.total();
  done.Set();
  for (kxp::ProcessHandle c : children) EXPECT_EQ(kxtest::FinishChild(c, 60000), 0);
  // Closing comes before the final counts, which would show a surplus notice that arrived after
  // the 100000th. It must also come before check is destroyed, which happens ahead of hub.
  hub->Close();
  EXPECT_EQ(check.total(), 100000);
  EXPECT_EQ(check.faults(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(check.last(static_cast<int>(senders[i])), counts[i]);
}

}  // namespace
