// Registered messages without a window system: a registry file gives every
// name its id, and a broadcast is one datagram to every listener socket of
// the namespace's folder.
#include "platform/messages.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kxp {

namespace {

constexpr uint32_t kFirstId = 0xC000;
constexpr uint32_t kIdCount = 0x4000;
constexpr size_t kMaxName = 255;

struct Datagram {
  uint32_t message;
  // Fills the gap before the 64-bit fields explicitly, so the layout does not depend on their
  // alignment and the sender sets each byte it sends.
  uint32_t pad;
  uint64_t wParam;
  int64_t lParam;
};

uint64_t ThisThread() { return static_cast<uint64_t>(::gettid()); }

}  // namespace

struct MessageListener {
  int fd = -1;
  std::string path;
  uint64_t owner = 0;         // the thread that opened it
  std::deque<Datagram> held;  // taken off the socket by TakePendingMessages
};

namespace {

// The listeners of this process, so that a thread can find its own ones.
std::mutex g_listenersLock;
// Guarded by g_listenersLock. A listener is in here from the end of OpenMessageListener until
// CloseMessageListener.
std::vector<MessageListener*> g_listeners;

// The processes that share named objects share messages too.
std::string Namespace() {
  // One user's, as the object table's namespace is.
  const char* v = std::getenv("KXDBMAN_NAMESPACE");
  const std::string user = "u" + std::to_string(::geteuid());
  if (!v || !*v) return user;
  std::string ns = v;
  if (ns.size() > 64) return std::string();
  for (char c : ns)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return std::string();
  // With the variable set to "dev" and user id 1000 this gives "dev-u1000", so two users with the
  // same setting still get separate folders. An empty result means the setting was refused, and
  // Folder passes that on.
  return ns + "-" + user;
}

// In /tmp rather than $TMPDIR: socket paths must stay short. The folder must
// be ours alone, since its sockets accept anything that is sent to them.
std::string Folder() {
  std::string ns = Namespace();
  if (ns.empty()) return std::string();
  std::string folder = "/tmp/kxdbman-" + ns + ".msg";
  // An existing folder is accepted here and judged by the lstat below, which sees a symbolic link
  // as a link and so refuses it.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::string();
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return std::string();
  return folder + "/";
}

// The lengths are compared first, so the loop can index b by a's size. The casts to unsigned char
// are needed because tolower is undefined for negative values.
bool SameName(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Reads from the start whatever the file position was, and leaves it at the end. On false, out may
// hold a part of the text and must not be used.
bool ReadAll(int fd, std::string* out) {
  out->clear();
  if (::lseek(fd, 0, SEEK_SET) < 0) return false;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buffer, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure, or the loop might never end.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Holds an exclusive lock on an open file for a scope. It does not own the descriptor, which must
// stay open until the destructor has run; RegisterMessage closes it after the inner block for that
// reason.
class FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() { ::flock(fd_, LOCK_UN); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

bool SocketAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The monotonic clock keeps deadlines unaffected when the system time is set.
int64_t NowMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

// The id is kFirstId plus the index of the name's line, so lines must keep their order. Line
// breaks are refused in names because they separate the entries. Returns 0 on failure.
uint32_t RegisterMessage(const char* name) {
  if (!name || !*name || std::strlen(name) > kMaxName || std::strpbrk(name, "\r\n")) return 0;
  std::string folder = Folder();
  if (folder.empty()) return 0;
  int fd = ::open((folder + "names").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return 0;
  uint32_t id = 0;
  {
    FileLock hold(fd);
    std::string text;
    // Nothing is appended after a failed read: a name missing from partial text could be in the
    // file already and would get a second id.
    if (ReadAll(fd, &text)) {
      uint32_t index = 0;
      size_t at = 0;
      bool found = false;
      while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) break;  // a line cut by a writer that died: ignored, then replaced
        if (SameName(text.substr(at, end - at), name)) {
          found = true;
          break;
        }
        ++index;
        at = end + 1;
      }
      // With "Alpha\nBeta\nGam" in the file, "BETA" is found at index 1 and gets 0xC001. For
      // "Gamma" the loop stops at the cut line with index 2 and at 11; the file is truncated to 11
      // bytes, "Gamma\n" is written and the id is 0xC002. The seek is needed because truncating
      // leaves the file position at the old end, and writing there would leave a gap of zero
      // bytes.
      if (found) {
        id = kFirstId + index;
      } else if (index < kIdCount && ::ftruncate(fd, static_cast<off_t>(at)) == 0 &&
                 ::lseek(fd, 0, SEEK_END) >= 0 && WriteAll(fd, std::string(name) + "\n")) {
        id = kFirstId + index;
      }
    }
  }
  ::close(fd);
  return id;
}

bool BroadcastMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  std::string folder = Folder();
  if (folder.empty()) return false;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ::closedir(dir);
    return false;
  }
  Datagram d{message, 0, static_cast<uint64_t>(wParam), static_cast<int64_t>(lParam)};
  while (struct dirent* entry = ::readdir(dir)) {
    // Listener sockets start with "l"; this passes over the names file and the dot entries.
    if (entry->d_name[0] != 'l') continue;
    std::string path = folder + entry->d_name;
    sockaddr_un address;
    if (!SocketAddress(path, &address)) continue;
    ssize_t n = ::sendto(fd, &d, sizeof d, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                         sizeof address);
    // Nobody bound any more: the socket of a process that ended.
    if (n < 0 && errno == ECONNREFUSED) ::unlink(path.c_str());
  }
  ::close(fd);
  ::closedir(dir);
  // True says that the sends were tried, not that anyone received the message.
  return true;
}

MessageListener* OpenMessageListener() {
  static std::atomic<unsigned> counter{0};
  std::string folder = Folder();
  if (folder.empty()) return nullptr;
  // The process id and a counter keep the paths of all live listeners apart, within a process and
  // between processes.
  std::string path = folder + "l" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  sockaddr_un address;
  if (!SocketAddress(path, &address)) return nullptr;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  ::unlink(path.c_str());  // left by an earlier process of the same id
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return nullptr;
  }
  // The calling thread becomes the owner, and only its calls to TakePendingMessages look at this
  // listener. The caller ends it with CloseMessageListener.
  auto* listener = new MessageListener{fd, path, ThisThread(), {}};
  std::lock_guard<std::mutex> g(g_listenersLock);
  g_listeners.push_back(listener);
  return listener;
}

bool WaitForMessage(MessageListener* listener, uint32_t message, uint32_t timeoutMs, uintptr_t* wParam,
                    intptr_t* lParam) {
  if (!listener) return false;
  // Held datagrams came off the socket earlier, so they go first to keep the order of arrival.
  // Those of other messages are dropped on the way, here and in the loop below.
  while (!listener->held.empty()) {
    const Datagram d = listener->held.front();
    listener->held.pop_front();
    if (d.message == message) {
      if (wParam) *wParam = static_cast<uintptr_t>(d.wParam);
      if (lParam) *lParam = static_cast<intptr_t>(d.lParam);
      return true;
    }
  }
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    int wait = -1;
    // 0xFFFFFFFF waits without limit, as poll does for -1. Otherwise the time left is worked out
    // anew on each pass, so interruptions and other messages do not extend it.
    if (timeoutMs != 0xFFFFFFFFu) {
      int64_t left = deadline - NowMs();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    struct pollfd p{listener->fd, POLLIN, 0};
    int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    Datagram d;
    ssize_t n = ::recv(listener->fd, &d, sizeof d, MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(sizeof d) && d.message == message) {
      if (wParam) *wParam = static_cast<uintptr_t>(d.wParam);
      if (lParam) *lParam = static_cast<intptr_t>(d.lParam);
      return true;
    }
  }
}

// Never blocks: it empties the sockets of the calling thread's listeners into held, then takes out
// the matching entries. With 0xC001, 0xC002 and 0xC001 held, asking for 0xC001 returns two pairs
// and leaves 0xC002 for a later call.
std::vector<std::pair<uintptr_t, intptr_t>> TakePendingMessages(uint32_t message) {
  std::vector<std::pair<uintptr_t, intptr_t>> taken;
  // 0 is what RegisterMessage returns on failure, so it matches nothing.
  if (message == 0) return taken;
  std::lock_guard<std::mutex> g(g_listenersLock);
  for (MessageListener* listener : g_listeners) {
    if (listener->owner != ThisThread()) continue;
    Datagram d;
    while (::recv(listener->fd, &d, sizeof d, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof d))
      listener->held.push_back(d);
    for (auto it = listener->held.begin(); it != listener->held.end();) {
      if (it->message != message) {
        ++it;
        continue;
      }
      taken.emplace_back(static_cast<uintptr_t>(it->wParam), static_cast<intptr_t>(it->lParam));
      it = listener->held.erase(it);
    }
  }
  return taken;
}

void CloseMessageListener(MessageListener* listener) {
  if (!listener) return;
  {
    std::lock_guard<std::mutex> g(g_listenersLock);
    // Taken off the list before it is deleted, so that TakePendingMessages cannot come across a
    // freed listener.
    g_listeners.erase(std::remove(g_listeners.begin(), g_listeners.end(), listener), g_listeners.end());
  }
  ::close(listener->fd);
  ::unlink(listener->path.c_str());
  delete listener;
}

}  // namespace kxp
