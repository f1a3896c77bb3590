// Test helpers for the messaging endpoints: a callback that records what the
// library hands it, named events shared with helper processes, and a thread
// that holds a mutex the way an open endpoint of another thread would.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KxDBMan.h"
#include "base/kx_mutex.h"
#include "platform/sync.h"
#include "support/child_process.h"

namespace kxtest {

constexpr uint32_t kDMIPCLong = 30000;

struct Notice {
  int kind;
  int source;  // -1 for kind 0, which carries none
  char drive;
  int value;
  bool operator==(const Notice& o) const {
    return kind == o.kind && source == o.source && drive == o.drive && value == o.value;
  }
};

inline std::ostream& operator<<(std::ostream& out, const Notice& n) {
  return out << "{" << n.kind << "," << n.source << "," << n.drive << "," << n.value << "}";
}

// Records notices; answers a query for drive L with (L - 'A') * 100 + answerBase.
class Recorder : public KxDBMan_DMIPCCallback {
 public:
  explicit Recorder(int base = 0) : answerBase(base) {}

  void OnNotice0(const char* drive, int value) override { Add({0, -1, drive[0], value}, drive); }
  void OnNotice1(int source, const char* drive, int value) override { Add({1, source, drive[0], value}, drive); }
  void OnNotice2(int source, const char* drive, int value) override { Add({2, source, drive[0], value}, drive); }
  int QueryDrive(const char* drive) override {
    queries++;
    return (drive[0] - 'A') * 100 + answerBase;
  }

  std::vector<Notice> Notices() {
    std::lock_guard<std::mutex> hold(lock_);
    return notices_;
  }
  // True once at least n notices have come.
  bool WaitFor(size_t n, uint32_t timeoutMs = kDMIPCLong) {
    std::unique_lock<std::mutex> hold(lock_);
    return cv_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return notices_.size() >= n; });
  }
  // Drive texts are one letter long.
  bool AllOneLetter() {
    std::lock_guard<std::mutex> hold(lock_);
    return oneLetter_;
  }

  int answerBase;
  std::atomic<int> queries{0};

 private:
  void Add(const Notice& n, const char* drive) {
    std::lock_guard<std::mutex> hold(lock_);
    if (drive[1] != 0) oneLetter_ = false;
    notices_.push_back(n);
    cv_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Notice> notices_;
  bool oneLetter_ = true;
};

// A manual-reset event with a name no other test uses.
class SharedEvent {
 public:
  SharedEvent() : name_(UniqueObjectName("ev")) {
    handle_ = kxp::CreateEventObject(nullptr, kxp::DefaultSecurity::kShared, true, false, name_.c_str(), nullptr);
  }
  explicit SharedEvent(const std::string& name) : name_(name) {
    handle_ = kxp::OpenEventObject(name_.c_str(), nullptr);
  }
  ~SharedEvent() {
    if (handle_) kxp::CloseObject(handle_);
  }
  SharedEvent(const SharedEvent&) = delete;
  SharedEvent& operator=(const SharedEvent&) = delete;

  const std::string& name() const { return name_; }
  bool valid() const { return handle_ != nullptr; }
  void Set() { kxp::SetEventObject(handle_); }
  bool Wait(uint32_t timeoutMs = kDMIPCLong) { return kxp::WaitOne(handle_, timeoutMs) == kxp::WaitStatus::kSignaled; }

 private:
  std::string name_;
  kxp::Handle handle_ = nullptr;
};

// Holds a mutex on a thread of its own until released or destroyed.
class MutexHolder {
 public:
  explicit MutexHolder(KX_Mutex* m) : mutex_(m) {
    thread_ = std::thread([this] {
      if (!mutex_->Lock(-1)) return;
      taken_ = true;
      std::unique_lock<std::mutex> hold(lock_);
      cv_.notify_all();
      cv_.wait(hold, [&] { return release_; });
      mutex_->Unlock();
    });
    std::unique_lock<std::mutex> hold(lock_);
    cv_.wait_for(hold, std::chrono::milliseconds(kDMIPCLong), [&] { return taken_.load(); });
  }
  ~MutexHolder() { Release(); }
  bool taken() const { return taken_; }
  void Release() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      release_ = true;
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  KX_Mutex* mutex_;
  std::atomic<bool> taken_{false};
  bool release_ = false;
  std::mutex lock_;
  std::condition_variable cv_;
  std::thread thread_;
};

// "a/b/c" split at the slashes.
inline std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, '/')) out.push_back(part);
  return out;
}

}  // namespace kxtest
