/*
 * Counts the packets in each stream of a clip by having the host's shell run ffprobe. ProbeClip
 * maps the Windows path to a host path, builds a script that sends output and errors to two files
 * beside the clip, then reads those files back. The _WIN32 build returns with a reason before any
 * process is started.
 */
#include "support/ffprobe.h"

#include <cstdlib>
#include <sstream>

#include "platform/path.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace kxtest {
namespace {

// Inside single quotes the shell treats every character but the quote literally, so a quote closes
// the text, adds an escaped one and reopens it: a'b becomes 'a'\''b'.
std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The host path of a Windows path: the posix layer maps it; under wine the
// Z: drive is the host's root.
std::string HostPath(const std::string& windowsPath) {
#ifdef _WIN32
  std::string p = windowsPath;
  // Z:\tmp\a.avi becomes /tmp/a.avi; other drives give "", which ProbeClip reports as unreachable.
  if (p.size() < 2 || (p[0] != 'Z' && p[0] != 'z') || p[1] != ':') return "";
  p = p.substr(2);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
#else
  std::string native;
  return kxp::ToNativePath(windowsPath, &native) ? native : "";
#endif
}

}  // namespace

ProbeResult ProbeClip(const std::string& windowsPath) {
  ProbeResult result;
  const std::string host = HostPath(windowsPath);
  if (host.empty()) {
    result.why = "the clip is not on a drive the host can see";
    return result;
  }
  const std::string out = host + ".probe-out", err = host + ".probe-err";
  // The explicit exit 127 lets the code below tell a missing ffprobe from one that ran and failed.
  const std::string script = "command -v ffprobe >/dev/null 2>&1 || exit 127; ffprobe -v error -count_packets "
                             "-show_entries stream=nb_read_packets -of csv=p=0 " +
                             Quoted(host) + " >" + Quoted(out) + " 2>" + Quoted(err);
#ifdef _WIN32
  // Wine starts no host programs.
  (void)script;
  result.why = "ffprobe runs on the host and cannot be started from the win32 build under wine";
  return result;
#else
  kxp::ProcessHandle sh = kxp::StartProcess("/bin/sh", {"-c", script});
  if (!sh) {
    result.why = "the host's shell cannot be started from this build (wine runs no host programs)";
    return result;
  }
  int code = -1;
  const bool ended = kxp::WaitProcess(sh, 60000, &code);
  // exitCode stays -1 on this path, while ran is true.
  if (!ended) kxp::KillProcess(sh);
  kxp::CloseProcess(sh);
  if (!ended) {
    result.ran = true;
    result.errors = "ffprobe did not end within a minute";
    return result;
  }
  if (code == 127) {
    result.why = "ffprobe is not installed (Debian package ffmpeg)";
    return result;
  }
  result.ran = true;
  result.exitCode = code;
  // The same two files the shell wrote, now named as Windows paths because ReadFile takes those.
  const std::string outWin = windowsPath + ".probe-out", errWin = windowsPath + ".probe-err";
  result.errors = ReadFile(errWin);
  std::istringstream lines(ReadFile(outWin));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) result.packets.push_back(std::atoi(line.c_str()));
  return result;
#endif
}

}  // namespace kxtest
