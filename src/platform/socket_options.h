// Options of connected TCP sockets that the server's transfers use.
//
// Thread safety: any thread may call these for a socket that no other
// thread closes meanwhile.
#pragma once

#include <optional>

#include "platform/platform.h"

namespace sqv64::platform {

// While held, the socket sends only full segments, so that a reply that
// goes out in several system calls leaves in as few packets as possible;
// releasing it sends what is left at once. Does nothing where the system
// has no such option.
void HoldPartialSegments(NativeSocket socket, bool hold);

// Another handle of the listening `socket`, for another event loop to wait
// on and accept from, so that whichever loop is free takes the next
// connection; the caller closes it. nullopt where several event loops cannot
// wait on one socket (a completion port of Windows takes a socket for
// itself alone).
std::optional<NativeSocket> ShareListeningSocket(NativeSocket socket);

}  // namespace sqv64::platform
