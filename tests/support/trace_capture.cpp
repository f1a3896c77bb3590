/*
 * Registers itself as the trace observer for as long as the object lives and keeps a copy of every
 * line reported to it. One mutex guards the list, so lines may arrive from other threads while a
 * test reads.
 */
#include "support/trace_capture.h"

#include "platform/debug.h"

namespace kxtest {

TraceCapture::TraceCapture() { kxp::SetTraceObserver(&TraceCapture::Observe, this); }
TraceCapture::~TraceCapture() { kxp::SetTraceObserver(nullptr, nullptr); }

void TraceCapture::Observe(const char* text, void* self) {
  auto* capture = static_cast<TraceCapture*>(self);
  std::lock_guard<std::mutex> hold(capture->lock_);
  capture->lines_.emplace_back(text);
}

std::vector<std::string> TraceCapture::Lines() const {
  std::lock_guard<std::mutex> hold(lock_);
  // The caller gets a copy, which stays the same while new lines arrive.
  return lines_;
}

int TraceCapture::Count(const std::string& text) const {
  std::lock_guard<std::mutex> hold(lock_);
  int n = 0;
  for (const auto& line : lines_)
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

void TraceCapture::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  lines_.clear();
}

}  // namespace kxtest
