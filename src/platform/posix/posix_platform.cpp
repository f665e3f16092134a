/*
 * Carries out PosixPlatform's operations with POSIX calls. Every file-system operation first
 * refuses a path holding a NUL byte, which the system would read only up to that byte. It then
 * builds the native path with NativePath, which applies AnsiToUtf8 and turns backslashes into
 * slashes. Text coming back from the system goes through Utf8ToAnsi. Files are opened through
 * OpenFlags and AdoptOpenedFile, and folders become PosixFolder objects that keep this platform
 * for their own name conversion.
 */
#include "platform/posix/posix_platform.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <langinfo.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/posix/posix_file.h"
#include "platform/posix/posix_folder.h"
#include "platform/wildcard.h"
#include "text/code_page.h"

namespace sqv64::platform {
namespace {

// strftime returns 0 when the result does not fit in 128 bytes, which gives an empty string; the
// formatted text is taken as UTF-8 and converted with Utf8ToAnsi.
std::string FormatLocal(const std::tm& moment, const char* format) {
  char text[128];
  std::size_t length = std::strftime(text, sizeof text, format, &moment);
  return Utf8ToAnsi(std::string_view(text, length));
}

}  // namespace

std::unique_ptr<File> PosixPlatform::OpenFile(const std::string& path, FileAccess access,
                                              FileShare /*share*/, FileCreation creation) {
  if (HoldsNul(path)) {
    return nullptr;
  }
  // Mode 0666 applies only when OpenFlags asks to create, and the umask still narrows it; a failed
  // open's -1 is passed on as well, and AdoptOpenedFile turns it into nullptr.
  return AdoptOpenedFile(::open(NativePath(path).c_str(), OpenFlags(access, creation), 0666),
                         access);
}

std::unique_ptr<Folder> PosixPlatform::OpenFolder(const std::string& path) {
  if (HoldsNul(path)) {
    return nullptr;
  }
  // O_DIRECTORY makes the open fail on anything but a directory, and O_CLOEXEC keeps the
  // descriptor out of child processes; PosixFolder then owns it.
  int descriptor = ::open(NativePath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    return nullptr;
  }
  return std::make_unique<PosixFolder>(*this, descriptor);
}

bool PosixPlatform::FileExists(const std::string& path) {
  if (HoldsNul(path)) {
    return false;
  }
  struct stat status {};
  // stat follows links, so a link to a file counts; anything that is not a directory counts, FIFOs
  // and devices included.
  return ::stat(NativePath(path).c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

bool PosixPlatform::EntryExists(const std::string& path) {
  if (HoldsNul(path)) {
    return false;
  }
  struct stat status {};
  // lstat does not follow links, so a dangling link still exists.
  return ::lstat(NativePath(path).c_str(), &status) == 0;
}

std::optional<EntryStamp> PosixPlatform::StampOf(const std::string& path) {
  struct stat status {};
  if (HoldsNul(path) || ::stat(NativePath(path).c_str(), &status) != 0)
    return std::nullopt;
  EntryStamp stamp;
  stamp.size = static_cast<std::uint64_t>(status.st_size);
  // Nanoseconds since the epoch: 5 s and 250 ns give 5000000250.
  stamp.modified = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 +
                   static_cast<std::int64_t>(status.st_mtim.tv_nsec);
  stamp.regular = S_ISREG(status.st_mode);
  return stamp;
}

EntryKind PosixPlatform::KindOfEntry(const std::string& path) {
  struct stat status {};
  if (HoldsNul(path) || ::lstat(NativePath(path).c_str(), &status) != 0) {
    return EntryKind::kMissing;
  }
  // Because lstat is used, a link is reported as kLink whatever it points to.
  if (S_ISREG(status.st_mode))
    return EntryKind::kFile;
  if (S_ISDIR(status.st_mode))
    return EntryKind::kDirectory;
  if (S_ISLNK(status.st_mode))
    return EntryKind::kLink;
  return EntryKind::kOther;
}

bool PosixPlatform::DeleteFile(const std::string& path) {
  return !HoldsNul(path) && ::unlink(NativePath(path).c_str()) == 0;
}

bool PosixPlatform::ReplaceFile(const std::string& from, const std::string& to) {
  // rename(2) replaces an existing target in one step.
  return !HoldsNul(from) && !HoldsNul(to) &&
         ::rename(NativePath(from).c_str(), NativePath(to).c_str()) == 0;
}

bool PosixPlatform::CreateDirectory(const std::string& path) {
  return !HoldsNul(path) && ::mkdir(NativePath(path).c_str(), 0777) == 0;
}

void PosixPlatform::VisitDirectory(const std::string& folder, std::string_view pattern,
                                   const DirectoryVisitor& visit) {
  if (HoldsNul(folder)) {
    return;
  }
  std::string native_folder = NativePath(folder);
  // An empty folder names the current directory.
  DIR* directory = ::opendir(native_folder.empty() ? "." : native_folder.c_str());
  if (directory == nullptr) {
    return;
  }
  std::string name;
  while (const dirent* entry = ::readdir(directory)) {
    std::string_view native_name = entry->d_name;
    if (native_name == "." || native_name == "..")
      continue;
    // The pattern is matched against the converted 8-bit name, not the native one.
    name = Utf8ToAnsi(native_name);
    if (!MatchesWildcard(name, pattern))
      continue;
    bool is_directory = entry->d_type == DT_DIR;
    // Some file systems leave d_type unknown, and a link's type says nothing of its target, so
    // stat, which follows links, decides; a failed stat counts as not a directory.
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat status {};
      // The folder text and the name are joined with no separator, so the folder must end with
      // one, as in "metar/", unless it is empty.
      std::string full = native_folder + std::string(native_name);
      is_directory = ::stat(full.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    }
    // The directory stream is closed before a visitor's exception propagates.
    try {
      visit(name, is_directory);
    } catch (...) {
      ::closedir(directory);
      throw;
    }
  }
  ::closedir(directory);
}

std::optional<std::uint64_t> PosixPlatform::FreeBytes(const std::string& folder) {
  struct statvfs volume {};
  std::string native_folder = NativePath(folder);
  if (HoldsNul(folder) ||
      ::statvfs(native_folder.empty() ? "." : native_folder.c_str(), &volume) != 0) {
    return std::nullopt;
  }
  // Space free to unprivileged users: 1000 available blocks of 4096 bytes give 4096000.
  return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

bool PosixPlatform::SetCurrentDirectory(const std::string& path) {
  return !HoldsNul(path) && ::chdir(NativePath(path).c_str()) == 0;
}

std::string PosixPlatform::NativePath(const std::string& path) {
  std::string native = AnsiToUtf8(path);
  // Replacing after conversion is harmless, since UTF-8 multibyte sequences never contain the
  // backslash byte.
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

LocalDateTime PosixPlatform::CurrentLocalDateTime() {
  std::time_t now = std::time(nullptr);
  // The date and time use the locale's own D_FMT and T_FMT patterns.
  std::tm moment{};
  ::localtime_r(&now, &moment);
  // nl_langinfo is not thread-safe across locale changes; the locale is set
  // once at start-up, before any thread exists.
  return {FormatLocal(moment, ::nl_langinfo(D_FMT)), FormatLocal(moment, ::nl_langinfo(T_FMT))};
}

UtcTime PosixPlatform::CurrentUtcTime() {
  std::time_t now = std::time(nullptr);
  std::tm moment{};
  ::gmtime_r(&now, &moment);
  // tm counts years from 1900 and months from zero, hence the offsets; seconds are dropped.
  return {moment.tm_year + 1900, moment.tm_mon + 1, moment.tm_mday, moment.tm_hour, moment.tm_min};
}

std::optional<ImagePathValue> PosixPlatform::ReadImagePath() {
  // The variable's text is kept as it stands, quotes included, and only converted from UTF-8.
  if (const char* value = std::getenv("SQV64_IMAGE_PATH")) {
    return ImagePathValue{ImagePathValue::Type::kString, Utf8ToAnsi(value)};
  }
  return ImagePathValue{ImagePathValue::Type::kString, ExecutablePath()};
}

std::string PosixPlatform::ExecutablePath() {
  char path[4096];
  // readlink adds no terminating NUL, so the length bounds the text; a result filling the whole
  // buffer may be cut short and is refused, as is a failure, both giving an empty path.
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) {
    return {};
  }
  return Utf8ToAnsi(std::string_view(path, static_cast<std::size_t>(length)));
}

void PosixPlatform::WriteSystemEventLog(const std::string& message) {
  // openlog runs once per process; identity is static because openlog may keep the pointer it is
  // given.
  static std::once_flag opened;
  static std::string identity;
  std::call_once(opened, [this] {
    std::string path = NativePath(ExecutablePath());
    // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is kept;
    // an empty identity falls back to the fixed name.
    identity = path.substr(path.find_last_of('/') + 1);
    ::openlog(identity.empty() ? "sqv64" : identity.c_str(), LOG_PID, LOG_DAEMON);
  });
  // The message is passed as an argument to a "%s" format, so percent signs in it are not read as
  // conversions.
  std::string text = AnsiToUtf8(message);
  ::syslog(LOG_ERR, "%s", text.c_str());
  std::fprintf(stderr, "%s\n", text.c_str());
}

std::optional<std::vector<std::string>> PosixPlatform::OwnIPv4Addresses() {
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) {
    return std::nullopt;
  }
  std::vector<std::string> addresses;
  // Only IPv4 interfaces that are up and not loopback are listed; entries without an address are
  // skipped.
  for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
      continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
      continue;
    char text[INET_ADDRSTRLEN];
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    // A failed conversion skips the entry.
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
      addresses.emplace_back(text);
    }
  }
  ::freeifaddrs(interfaces);
  // The list may be empty; nullopt means only that getifaddrs failed.
  return addresses;
}

bool PosixPlatform::StandardErrorIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

Platform& DefaultPlatform() {
  // Created on first call and shared by all callers.
  static PosixPlatform platform;
  return platform;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  // The arguments are copied as they are, with no conversion.
  return std::vector<std::string>(argv, argv + argc);
}

void ShowUtf8OnConsole() {}

bool PrepareListeningSocket(std::uintptr_t native_socket) {
  // SO_REUSEADDR lets the port be bound again while connections from an earlier socket linger in
  // TIME_WAIT; the result tells whether setsockopt succeeded.
  int on = 1;
  return ::setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) ==
         0;
}

}  // namespace sqv64::platform
