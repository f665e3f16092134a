/*
 * Implements the Platform interface on Windows through the wide-character API. Every path-taking
 * method except NativePath first gives up (nullptr, false, nullopt or nothing) on a path for which
 * HoldsNul holds, then converts the path with WidePath; names coming back are converted with
 * AnsiText, or to UTF-8 for NativePath and the command line. Files are opened with CreateFileW and
 * handed to a WindowsFile only when they are disk files. WindowsFolder opens files by prefixing
 * its own path. A few free functions serve the whole process: the shared default platform, the
 * command line in UTF-8, and the console output code page, which ShowUtf8OnConsole switches once
 * and restores at exit.
 */
#include "platform/windows/windows_platform.h"

#include "platform/windows/windows_api.h"
// windows.h first
#include "platform/wildcard.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_file.h"
#include "text/code_page.h"

#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace sqv64::platform {
namespace {

// A value outside the enumeration asks for no access at all (0).
DWORD DesiredAccess(FileAccess access) {
  switch (access) {
    case FileAccess::kRead:
      return GENERIC_READ;
    case FileAccess::kWrite:
      return GENERIC_WRITE;
    case FileAccess::kReadWrite:
      return GENERIC_READ | GENERIC_WRITE;
  }
  return 0;
}

// No FILE_SHARE_DELETE: while a file is open, nobody deletes it or replaces
// it under its name; a save over a file that a client is fetching fails
// instead of changing what that client receives.
DWORD ShareMode(FileShare share) {
  switch (share) {
    case FileShare::kNone:
      return 0;
    case FileShare::kRead:
      return FILE_SHARE_READ;
    case FileShare::kReadWrite:
      return FILE_SHARE_READ | FILE_SHARE_WRITE;
  }
  return 0;
}

// An unknown value falls back to OPEN_EXISTING, so it can never create or truncate a file.
DWORD Disposition(FileCreation creation) {
  switch (creation) {
    case FileCreation::kOpenExisting:
      return OPEN_EXISTING;
    case FileCreation::kCreateAlways:
      return CREATE_ALWAYS;
    case FileCreation::kCreateNew:
      return CREATE_NEW;
    case FileCreation::kOpenAlways:
      return OPEN_ALWAYS;
  }
  return OPEN_EXISTING;
}

// Only files on a disk: folders, and devices that a name like "NUL" or
// "COM1" reaches in any folder, are not files of the store.
bool IsDiskFile(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK)
    return false;
  BY_HANDLE_FILE_INFORMATION information{};
  // A failed information query counts as not a disk file.
  return ::GetFileInformationByHandle(handle, &information) &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// GetDateFormatW and GetTimeFormatW return the character count including the terminator, or 0 on
// failure. Both 0 and 1 give an empty string, and a length of 9 converts the 8 characters before
// the terminator.
std::string FromBuffer(const wchar_t* text, int length_with_terminator) {
  if (length_with_terminator <= 1)
    return {};
  return AnsiText(std::wstring_view(text, static_cast<std::size_t>(length_with_terminator - 1)));
}

// Windows opens files by their full paths, so the folder keeps its path.
class WindowsFolder final : public Folder {
 public:
  WindowsFolder(Platform& platform, std::string path)
      : platform_(platform), path_(std::move(path)) {}

  std::unique_ptr<File> OpenFile(const std::string& name, FileAccess access, FileShare share,
                                 FileCreation creation) override {
    // No separator is put between path_ and name, so the file lands inside the folder only when
    // path_ ends with one.
    return platform_.OpenFile(path_ + name, access, share, creation);
  }

 private:
  Platform& platform_;
  std::string path_;
};

}  // namespace

WindowsPlatform::WindowsPlatform(std::wstring service_name)
    : service_name_(std::move(service_name)) {}

std::unique_ptr<File> WindowsPlatform::OpenFile(const std::string& path, FileAccess access,
                                                FileShare share, FileCreation creation) {
  // The path is refused before any system call, since c_str() would end the wide path at its first
  // NUL and so name a different file.
  if (HoldsNul(path)) {
    return nullptr;
  }
  HANDLE handle = ::CreateFileW(WidePath(path).c_str(), DesiredAccess(access), ShareMode(share),
                                nullptr, Disposition(creation), FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return nullptr;
  }
  // CreateFileW also opens devices and pipes; such a handle is closed here so the caller never
  // receives it.
  if (!IsDiskFile(handle)) {
    ::CloseHandle(handle);
    return nullptr;
  }
  // From here the handle belongs to the returned WindowsFile and is not closed in this function.
  return std::make_unique<WindowsFile>(handle);
}

std::unique_ptr<Folder> WindowsPlatform::OpenFolder(const std::string& path) {
  if (HoldsNul(path)) {
    return nullptr;
  }
  DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
  // INVALID_FILE_ATTRIBUTES covers a missing path and a failed query alike; a plain file is
  // refused too.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return nullptr;
  }
  // The folder keeps a reference to this platform, so it must not outlive it.
  return std::make_unique<WindowsFolder>(*this, path);
}

bool WindowsPlatform::FileExists(const std::string& path) {
  if (HoldsNul(path)) {
    return false;
  }
  DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool WindowsPlatform::EntryExists(const std::string& path) {
  return !HoldsNul(path) && ::GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

EntryKind WindowsPlatform::KindOfEntry(const std::string& path) {
  if (HoldsNul(path)) {
    return EntryKind::kMissing;
  }
  DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return EntryKind::kMissing;
  // Reparse points are tested before the directory bit, so a junction or a symbolic link to a
  // folder reports kLink, not kDirectory.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return EntryKind::kLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return EntryKind::kDirectory;
  // A device name ("NUL", "COM1") is refused when it is opened, as before.
  return EntryKind::kFile;
}

std::optional<EntryStamp> WindowsPlatform::StampOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (HoldsNul(path) ||
      ::GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data) == 0)
    return std::nullopt;
  EntryStamp stamp;
  // The size is joined from two 32-bit halves: high 1 and low 0x10 give 4294967312 bytes.
  stamp.size = static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  // The last write time stays in the FILETIME count of 100-nanosecond intervals since 1601, only
  // reinterpreted as signed.
  stamp.modified = static_cast<std::int64_t>(
      static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
      data.ftLastWriteTime.dwLowDateTime);
  // Folders and devices are not regular; any other entry is.
  stamp.regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  return stamp;
}

bool WindowsPlatform::DeleteFile(const std::string& path) {
  return !HoldsNul(path) && ::DeleteFileW(WidePath(path).c_str()) != 0;
}

bool WindowsPlatform::ReplaceFile(const std::string& from, const std::string& to) {
  // MOVEFILE_REPLACE_EXISTING lets `to` be overwritten, and MOVEFILE_WRITE_THROUGH makes the call
  // return only once the move has reached the disk.
  return !HoldsNul(from) && !HoldsNul(to) &&
         ::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool WindowsPlatform::CreateDirectory(const std::string& path) {
  return !HoldsNul(path) && ::CreateDirectoryW(WidePath(path).c_str(), nullptr) != 0;
}

void WindowsPlatform::VisitDirectory(const std::string& folder, std::string_view pattern,
                                     const DirectoryVisitor& visit) {
  // The system is asked for every entry and the pattern is matched here on
  // the long name: the system's own matching also tries 8.3 short names
  // ("*.quv" would find "recording.quvx" through "RECORD~1.QUV").
  if (HoldsNul(folder)) {
    return;
  }
  std::wstring query = WidePath(folder) + L"*";
  WIN32_FIND_DATAW found{};
  // FindExInfoBasic leaves out the short names, and FIND_FIRST_EX_LARGE_FETCH asks for larger
  // batches per call.
  HANDLE search = ::FindFirstFileExW(query.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
  // A folder that cannot be searched visits nothing, and the caller gets no error.
  if (search == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    std::wstring_view wide_name = found.cFileName;
    // The self and parent entries are skipped before matching, so a pattern of "*" never reports
    // them.
    if (wide_name == L"." || wide_name == L"..")
      continue;
    std::string name = AnsiText(wide_name);
    if (!MatchesWildcard(name, pattern))
      continue;
    // If visit throws, the search handle is closed before the exception goes on, so no handle
    // stays open.
    try {
      visit(name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } catch (...) {
      ::FindClose(search);
      throw;
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

std::optional<std::uint64_t> WindowsPlatform::FreeBytes(const std::string& folder) {
  ULARGE_INTEGER available{};
  std::wstring native_folder = WidePath(folder);
  if (HoldsNul(folder) ||
      !::GetDiskFreeSpaceExW(native_folder.empty() ? nullptr : native_folder.c_str(), &available,
                             nullptr, nullptr)) {
    return std::nullopt;
  }
  // These are the bytes available to the calling user, which quotas can make fewer than the disk's
  // total free space.
  return available.QuadPart;
}

bool WindowsPlatform::SetCurrentDirectory(const std::string& path) {
  return !HoldsNul(path) && ::SetCurrentDirectoryW(WidePath(path).c_str()) != 0;
}

std::string WindowsPlatform::NativePath(const std::string& path) {
  std::wstring wide = WidePath(path);
  // Each wide character is copied as one UTF-16 unit, so surrogate pairs reach UnicodeToUtf8
  // intact.
  return UnicodeToUtf8(std::u16string(wide.begin(), wide.end()));
}

LocalDateTime WindowsPlatform::CurrentLocalDateTime() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  wchar_t date[128];
  wchar_t time[128];
  // The short date and the default time format of the user's locale, both taken from the same
  // instant.
  int date_length = ::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, date,
                                     static_cast<int>(std::size(date)));
  int time_length = ::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, time,
                                     static_cast<int>(std::size(time)));
  return {FromBuffer(date, date_length), FromBuffer(time, time_length)};
}

UtcTime WindowsPlatform::CurrentUtcTime() {
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  // Seconds and milliseconds are dropped.
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute};
}

std::string WindowsPlatform::ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    // When the path does not fit, GetModuleFileNameW truncates it and returns the buffer size, so
    // only a shorter length proves the whole path was read. For example, a 300-character path
    // returns 260 in the first buffer; the buffer grows to 520, and the second call returns 300.
    DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0)
      return {};
    if (length < path.size()) {
      path.resize(length);
      return AnsiText(path);
    }
    path.resize(path.size() * 2);
  }
}

bool WindowsPlatform::StandardErrorIsTerminal() {
  HANDLE error_output = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  // FILE_TYPE_CHAR alone also holds for devices such as NUL; GetConsoleMode succeeds only on a
  // console handle.
  return error_output != nullptr && error_output != INVALID_HANDLE_VALUE &&
         ::GetFileType(error_output) == FILE_TYPE_CHAR && ::GetConsoleMode(error_output, &mode);
}

Platform& DefaultPlatform() {
  // Built on the first call with the default service name and shared for the rest of the process.
  static WindowsPlatform platform;
  return platform;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  // The wide command line is split again so that arguments outside the ANSI code page survive.
  // argv is used only when this split fails.
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    std::wstring_view argument = wide[i];
    arguments.push_back(UnicodeToUtf8(std::u16string(argument.begin(), argument.end())));
  }
  ::LocalFree(wide);
  return arguments;
}

namespace {

// Zero means the code page has not been switched; otherwise it holds the page to restore at exit.
UINT console_code_page_before = 0;

void RestoreConsoleCodePage() {
  ::SetConsoleOutputCP(console_code_page_before);
}

}  // namespace

void ShowUtf8OnConsole() {
  UINT current = ::GetConsoleOutputCP();
  // GetConsoleOutputCP gives 0 when the process has no console. A nonzero saved page means a
  // switch already happened, so atexit is registered at most once.
  if (current == 0 || current == CP_UTF8 || console_code_page_before != 0)
    return;  // no console, or UTF-8 already
  if (::SetConsoleOutputCP(CP_UTF8)) {
    // The old page is saved only when the switch succeeded, so a failed call leaves nothing to
    // restore.
    console_code_page_before = current;
    std::atexit(RestoreConsoleCodePage);
  }
}

}  // namespace sqv64::platform
