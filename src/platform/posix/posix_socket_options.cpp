/*
 * Turns TCP_CORK on or off for a connected socket where the system defines it, and duplicates a
 * listening socket's descriptor.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/socket_options.h"

namespace sqv64::platform {

void HoldPartialSegments(NativeSocket socket, bool hold) {
#if defined(TCP_CORK)
  int value = hold ? 1 : 0;
  // A socket that refuses it only sends smaller packets.
  ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
#else
  (void)socket;
  (void)hold;
#endif
}

std::optional<NativeSocket> ShareListeningSocket(NativeSocket socket) {
  // The new descriptor is the lowest free one at or above 0, with close-on-exec set; it refers to
  // the same listening queue.
  int another = ::fcntl(static_cast<int>(socket), F_DUPFD_CLOEXEC, 0);
  if (another < 0) {
    return std::nullopt;
  }
  return another;
}

}  // namespace sqv64::platform
