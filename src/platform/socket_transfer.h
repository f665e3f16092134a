// Moving bytes on a connected TCP socket without ever waiting: the server's
// event loop waits for the socket to be ready itself, then calls these.
// They spare the calls a library's own reads and writes cost each
// connection (switching the socket's mode, asking for its peer).
//
// Thread safety: any thread may call these for a socket that no other
// thread closes meanwhile.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace sqv64::platform {

struct SocketTransfer {
  enum class Outcome {
    kDone,        // `bytes` moved (a receive of 0 bytes is kClosed)
    kWouldBlock,  // nothing moved; wait until the socket is ready
    kClosed,      // the peer ended its side: nothing more will arrive
    kFailed,      // `error` holds the system's error number
  };
  Outcome outcome = Outcome::kFailed;
  std::size_t bytes = 0;
  int error = 0;
};

// Makes a newly accepted socket ready for ReceiveNow and SendNow.
void PrepareForTransfers(NativeSocket socket);

// Puts the socket in non-blocking mode for calls that take no flag of
// their own, such as File::SendToSocket. False when the system refuses.
bool MakeNonBlocking(NativeSocket socket);

// Receives what has arrived, at most `size` bytes (more than 0).
SocketTransfer ReceiveNow(NativeSocket socket, void* buffer, std::size_t size);

// Sends what the socket takes now, at most `size` bytes (more than 0). A
// peer that has gone is a failure, never a signal.
SocketTransfer SendNow(NativeSocket socket, const void* data, std::size_t size);

}  // namespace sqv64::platform
