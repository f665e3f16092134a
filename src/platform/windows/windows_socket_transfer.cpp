/*
 * Performs single nonblocking Winsock operations and sorts each result into done, would-block,
 * closed or failed, so callers can retry, wait for readiness or give up. Accepted sockets are made
 * non-blocking before they are returned, together with the peer's raw IPv4 or IPv6 address.
 * CancelTransfers shuts a socket down and cancels its pending I/O, so that work on another thread
 * ends.
 */
#include "platform/socket_transfer.h"

#include <ws2tcpip.h>

#include <climits>
#include <cstring>

namespace sqv64::platform {
namespace {

// A result other than SOCKET_ERROR is a byte count. WSAEWOULDBLOCK means retry after readiness;
// any other error code is passed up.
SocketTransfer Outcome(int result) {
  if (result != SOCKET_ERROR)
    return {SocketTransfer::Outcome::kDone, static_cast<std::size_t>(result), 0};
  int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK)
    return {SocketTransfer::Outcome::kWouldBlock, 0, 0};
  return {SocketTransfer::Outcome::kFailed, 0, error};
}

// recv and send take an int length, so a larger request is cut: 3 GiB moves at most 2147483647
// bytes per call, and the caller goes on with the rest.
int ChunkSize(std::size_t size) {
  return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

}  // namespace

AcceptedSocket AcceptNow(NativeSocket listening) {
  AcceptedSocket accepted;
  sockaddr_storage peer{};
  int peer_size = sizeof peer;
  SOCKET socket =
      ::accept(static_cast<SOCKET>(listening), reinterpret_cast<sockaddr*>(&peer), &peer_size);
  if (socket == INVALID_SOCKET) {
    int error = ::WSAGetLastError();
    accepted.outcome = error == WSAEWOULDBLOCK ? SocketTransfer::Outcome::kWouldBlock
                                               : SocketTransfer::Outcome::kFailed;
    accepted.error = error;
    return accepted;
  }
  // Windows has no per-call flag for not waiting: the socket itself must
  // not block.
  u_long on = 1;
  // If the socket cannot be made non-blocking, it is closed and the error is returned with no
  // socket.
  if (::ioctlsocket(socket, FIONBIO, &on) != 0) {
    accepted.error = ::WSAGetLastError();
    ::closesocket(socket);
    return accepted;
  }
  accepted.outcome = SocketTransfer::Outcome::kDone;
  accepted.socket = static_cast<NativeSocket>(socket);
  // Only the address bytes are kept, in network order and without the port: 4 for IPv4, 16 for
  // IPv6.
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
  return false;
}

void CloseSocket(NativeSocket socket) {
  ::closesocket(static_cast<SOCKET>(socket));
}

void CancelTransfers(NativeSocket socket) {
  // Shut first, so that a transmission about to begin on another thread
  // fails too instead of waiting.
  ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
  ::CancelIoEx(reinterpret_cast<HANDLE>(static_cast<SOCKET>(socket)), nullptr);
}

SocketTransfer ReceiveNow(NativeSocket socket, void* buffer, std::size_t size) {
  int got = ::recv(static_cast<SOCKET>(socket), static_cast<char*>(buffer), ChunkSize(size), 0);
  // recv returns 0 only when the peer has closed its side, which is reported as kClosed rather
  // than as a zero-byte success.
  if (got == 0)
    return {SocketTransfer::Outcome::kClosed, 0, 0};
  return Outcome(got);
}

// Windows sends what it is given at once.
SocketTransfer SendNow(NativeSocket socket, const void* data, std::size_t size,
                       bool /*hold_tail*/) {
  return Outcome(
      ::send(static_cast<SOCKET>(socket), static_cast<const char*>(data), ChunkSize(size), 0));
}

}  // namespace sqv64::platform
