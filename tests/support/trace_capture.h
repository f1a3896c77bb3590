// Collects the trace lines written in this process while it is alive.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace kxtest {

class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<std::string> Lines() const;
  // Number of lines that contain the text.
  int Count(const std::string& text) const;
  bool Contains(const std::string& text) const { return Count(text) > 0; }
  void Clear();

 private:
  static void Observe(const char* text, void* self);
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace kxtest
