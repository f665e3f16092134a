/*
 * Accept, receive and send on POSIX sockets without blocking, each retried while the call is
 * interrupted (EINTR). The results are mapped to SocketTransfer or AcceptedSocket by reading errno
 * right after the call. accept4 returns a socket that is already non-blocking and close-on-exec,
 * so no fcntl call follows. Sends pass MSG_NOSIGNAL, so a vanished peer gives an EPIPE failure
 * rather than SIGPIPE.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/socket_transfer.h"

namespace sqv64::platform {
namespace {

// MSG_DONTWAIT makes each call non-blocking whatever the socket's mode.
SocketTransfer Outcome(ssize_t result) {
  // A count of 0 counts as done here; ReceiveNow has already turned a zero-byte receive into
  // kClosed before calling this.
  if (result >= 0)
    return {SocketTransfer::Outcome::kDone, static_cast<std::size_t>(result), 0};
  if (errno == EAGAIN || errno == EWOULDBLOCK)
    return {SocketTransfer::Outcome::kWouldBlock, 0, 0};
  return {SocketTransfer::Outcome::kFailed, 0, errno};
}

}  // namespace

AcceptedSocket AcceptNow(NativeSocket listening) {
  AcceptedSocket accepted;
  sockaddr_storage peer{};
  socklen_t peer_size = sizeof peer;
  int socket;
  do {
    socket = ::accept4(static_cast<int>(listening), reinterpret_cast<sockaddr*>(&peer), &peer_size,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (socket < 0 && errno == EINTR);
  if (socket < 0) {
    // errno is read before any other call could overwrite it; kWouldBlock still carries it in
    // `error`.
    accepted.outcome = errno == EAGAIN || errno == EWOULDBLOCK
                           ? SocketTransfer::Outcome::kWouldBlock
                           : SocketTransfer::Outcome::kFailed;
    accepted.error = errno;
    return accepted;
  }
  accepted.outcome = SocketTransfer::Outcome::kDone;
  accepted.socket = socket;
  // Any other family, or none, leaves address_size at 0 and the address zeroed.
  if (peer.ss_family == AF_INET) {
    const auto& address = reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
    std::memcpy(accepted.address.data(), &address, 4);
    accepted.address_size = 4;
  } else if (peer.ss_family == AF_INET6) {
    const auto& address = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    std::memcpy(accepted.address.data(), &address, 16);
    accepted.address_size = 16;
  }
  return accepted;
}

bool EventLoopWaitsForListeners() {
  // A POSIX event loop can wait for a listener to become readable, so the answer is fixed.
  return true;
}

void CloseSocket(NativeSocket socket) {
  ::close(static_cast<int>(socket));
}

// Only shutdown, no close: the descriptor number stays taken, so another thread still using it
// gets errors instead of a reused handle.
void CancelTransfers(NativeSocket socket) {
  ::shutdown(static_cast<int>(socket), SHUT_RDWR);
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

SocketTransfer SendNow(NativeSocket socket, const void* data, std::size_t size, bool hold_tail) {
#if defined(MSG_MORE)
  // MSG_MORE keeps a short tail queued until the next send or the close. For example, a 2-byte
  // "OK" followed by a close leaves in one packet with the FIN.
  const int flags = MSG_DONTWAIT | MSG_NOSIGNAL | (hold_tail ? MSG_MORE : 0);
#else
  (void)hold_tail;
  const int flags = MSG_DONTWAIT | MSG_NOSIGNAL;
#endif
  for (;;) {
    ssize_t sent = ::send(static_cast<int>(socket), data, size, flags);
    if (sent < 0 && errno == EINTR)
      continue;
    return Outcome(sent);
  }
}

}  // namespace sqv64::platform
