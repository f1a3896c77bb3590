// A day of recordings as a picture: 86 400 seconds drawn as one bar per
// hour, recorded and protected seconds (and, with both kinds, the
// daylight-saving ones) in their own colours, hour ticks, clip boundaries
// and a legend; as SVG, as PNG, or as block characters for a terminal.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace kxdb {

struct DayPicture {
  // Mark bits per second as the session's timeline gives them: bit 0
  // recorded, bit 1 protected; with both kinds the daylight-saving clips'
  // bits 16 and 17.
  std::vector<uint32_t> marks = std::vector<uint32_t>(86400, 0);
  std::vector<int> boundaries;  // seconds where a clip starts or ends
  std::string title;
  bool withDst = false;  // the upper bits are drawn too
};

// Runs of equal marks: [from, to, marks], seconds inclusive, marks not 0.
struct MarkRun {
  int from, to;
  uint32_t marks;
};
std::vector<MarkRun> RunsOf(const std::vector<uint32_t>& marks);

void WriteSvg(const DayPicture& picture, std::ostream& out);
// The same picture as an 8-bit RGB PNG.
std::vector<uint8_t> RenderPng(const DayPicture& picture);
// One line per hour, a character per minute.
void WriteTerminal(const DayPicture& picture, std::ostream& out);

}  // namespace kxdb
