/*
 * Tests for CatalogueScan, ScanCatalogue and AppendCatalogueTrailer against a temporary folder
 * written through a TestPlatform, whose free space each test can set. The fixture writes plain and
 * compressed data files from descriptions and returns their sizes, which the expected entries
 * built by the fixtures library carry. Catalogue numbers those expected entries from 0 the way a
 * scan numbers readable files, so most tests compare whole scanned streams byte for byte.
 * ListedNames instead decodes only the names from a scan, for tests about list order and folder
 * changes.
 */
#include "catalogue/catalogue_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/header_record.h"
#include "fixtures/data_file_fixtures.h"
#include "fixtures/expected_catalogue.h"
#include "fixtures/sample_store.h"
#include "support/eventually.h"
#include "support/temporary_folder.h"
#include "support/test_platform.h"
#include "text/trim_spaces.h"

namespace sqv64 {
namespace {

using fixtures::CompressedFileDescription;
using fixtures::PlainFileDescription;
using fixtures::XmlHeaderDescription;

namespace fs = std::filesystem;

// Bytes in a mebibyte; the trailer tells free space in whole mebibytes, rounded down.
constexpr std::uint64_t kMebibyte = 1048576;

class CatalogueScanTest : public ::testing::Test {
 protected:
  // Writes a plain file and returns its size.
  std::uint64_t WritePlain(const std::string& name, const PlainFileDescription& file) {
    // The returned size is passed to the expected entries, so it must be the size of exactly these
    // bytes.
    std::string bytes = fixtures::PlainFileBytes(file);
    fixtures::WriteFile(platform_, folder_.PathOf(name), bytes);
    return bytes.size();
  }

  std::uint64_t WriteCompressed(const std::string& name, const XmlHeaderDescription& header) {
    CompressedFileDescription file;
    file.document = fixtures::XmlHeaderDocument(header);
    std::string bytes = fixtures::CompressedFileBytes(file);
    fixtures::WriteFile(platform_, folder_.PathOf(name), bytes);
    return bytes.size();
  }

  // Seven items with only the type and registration varying, so tests that need distinct readable
  // files change just these two.
  static PlainFileDescription Plain(std::string type, std::string registration) {
    PlainFileDescription file;
    file.record.items = {{"A/C type", std::move(type)},
                         {"Reg.No.", std::move(registration)},
                         {"Note", "note"},
                         {"Date", "08.12.2020"},
                         {"Flight", "SU1402"},
                         {"Pilot", "Ivanov"},
                         {"Header", "MSRP-64"}};
    file.record.free_text = "decoded";
    file.record.pattern_in_free_bytes = true;
    file.flight_data_length = 1000;
    return file;
  }

  static XmlHeaderDescription Xml(fixtures::XmlEncoding encoding, std::string type) {
    XmlHeaderDescription header;
    header.encoding = encoding;
    header.src_file = "4";
    header.ea_time = {"9,25", "11"};
    header.items = {{"A/C type", std::move(type), {}},
                    {"Reg.No.", "", {}},
                    {"\xC0\xFD\xF0\xEE\xEF\xEE\xF0\xF2", "UUEE", {}},  // "Аэропорт"
                    {"Date", "01.02.2021", {"a", "b"}}};
    return header;
  }

  // The catalogue entries of `entries`, numbered in order.
  static std::string Catalogue(std::vector<fixtures::RecordModel> entries) {
    std::string stream;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      entries[i].SetIndex(static_cast<std::uint32_t>(i));
      stream += entries[i].Bytes();
    }
    return stream;
  }

  // The names of the files a scan lists, in list order.
  std::vector<std::string> ListedNames() {
    std::string stream = ScanCatalogue(folder_);
    std::vector<std::string> names;
    // Steps in whole 3408-byte records; the condition stops before any partial tail rather than
    // reading past the stream.
    for (std::size_t at = 0; at + kHeaderRecordSize <= stream.size(); at += kHeaderRecordSize) {
      HeaderRecord record;
      std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), kHeaderRecordSize,
                  record.bytes.begin());
      names.push_back(ReadListName(record));
    }
    return names;
  }

  testing_support::TemporaryFolder folder_path_;
  testing_support::TestPlatform platform_;
  // Declared after folder_path_ and platform_, so it is initialised after both and can use them.
  WorkingFolder folder_{platform_, folder_path_.ServerPath()};
};

TEST_F(CatalogueScanTest, AnEmptyFolderGivesTheTrailerAlone) {
  // 943718 bytes is about 0.9 MiB; the trailer drops it and tells 1234, as the expected text below
  // shows.
  platform_.SetFreeBytes(1234 * kMebibyte + 943718);  // 1234.9 MiB
  std::string stream = ScanCatalogue(folder_);
  EXPECT_EQ(stream, "");
  AppendCatalogueTrailer(folder_, stream);
  EXPECT_EQ(stream, fixtures::ExpectedTrailer(folder_.path(), 1234 * kMebibyte + 943718));
  std::string folder = folder_.path();
  std::string text = folder.substr(0, folder.size() - 1) + "\t1234\t";
  // The length of this short text fits in its low byte, so the high byte is '\0'.
  EXPECT_EQ(stream, text + static_cast<char>(text.size()) + '\0');
}

// A store of plain, packed and compressed files (Windows-1251 and UTF-8),
// with names that must not be listed, against the catalogue worked out
// from the descriptions.
TEST_F(CatalogueScanTest, ListsTheStoreByteForByte) {
  PlainFileDescription c_hdr = Plain("Tu-154M", "RA-85684");
  PlainFileDescription b_hdr = Plain("   ", "");  // becomes "Without name" twice
  // Taking 3424 bytes off 1.5 MiB of flight data sizes the whole file so that its entry reads "1.5
  // MB", checked at the end.
  b_hdr.flight_data_length = 3 * kMebibyte / 2 - 3424;
  PlainFileDescription packed = Plain("\xC8\xEB-76", "RA-76511");
  packed.packed = true;
  packed.body_length = 0x7FFFFFFF;
  PlainFileDescription short_record = Plain("x", "y");
  short_record.record.items.resize(2);
  XmlHeaderDescription a_hdrx = Xml(fixtures::XmlEncoding::kWindows1251, "\xD2\xF3-134");
  XmlHeaderDescription q_quvx = Xml(fixtures::XmlEncoding::kUtf8, "Boeing 737");
  PlainFileDescription broken = Plain("broken", "broken");
  // A wrong magic makes x.hdr unreadable, so it is absent from the expected catalogue and takes no
  // number.
  broken.magic = "quv";

  std::uint64_t c_size = WritePlain("c.hdr", c_hdr);
  std::uint64_t b_size = WritePlain("B.hdr", b_hdr);
  std::uint64_t a_size = WriteCompressed("a.hdrx", a_hdrx);
  WritePlain("x.hdr", broken);
  std::uint64_t y_size = WritePlain("y.quv", short_record);
  std::uint64_t u_size = WritePlain("_u.quv", packed);
  std::uint64_t q_size = WriteCompressed("q.quvx", q_quvx);
  // Same contents as c.hdr but names whose extensions differ in case or carry extra text; none of
  // them is listed.
  for (const char* ignored : {"z.HDR", "z.hdr.bak", "z.hdrz", "z.Quvx", "z.quv.old", "z.dat"}) {
    WritePlain(ignored, c_hdr);
  }
  // A directory with a data file's name must not be listed either.
  std::filesystem::create_directory(folder_path_.path() / "d.hdr");

  // Two groups: names containing ".hdr" first, a.hdrx among them, then the .quv and .quvx names,
  // each sorted by upper-case name.
  std::string expected = Catalogue({
      fixtures::ExpectedCompressedEntry(a_hdrx, "a.hdrx", a_size),
      fixtures::ExpectedPlainEntry(b_hdr, "B.hdr", b_size),
      fixtures::ExpectedPlainEntry(c_hdr, "c.hdr", c_size),
      fixtures::ExpectedCompressedEntry(q_quvx, "q.quvx", q_size),
      fixtures::ExpectedPlainEntry(short_record, "y.quv", y_size),
      fixtures::ExpectedPlainEntry(packed, "_u.quv", u_size),  // "_" sorts after the letters
  });
  platform_.SetFreeBytes(std::nullopt);  // unknown: told as 0
  std::string stream = ScanCatalogue(folder_);
  ASSERT_EQ(stream.size(), expected.size());
  // Record by record, so a failure names the entry that differs.
  for (std::size_t i = 0; i * kHeaderRecordSize < stream.size(); ++i) {
    EXPECT_EQ(stream.substr(i * kHeaderRecordSize, kHeaderRecordSize),
              expected.substr(i * kHeaderRecordSize, kHeaderRecordSize))
        << "entry " << i;
  }
  AppendCatalogueTrailer(folder_, stream);
  EXPECT_EQ(stream, expected + fixtures::ExpectedTrailer(folder_.path(), 0));

  // Spot checks of what a client reads from the entries.
  HeaderRecord b;
  // The second record, index 1, is B.hdr, the file whose type was only spaces.
  std::copy_n(expected.begin() + kHeaderRecordSize, kHeaderRecordSize, b.bytes.begin());
  EXPECT_EQ(b.ListIndex(), 1);
  EXPECT_EQ(GetItemValue(b, 1), "Without name");
  EXPECT_EQ(GetItemValue(b, 7), "1.5 MB");
  EXPECT_EQ(ReadListName(b), "B.hdr");
}

// The list order under names that share long beginnings, differ only in
// letter case or in bytes of the upper half.
TEST_F(CatalogueScanTest, OrdersNamesByTheirUpperCaseThenByTheirBytes) {
  std::vector<std::string> expected = {
      "z.hdr",                // the .hdr group comes first
      "ab.quv",               // '.' sorts before the letters
      "abcdefghijklmno.quv",  // alike in the first 15 bytes
      "abcdefghijklmnop.quv",
      "ab_long.quv",  // '_' sorts after the letters
      "b.quv",
      "FLIGHT_2015_01_01_a.quv",  // alike in upper case up to the last letter
      "flight_2015_01_01_B.quv",
      "Same.quv",  // alike in upper case: by their bytes
      "same.quv",
      "\xC0.quv",  // the upper half after ASCII
  };
  // Written in reverse so the listed order cannot come from the order of creation.
  for (auto name = expected.rbegin(); name != expected.rend(); ++name) {
    WritePlain(*name, Plain("t", "r"));
  }
  // A file system that ignores letter case (Windows) kept the first of the
  // pair, "same.quv", under its first name.
  if (folder_.platform().ListDirectory(folder_.path(), "same.quv").size() == 1) {
    std::erase(expected, "Same.quv");
  }
  EXPECT_EQ(ListedNames(), expected);
}

// The names of an unchanged folder are used again, so every change of its
// entries must show in the very next scan.
TEST_F(CatalogueScanTest, FilesAddedRenamedOrRemovedShowInTheNextScan) {
  // Names are kept only once the folder's stamp has settled: the time
  // itself must pass (two seconds where file times are coarse).
  auto settle = [&] {
    auto opened = platform_.OpenFolder(folder_.path());
    ASSERT_NE(opened, nullptr);
    if (opened->Stamp()) {
      ASSERT_TRUE(testing_support::Eventually([&] { return opened->Stamp()->settled; },
                                              std::chrono::seconds(10)))
          << "the folder's stamp never settled";
    }
  };
  WritePlain("a.quv", Plain("t", "r"));
  WritePlain("b.quv", Plain("t", "r"));
  settle();
  // Scanned twice so that the second scan may use the names kept from the first.
  ASSERT_EQ(ListedNames(), (std::vector<std::string>{"a.quv", "b.quv"}));
  ASSERT_EQ(ListedNames(), (std::vector<std::string>{"a.quv", "b.quv"}));

  const fs::path folder = folder_path_.path();
  struct Change {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> then;
  };
  // The changes build on each other: c.hdr is added, then a.quv becomes d.quv, then c.hdr goes
  // again.
  const Change changes[] = {
      {"added", [&] { WritePlain("c.hdr", Plain("t", "r")); }, {"c.hdr", "a.quv", "b.quv"}},
      {"renamed",
       [&] { fs::rename(folder / "a.quv", folder / "d.quv"); },
       {"c.hdr", "b.quv", "d.quv"}},
      {"removed", [&] { fs::remove(folder / "c.hdr"); }, {"b.quv", "d.quv"}},
  };
  for (const Change& change : changes) {
    change.change();
    // Each change is checked before the stamp settles and after, so neither the fresh names nor
    // the kept ones may be stale.
    EXPECT_EQ(ListedNames(), change.then) << change.what << ", at once";
    settle();
    EXPECT_EQ(ListedNames(), change.then) << change.what << ", settled";
  }
}

TEST_F(CatalogueScanTest, NumbersOnlyTheFilesThatRead) {
  PlainFileDescription broken = Plain("t", "r");
  // With this body length x.hdr does not read, so y.hdr, the only entry, is numbered 0.
  broken.body_length = 1u << 20;
  WritePlain("x.hdr", broken);
  std::uint64_t size = WritePlain("y.hdr", Plain("t", "r"));

  EXPECT_EQ(ScanCatalogue(folder_),
            Catalogue({fixtures::ExpectedPlainEntry(Plain("t", "r"), "y.hdr", size)}));
}

TEST_F(CatalogueScanTest, WritesTheTrailerOfShortFolders) {
  // One byte short of 5 MiB, so every trailer tells 4.
  platform_.SetFreeBytes(5 * kMebibyte - 1);
  struct Case {
    std::string folder;
    std::string trailer_text;  // empty: no trailer
  };
  const Case cases[] = {
      {"C:\\", "C:\t4\t"}, {"D:\\Flights\\", "D:\\Flights\t4\t"}, {"C:", ""}, {"/", ""}, {"", ""},
  };
  for (const Case& c : cases) {
    WorkingFolder folder(platform_, c.folder);
    std::string stream = "records";
    AppendCatalogueTrailer(folder, stream);
    std::string expected = "records";
    if (!c.trailer_text.empty()) {
      // Each trailer text here is shorter than 256 bytes, so its length's high byte is '\0'.
      expected += c.trailer_text + static_cast<char>(c.trailer_text.size()) + '\0';
    }
    EXPECT_EQ(stream, expected) << c.folder;
    EXPECT_EQ(stream, "records" + fixtures::ExpectedTrailer(c.folder, 5 * kMebibyte - 1));
  }
  // 3 << 50 bytes is 3 << 30 = 3221225472 mebibytes, printed in full.
  platform_.SetFreeBytes(std::uint64_t{3} << 50);  // beyond 32 bits of mebibytes
  std::string stream;
  AppendCatalogueTrailer(WorkingFolder(platform_, "E:\\"), stream);
  // The last two bytes, the length, are left out of the comparison.
  EXPECT_EQ(stream.substr(0, stream.size() - 2), "E:\t3221225472\t");
}

// The demo store generator's files list exactly as their descriptions say.
TEST_F(CatalogueScanTest, ListsASampleStore) {
  fixtures::SampleStoreOptions options;
  options.plain_files = 30;
  options.compressed_files = 12;
  options.xml_parameters = 5;
  std::vector<fixtures::SampleFile> files =
      fixtures::WriteSampleStore(platform_, folder_.path(), options);

  struct Expected {
    int pass;
    std::string key;
    fixtures::RecordModel entry;
  };
  std::vector<Expected> expected;
  std::size_t plain = 0;
  std::size_t compressed = 0;
  // The nth plain or compressed file in the returned list is described by SamplePlainFile(n) or
  // SampleXmlHeader(n), counted separately.
  for (const fixtures::SampleFile& file : files) {
    std::uint64_t size = std::filesystem::file_size(folder_path_.path() / file.name);
    // Pass 0 holds every name containing ".hdr", including .hdrx names; pass 1 the rest.
    int pass = file.name.find(".hdr") != std::string::npos ? 0 : 1;
    if (file.compressed) {
      expected.push_back({pass, AsciiUpperCase(file.name),
                          fixtures::ExpectedCompressedEntry(
                              fixtures::SampleXmlHeader(compressed++, options), file.name, size)});
    } else {
      expected.push_back({pass, AsciiUpperCase(file.name),
                          fixtures::ExpectedPlainEntry(fixtures::SamplePlainFile(plain++, options),
                                                       file.name, size)});
    }
  }
  // Sorted by pass, then by the ASCII upper-case name, which here decides every order.
  std::sort(expected.begin(), expected.end(), [](const Expected& a, const Expected& b) {
    return a.pass != b.pass ? a.pass < b.pass : a.key < b.key;
  });
  std::vector<fixtures::RecordModel> entries;
  for (const Expected& e : expected) {
    entries.push_back(e.entry);
  }
  std::string stream = ScanCatalogue(folder_);
  // 30 plain plus 12 compressed files, all readable.
  ASSERT_EQ(stream.size(), 42 * kHeaderRecordSize);
  EXPECT_TRUE(stream == Catalogue(entries));
}

// A scan hands the catalogue over a batch at a time; the numbering runs on
// across batches and skips the unreadable files at their edges.
TEST_F(CatalogueScanTest, HandsTheCatalogueOverInBatchesNumberedWithoutGaps) {
  constexpr std::size_t kBatch = CatalogueScan::kBatchFiles;
  // 517 files make batches of 256, 256 and 5; being at least twice a batch, the scan can use
  // helper threads.
  const std::size_t total = 2 * kBatch + 5;
  // Unreadable files at both edges of the first batch, at the start of the second and at the end
  // of the last.
  const std::vector<std::size_t> unreadable = {0, kBatch - 1, kBatch, kBatch + 1, total - 1};
  PlainFileDescription broken = Plain("t", "r");
  broken.magic = "quv";
  std::vector<fixtures::RecordModel> expected;
  for (std::size_t i = 0; i < total; ++i) {
    // From 10000 + i without its leading '1', e.g. i = 7 gives "f0007.quv"; equal-length digits
    // keep list order equal to i.
    std::string number = std::to_string(10000 + i);
    std::string name = "f" + number.substr(1) + ".quv";
    if (std::find(unreadable.begin(), unreadable.end(), i) != unreadable.end()) {
      WritePlain(name, broken);
    } else {
      expected.push_back(
          fixtures::ExpectedPlainEntry(Plain("t", "r"), name, WritePlain(name, Plain("t", "r"))));
    }
  }

  CatalogueScan scan(folder_);
  std::string stream;
  std::vector<std::size_t> batch_records;
  std::string_view records;
  while (scan.ReadNextBatch(records)) {
    ASSERT_EQ(records.size() % kHeaderRecordSize, 0u);
    batch_records.push_back(records.size() / kHeaderRecordSize);
    stream += records;
  }
  // Batch 0 loses files 0 and 255, batch 1 loses 256 and 257, and batch 2 (files 512 to 516) loses
  // 516, leaving 254, 254 and 4.
  EXPECT_EQ(batch_records, (std::vector<std::size_t>{kBatch - 2, kBatch - 2, 4}));
  EXPECT_TRUE(stream == Catalogue(expected));
  // Once every batch has been handed over, a further call still returns false.
  EXPECT_FALSE(scan.ReadNextBatch(records));
  // Reading batch by batch gives the same stream as reading the whole catalogue at once.
  EXPECT_TRUE(ScanCatalogue(folder_) == stream);
}

}  // namespace
}  // namespace sqv64
