// The list records of data files, kept from one scan to the next so that a
// file whose stamp has not changed is neither opened nor read again (for a
// compressed file, neither inflated nor parsed). A record is served only
// for the very stamp it was read under (the same file on its volume, size,
// modification and change time), and only stamps that have settled are
// kept, so a file saved, replaced, deleted or changed by any process is
// always read afresh. Records are kept packed (PackRecord).
//
// Its memory is bounded. A full cache keeps what it holds and takes no
// more; a scan that went through a whole folder then drops the records of
// that folder's files it did not meet (files deleted since), which makes
// room for files added since.
//
// Thread safety: every member may be called from any thread at once; the
// records are spread over several independently locked parts, so that the
// reading threads of a scan seldom wait for each other.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "catalogue/header_record.h"
#include "platform/platform.h"

namespace sqv64 {

class ListRecordCache {
 public:
  // Room for the records of some 20,000 files (about 500 bytes each with
  // their paths); with the rest of a scan of 100,000 files (its names, its
  // batches, its reading threads), this keeps the server well within 32 MiB
  // of growth.
  static constexpr std::size_t kDefaultCapacityBytes = std::size_t{10} << 20;

  explicit ListRecordCache(std::size_t capacity_bytes = kDefaultCapacityBytes);

  // Copies the record kept for `path` into `record` when it was read under
  // exactly `stamp`; false otherwise.
  bool Find(std::string_view path, const platform::FileStamp& stamp, HeaderRecord& record);
  // Keeps `record` for `path` as read under `stamp`; does nothing for a
  // stamp that has not settled, or when the cache is full.
  void Store(std::string_view path, const platform::FileStamp& stamp, const HeaderRecord& record);
  // Whether a record is kept for `path`, whatever its stamp.
  bool Holds(std::string_view path);
  // Drops what is kept for `path`.
  void Forget(std::string_view path);
  void Clear();

  // A scan through a whole folder begins: what it meets from now on is
  // marked with the returned mark.
  std::uint64_t BeginScan();
  // The scan that began with `mark` has met every file of the folder
  // `folder_path` (a prefix of their paths): when the cache has been full
  // since, the records of that folder that nobody met since are dropped.
  void EndScan(std::string_view folder_path, std::uint64_t mark);

  // The bytes held, as counted against the capacity.
  std::size_t HeldBytes() const { return held_bytes_.load(); }

 private:
  struct Entry {
    platform::FileStamp stamp;
    std::string packed_record;
    std::uint64_t met = 0;  // the mark of the last scan that met it
  };
  // Finds entries by a path given as a string_view, without a copy.
  struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view path) const {
      return std::hash<std::string_view>()(path);
    }
  };
  struct Part {
    std::mutex mutex;
    std::unordered_map<std::string, Entry, PathHash, std::equal_to<>> entries;
  };
  static constexpr std::size_t kParts = 16;

  static std::size_t CostOf(std::string_view path, const Entry& entry);
  Part& PartOf(std::string_view path);

  const std::size_t capacity_bytes_;
  std::atomic<std::size_t> held_bytes_{0};
  std::atomic<std::uint64_t> mark_{0};
  // The mark current when a record was last refused for want of room.
  std::atomic<std::uint64_t> refused_at_{0};
  std::array<Part, kParts> parts_;
};

// The one cache of the process, shared by every scan of every folder (paths
// are full paths).
ListRecordCache& SharedListRecordCache();

}  // namespace sqv64
