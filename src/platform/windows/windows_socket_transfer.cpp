#include "platform/socket_transfer.h"

#include <climits>

namespace sqv64::platform {
namespace {

SocketTransfer Outcome(int result) {
  if (result != SOCKET_ERROR)
    return {SocketTransfer::Outcome::kDone, static_cast<std::size_t>(result), 0};
  int error = ::WSAGetLastError();
  if (error == WSAEWOULDBLOCK)
    return {SocketTransfer::Outcome::kWouldBlock, 0, 0};
  return {SocketTransfer::Outcome::kFailed, 0, error};
}

int ChunkSize(std::size_t size) {
  return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

}  // namespace

// Windows has no per-call flag: the socket itself stops blocking.
void PrepareForTransfers(NativeSocket socket) {
  MakeNonBlocking(socket);
}

bool MakeNonBlocking(NativeSocket socket) {
  u_long on = 1;
  return ::ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &on) == 0;
}

SocketTransfer ReceiveNow(NativeSocket socket, void* buffer, std::size_t size) {
  int got = ::recv(static_cast<SOCKET>(socket), static_cast<char*>(buffer), ChunkSize(size), 0);
  if (got == 0)
    return {SocketTransfer::Outcome::kClosed, 0, 0};
  return Outcome(got);
}

SocketTransfer SendNow(NativeSocket socket, const void* data, std::size_t size) {
  return Outcome(
      ::send(static_cast<SOCKET>(socket), static_cast<const char*>(data), ChunkSize(size), 0));
}

}  // namespace sqv64::platform
