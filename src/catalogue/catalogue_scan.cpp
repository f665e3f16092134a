#include "catalogue/catalogue_scan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "catalogue/compressed_record_cache.h"
#include "catalogue/data_file_reader.h"
#include "catalogue/header_record.h"

namespace sqv64 {
namespace {

// The two groups of the list, each with its plain and compressed extension.
struct Group {
  std::string_view plain_extension;
  std::string_view compressed_extension;
};

constexpr std::array<Group, 2> kGroups = {{
    {".hdr", ".hdrx"},
    {".quv", ".quvx"},
}};

// The data files of the folder, as the enumeration found them: their
// names side by side in one buffer, and where each lies in it.
struct Candidates {
  struct Place {
    std::uint32_t start;
    std::uint16_t size;
    std::uint8_t group;
  };
  std::string names;
  std::vector<Place> places;

  std::string_view Name(std::size_t i) const {
    return std::string_view(names).substr(places[i].start, places[i].size);
  }
};

// A candidate's place in the sort: its group and the first 15 bytes of its
// key (the name in ASCII upper case) as one 128-bit number, which orders
// most pairs with two integer comparisons; only pairs that agree in all of
// it compare whole keys, then names, so that names differing only in letter
// case keep a fixed order too. Names hold no NUL, so a key padded with
// zeros sorts before any longer key it begins.
struct SortKey {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::uint32_t candidate = 0;
};

unsigned char AsciiUpper(char c) {
  return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}

SortKey SortKeyOf(const Candidates& candidates, std::uint32_t i) {
  unsigned char bytes[16] = {};
  bytes[0] = candidates.places[i].group;
  std::string_view name = candidates.Name(i);
  for (std::size_t b = 0; b < 15 && b < name.size(); ++b) {
    bytes[b + 1] = AsciiUpper(name[b]);
  }
  SortKey sort_key;
  for (int b = 0; b < 8; ++b) {
    sort_key.high = sort_key.high << 8 | bytes[b];
    sort_key.low = sort_key.low << 8 | bytes[8 + b];
  }
  sort_key.candidate = i;
  return sort_key;
}

// Orders names of one group by their keys, then by their bytes.
bool ListedBefore(std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) {
      return AsciiUpper(a[i]) < AsciiUpper(b[i]);
    }
  }
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The names of the folder's data files in list order. One enumeration
// serves both groups: a name with one of the exact extensions always
// matches its group's pattern ("*.hdr*", "*.quv*") as well.
NameList DataFiles(const WorkingFolder& folder) {
  Candidates candidates;
  folder.platform().VisitDirectory(
      folder.path(), "*", [&](std::string_view name, bool is_directory) {
        std::size_t dot = name.rfind('.');
        // A name longer than any file system allows, or a list whose names
        // outgrow 32-bit places, cannot be a store's.
        if (is_directory || dot == std::string_view::npos || name.size() > 0xFFFF ||
            candidates.names.size() + name.size() > 0xFFFFFFFF) {
          return;
        }
        std::string_view extension = name.substr(dot);
        for (std::size_t group = 0; group < kGroups.size(); ++group) {
          if (extension == kGroups[group].plain_extension ||
              extension == kGroups[group].compressed_extension) {
            candidates.places.push_back({static_cast<std::uint32_t>(candidates.names.size()),
                                         static_cast<std::uint16_t>(name.size()),
                                         static_cast<std::uint8_t>(group)});
            candidates.names += name;
            return;
          }
        }
      });

  std::vector<SortKey> order;
  order.reserve(candidates.places.size());
  for (std::uint32_t i = 0; i < candidates.places.size(); ++i) {
    order.push_back(SortKeyOf(candidates, i));
  }
  std::sort(order.begin(), order.end(), [&](const SortKey& a, const SortKey& b) {
    if (a.high != b.high) {
      return a.high < b.high;
    }
    if (a.low != b.low) {
      return a.low < b.low;
    }
    return ListedBefore(candidates.Name(a.candidate), candidates.Name(b.candidate));
  });
  NameList names;
  names.Reserve(order.size(), candidates.names.size());
  for (const SortKey& key : order) {
    names.Add(candidates.Name(key.candidate));
  }
  return names;
}

// Lists of fewer files are read on the scan's own thread: helpers would
// cost more to start than they save.
constexpr std::size_t kFilesForHelpers = 2 * CatalogueScan::kBatchFiles;

}  // namespace

std::size_t CountDataFiles(const WorkingFolder& folder) {
  return DataFiles(folder).size();
}

static_assert(sizeof(HeaderRecord) == kHeaderRecordSize,
              "a batch of records is sent as the bytes of its array");

// Helper threads that read the files of the list in order, each taking the
// next file not yet taken, as far ahead as the slots allow: a batch's slot
// is filled only once the batch that used it before has been released.
class CatalogueScan::ReadAhead {
 public:
  ReadAhead(CatalogueScan& scan, std::size_t threads) : scan_(scan) {
    for (std::size_t t = 0; t < threads; ++t) {
      auto reader = std::make_unique<DataFileReader>();
      reader->UseCache(SharedCompressedRecordCache(), scan.folder_.path());
      readers_.push_back(std::move(reader));
    }
    Release(0);
    try {
      for (auto& reader : readers_) {
        helpers_.emplace_back([this, &reader] { ReadFiles(*reader); });
      }
    } catch (const std::system_error&) {
      if (helpers_.empty()) {
        throw;  // the scan reads on its own thread instead
      }
    }
  }

  ~ReadAhead() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    may_read_.notify_all();
    // The helpers are joined as they are destroyed, before the readers.
    helpers_.clear();
  }

  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Lets the helpers read the batches that follow `batch`, the one about to
  // be handed over: its predecessor is still in use until the next call,
  // the slots of older ones are free again.
  void Release(std::size_t batch) {
    {
      std::lock_guard lock(mutex_);
      std::size_t limit = std::min(batch + kSlots - 1, scan_.batch_count_);
      for (; readable_limit_ < limit; ++readable_limit_) {
        files_done_[readable_limit_ % kSlots] = 0;
      }
    }
    may_read_.notify_all();
  }

  // Waits until every file of `batch` has been read.
  void WaitFor(std::size_t batch) {
    std::unique_lock lock(mutex_);
    batch_done_.wait(lock,
                     [&] { return files_done_[batch % kSlots] == scan_.FilesOfBatch(batch); });
  }

 private:
  void ReadFiles(DataFileReader& reader) {
    const std::size_t total = scan_.names_.size();
    for (std::size_t file = next_file_++; file < total; file = next_file_++) {
      const std::size_t batch = file / kBatchFiles;
      {
        std::unique_lock lock(mutex_);
        may_read_.wait(lock, [&] { return stopping_ || batch < readable_limit_; });
        if (stopping_) {
          return;
        }
      }
      scan_.ReadFile(reader, file);
      bool batch_complete;
      {
        std::lock_guard lock(mutex_);
        batch_complete = ++files_done_[batch % kSlots] == scan_.FilesOfBatch(batch);
      }
      if (batch_complete) {
        batch_done_.notify_one();
      }
    }
  }

  CatalogueScan& scan_;
  std::vector<std::unique_ptr<DataFileReader>> readers_;
  std::atomic<std::size_t> next_file_{0};
  std::mutex mutex_;
  std::condition_variable may_read_;
  std::condition_variable batch_done_;
  bool stopping_ = false;
  std::size_t readable_limit_ = 0;  // batches below it may be read
  std::size_t files_done_[kSlots] = {};
  std::vector<std::jthread> helpers_;  // last: joined first
};

CatalogueScan::CatalogueScan(const WorkingFolder& folder)
    : folder_(folder),
      opened_folder_(folder.platform().OpenFolder(folder.path())),
      names_(DataFiles(folder)),
      batch_count_((names_.size() + kBatchFiles - 1) / kBatchFiles) {
  for (Slot& slot : slots_) {
    slot.records.resize(std::min(kBatchFiles, names_.size()));
    slot.readable.resize(slot.records.size());
  }
  if (names_.size() >= kFilesForHelpers) {
    try {
      read_ahead_ =
          std::make_unique<ReadAhead>(*this, std::max(1u, std::thread::hardware_concurrency()));
    } catch (const std::system_error&) {
      // No thread could be started: the files are read here.
    }
  }
  if (read_ahead_ == nullptr) {
    reader_ = std::make_unique<DataFileReader>();
    reader_->UseCache(SharedCompressedRecordCache(), folder_.path());
  }
}

CatalogueScan::~CatalogueScan() = default;

std::size_t CatalogueScan::FilesOfBatch(std::size_t batch) const {
  return std::min(kBatchFiles, names_.size() - batch * kBatchFiles);
}

void CatalogueScan::ReadFile(DataFileReader& reader, std::size_t file) {
  Slot& slot = slots_[file / kBatchFiles % kSlots];
  const std::size_t place = file % kBatchFiles;
  bool read = false;
  try {
    read = opened_folder_ ? reader.Read(*opened_folder_, names_[file], slot.records[place])
                          : reader.Read(folder_, names_[file], slot.records[place]);
  } catch (const std::exception&) {
    // Out of memory, say: the file is left out, and the helper thread that
    // read it does not end the process.
  }
  slot.readable[place] = read ? 1 : 0;
}

bool CatalogueScan::ReadNextBatch(std::string_view& records) {
  if (next_batch_ >= batch_count_) {
    return false;
  }
  const std::size_t batch = next_batch_++;
  if (read_ahead_) {
    read_ahead_->Release(batch);
    read_ahead_->WaitFor(batch);
  } else {
    const std::size_t first = batch * kBatchFiles;
    for (std::size_t file = first; file < first + FilesOfBatch(batch); ++file) {
      ReadFile(*reader_, file);
    }
  }
  records = HandOver(batch);
  return true;
}

std::string_view CatalogueScan::HandOver(std::size_t batch) {
  Slot& slot = slots_[batch % kSlots];
  const std::size_t count = FilesOfBatch(batch);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!slot.readable[i]) {
      continue;
    }
    if (kept != i) {
      slot.records[kept] = slot.records[i];
    }
    slot.records[kept].SetUint32At(kListIndexOffset, next_index_++);
    ++kept;
  }
  return std::string_view(reinterpret_cast<const char*>(slot.records.data()),
                          kept * kHeaderRecordSize);
}

std::string ScanCatalogue(const WorkingFolder& folder) {
  CatalogueScan scan(folder);
  std::string stream;
  std::string_view records;
  while (scan.ReadNextBatch(records)) {
    stream += records;
  }
  return stream;
}

void AppendCatalogueTrailer(const WorkingFolder& folder, std::string& stream) {
  std::string text = folder.path();
  if (text.size() < 3) {
    return;
  }
  std::uint64_t free_bytes = folder.platform().FreeBytes(folder.path()).value_or(0);
  text.back() = '\t';
  text += std::to_string(free_bytes / 1048576);
  text += '\t';
  if (text.size() > std::numeric_limits<std::uint16_t>::max()) {
    return;  // its length could not be told
  }
  stream += text;
  stream += static_cast<char>(text.size() & 0xFF);
  stream += static_cast<char>(text.size() >> 8);
}

}  // namespace sqv64
