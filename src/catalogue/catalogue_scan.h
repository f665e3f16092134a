// The catalogue of the store: one 3408-byte HeaderRecord per readable data
// file of the working folder, numbered 0, 1, 2, ... in list order, and, for
// the file list, a trailer with the folder and its free space.
//
// The list order is that of DataFileNames. Files that cannot be read are
// left out and take no number.
//
// A CatalogueScan hands the records over batch by batch, so that a server
// sends each batch as soon as it is read and never holds the whole
// catalogue of a large store. Batches are small, so that the first goes out
// early and a scan holds little memory. A long list is read by helper
// threads, one per core, that keep a few batches ahead of the one being
// sent. Files that have not changed since an earlier scan are taken from
// SharedListRecordCache without being opened.
//
// Thread safety: every scan keeps its own state, so any number of scans may
// run at once on any threads. One scan is used by one thread at a time;
// destroying it stops and joins its helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/data_file_names.h"
#include "catalogue/data_file_reader.h"
#include "catalogue/header_record.h"
#include "catalogue/name_list.h"
#include "platform/system_pages.h"
#include "storage/working_folder.h"

namespace sqv64 {

class CatalogueScan {
 public:
  // Files read in one batch, at most.
  static constexpr std::size_t kBatchFiles = 256;

  // Enumerates the data files of the folder; none is read yet. The folder
  // must outlive the scan.
  explicit CatalogueScan(const WorkingFolder& folder);
  ~CatalogueScan();
  CatalogueScan(const CatalogueScan&) = delete;
  CatalogueScan& operator=(const CatalogueScan&) = delete;

  // Reads the next batch of files and sets `records` to the records of the
  // readable ones, numbered on from the batches before. They stay valid
  // until the second call after this one, so that a batch can be sent while
  // the next one is read. False once every file has been read.
  bool ReadNextBatch(std::string_view& records);

 private:
  // Batches whose records are held at once: the one handed over last, and
  // those the helpers read ahead.
  static constexpr std::size_t kSlots = 4;
  struct Slot {
    // The batch's files, read into their places.
    std::vector<HeaderRecord, platform::SystemPageAllocator<HeaderRecord>> records;
    std::vector<char> readable;
  };
  class ReadAhead;

  std::size_t FilesOfBatch(std::size_t batch) const;
  // Reads one file of the list into its place in its batch's slot.
  void ReadFile(DataFileReader& reader, std::size_t file);
  // Closes up the places of the unreadable files of a batch that has been
  // read, numbers the rest, and returns their records.
  std::string_view HandOver(std::size_t batch);

  const WorkingFolder& folder_;
  // The folder opened once for all its files; nullptr when it could not be.
  std::unique_ptr<platform::Folder> opened_folder_;
  std::shared_ptr<const NameList> names_;  // in list order
  std::size_t batch_count_ = 0;
  std::size_t next_batch_ = 0;
  std::uint32_t next_index_ = 0;
  std::uint64_t cache_mark_;  // what this scan meets in the cache is marked with
  Slot slots_[kSlots];
  // Reads the batches on this thread, one per call, when there are no helpers.
  std::unique_ptr<DataFileReader> reader_;
  std::unique_ptr<ReadAhead> read_ahead_;  // the helpers of a long list
};

// The records of every readable data file, nothing else, at once.
std::string ScanCatalogue(const WorkingFolder& folder);

// Appends the trailer: the folder name with its last byte (the separator)
// replaced by TAB, the volume's free space in whole mebibytes as decimal
// digits (0 when the platform cannot tell), a TAB, then the length of that
// text as 16 bits, low byte first. A folder name shorter than 3 bytes gives
// no trailer.
void AppendCatalogueTrailer(const WorkingFolder& folder, std::string& stream);

}  // namespace sqv64
