/*
 * Checks three things about ListRecordCache: a record is served only for its own path and stamp; a
 * full cache keeps its earliest records and refuses later ones; and ending a whole scan after a
 * refusal drops that folder's unmet records. Each record carries its path as item 1's value, so a
 * hit can be checked against the right file.
 */
#include "catalogue/list_record_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sqv64 {
namespace {

// Stamps differ only in their change time, and all are settled, since the cache keeps nothing for
// an unsettled stamp.
platform::FileStamp Stamp(std::int64_t changed) {
  platform::FileStamp stamp;
  stamp.identity = 7;
  stamp.size = 100;
  stamp.changed = changed;
  stamp.settled = true;
  return stamp;
}

HeaderRecord RecordMarked(char mark) {
  HeaderRecord record;
  record.bytes.fill(static_cast<unsigned char>(mark));
  return record;
}

TEST(ListRecordCache, ServesARecordOnlyForItsPathAndStamp) {
  ListRecordCache cache;
  cache.Store("/s/a.quv", Stamp(1), RecordMarked('a'));
  HeaderRecord found;
  ASSERT_TRUE(cache.Find("/s/a.quv", Stamp(1), found));
  // Any byte would do, as every byte holds the mark.
  EXPECT_EQ(found.bytes[100], 'a');
  EXPECT_FALSE(cache.Find("/s/a.quv", Stamp(2), found));
  EXPECT_FALSE(cache.Find("/t/a.quv", Stamp(1), found));
  cache.Forget("/s/a.quv");
  EXPECT_FALSE(cache.Find("/s/a.quv", Stamp(1), found));
  // Forget returns the counted bytes to zero.
  EXPECT_EQ(cache.HeldBytes(), 0u);
}

// A record that packs to several hundred bytes, as listed records do.
HeaderRecord RecordOfType(const std::string& type) {
  HeaderRecord record;
  InitHeader(record);
  SetItemValue(record, 1, type);
  WriteFreeText(record, std::string(200, 'f') + type);
  return record;
}

bool Holds(ListRecordCache& cache, const std::string& path, int stamp) {
  HeaderRecord found;
  // Comparing item 1's value with the path makes a hit on the wrong record fail too.
  return cache.Find(path, Stamp(stamp), found) && GetItemValue(found, 1) == path;
}

TEST(ListRecordCache, AFullCacheKeepsWhatItHoldsAndTakesNoMore) {
  const std::size_t capacity = 16 * 1024;
  ListRecordCache cache(capacity);
  cache.BeginScan();
  int kept = 0;
  for (int i = 0; i < 100; ++i) {
    std::string path = "/store/file" + std::to_string(i) + ".quv";
    cache.Store(path, Stamp(i), RecordOfType(path));
    EXPECT_LE(cache.HeldBytes(), capacity);
    // Records are of about the same size and Store refuses only when full, so the kept ones form a
    // run from the start.
    kept += Holds(cache, path, i) ? 1 : 0;
  }
  ASSERT_GT(kept, 2);
  ASSERT_LT(kept, 100);
  for (int i = 0; i < 100; ++i) {
    std::string path = "/store/file" + std::to_string(i) + ".quv";
    EXPECT_EQ(Holds(cache, path, i), i < kept) << "the first ones stay, no later one came in";
  }
  // A new record for a path held takes that path's room.
  std::size_t held = cache.HeldBytes();
  // The cache is full, so Store first forgets this path's stale entry, and the new record takes
  // exactly its room.
  cache.Store("/store/file0.quv", Stamp(100), RecordOfType("/store/file0.quv"));
  EXPECT_EQ(cache.HeldBytes(), held);
  EXPECT_TRUE(Holds(cache, "/store/file0.quv", 100));
}

TEST(ListRecordCache, AWholeScanOfAFullCacheDropsTheFilesItDidNotMeet) {
  ListRecordCache cache(16 * 1024);
  cache.Store("/other/kept.quv", Stamp(1), RecordOfType("/other/kept.quv"));
  std::uint64_t first = cache.BeginScan();
  std::vector<std::string> stored;
  for (int i = 0; i < 3; ++i) {
    stored.push_back("/s/file" + std::to_string(i) + ".quv");
    cache.Store(stored.back(), Stamp(1), RecordOfType(stored.back()));
  }
  // Not full yet: a whole scan meeting nothing drops nothing.
  cache.EndScan("/s/", first);
  EXPECT_TRUE(Holds(cache, stored.front(), 1));
  // Stores until one is refused, which ends the loop.
  for (int i = 3; Holds(cache, stored.back(), 1); ++i) {
    stored.push_back("/s/file" + std::to_string(i) + ".quv");
    cache.Store(stored.back(), Stamp(1), RecordOfType(stored.back()));
  }
  stored.pop_back();  // the file the full cache refused

  // The next scan meets all but the first file, which has gone.
  std::uint64_t second = cache.BeginScan();
  for (std::size_t i = 1; i < stored.size(); ++i) {
    EXPECT_TRUE(Holds(cache, stored[i], 1));
  }
  // Refused because the cache is full, which sets refused_at_ to second; without this, EndScan
  // below would return early and drop nothing.
  cache.Store("/s/new.quv", Stamp(1), RecordOfType("/s/new.quv"));
  cache.EndScan("/s/", second);
  // The second scan never met this file.
  EXPECT_FALSE(Holds(cache, stored.front(), 1));
  EXPECT_TRUE(Holds(cache, stored.back(), 1));
  EXPECT_TRUE(Holds(cache, "/other/kept.quv", 1)) << "another folder's records stay";
  // Its room takes the file that came.
  cache.Store("/s/new.quv", Stamp(1), RecordOfType("/s/new.quv"));
  EXPECT_TRUE(Holds(cache, "/s/new.quv", 1));
}

}  // namespace
}  // namespace sqv64
