// Sending files to sockets with TransmitFile (File::TransmitToSocket), over
// loopback connections whose server side is set up as the server's are.
#include <gtest/gtest.h>

#include <versionhelpers.h>
#include <asio.hpp>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/socket_transfer.h"
#include "platform/windows/windows_platform.h"
#include "support/eventually.h"
#include "support/temporary_folder.h"

namespace sqv64::platform {
namespace {

using Outcome = SocketSend::Outcome;
using namespace std::chrono_literals;

constexpr std::size_t kChunk = std::size_t{1} << 20;

// Bytes that differ from offset to offset, so that a lost or repeated piece
// shows.
std::string PatternedBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  return bytes;
}

// A loopback connection whose server side is set up as the server's are:
// not blocking, and on a completion port (an event loop's, there).
class LoopbackConnection {
 public:
  LoopbackConnection(asio::io_context& network, asio::ip::tcp::acceptor& acceptor)
      : client(network) {
    client.connect(acceptor.local_endpoint());
    AcceptedSocket accepted;
    EXPECT_TRUE(testing_support::Eventually([&] {
      accepted = AcceptNow(acceptor.native_handle());
      return accepted.outcome != SocketTransfer::Outcome::kWouldBlock;
    })) << "no connection came";
    server = accepted.socket;
    completion_port_ = ::CreateIoCompletionPort(reinterpret_cast<HANDLE>(server), nullptr, 0, 1);
    EXPECT_NE(completion_port_, nullptr);
    // A client that stops reading is noticed within the test's time.
    DWORD limit = 10000;
    ::setsockopt(client.native_handle(), SOL_SOCKET, SO_RCVTIMEO,
                 reinterpret_cast<const char*>(&limit), sizeof limit);
  }
  ~LoopbackConnection() {
    if (server != kNoSocket)
      CloseSocket(server);
    if (completion_port_ != nullptr)
      ::CloseHandle(completion_port_);
  }
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  // Whether the end of an operation on the server side reached the port.
  bool CompletionQueued() {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    return ::GetQueuedCompletionStatus(completion_port_, &bytes, &key, &overlapped, 0) ||
           overlapped != nullptr;
  }

  NativeSocket server = kNoSocket;  // the side the file is sent to
  asio::ip::tcp::socket client;

 private:
  HANDLE completion_port_ = nullptr;
};

class TransmitToSocketTest : public ::testing::Test {
 protected:
  TransmitToSocketTest() { acceptor_.non_blocking(true); }

  std::unique_ptr<File> Stored(const std::string& name, const std::string& content) {
    folder_.Write(name, content);
    return platform_.OpenFile(folder_.ServerPath() + name, FileAccess::kRead, FileShare::kRead,
                              FileCreation::kOpenExisting);
  }

  // Everything the client receives until the server's side closes, read on
  // another thread; an error if it neither closes nor sends for 10 s.
  static std::future<std::string> ReceiveAll(asio::ip::tcp::socket& client) {
    return std::async(std::launch::async, [&client] {
      std::string received;
      char buffer[65536];
      asio::error_code error;
      for (;;) {
        std::size_t got = client.read_some(asio::buffer(buffer), error);
        received.append(buffer, got);
        if (error == asio::error::eof)
          return received;
        if (error)
          throw asio::system_error(error);
      }
    });
  }

  asio::io_context network_;
  asio::ip::tcp::acceptor acceptor_{network_, {asio::ip::address_v4::loopback(), 0}};
  WindowsPlatform platform_;
  testing_support::TemporaryFolder folder_;
};

TEST_F(TransmitToSocketTest, AFileArrivesWholeFromItsPositionInChunks) {
  const std::string content = PatternedBytes(5 * kChunk + 4321);
  LoopbackConnection connection(network_, acceptor_);
  std::unique_ptr<File> file = Stored("sent.quv", content);
  ASSERT_NE(file, nullptr);
  file->Seek(1000);
  std::future<std::string> received = ReceiveAll(connection.client);

  SocketSend step;
  std::size_t sent = 0;
  for (int call = 0; call < 10; ++call) {
    step = file->TransmitToSocket(connection.server, kChunk, 10s);
    if (step.outcome != Outcome::kSent)
      break;
    EXPECT_EQ(step.bytes, std::min(kChunk, content.size() - 1000 - sent));
    sent += step.bytes;
  }
  EXPECT_EQ(step.outcome, Outcome::kEndOfFile);
  EXPECT_EQ(sent, content.size() - 1000);
  EXPECT_EQ(file->TransmitToSocket(connection.server, kChunk, 10s).outcome, Outcome::kEndOfFile);

  // No transmission's end reached the socket's completion port, and the
  // socket still does not block.
  EXPECT_FALSE(connection.CompletionQueued());
  char byte;
  EXPECT_EQ(ReceiveNow(connection.server, &byte, 1).outcome, SocketTransfer::Outcome::kWouldBlock);

  ::shutdown(static_cast<SOCKET>(connection.server), SD_SEND);
  ASSERT_EQ(received.wait_for(15s), std::future_status::ready) << "the client got no end";
  EXPECT_TRUE(received.get() == content.substr(1000));
}

TEST_F(TransmitToSocketTest, AClientThatTakesNothingTimesTheTransmissionOut) {
  const std::size_t size = 32 * kChunk;
  LoopbackConnection connection(network_, acceptor_);
  std::unique_ptr<File> file = Stored("big.quv", std::string(size, 'b'));
  ASSERT_NE(file, nullptr);
  SocketSend step;
  std::size_t sent = 0;
  auto last_call = std::chrono::steady_clock::now();
  for (int call = 0; call < 32; ++call) {
    last_call = std::chrono::steady_clock::now();
    step = file->TransmitToSocket(connection.server, kChunk, 200ms);
    if (step.outcome != Outcome::kSent)
      break;
    sent += step.bytes;
  }
  EXPECT_EQ(step.outcome, Outcome::kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - last_call, 150ms);
  EXPECT_LT(sent, size);
  EXPECT_FALSE(connection.CompletionQueued()) << "the cancelled transmission";
}

// The server, stopping, cancels the transfers of its connections: a
// transmission waiting for its client ends at once, not after the idle time.
TEST_F(TransmitToSocketTest, CancellingTheTransfersEndsAWaitingTransmissionWithAnError) {
  LoopbackConnection connection(network_, acceptor_);
  std::unique_ptr<File> file = Stored("big.quv", std::string(32 * kChunk, 'g'));
  ASSERT_NE(file, nullptr);
  std::future<void> cancelled = std::async(std::launch::async, [&connection] {
    std::this_thread::sleep_for(500ms);
    CancelTransfers(connection.server);
  });
  const auto start = std::chrono::steady_clock::now();
  bool failed = false;
  for (int call = 0; call < 32 && !failed; ++call) {
    try {
      ASSERT_EQ(file->TransmitToSocket(connection.server, kChunk, 20s).outcome, Outcome::kSent);
    } catch (const IoError&) {
      failed = true;
    }
  }
  EXPECT_TRUE(failed) << "the whole file went to a client that took nothing";
  cancelled.wait();
  EXPECT_EQ(file->TransmitToSocket(connection.server, kChunk, 20s).outcome, Outcome::kUnsupported)
      << "a transmission begun after the cancellation";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(TransmitToSocketTest, ASocketThatCannotTakeItIsRefusedWithNothingSent) {
  asio::ip::tcp::socket unconnected(network_, asio::ip::tcp::v4());
  unconnected.non_blocking(true);
  std::unique_ptr<File> file = Stored("small.hdr", "header");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(
      file->TransmitToSocket(static_cast<NativeSocket>(unconnected.native_handle()), kChunk, 1s)
          .outcome,
      Outcome::kUnsupported);
  char buffer[8];
  ASSERT_EQ(file->Read(buffer, sizeof buffer), 6u) << "the position moved";
  EXPECT_EQ(std::string(buffer, 6), "header");
}

// Client editions of Windows queue a third TransmitFile behind two running
// ones; a third file is sent another way until one of the two is closed.
TEST_F(TransmitToSocketTest, OnClientEditionsTwoFilesTransmitAtOnce) {
  if (::IsWindowsServer())
    GTEST_SKIP() << "server editions transmit any number at once";
  LoopbackConnection first(network_, acceptor_), second(network_, acceptor_),
      third(network_, acceptor_);
  LoopbackConnection* connections[3] = {&first, &second, &third};
  std::unique_ptr<File> files[3];
  for (int i = 0; i < 3; ++i) {
    files[i] = Stored("f" + std::to_string(i), PatternedBytes(1000));
    ASSERT_NE(files[i], nullptr);
  }
  auto send_part = [&](int i) {
    return files[i]->TransmitToSocket(connections[i]->server, 10, 10s).outcome;
  };
  EXPECT_EQ(send_part(0), Outcome::kSent);
  EXPECT_EQ(send_part(1), Outcome::kSent);
  EXPECT_EQ(send_part(2), Outcome::kUnsupported);
  EXPECT_EQ(send_part(1), Outcome::kSent) << "a file keeps its turn";
  files[0].reset();
  EXPECT_EQ(send_part(2), Outcome::kSent);
  files[1]->Close();
  EXPECT_EQ(Stored("f3", "x")->TransmitToSocket(connections[0]->server, 10, 10s).outcome,
            Outcome::kSent);
}

}  // namespace
}  // namespace sqv64::platform
