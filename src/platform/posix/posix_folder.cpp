/*
 * Opens and stamps files relative to an owned directory descriptor with openat(2) and fstatat(2),
 * after refusing names that hold a NUL byte and converting them through the platform's NativePath.
 * Each opened descriptor goes to AdoptOpenedFile, which keeps only regular files.
 */
#include "platform/posix/posix_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix_file.h"

namespace sqv64::platform {

PosixFolder::PosixFolder(Platform& platform, int descriptor)
    : platform_(platform), descriptor_(descriptor) {}

PosixFolder::~PosixFolder() {
  ::close(descriptor_);
}

std::unique_ptr<File> PosixFolder::OpenFile(const std::string& name, FileAccess access,
                                            FileShare /*share*/, FileCreation creation) {
  if (HoldsNul(name)) {
    return nullptr;
  }
  return AdoptOpenedFile(
      ::openat(descriptor_, platform_.NativePath(name).c_str(), OpenFlags(access, creation), 0666),
      access);
}

std::optional<FileStamp> PosixFolder::StampOf(const std::string& name) {
  struct stat status {};
  // Flags of 0 make fstatat follow links, so a link to a regular file gives that file's stamp and
  // a dangling link fails.
  if (HoldsNul(name) ||
      ::fstatat(descriptor_, platform_.NativePath(name).c_str(), &status, 0) != 0 ||
      !S_ISREG(status.st_mode)) {
    return std::nullopt;
  }
  return StampOfStatus(status);
}

std::optional<FileStamp> PosixFolder::Stamp() {
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) {
    return std::nullopt;
  }
  return StampOfStatus(status);
}

}  // namespace sqv64::platform
