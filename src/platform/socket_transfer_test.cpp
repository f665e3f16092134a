/*
 * Checks the POSIX socket calls against a real loopback connection whose client side is an Asio
 * socket. The listener does not block, so AcceptNow reports kWouldBlock on an empty queue. The
 * helpers poll with Eventually until a connection or data shows up. The tests close the accepted
 * socket themselves, since the fixture owns only the Asio acceptor and client.
 */
#include "platform/socket_transfer.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <string>

#include "support/eventually.h"

namespace sqv64::platform {
namespace {

using testing_support::Eventually;
using Outcome = SocketTransfer::Outcome;

// A loopback listener and a client, with the server's side of their
// connection taken by AcceptNow.
class SocketTransferTest : public ::testing::Test {
 protected:
  void Listen(const asio::ip::address& address) {
    acceptor_.open(address.is_v6() ? asio::ip::tcp::v6() : asio::ip::tcp::v4());
    acceptor_.bind({address, 0});
    acceptor_.listen();
    // AcceptNow requires a listener that does not block; without this, the empty-queue check would
    // hang.
    acceptor_.non_blocking(true);
  }

  // The server's side of a new client connection.
  AcceptedSocket Connect() {
    client_.connect(acceptor_.local_endpoint());
    AcceptedSocket accepted;
    // connect can return before the connection reaches the server's queue, so AcceptNow is polled
    // until it reports anything but kWouldBlock.
    EXPECT_TRUE(Eventually([&] {
      accepted = AcceptNow(acceptor_.native_handle());
      return accepted.outcome != Outcome::kWouldBlock;
    })) << "no connection came";
    return accepted;
  }

  SocketTransfer ReceiveWhenThere(NativeSocket socket, char* buffer, std::size_t size) {
    SocketTransfer received;
    // Bytes written by the client may not have arrived yet, so the receive is repeated while it
    // would block.
    EXPECT_TRUE(Eventually([&] {
      received = ReceiveNow(socket, buffer, size);
      return received.outcome != Outcome::kWouldBlock;
    })) << "nothing arrived";
    return received;
  }

  asio::io_context network_;
  asio::ip::tcp::acceptor acceptor_{network_};
  asio::ip::tcp::socket client_{network_};
};

TEST_F(SocketTransferTest, AcceptsWithThePeersAddressAndMovesBytesWithoutWaiting) {
  Listen(asio::ip::address_v4::loopback());
  // Checked before any client connects, so the queue is known to be empty.
  EXPECT_EQ(AcceptNow(acceptor_.native_handle()).outcome, Outcome::kWouldBlock) << "empty queue";

  AcceptedSocket accepted = Connect();
  ASSERT_EQ(accepted.outcome, Outcome::kDone);
  ASSERT_EQ(accepted.address_size, 4u);
  EXPECT_EQ(accepted.address[0], 127);
  EXPECT_EQ(accepted.address[3], 1);

  char buffer[16];
  EXPECT_EQ(ReceiveNow(accepted.socket, buffer, sizeof buffer).outcome, Outcome::kWouldBlock)
      << "nothing sent yet";
  // Writes 7 bytes, leaving out the literal's terminating zero.
  asio::write(client_, asio::buffer("request", 7));
  SocketTransfer received = ReceiveWhenThere(accepted.socket, buffer, sizeof buffer);
  ASSERT_EQ(received.outcome, Outcome::kDone);
  EXPECT_EQ(std::string(buffer, received.bytes), "request");

  SocketTransfer sent = SendNow(accepted.socket, "OK", 2);
  ASSERT_EQ(sent.outcome, Outcome::kDone);
  EXPECT_EQ(sent.bytes, 2u);
  char reply[2];
  asio::read(client_, asio::buffer(reply));
  EXPECT_EQ(std::string(reply, 2), "OK");

  // Half-closing the client makes the server's next receive return 0, which ReceiveNow reports as
  // kClosed.
  client_.shutdown(asio::socket_base::shutdown_send);
  EXPECT_EQ(ReceiveWhenThere(accepted.socket, buffer, sizeof buffer).outcome, Outcome::kClosed);
  CloseSocket(accepted.socket);
}

// A reply sent with its tail held back still arrives whole once the
// connection ends (where the system can hold it, not before: see the POSIX
// platform's tests).
TEST_F(SocketTransferTest, AHeldTailArrivesWithTheEndOfTheConnection) {
  Listen(asio::ip::address_v4::loopback());
  AcceptedSocket accepted = Connect();
  ASSERT_EQ(accepted.outcome, Outcome::kDone);
  SocketTransfer sent = SendNow(accepted.socket, "OK", 2, /*hold_tail=*/true);
  ASSERT_EQ(sent.outcome, Outcome::kDone);
  EXPECT_EQ(sent.bytes, 2u);
  // Closing releases the held tail, so the client reads "OK" and then meets EOF.
  CloseSocket(accepted.socket);
  std::string reply;
  asio::error_code end;
  asio::read(client_, asio::dynamic_buffer(reply), end);
  EXPECT_EQ(end, asio::error::eof);
  EXPECT_EQ(reply, "OK");
}

// Sending to a client that has reset fails, and does not end the process.
TEST_F(SocketTransferTest, SendingToAResetPeerFails) {
  Listen(asio::ip::address_v4::loopback());
  AcceptedSocket accepted = Connect();
  ASSERT_EQ(accepted.outcome, Outcome::kDone);
  // A linger of zero makes close send a reset instead of an orderly end.
  client_.set_option(asio::socket_base::linger(true, 0));
  client_.close();
  SocketTransfer sent;
  // A send right after the reset may still succeed before the reset is seen, so sends repeat until
  // one fails.
  EXPECT_TRUE(Eventually([&] {
    sent = SendNow(accepted.socket, "OK", 2);
    return sent.outcome == Outcome::kFailed;
  })) << "the reset was never seen";
  EXPECT_NE(sent.error, 0);
  // Once the reset has been told, a send meets a broken pipe.
  EXPECT_EQ(SendNow(accepted.socket, "OK", 2).outcome, Outcome::kFailed);
  CloseSocket(accepted.socket);
}

TEST_F(SocketTransferTest, TellsIpv6Peers) {
  asio::error_code no_ipv6;
  asio::ip::tcp::socket probe(network_);
  // A socket that cannot be opened for IPv6 means the host lacks it, and the test is skipped
  // instead of failing.
  probe.open(asio::ip::tcp::v6(), no_ipv6);
  if (no_ipv6) {
    GTEST_SKIP() << "this host has no IPv6";
  }
  try {
    Listen(asio::ip::address_v6::loopback());
  } catch (const asio::system_error&) {
    GTEST_SKIP() << "this host cannot listen on ::1";
  }
  AcceptedSocket accepted = Connect();
  ASSERT_EQ(accepted.outcome, Outcome::kDone);
  ASSERT_EQ(accepted.address_size, 16u);
  // ::1 has 15 zero bytes followed by a final 1.
  EXPECT_EQ(accepted.address[15], 1);
  CloseSocket(accepted.socket);
}

}  // namespace
}  // namespace sqv64::platform
