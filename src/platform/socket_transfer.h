// Accepting TCP connections and moving their bytes without ever waiting:
// the server's event loop waits for a socket to be ready itself, and only
// when one of these says it would block. A connection answered at once
// thus costs no more system calls than the work itself: no switching of
// modes, no asking for the peer, no registering with the event loop.
//
// Thread safety: any thread may call these for a socket that no other
// thread closes meanwhile.
#pragma once

#include <array>
#include <cstddef>

#include "platform/platform.h"

namespace sqv64::platform {

inline constexpr NativeSocket kNoSocket = -1;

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

// What AcceptNow took from a listening socket's queue.
struct AcceptedSocket {
  // kDone with `socket` and the peer's address, kWouldBlock when no
  // connection waits, kFailed with `error`.
  SocketTransfer::Outcome outcome = SocketTransfer::Outcome::kFailed;
  int error = 0;
  NativeSocket socket = kNoSocket;
  // The peer's address as the network orders its bytes: 4 of them for
  // IPv4, 16 for IPv6, none when the system did not tell.
  std::array<unsigned char, 16> address{};
  std::size_t address_size = 0;
};

// Takes the next connection from the queue of `listening`, which must not
// block (Asio's non_blocking(true)). The socket returned is the caller's to
// close with CloseSocket, or to hand to an event loop; it does not block.
AcceptedSocket AcceptNow(NativeSocket listening);

// Whether an event loop can wait until a listening socket has a connection
// to take, so that AcceptNow takes it (epoll can). Where it cannot (the
// completion port of Windows waits only for operations it started), the
// server waits with an accept operation of its event loop instead.
bool EventLoopWaitsForListeners();

// Closes a socket from AcceptNow that no event loop has taken over.
void CloseSocket(NativeSocket socket);

// Ends both directions of the connection and every transfer in progress on
// `socket`, on whichever thread, at once: a receive reads the end, a
// File::TransmitToSocket fails with IoError, and any begun later fail at
// once. The socket stays open, so that a thread that uses it meanwhile never
// meets a closed, perhaps reused, handle; it is fit only for closing. (On
// Windows, closing a socket that another thread transmits on would not do:
// under Wine the transmission stays pending.)
void CancelTransfers(NativeSocket socket);

// Receives what has arrived, at most `size` bytes (more than 0).
SocketTransfer ReceiveNow(NativeSocket socket, void* buffer, std::size_t size);

// Sends what the socket takes now, at most `size` bytes (more than 0). A
// peer that has gone is a failure, never a signal. With `hold_tail`, a last
// part too small to fill a packet waits for what is sent next or for the
// end of the connection, and then leaves with it in one packet: a short
// reply and the connection's end cost the peer one packet, not two. Where
// the system cannot hold it, it leaves at once.
SocketTransfer SendNow(NativeSocket socket, const void* data, std::size_t size,
                       bool hold_tail = false);

}  // namespace sqv64::platform
