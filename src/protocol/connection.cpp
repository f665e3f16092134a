#include "protocol/connection.h"

#include <algorithm>
#include <cstring>

#include "platform/socket_options.h"
#include "platform/socket_transfer.h"

namespace sqv64 {
namespace {

// One call of the kernel's file sending takes at most this much; it sends
// what the socket takes and returns.
constexpr std::size_t kLargestFileSend = std::size_t{64} << 20;
// One call of the kernel's waiting form takes at most this much, and must
// see it all go within the idle time-out.
constexpr std::size_t kLargestFileTransmission = std::size_t{1} << 20;

}  // namespace

Connection::Connection(asio::any_io_executor executor, platform::NativeSocket socket,
                       asio::ip::address remote_address, asio::any_io_executor blocking_executor,
                       std::chrono::milliseconds idle_timeout)
    : executor_(std::move(executor)),
      native_(socket),
      socket_(executor_),
      remote_address_(std::move(remote_address)),
      blocking_executor_(std::move(blocking_executor)),
      idle_timeout_(idle_timeout),
      idle_timer_(executor_) {}

Connection::Connection(asio::ip::tcp::socket socket, asio::any_io_executor blocking_executor,
                       std::chrono::milliseconds idle_timeout)
    : executor_(socket.get_executor()),
      native_(static_cast<platform::NativeSocket>(socket.native_handle())),
      socket_(std::move(socket)),
      blocking_executor_(std::move(blocking_executor)),
      idle_timeout_(idle_timeout),
      idle_timer_(executor_) {
  asio::error_code error;
  remote_address_ = socket_.remote_endpoint(error).address();
  // Reads and sends are tried at once, and must never wait there.
  socket_.non_blocking(true, error);
  if (error) {
    throw asio::system_error(error);
  }
}

Connection::~Connection() {
  CloseSocket();
}

void Connection::Register() {
  if (socket_.is_open() || native_ == platform::kNoSocket) {
    return;
  }
  socket_.assign(remote_address_.is_v6() ? asio::ip::tcp::v6() : asio::ip::tcp::v4(),
                 static_cast<asio::ip::tcp::socket::native_handle_type>(native_));
}

void Connection::CloseSocket() {
  if (native_ == platform::kNoSocket) {
    return;
  }
  if (socket_.is_open()) {
    asio::error_code ignored;
    socket_.close(ignored);
  } else {
    platform::CloseSocket(native_);
  }
  native_ = platform::kNoSocket;
}

void Connection::ArmIdleTimer() {
  // The timer and the socket's operations run on this connection's
  // executor, one at a time. A timer that fires at the deadline cancels the
  // wait in progress, which then ends with operation_aborted. The timer is
  // cancelled only when the connection goes, so a cancelled firing must not
  // touch it.
  timer_armed_ = true;
  idle_timer_.expires_at(idle_deadline_);
  idle_timer_.async_wait([this](const asio::error_code& error) {
    if (error) {
      return;
    }
    timer_armed_ = false;
    if (!waiting_) {
      return;
    }
    if (std::chrono::steady_clock::now() >= idle_deadline_) {
      asio::error_code ignored;
      socket_.cancel(ignored);
      return;
    }
    ArmIdleTimer();
  });
}

asio::awaitable<void> Connection::WaitUntilReady(asio::socket_base::wait_type what) {
  if (aborted_) {
    throw asio::system_error(asio::error::operation_aborted);
  }
  Register();
  idle_deadline_ = std::chrono::steady_clock::now() + idle_timeout_;
  waiting_ = true;
  if (!timer_armed_) {
    ArmIdleTimer();
  }
  asio::error_code error;
  co_await socket_.async_wait(what, asio::redirect_error(asio::use_awaitable, error));
  waiting_ = false;
  if (aborted_) {
    throw asio::system_error(asio::error::operation_aborted);
  }
  if (error) {
    throw asio::system_error(error);
  }
}

asio::awaitable<std::size_t> Connection::ReadWithTimeout(char* buffer, std::size_t size) {
  using Outcome = platform::SocketTransfer::Outcome;
  for (;;) {
    if (aborted_) {
      throw asio::system_error(asio::error::operation_aborted);
    }
    platform::SocketTransfer received = platform::ReceiveNow(native_, buffer, size);
    switch (received.outcome) {
      case Outcome::kDone:
        co_return received.bytes;
      case Outcome::kClosed:
        co_return 0;
      case Outcome::kWouldBlock:
        co_await WaitUntilReady(asio::socket_base::wait_read);
        break;
      case Outcome::kFailed:
        throw asio::system_error(received.error, asio::system_category());
    }
  }
}

asio::awaitable<std::optional<std::string>> Connection::ReadLine(std::size_t longest) {
  std::string line;
  char chunk[4096];
  try {
    for (;;) {
      std::size_t received = co_await ReadWithTimeout(chunk, sizeof chunk);
      if (received == 0) {
        co_return std::nullopt;
      }
      std::string_view bytes(chunk, received);
      std::size_t end = bytes.find('\n');
      std::size_t kept = end == std::string_view::npos ? received : end;
      if (line.size() + kept > longest) {
        co_return std::nullopt;
      }
      line.append(bytes.substr(0, kept));
      if (end != std::string_view::npos) {
        pending_.assign(bytes.substr(end + 1));
        co_return line;
      }
    }
  } catch (const asio::system_error&) {
    co_return std::nullopt;
  }
}

asio::awaitable<std::size_t> Connection::ReceiveSome(char* buffer, std::size_t size) {
  if (!pending_.empty()) {
    std::size_t taken = std::min(size, pending_.size());
    std::memcpy(buffer, pending_.data(), taken);
    pending_.erase(0, taken);
    co_return taken;
  }
  co_return co_await ReadWithTimeout(buffer, size);
}

asio::awaitable<void> Connection::ReceivePayload(
    char* buffer, std::size_t size, const std::function<void(std::string_view)>& consume) {
  using Outcome = platform::SocketTransfer::Outcome;
  enum class Drained { kEmpty, kClosed, kAborted };
  std::string early = std::move(pending_);
  pending_.clear();
  platform::SocketTransfer failure;
  for (;;) {
    if (aborted_) {
      throw asio::system_error(asio::error::operation_aborted);
    }
    socket_in_blocking_work_ = true;
    Drained drained;
    try {
      drained = co_await Blocking([&] {
        if (!early.empty()) {
          consume(early);
          early.clear();
        }
        for (;;) {
          platform::SocketTransfer received = platform::ReceiveNow(native_, buffer, size);
          // A socket that Abort shut down reads as closed: that must not
          // pass for the client's close.
          if (aborted_) {
            return Drained::kAborted;
          }
          switch (received.outcome) {
            case Outcome::kDone:
              consume(std::string_view(buffer, received.bytes));
              break;
            case Outcome::kWouldBlock:
              return Drained::kEmpty;
            case Outcome::kClosed:
              return Drained::kClosed;
            case Outcome::kFailed:
              failure = received;
              return Drained::kAborted;
          }
        }
      });
    } catch (...) {
      socket_in_blocking_work_ = false;
      throw;
    }
    socket_in_blocking_work_ = false;
    switch (drained) {
      case Drained::kClosed:
        co_return;
      case Drained::kAborted:
        if (failure.outcome == Outcome::kFailed) {
          throw asio::system_error(failure.error, asio::system_category());
        }
        throw asio::system_error(asio::error::operation_aborted);
      case Drained::kEmpty:
        co_await WaitUntilReady(asio::socket_base::wait_read);
        break;
    }
  }
}

asio::awaitable<void> Connection::Send(std::string_view bytes) {
  co_await SendAll(bytes, false);
}

asio::awaitable<void> Connection::SendLast(std::string_view bytes) {
  co_await SendAll(bytes, true);
}

asio::awaitable<void> Connection::SendAll(std::string_view bytes, bool hold_tail) {
  using Outcome = platform::SocketTransfer::Outcome;
  // A client that takes nothing for the idle time-out loses its reply.
  while (!bytes.empty()) {
    if (aborted_) {
      throw asio::system_error(asio::error::operation_aborted);
    }
    platform::SocketTransfer sent =
        platform::SendNow(native_, bytes.data(), bytes.size(), hold_tail);
    switch (sent.outcome) {
      case Outcome::kDone:
      case Outcome::kClosed:
        reply_started_ = reply_started_ || sent.bytes > 0;
        bytes.remove_prefix(sent.bytes);
        break;
      case Outcome::kWouldBlock:
        co_await WaitUntilReady(asio::socket_base::wait_write);
        break;
      case Outcome::kFailed:
        throw asio::system_error(sent.error, asio::system_category());
    }
  }
}

asio::awaitable<bool> Connection::SendFile(platform::File& file) {
  using Outcome = platform::SocketSend::Outcome;
  if (aborted_) {
    throw asio::system_error(asio::error::operation_aborted);
  }
  const platform::NativeSocket native = native_;
  platform::HoldPartialSegments(native, true);
  bool sent_any = false;
  for (;;) {
    if (aborted_) {
      throw asio::system_error(asio::error::operation_aborted);
    }
    platform::SocketSend step;
    try {
      step = file.SendToSocket(native, kLargestFileSend);
    } catch (const platform::IoError&) {
      // A client must never take a cut file for a whole one.
      if (sent_any) {
        Reset();
      }
      throw;
    }
    switch (step.outcome) {
      case Outcome::kSent:
        sent_any = true;
        reply_started_ = true;
        break;
      case Outcome::kSocketFull:
        co_await WaitUntilReady(asio::socket_base::wait_write);
        break;
      case Outcome::kTimedOut:
        Reset();
        throw asio::system_error(asio::error::timed_out);
      case Outcome::kEndOfFile:
        platform::HoldPartialSegments(native, false);
        co_return true;
      case Outcome::kUnsupported: {
        if (sent_any) {
          // Part of the file went out; the rest cannot follow the same way.
          Reset();
          throw platform::IoError("the file could not be sent on");
        }
        bool transmitted = co_await TransmitFileWaiting(file);
        platform::HoldPartialSegments(native, false);
        co_return transmitted;
      }
    }
  }
}

asio::awaitable<bool> Connection::TransmitFileWaiting(platform::File& file) {
  using Outcome = platform::SocketSend::Outcome;
  const platform::NativeSocket native = native_;
  const std::chrono::milliseconds idle = idle_timeout_;
  bool sent_any = false;
  for (;;) {
    if (aborted_) {
      // Closed by Abort, or left open for this transmission to close.
      Reset();
      throw asio::system_error(asio::error::operation_aborted);
    }
    platform::SocketSend step;
    socket_in_blocking_work_ = true;
    try {
      step = co_await Blocking(
          [&] { return file.TransmitToSocket(native, kLargestFileTransmission, idle); });
    } catch (...) {
      // Part of the chunk may have gone out: a client must never take a cut
      // file for a whole one.
      socket_in_blocking_work_ = false;
      Reset();
      throw;
    }
    socket_in_blocking_work_ = false;
    switch (step.outcome) {
      case Outcome::kSent:
        sent_any = true;
        reply_started_ = true;
        break;
      case Outcome::kEndOfFile:
        co_return true;
      case Outcome::kSocketFull:
      case Outcome::kTimedOut:
        Reset();
        throw asio::system_error(asio::error::timed_out);
      case Outcome::kUnsupported:
        if (!sent_any) {
          co_return false;
        }
        Reset();
        throw platform::IoError("the file could not be sent on");
    }
  }
}

void Connection::Reset() {
  if (native_ == platform::kNoSocket) {
    return;
  }
  asio::error_code ignored;
  try {
    Register();
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
  } catch (const asio::system_error&) {
    // The socket could not join the loop: it is closed without the reset.
  }
  CloseSocket();
}

void Connection::Abort() {
  aborted_ = true;
  if (socket_in_blocking_work_) {
    // The other thread finds the connection ended and sees why.
    platform::CancelTransfers(native_);
    return;
  }
  CloseSocket();
}

void Connection::Close() {
  // Closing the last descriptor of the socket ends it normally.
  CloseSocket();
}

}  // namespace sqv64
