#include "platform/windows/windows_file.h"

#include <mswsock.h>
#include <versionhelpers.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <string>

#include "platform/windows/windows_api.h"

namespace sqv64::platform {
namespace {

// ReadFile and WriteFile take 32-bit sizes; larger transfers go in parts.
constexpr std::size_t kLargestTransfer = 1u << 30;

// The most one TransmitFile call may send.
constexpr std::uint64_t kLargestTransmission = 0x7FFFFFFE;

// Client editions of Windows serve two TransmitFile calls at a time, for the
// whole system, and queue the others; a queued call would spend its
// client's idle time waiting for other clients. There, no more than two
// files of this process transmit at once, and the others are sent another
// way; server editions serve any number.
std::atomic<unsigned> transmitting_files{0};

bool TakeTransmissionTurn() {
  static const unsigned kFilesAtOnce = ::IsWindowsServer() ? UINT_MAX : 2;
  unsigned transmitting = transmitting_files.load();
  do {
    if (transmitting >= kFilesAtOnce)
      return false;
  } while (!transmitting_files.compare_exchange_weak(transmitting, transmitting + 1));
  return true;
}

DWORD WaitLimit(std::chrono::milliseconds limit) {
  return static_cast<DWORD>(
      std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1));
}

}  // namespace

void ThrowLastIoError() {
  throw IoError("I/O error " + std::to_string(::GetLastError()));
}

WindowsFile::WindowsFile(void* handle) : handle_(handle) {}

WindowsFile::~WindowsFile() {
  EndTransmissions();
  if (handle_ != INVALID_HANDLE_VALUE) {
    ::CloseHandle(handle_);
  }
}

std::size_t WindowsFile::Read(void* buffer, std::size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    DWORD wanted = static_cast<DWORD>(std::min(size - done, kLargestTransfer));
    DWORD got = 0;
    if (!::ReadFile(handle_, bytes + done, wanted, &got, nullptr))
      ThrowLastIoError();
    if (got == 0)
      break;
    done += got;
  }
  return done;
}

void WindowsFile::Write(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    DWORD wanted = static_cast<DWORD>(std::min(size - done, kLargestTransfer));
    DWORD put = 0;
    if (!::WriteFile(handle_, bytes + done, wanted, &put, nullptr))
      ThrowLastIoError();
    done += put;
  }
}

std::uint64_t WindowsFile::Size() {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_, &size))
    ThrowLastIoError();
  return static_cast<std::uint64_t>(size.QuadPart);
}

void WindowsFile::Seek(std::uint64_t offset) {
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(handle_, distance, nullptr, FILE_BEGIN))
    ThrowLastIoError();
}

void WindowsFile::SeekToEnd() {
  LARGE_INTEGER distance{};
  if (!::SetFilePointerEx(handle_, distance, nullptr, FILE_END))
    ThrowLastIoError();
}

void WindowsFile::Sync() {
  if (!::FlushFileBuffers(handle_))
    ThrowLastIoError();
}

void WindowsFile::Close() {
  EndTransmissions();
  HANDLE handle = handle_;
  handle_ = INVALID_HANDLE_VALUE;
  if (handle != INVALID_HANDLE_VALUE && !::CloseHandle(handle))
    ThrowLastIoError();
}

SocketSend WindowsFile::TransmitToSocket(NativeSocket socket, std::size_t size,
                                         std::chrono::milliseconds idle) {
  LARGE_INTEGER position{};
  LARGE_INTEGER end{};
  if (!::SetFilePointerEx(handle_, LARGE_INTEGER{}, &position, FILE_CURRENT) ||
      !::GetFileSizeEx(handle_, &end))
    ThrowLastIoError();
  if (position.QuadPart >= end.QuadPart)
    return {SocketSend::Outcome::kEndOfFile, 0};
  if (!holds_transmission_turn_) {
    if (!TakeTransmissionTurn())
      return {};
    holds_transmission_turn_ = true;
  }
  if (transmission_done_ == nullptr) {
    transmission_done_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (transmission_done_ == nullptr)
      return {};
  }
  const auto count = static_cast<DWORD>(std::min(
      {static_cast<std::uint64_t>(size),
       static_cast<std::uint64_t>(end.QuadPart - position.QuadPart), kLargestTransmission}));
  const auto sending = static_cast<SOCKET>(socket);
  ::ResetEvent(transmission_done_);
  OVERLAPPED overlapped{};
  overlapped.Offset = static_cast<DWORD>(position.QuadPart);
  overlapped.OffsetHigh = static_cast<DWORD>(position.QuadPart >> 32);
  // With the low bit of its event set, the transmission's end is queued to
  // no completion port that the socket belongs to (the event loop's): only
  // this call waits for it. Overlapped, it waits for a slow client whether
  // or not the socket blocks (the server's do not).
  overlapped.hEvent =
      reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(transmission_done_) | ULONG_PTR{1});
  if (!::TransmitFile(sending, handle_, count, 0, &overlapped, nullptr, 0) &&
      ::WSAGetLastError() != WSA_IO_PENDING) {
    // Refused before it began: nothing went out.
    return {};
  }
  bool timed_out = false;
  if (::WaitForSingleObject(transmission_done_, WaitLimit(idle)) != WAIT_OBJECT_0) {
    // A transmission cannot be stopped halfway and leave the socket fit for
    // more; cancelled, the connection is fit only for a reset. The system
    // writes to `overlapped` until the cancellation has ended it.
    timed_out = true;
    ::CancelIoEx(reinterpret_cast<HANDLE>(sending), &overlapped);
    ::WaitForSingleObject(transmission_done_, INFINITE);
  }
  DWORD sent = 0;
  DWORD flags = 0;
  if (!::WSAGetOverlappedResult(sending, &overlapped, &sent, FALSE, &flags)) {
    if (timed_out)
      return {SocketSend::Outcome::kTimedOut, 0};
    ThrowLastIoError();
  }
  // A transmission that ended just as its time ran out went out whole.
  LARGE_INTEGER next{};
  next.QuadPart = position.QuadPart + sent;
  if (!::SetFilePointerEx(handle_, next, nullptr, FILE_BEGIN))
    ThrowLastIoError();
  if (sent == 0)
    return {SocketSend::Outcome::kEndOfFile, 0};
  return {SocketSend::Outcome::kSent, sent};
}

void WindowsFile::EndTransmissions() {
  if (holds_transmission_turn_) {
    holds_transmission_turn_ = false;
    transmitting_files.fetch_sub(1);
  }
  if (transmission_done_ != nullptr) {
    ::CloseHandle(transmission_done_);
    transmission_done_ = nullptr;
  }
}

std::optional<FileStamp> WindowsFile::Stamp() {
  BY_HANDLE_FILE_INFORMATION information{};
  FILE_BASIC_INFO times{};
  if (!::GetFileInformationByHandle(handle_, &information) ||
      !::GetFileInformationByHandleEx(handle_, FileBasicInfo, &times, sizeof times))
    return std::nullopt;
  auto join = [](DWORD high, DWORD low) {
    return static_cast<std::uint64_t>(high) << 32 | static_cast<std::uint64_t>(low);
  };
  FileStamp stamp;
  stamp.volume = information.dwVolumeSerialNumber;
  stamp.identity = join(information.nFileIndexHigh, information.nFileIndexLow);
  stamp.size = join(information.nFileSizeHigh, information.nFileSizeLow);
  stamp.modified = times.LastWriteTime.QuadPart;
  stamp.changed = times.ChangeTime.QuadPart;
  FILETIME now_time{};
  ::GetSystemTimeAsFileTime(&now_time);
  auto now = static_cast<std::int64_t>(join(now_time.dwHighDateTime, now_time.dwLowDateTime));
  constexpr std::int64_t kSettledAfter = 20'000'000;  // 100-nanosecond units
  stamp.settled = now - stamp.changed > kSettledAfter && now - stamp.modified > kSettledAfter;
  return stamp;
}

}  // namespace sqv64::platform
