#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/socket_transfer.h"

namespace sqv64::platform {
namespace {

// MSG_DONTWAIT makes each call non-blocking whatever the socket's mode.
SocketTransfer Outcome(ssize_t result) {
  if (result >= 0)
    return {SocketTransfer::Outcome::kDone, static_cast<std::size_t>(result), 0};
  if (errno == EAGAIN || errno == EWOULDBLOCK)
    return {SocketTransfer::Outcome::kWouldBlock, 0, 0};
  return {SocketTransfer::Outcome::kFailed, 0, errno};
}

}  // namespace

void PrepareForTransfers(NativeSocket /*socket*/) {}

bool MakeNonBlocking(NativeSocket socket) {
  int on = 1;
  return ::ioctl(static_cast<int>(socket), FIONBIO, &on) == 0;
}

SocketTransfer ReceiveNow(NativeSocket socket, void* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = ::recv(static_cast<int>(socket), buffer, size, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR)
      continue;
    if (got == 0)
      return {SocketTransfer::Outcome::kClosed, 0, 0};
    return Outcome(got);
  }
}

SocketTransfer SendNow(NativeSocket socket, const void* data, std::size_t size) {
  for (;;) {
    ssize_t sent = ::send(static_cast<int>(socket), data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR)
      continue;
    return Outcome(sent);
  }
}

}  // namespace sqv64::platform
