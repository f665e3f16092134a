#include "catalogue/list_record_cache.h"

#include "catalogue/packed_record.h"

namespace sqv64 {
namespace {

// What an entry costs besides its path and packed record: the entry, and
// what the map and the allocator spend on it.
constexpr std::size_t kEntryOverhead = 128;
// A record packs into this much at most, with room to spare: a cache with
// less room left takes no more.
constexpr std::size_t kLargestPackedRecord = kHeaderRecordSize + kHeaderRecordSize / 64 + 64;
// An entry costs this much besides its path, at most.
constexpr std::size_t kLargestEntryCost = kLargestPackedRecord + kEntryOverhead;

// What an entry of a typical record and path costs.
constexpr std::size_t kTypicalEntryCost = 500;

}  // namespace

ListRecordCache::ListRecordCache(std::size_t capacity_bytes) : capacity_bytes_(capacity_bytes) {
  // Room for the entries a full cache holds, so that a first scan filling
  // it does not spend its time growing the maps.
  for (Part& part : parts_) {
    part.entries.reserve(capacity_bytes / kTypicalEntryCost / kParts);
  }
}

std::size_t ListRecordCache::CostOf(std::string_view path, const Entry& entry) {
  return entry.packed_record.capacity() + path.size() + kEntryOverhead;
}

ListRecordCache::Part& ListRecordCache::PartOf(std::string_view path) {
  return parts_[PathHash()(path) % kParts];
}

bool ListRecordCache::Find(std::string_view path, const platform::FileStamp& stamp,
                           HeaderRecord& record) {
  if (!stamp.settled) {
    return false;
  }
  Part& part = PartOf(path);
  std::lock_guard<std::mutex> lock(part.mutex);
  auto entry = part.entries.find(path);
  if (entry == part.entries.end() || !(entry->second.stamp == stamp) ||
      !UnpackRecord(entry->second.packed_record, record)) {
    return false;
  }
  entry->second.met = mark_.load(std::memory_order_relaxed);
  return true;
}

bool ListRecordCache::Holds(std::string_view path) {
  Part& part = PartOf(path);
  std::lock_guard<std::mutex> lock(part.mutex);
  return part.entries.find(path) != part.entries.end();
}

void ListRecordCache::Store(std::string_view path, const platform::FileStamp& stamp,
                            const HeaderRecord& record) {
  if (!stamp.settled) {
    return;
  }
  auto full = [&] {
    return held_bytes_.load() + path.size() + kLargestEntryCost > capacity_bytes_;
  };
  if (full()) {
    // Only the room of what the path holds now, stale anyway, may take its
    // new record. A cache still full refuses before packing, which would be
    // wasted.
    Forget(path);
    if (full()) {
      refused_at_.store(mark_.load());
      return;
    }
  }
  Entry entry{stamp, PackRecord(record), mark_.load(std::memory_order_relaxed)};
  const std::size_t cost = CostOf(path, entry);
  Part& part = PartOf(path);
  std::lock_guard<std::mutex> lock(part.mutex);
  auto [kept, added] = part.entries.try_emplace(std::string(path));
  if (!added) {
    // What the path held before, perhaps kept meanwhile by another thread:
    // the newer record replaces it.
    held_bytes_ -= CostOf(path, kept->second);
  }
  kept->second = std::move(entry);
  held_bytes_ += cost;
}

void ListRecordCache::Forget(std::string_view path) {
  Part& part = PartOf(path);
  std::lock_guard<std::mutex> lock(part.mutex);
  auto entry = part.entries.find(path);
  if (entry != part.entries.end()) {
    held_bytes_ -= CostOf(path, entry->second);
    part.entries.erase(entry);
  }
}

void ListRecordCache::Clear() {
  for (Part& part : parts_) {
    std::lock_guard<std::mutex> lock(part.mutex);
    for (const auto& [path, entry] : part.entries) {
      held_bytes_ -= CostOf(path, entry);
    }
    part.entries.clear();
  }
}

std::uint64_t ListRecordCache::BeginScan() {
  return ++mark_;
}

void ListRecordCache::EndScan(std::string_view folder_path, std::uint64_t mark) {
  if (refused_at_.load() < mark) {
    return;
  }
  for (Part& part : parts_) {
    std::lock_guard<std::mutex> lock(part.mutex);
    std::erase_if(part.entries, [&](const auto& kept) {
      const auto& [path, entry] = kept;
      if (entry.met >= mark || !path.starts_with(folder_path)) {
        return false;
      }
      held_bytes_ -= CostOf(path, entry);
      return true;
    });
  }
}

ListRecordCache& SharedListRecordCache() {
  static ListRecordCache cache;
  return cache;
}

}  // namespace sqv64
