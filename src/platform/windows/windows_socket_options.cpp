#include "platform/socket_options.h"

namespace sqv64::platform {

// Windows has no option of this kind.
void HoldPartialSegments(NativeSocket /*socket*/, bool /*hold*/) {}

// A completion port takes a socket for itself alone: one event loop accepts.
std::optional<NativeSocket> ShareListeningSocket(NativeSocket /*socket*/) {
  return std::nullopt;
}

}  // namespace sqv64::platform
