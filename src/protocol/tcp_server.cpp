#include "protocol/tcp_server.h"

#include <algorithm>
#include <optional>

#include "platform/platform.h"
#include "platform/socket_options.h"
#include "platform/socket_transfer.h"

namespace sqv64 {
namespace {

// Connections that have arrived but are not accepted yet, per listening
// socket. A short queue (the suite's old servers kept 15) overflows as soon
// as a few dozen clients connect at once, and the system then drops their
// handshakes, which stalls each of them for a retransmission time-out.
constexpr int kListenBacklog = 511;

}  // namespace

TcpServer::TcpServer(TcpServerOptions options, Handler handler)
    : options_(options), handler_(std::move(handler)), blocking_(options.blocking_threads) {
  for (unsigned i = 0; i < std::max(1u, options_.network_threads); ++i) {
    // Each loop is run by one thread.
    networks_.push_back(std::make_unique<asio::io_context>(1));
    keep_running_.push_back(asio::make_work_guard(*networks_.back()));
  }
}

asio::io_context& TcpServer::NextNetwork() {
  asio::io_context& network = *networks_[next_network_];
  next_network_ = (next_network_ + 1) % networks_.size();
  return network;
}

TcpServer::~TcpServer() {
  Stop();
}

void TcpServer::Listen(const asio::ip::tcp::endpoint& endpoint) {
  auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(*networks_.front());
  acceptor->open(endpoint.protocol());
  if (endpoint.address().is_v6()) {
    acceptor->set_option(asio::ip::v6_only(true));
  }
  // A port that another process holds must fail the start, on every system.
  if (!platform::PrepareListeningSocket(static_cast<std::uintptr_t>(acceptor->native_handle()))) {
    throw asio::system_error(asio::error::invalid_argument, "listening socket options");
  }
  acceptor->bind(endpoint);
  acceptor->listen(kListenBacklog);
  // Every other network thread waits on the same socket where the system
  // lets it, and whichever is free takes the next connection.
  const auto native = static_cast<platform::NativeSocket>(acceptor->native_handle());
  std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> shared;
  for (std::size_t i = 1; i < networks_.size(); ++i) {
    std::optional<platform::NativeSocket> another = platform::ShareListeningSocket(native);
    if (!another) {
      break;
    }
    shared.push_back(std::make_unique<asio::ip::tcp::acceptor>(*networks_[i]));
    shared.back()->assign(endpoint.protocol(),
                          static_cast<asio::ip::tcp::acceptor::native_handle_type>(*another));
  }
  // A socket that only the first loop waits on has it hand its
  // connections to every loop in turn.
  const bool spread = shared.empty() && networks_.size() > 1;
  listeners_.push_back({std::move(acceptor), spread});
  for (auto& acceptor_of_another : shared) {
    listeners_.push_back({std::move(acceptor_of_another), false});
  }
}

void TcpServer::Start(std::uint16_t port) {
  using asio::ip::tcp;
  Listen(tcp::endpoint(tcp::v4(), port));
  port_ = listeners_.front().acceptor->local_endpoint().port();
  // A host without IPv6 cannot open the socket; one with it listens on the
  // same port for IPv6 only, beside the IPv4 socket.
  {
    asio::ip::tcp::socket probe(*networks_.front());
    asio::error_code no_ipv6;
    probe.open(tcp::v6(), no_ipv6);
    if (!no_ipv6) {
      Listen(tcp::endpoint(tcp::v6(), port_));
    }
  }

  for (auto& listener : listeners_) {
    asio::co_spawn(listener.acceptor->get_executor(), Accept(*listener.acceptor, listener.spread),
                   asio::detached);
  }
  started_ = true;
  for (auto& network : networks_) {
    threads_.emplace_back([&network = *network] { network.run(); });
  }
}

asio::awaitable<void> TcpServer::Accept(asio::ip::tcp::acceptor& acceptor, bool spread) {
  auto& own = static_cast<asio::io_context&>(acceptor.get_executor().context());
  auto target = [&]() -> asio::io_context& { return spread ? NextNetwork() : own; };
  acceptor.non_blocking(true);
  for (;;) {
    platform::AcceptedSocket accepted = platform::AcceptNow(acceptor.native_handle());
    asio::error_code error;
    switch (accepted.outcome) {
      case platform::SocketTransfer::Outcome::kDone:
        Admit(target(), accepted);
        // The connection is served before the next is taken, which another
        // thread that waits on the socket may take meanwhile.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        continue;
      case platform::SocketTransfer::Outcome::kWouldBlock:
      case platform::SocketTransfer::Outcome::kClosed:
        if (platform::EventLoopWaitsForListeners()) {
          co_await acceptor.async_wait(asio::socket_base::wait_read,
                                       asio::redirect_error(asio::use_awaitable, error));
        } else {
          asio::ip::tcp::socket socket = co_await acceptor.async_accept(
              target(), asio::redirect_error(asio::use_awaitable, error));
          if (!error) {
            Admit(std::move(socket));
          }
        }
        break;
      case platform::SocketTransfer::Outcome::kFailed:
        error = asio::error_code(accepted.error, asio::system_category());
        break;
    }
    if (error == asio::error::operation_aborted || !acceptor.is_open()) {
      co_return;
    }
    // Out of descriptors or a connection that died while queued: the next
    // accept may succeed; give the system a moment when it is starved.
    if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
        error == asio::error::no_memory) {
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::use_awaitable);
    }
  }
}

void TcpServer::Admit(asio::io_context& network, const platform::AcceptedSocket& accepted) {
  asio::ip::address remote_address;
  if (accepted.address_size == 4) {
    asio::ip::address_v4::bytes_type bytes;
    std::copy_n(accepted.address.begin(), 4, bytes.begin());
    remote_address = asio::ip::address_v4(bytes);
  } else if (accepted.address_size == 16) {
    asio::ip::address_v6::bytes_type bytes;
    std::copy_n(accepted.address.begin(), 16, bytes.begin());
    remote_address = asio::ip::address_v6(bytes);
  }
  std::shared_ptr<Connection> connection;
  try {
    connection =
        std::make_shared<Connection>(network.get_executor(), accepted.socket, remote_address,
                                     blocking_.get_executor(), options_.idle_timeout);
  } catch (const std::exception&) {
    // Out of memory, say: this client is turned away, the next is served.
    platform::CloseSocket(accepted.socket);
    return;
  }
  Serve(std::move(connection));
}

void TcpServer::Admit(asio::ip::tcp::socket socket) {
  std::shared_ptr<Connection> connection;
  try {
    connection = std::make_shared<Connection>(std::move(socket), blocking_.get_executor(),
                                              options_.idle_timeout);
  } catch (const std::exception&) {
    return;  // the socket, if it was taken over, closes with the connection
  }
  Serve(std::move(connection));
}

void TcpServer::Serve(std::shared_ptr<Connection> connection) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
      connection->Close();
      return;
    }
    connections_.insert(connection);
  }
  asio::co_spawn(connection->executor(), ServeUntilDone(connection), asio::detached);
}

asio::awaitable<void> TcpServer::ServeUntilDone(std::shared_ptr<Connection> connection) {
  try {
    co_await handler_(*connection);
  } catch (...) {
    // A command that fails is abandoned: the client gets no reply, and one
    // whose reply was cut (a client that took nothing for the idle time-out,
    // say) sees a reset, never a normal end.
    if (connection->ReplyStarted()) {
      connection->Reset();
    }
  }
  connection->Close();
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.erase(connection);
  if (connections_.empty()) {
    all_closed_.notify_all();
  }
}

void TcpServer::Stop() {
  if (!started_) {
    return;
  }
  started_ = false;
  for (auto& listener : listeners_) {
    asio::post(listener.acceptor->get_executor(), [&acceptor = *listener.acceptor] {
      asio::error_code ignored;
      acceptor.close(ignored);
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    for (const auto& connection : connections_) {
      asio::post(connection->executor(), [connection] { connection->Abort(); });
    }
    all_closed_.wait(lock, [this] { return connections_.empty(); });
  }
  keep_running_.clear();
  for (auto& network : networks_) {
    network->stop();
  }
  for (auto& thread : threads_) {
    thread.join();
  }
  threads_.clear();
  blocking_.join();
  listeners_.clear();
}

}  // namespace sqv64
