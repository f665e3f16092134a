// A File on a Windows file handle. It sends itself to sockets only in the
// waiting form (TransmitToSocket, with TransmitFile); Windows has no safe
// form that sends only what the socket takes now.
#pragma once

#include "platform/platform.h"

namespace sqv64::platform {

class WindowsFile final : public File {
 public:
  // Takes ownership of `handle` (a HANDLE from CreateFileW).
  explicit WindowsFile(void* handle);
  ~WindowsFile() override;

  std::size_t Read(void* buffer, std::size_t size) override;
  void Write(const void* data, std::size_t size) override;
  std::uint64_t Size() override;
  void Seek(std::uint64_t offset) override;
  void SeekToEnd() override;
  void Sync() override;
  void Close() override;
  SocketSend TransmitToSocket(NativeSocket socket, std::size_t size,
                              std::chrono::milliseconds idle) override;
  std::optional<FileStamp> Stamp() override;

 private:
  // Gives back what the transmissions held: their turn and their event.
  void EndTransmissions();

  void* handle_;
  void* transmission_done_ = nullptr;  // the event a transmission signals
  bool holds_transmission_turn_ = false;
};

// The IoError for the calling thread's last Windows error.
[[noreturn]] void ThrowLastIoError();

}  // namespace sqv64::platform
