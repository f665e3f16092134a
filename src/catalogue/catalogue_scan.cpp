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

#include "catalogue/data_file_names.h"
#include "catalogue/data_file_reader.h"
#include "catalogue/header_record.h"
#include "catalogue/list_record_cache.h"

namespace sqv64 {
namespace {

// Lists of fewer files are read on the scan's own thread: helpers would
// cost more to start than they save.
constexpr std::size_t kFilesForHelpers = 2 * CatalogueScan::kBatchFiles;

}  // namespace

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
      reader->UseCache(SharedListRecordCache(), scan.folder_.path());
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
    const std::size_t total = scan_.names_->size();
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
      names_(DataFileNames(folder, opened_folder_.get())),
      batch_count_((names_->size() + kBatchFiles - 1) / kBatchFiles),
      cache_mark_(SharedListRecordCache().BeginScan()) {
  for (Slot& slot : slots_) {
    slot.records.resize(std::min(kBatchFiles, names_->size()));
    slot.readable.resize(slot.records.size());
  }
  if (names_->size() >= kFilesForHelpers) {
    try {
      // The system's count of cores is read from a file on some systems.
      static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
      read_ahead_ = std::make_unique<ReadAhead>(*this, cores);
    } catch (const std::system_error&) {
      // No thread could be started: the files are read here.
    }
  }
  if (read_ahead_ == nullptr) {
    reader_ = std::make_unique<DataFileReader>();
    reader_->UseCache(SharedListRecordCache(), folder_.path());
  }
}

CatalogueScan::~CatalogueScan() = default;

std::size_t CatalogueScan::FilesOfBatch(std::size_t batch) const {
  return std::min(kBatchFiles, names_->size() - batch * kBatchFiles);
}

void CatalogueScan::ReadFile(DataFileReader& reader, std::size_t file) {
  Slot& slot = slots_[file / kBatchFiles % kSlots];
  const std::size_t place = file % kBatchFiles;
  bool read = false;
  try {
    read = opened_folder_ ? reader.Read(*opened_folder_, (*names_)[file], slot.records[place])
                          : reader.Read(folder_, (*names_)[file], slot.records[place]);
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
  if (next_batch_ == batch_count_) {
    SharedListRecordCache().EndScan(folder_.path(), cache_mark_);
  }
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
