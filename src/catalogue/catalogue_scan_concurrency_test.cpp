#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/catalogue_scan.h"
#include "catalogue/list_record_cache.h"
#include "fixtures/sample_store.h"
#include "support/eventually.h"
#include "support/temporary_folder.h"
#include "support/test_platform.h"

namespace sqv64 {
namespace {

// Scans share nothing but the kept records: many at once on one folder
// each get the whole, identical catalogue, both while the files are fresh
// (read from the files) and once they have settled (their records kept and
// served), also while saves and deletes drop kept records meanwhile.
TEST(CatalogueScanConcurrency, ScansAtOnceGiveIdenticalCatalogues) {
  testing_support::TemporaryFolder folder_path;
  testing_support::TestPlatform platform;
  platform.SetFreeBytes(42ULL << 20);
  WorkingFolder folder(platform, folder_path.ServerPath());
  fixtures::SampleStoreOptions options;
  options.plain_files = 60;
  options.compressed_files = 20;
  std::vector<fixtures::SampleFile> files =
      fixtures::WriteSampleStore(platform, folder.path(), options);

  std::string reference = ScanCatalogue(folder);
  AppendCatalogueTrailer(folder, reference);
  ASSERT_GT(reference.size(), 80 * 3408);

  for (bool settled : {false, true}) {
    SCOPED_TRACE(settled ? "settled" : "fresh");
    if (settled) {
      // The files settle once enough time has passed (two seconds where
      // file times are coarse); a scan then keeps their records.
      ASSERT_TRUE(testing_support::Eventually(
          [&] {
            ScanCatalogue(folder);
            return SharedListRecordCache().HeldBytes() > 0;
          },
          std::chrono::seconds(10)))
          << "the records were never kept";
    }
    constexpr int kThreads = 8;
    constexpr int kRounds = 5;
    std::vector<std::vector<std::string>> results(kThreads);
    std::atomic<bool> scanning{true};
    std::thread forgetting([&] {
      while (scanning) {
        for (const auto& file : files) {
          SharedListRecordCache().Forget(folder.PathOf(file.name));
        }
        std::this_thread::yield();
      }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round) {
          std::string stream = ScanCatalogue(folder);
          AppendCatalogueTrailer(folder, stream);
          results[t].push_back(std::move(stream));
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    scanning = false;
    forgetting.join();
    for (int t = 0; t < kThreads; ++t) {
      for (const std::string& stream : results[t]) {
        EXPECT_TRUE(stream == reference) << "thread " << t;
      }
    }
  }
}

// A long list is read by helper threads ahead of the batch handed over:
// scans at once still each get the whole catalogue, and a scan given up
// after its first batch stops its helpers, which must not touch its
// batches after it has gone.
TEST(CatalogueScanConcurrency, HelperThreadsReadLongListsWhole) {
  testing_support::TemporaryFolder folder_path;
  testing_support::TestPlatform platform;
  WorkingFolder folder(platform, folder_path.ServerPath());
  fixtures::SampleStoreOptions options;
  options.plain_files = 3 * CatalogueScan::kBatchFiles;
  options.compressed_files = 40;
  options.min_flight_data = 100;
  options.max_flight_data = 2000;
  options.xml_parameters = 2;
  fixtures::WriteSampleStore(platform, folder.path(), options);
  const std::string reference = ScanCatalogue(folder);
  ASSERT_EQ(reference.size(), (options.plain_files + options.compressed_files) * 3408);

  constexpr int kThreads = 3;
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      {
        CatalogueScan abandoned(folder);
        std::string_view records;
        EXPECT_TRUE(abandoned.ReadNextBatch(records));
      }
      results[t] = ScanCatalogue(folder);
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(results[t] == reference) << "thread " << t;
  }
}

}  // namespace
}  // namespace sqv64
