// A File that passes everything to a real one, but can offer fewer of the
// kernel's ways of sending it (so that the waiting form or the buffered
// path runs), can fail with an IoError once a given number of bytes has
// been read or sent (the disk error in the middle of a transfer that tests
// cannot get from a real disk), and can tell a stamp of the test's choice.
//
// Thread safety: as File, one thread at a time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "platform/platform.h"

namespace sqv64::testing_support {

// Which of the kernel's ways of sending a file to a socket a FailingFile
// offers.
enum class KernelSend {
  kAsTheSystem,  // both forms, as the real file answers them
  // Only the waiting form (TransmitToSocket), as on Windows. Where the
  // system has none, the double waits itself: it sends with the real
  // SendToSocket, polling a full socket, until the chunk went or `idle`
  // passed.
  kWaitingOnly,
  kNone,  // neither: the caller reads and sends the file itself
};

struct FileFaults {
  KernelSend kernel_send = KernelSend::kAsTheSystem;
  std::optional<std::uint64_t> fail_after = {};   // bytes read or sent before the IoError
  std::optional<platform::FileStamp> stamp = {};  // told instead of the real one
};

class FailingFile final : public platform::File {
 public:
  FailingFile(std::unique_ptr<platform::File> real, FileFaults faults)
      : real_(std::move(real)), faults_(faults) {}

  std::size_t Read(void* buffer, std::size_t size) override {
    std::size_t got = real_->Read(buffer, Allowed(size));
    done_ += got;
    return got;
  }
  void Write(const void* data, std::size_t size) override { real_->Write(data, size); }
  std::uint64_t Size() override { return real_->Size(); }
  void Seek(std::uint64_t offset) override { real_->Seek(offset); }
  void SeekToEnd() override { real_->SeekToEnd(); }
  void Sync() override { real_->Sync(); }
  void Close() override { real_->Close(); }
  std::optional<platform::FileStamp> Stamp() override {
    return faults_.stamp ? faults_.stamp : real_->Stamp();
  }
  platform::SocketSend SendToSocket(platform::NativeSocket socket, std::size_t size) override {
    if (faults_.kernel_send != KernelSend::kAsTheSystem)
      return {};
    platform::SocketSend step = real_->SendToSocket(socket, Allowed(size));
    done_ += step.bytes;
    return step;
  }
  platform::SocketSend TransmitToSocket(platform::NativeSocket socket, std::size_t size,
                                        std::chrono::milliseconds idle) override {
    if (faults_.kernel_send == KernelSend::kNone)
      return {};
    const std::size_t allowed = Allowed(size);
    platform::SocketSend step = real_->TransmitToSocket(socket, allowed, idle);
    if (step.outcome == platform::SocketSend::Outcome::kUnsupported &&
        faults_.kernel_send == KernelSend::kWaitingOnly)
      step = TransmitBySending(socket, allowed, idle);
    done_ += step.bytes;
    return step;
  }

 private:
  // How much of `size` may go before the failure; throws once none may.
  std::size_t Allowed(std::size_t size) {
    if (!faults_.fail_after)
      return size;
    if (done_ >= *faults_.fail_after)
      throw platform::IoError("I/O error 5");
    return static_cast<std::size_t>(std::min<std::uint64_t>(size, *faults_.fail_after - done_));
  }

  // The waiting form made of the real non-blocking one.
  platform::SocketSend TransmitBySending(platform::NativeSocket socket, std::size_t size,
                                         std::chrono::milliseconds idle) {
    using Outcome = platform::SocketSend::Outcome;
    const auto deadline = std::chrono::steady_clock::now() + idle;
    std::size_t sent = 0;
    while (sent < size) {
      platform::SocketSend step = real_->SendToSocket(socket, size - sent);
      switch (step.outcome) {
        case Outcome::kSent:
          sent += step.bytes;
          break;
        case Outcome::kSocketFull:
          if (std::chrono::steady_clock::now() >= deadline) {
            done_ += sent;
            return {Outcome::kTimedOut, 0};
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          break;
        case Outcome::kEndOfFile:
          return {sent == 0 ? Outcome::kEndOfFile : Outcome::kSent, sent};
        case Outcome::kTimedOut:
        case Outcome::kUnsupported:
          if (sent != 0)
            throw platform::IoError("the file could not be sent on");
          return step;
      }
    }
    return {Outcome::kSent, sent};
  }

  std::unique_ptr<platform::File> real_;
  FileFaults faults_;
  std::uint64_t done_ = 0;
};

}  // namespace sqv64::testing_support
