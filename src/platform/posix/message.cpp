/*
 * Gives message names ids that the processes of a namespace share, and carries messages with those
 * ids between them, through a folder under /tmp. An id follows from a name's line in a names file
 * there, which is read and extended under a file lock. Each listener binds a datagram socket in
 * the same folder, and a broadcast sends one packet to the listener sockets it finds. A waiting
 * listener moves packets from its socket to a queue and takes the first with the wanted id, so
 * that the others stay for later waits.
 */
#include "platform/message.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/process.h"

namespace kxp {
namespace {

constexpr uint32_t kFirstId = 0xC000, kLastId = 0xFFFF;

struct Packet {
  uint32_t id;
  uint64_t wParam;
  int64_t lParam;
};

// The namespace's message folder, ours alone: "/tmp/kxdbman-<ns>-messages".
std::string Folder() {
  const char* v = std::getenv("KXDBMAN_NAMESPACE");
  std::string ns = v && *v ? v : "u" + std::to_string(::geteuid());
  // A slash is refused here, so the namespace stays one path component under /tmp.
  for (char c : ns)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return "";
  std::string folder = "/tmp/kxdbman-" + ns + "-messages";
  ::mkdir(folder.c_str(), 0700);
  // The result of mkdir is ignored because the folder may exist already; this check decides
  // instead. lstat does not follow a symbolic link, so a link fails S_ISDIR, and 077 refuses a
  // folder that group or others have access to.
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return "";
  return folder;
}

std::string Upper(const std::string& s) {
  std::string u = s;
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

bool Address(const std::string& path, sockaddr_un* a) {
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  // The path must leave room for a zero byte, which the memset has put after it.
  if (path.size() >= sizeof a->sun_path) return false;
  std::memcpy(a->sun_path, path.c_str(), path.size());
  return true;
}

}  // namespace

// An id is kFirstId plus the number of lines before the name, compared without regard to case.
// With the lines "A" and "B", the name "b" passes "A", which moves next to 0xC001, then matches
// "B" and gets 0xC001. 0 means no id.
uint32_t RegisterMessage(const std::string& name) {
  if (name.empty() || name.find('\n') != std::string::npos) return 0;
  const std::string folder = Folder();
  if (folder.empty()) return 0;
  const int fd = ::open((folder + "/names").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  uint32_t id = 0;
  // The lock covers both the search and the append; otherwise two processes could give different
  // names the same id.
  if (::flock(fd, LOCK_EX) == 0) {
    std::string all;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
    const std::string want = Upper(name);
    uint32_t next = kFirstId;
    size_t at = 0;
    while (at < all.size() && id == 0) {
      size_t end = all.find('\n', at);
      if (end == std::string::npos) break;  // a line cut short is not a name
      if (Upper(all.substr(at, end - at)) == want) id = next;
      ++next;
      at = end + 1;
    }
    if (id == 0 && next <= kLastId) {
      const std::string line = name + "\n";
      // Here at is the end of the last whole line, so a cut tail goes and the new line starts in
      // its place. pwrite takes the offset itself, as the reads have moved the file position.
      if (at < all.size()) ::ftruncate(fd, static_cast<off_t>(at));
      if (::pwrite(fd, line.data(), line.size(), static_cast<off_t>(at)) == ssize_t(line.size())) id = next;
    }
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return id;
}

bool BroadcastMessage(uint32_t id, uintptr_t wParam, intptr_t lParam) {
  if (id < kFirstId || id > kLastId) return false;
  const std::string folder = Folder();
  if (folder.empty()) return false;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  // The folder is read to its end before the sends, since those may unlink entries in it.
  std::vector<std::string> listeners;
  while (struct dirent* d = ::readdir(dir))
    if (std::strncmp(d->d_name, "l-", 2) == 0) listeners.push_back(folder + "/" + d->d_name);
  ::closedir(dir);
  const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const Packet p{id, wParam, lParam};
  for (const std::string& path : listeners) {
    sockaddr_un a;
    if (!Address(path, &a)) continue;
    // MSG_DONTWAIT makes a listener with a full socket queue miss the packet instead of holding up
    // the others.
    if (::sendto(s, &p, sizeof p, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 &&
        errno == ECONNREFUSED)
      ::unlink(path.c_str());  // its process has gone
  }
  ::close(s);
  return true;
}

struct MessageListener::Impl {
  int fd = -1;
  std::string path;
  std::deque<Packet> queue;
};

MessageListener::MessageListener() {
  const std::string folder = Folder();
  if (folder.empty()) return;
  static std::atomic<unsigned> counter{0};
  auto* impl = new Impl;
  impl->path = folder + "/l-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(counter++);
  sockaddr_un a;
  impl->fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ::unlink(impl->path.c_str());
  // bind refuses a path that exists, hence the unlink before it. impl_ is set only after success,
  // so Wait on a listener that failed returns false at once.
  if (impl->fd < 0 || !Address(impl->path, &a) ||
      ::bind(impl->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (impl->fd >= 0) ::close(impl->fd);
    delete impl;
    return;
  }
  impl_ = impl;
}

MessageListener::~MessageListener() {
  if (!impl_) return;
  ::close(impl_->fd);
  ::unlink(impl_->path.c_str());
  delete impl_;
}

bool MessageListener::Wait(uint32_t id, uint32_t timeoutMs, uintptr_t* wParam, intptr_t* lParam) {
  if (!impl_) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (auto it = impl_->queue.begin(); it != impl_->queue.end(); ++it) {
      if (it->id != id) continue;
      if (wParam) *wParam = static_cast<uintptr_t>(it->wParam);
      if (lParam) *lParam = static_cast<intptr_t>(it->lParam);
      impl_->queue.erase(it);
      return true;
    }
    // Recomputed on each pass, so signals and packets with other ids do not lengthen the wait.
    // Once the time is up poll gets 0, and packets that have already arrived are still read.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd pf{impl_->fd, POLLIN, 0};
    const int r = ::poll(&pf, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    Packet p;
    if (::recv(impl_->fd, &p, sizeof p, MSG_DONTWAIT) == ssize_t(sizeof p)) impl_->queue.push_back(p);
  }
}

}  // namespace kxp
