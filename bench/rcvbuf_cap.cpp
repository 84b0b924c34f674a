// bench-rcvbuf-cap: a shared object, preloaded into a reader run as an ordinary user, that gives
// it the stock kernel's receive buffers on a host whose limits were raised, without touching the
// host's settings (net.core.rmem_max is one for every namespace). A request for SO_RCVBUF above
// the stock rmem_max is cut to it before the kernel doubles it, as a stock kernel would; a UDP
// socket that never asks starts with the stock rmem_default where the host's differs.
// SO_RCVBUFFORCE needs CAP_NET_ADMIN, which an ordinary user lacks, so it is left alone.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int stockMax = 212992;
constexpr int stockDefault = 212992;

using SetOption = int (*)(int, int, int, const void*, socklen_t);
using OpenSocket = int (*)(int, int, int);

// Found when the object is loaded, before the program runs or starts a thread.
SetOption realSetOption = nullptr;
OpenSocket realSocket = nullptr;
// The host's rmem_default; 0 where it can't be read.
int hostDefault = 0;

[[gnu::constructor]] void load() {
  realSetOption = reinterpret_cast<SetOption>(::dlsym(RTLD_NEXT, "setsockopt"));
  realSocket = reinterpret_cast<OpenSocket>(::dlsym(RTLD_NEXT, "socket"));
  char text[32] = {};
  const int fd = ::open("/proc/sys/net/core/rmem_default", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (::read(fd, text, sizeof text - 1) > 0) {
      hostDefault = std::atoi(text);
    }
    ::close(fd);
  }
}

}  // namespace

extern "C" int setsockopt(int fd, int level, int name, const void* value, socklen_t size) {
  int asked = 0;
  if (level == SOL_SOCKET && name == SO_RCVBUF && value != nullptr && size == sizeof asked) {
    std::memcpy(&asked, value, sizeof asked);
    if (asked > stockMax) {
      return realSetOption(fd, level, name, &stockMax, sizeof stockMax);
    }
  }
  return realSetOption(fd, level, name, value, size);
}

extern "C" int socket(int domain, int type, int protocol) {
  const int fd = realSocket(domain, type, protocol);
  const bool udp = (domain == AF_INET || domain == AF_INET6) && (type & 0xF) == SOCK_DGRAM;
  if (fd >= 0 && udp && hostDefault != stockDefault) {
    // The kernel doubles what is asked.
    const int half = stockDefault / 2;
    realSetOption(fd, SOL_SOCKET, SO_RCVBUF, &half, sizeof half);
  }
  return fd;
}
