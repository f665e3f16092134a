/*
 * Checks ReadDataFile and DataFileReader against files written into a temporary folder through a
 * test platform. The files cover plain files with their preamble and body length, packed files
 * shown as archive, size texts, compressed files in three XML encodings, streams that are
 * truncated or malformed, and the limit on an inflated document. Each test builds bytes from a
 * fixture description, writes them under a name whose extension picks the plain or the compressed
 * path, reads them back and compares the record with an expected entry. A second fixture reads
 * through a ListRecordCache, setting each file's stamp before every read.
 */
#include "catalogue/data_file_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "catalogue/header_record.h"
#include "catalogue/xml_header_reader.h"
#include "fixtures/data_file_fixtures.h"
#include "fixtures/expected_catalogue.h"
#include "support/temporary_folder.h"
#include "support/test_platform.h"

namespace sqv64 {
namespace {

using fixtures::CompressedFileDescription;
using fixtures::PlainFileDescription;
using fixtures::XmlHeaderDescription;

class DataFileReaderTest : public ::testing::Test {
 protected:
  // `zero_tail` adds that many zero bytes behind `bytes` in the file, so a test can give a file a
  // size of gigabytes without building it in memory.
  void Write(const std::string& name, const std::string& bytes, std::uint64_t zero_tail = 0) {
    fixtures::WriteFile(platform_, folder_.PathOf(name), bytes, zero_tail);
  }

  // Goes through the free ReadDataFile, so every call uses a fresh reader and no cache; nullopt
  // stands for a file that is not listed.
  std::optional<HeaderRecord> Read(const std::string& name) {
    HeaderRecord record;
    if (!ReadDataFile(folder_, name, record)) {
      return std::nullopt;
    }
    return record;
  }

  // Whole records are compared byte for byte, so a byte left over from an earlier read, or one put
  // in the wrong place, shows as a difference.
  static std::string Bytes(const HeaderRecord& record) {
    return std::string(record.bytes.begin(), record.bytes.end());
  }

  // Patterned free bytes make the record differ from an all-zero one, so the expected entry can
  // tell whether the reader copied the record exactly.
  static PlainFileDescription PlainFile() {
    PlainFileDescription file;
    file.record.items = {{"Type", "Tu-154M"}, {"Reg", "RA-85684"}, {"Note", "test"}};
    file.record.pattern_in_free_bytes = true;
    return file;
  }

  // The time "12,5" uses a decimal comma and is read as 12.5; the third item's extra values come
  // back tab-joined in item 3 as "P1\tP2\tP3\t".
  static XmlHeaderDescription Header(fixtures::XmlEncoding encoding) {
    XmlHeaderDescription header;
    header.encoding = encoding;
    header.src_file = "3";
    header.ea_time = {"12,5", "14"};
    header.items = {{"\xD2\xE8\xEF", "\xD2\xF3-154", {}},  // Cyrillic title and value
                    {"Reg.No.", "RA-85684", {}},
                    {"Parameters", "P1", {"P2", "P3"}}};
    header.parameters = 20;
    return header;
  }

  // With a 300-byte first block and a 2-byte second block, the prefix is 4 + 300 + 2 + 2 + 12 =
  // 320 bytes, which matches the 18 + first + second used below.
  static std::string Compressed(const XmlHeaderDescription& header) {
    CompressedFileDescription file;
    file.document = fixtures::XmlHeaderDocument(header);
    file.first_block = std::string(300, 'a');
    file.second_block = "bb";
    return fixtures::CompressedFileBytes(file);
  }

  // Members are built in the order they are declared, so folder_ comes after the platform and the
  // path it is made from.
  testing_support::TemporaryFolder folder_path_;
  testing_support::TestPlatform platform_;
  WorkingFolder folder_{platform_, folder_path_.ServerPath()};
};

// The file is 3424 header bytes plus flight data, 5,000,000 bytes in all, and 5000000 / 1048576 ≈
// 4.77. The six bytes at 3152 hold "a.hdr" backwards, behind a tab.
TEST_F(DataFileReaderTest, ListsAPlainFileWithItsRecordPreparedForTheList) {
  PlainFileDescription file = PlainFile();
  file.flight_data_length = 5000000 - 3424;
  Write("a.hdr", fixtures::PlainFileBytes(file));

  auto record = Read("a.hdr");
  ASSERT_TRUE(record);
  EXPECT_EQ(GetItemValue(*record, 7), "4.77 MB");
  EXPECT_EQ(Bytes(*record).substr(3152, 6), "\trdh.a");
  EXPECT_EQ(Bytes(*record), fixtures::ExpectedPlainEntry(file, "a.hdr", 5000000).Bytes());
}

// A plain file is listed when body_length + 16 fits in its size: 3408 + 16 = 3424 passes and 3409
// fails. 0xFFFFFFF0 + 16 would wrap to 0 in 32 bits. Fifteen bytes fail the preamble check, and
// sixteen bytes pass it but lack the 3408-byte record.
TEST_F(DataFileReaderTest, ChecksTheBodyLengthAgainstTheFileSize) {
  struct Case {
    std::uint32_t body_length;
    bool packed;
    std::size_t file_size;
    bool listed;
  };
  const Case cases[] = {
      {3408, false, 3424, true},         {3409, false, 3424, false}, {0, false, 3424, true},
      {0xFFFFFFF0u, false, 3424, false},  // would wrap round in 32 bits
      {1u << 30, true, 3424, true},       // packed files skip the test
      {3407, false, 3423, false},         // the record itself is short
      {3408, true, 3423, false},         {0, false, 16, false},      {0, false, 15, false},
  };
  for (const Case& c : cases) {
    PlainFileDescription file = PlainFile();
    file.body_length = c.body_length;
    file.packed = c.packed;
    std::string bytes = fixtures::PlainFileBytes(file);
    // resize cuts the built file down to the case's size.
    bytes.resize(c.file_size);
    Write("f.quv", bytes);
    EXPECT_EQ(Read("f.quv").has_value(), c.listed) << c.body_length << " " << c.file_size;
  }
}

// A packed file's size text is the archive label, whatever its length; the expected entry is built
// with size 0 because no size is written.
TEST_F(DataFileReaderTest, ShowsAPackedFileAsArchive) {
  PlainFileDescription file = PlainFile();
  file.packed = true;
  file.body_length = 50000000;
  file.flight_data_length = 2 * 1048576;
  Write("p.quv", fixtures::PlainFileBytes(file));

  auto record = Read("p.quv");
  ASSERT_TRUE(record);
  EXPECT_EQ(GetItemValue(*record, 7), "archive");
  EXPECT_EQ(Bytes(*record), fixtures::ExpectedPlainEntry(file, "p.quv", 0).Bytes());
}

// The magic is compared with memcmp at offset 13, so letter case counts.
TEST_F(DataFileReaderTest, NeedsTheMagicInCapitals) {
  for (const char* magic : {"quv", "QUv", "XYZ"}) {
    PlainFileDescription file = PlainFile();
    file.magic = magic;
    Write("m.hdr", fixtures::PlainFileBytes(file));
    EXPECT_FALSE(Read("m.hdr")) << magic;
  }
}

// The file has only its header plus a zero tail up to the size. The text is in whole or fractional
// MiB: 4000 bytes show as "0 MB", and 5 GiB shows as "5120 MB", which is beyond 32 bits.
TEST_F(DataFileReaderTest, WritesSizesOfLargeFiles) {
  struct Case {
    std::uint64_t size;
    const char* text;
  };
  const Case cases[] = {
      {1048576, "1 MB"}, {1572864, "1.5 MB"}, {4000, "0 MB"}, {5ULL << 30, "5120 MB"}};
  for (const Case& c : cases) {
    PlainFileDescription file = PlainFile();
    file.body_length = 3408;
    Write("s.quv", fixtures::PlainFileHeader(file), c.size - 3424);
    auto record = Read("s.quv");
    ASSERT_TRUE(record) << c.size;
    EXPECT_EQ(GetItemValue(*record, 7), c.text);
  }
}

// A missing file and folders with a data file's name are left out, both on the plain path and on
// the compressed path.
TEST_F(DataFileReaderTest, LeavesOutWhatIsNotAFile) {
  EXPECT_FALSE(Read("missing.hdr"));
  std::filesystem::create_directory(folder_path_.path() / "folder.hdr");
  EXPECT_FALSE(Read("folder.hdr"));
  std::filesystem::create_directory(folder_path_.path() / "folder.hdrx");
  EXPECT_FALSE(Read("folder.hdrx"));
}

// The same record first takes a plain file; ReadCompressedFile zeroes it before parsing, so the
// compressed entry must match exactly, with no byte kept from the plain file.
TEST_F(DataFileReaderTest, ListsACompressedFileFromItsXmlHeader) {
  for (auto encoding : {fixtures::XmlEncoding::kWindows1251, fixtures::XmlEncoding::kUtf8,
                        fixtures::XmlEncoding::kUtf16LittleEndian}) {
    XmlHeaderDescription header = Header(encoding);
    std::string bytes = Compressed(header);
    Write("c.quvx", bytes);

    // The record that read a plain file before must not lend it any byte.
    HeaderRecord record;
    Write("a.hdr", fixtures::PlainFileBytes(PlainFile()));
    ASSERT_TRUE(ReadDataFile(folder_, "a.hdr", record));
    ASSERT_TRUE(ReadDataFile(folder_, "c.quvx", record)) << static_cast<int>(encoding);
    EXPECT_EQ(Bytes(record),
              fixtures::ExpectedCompressedEntry(header, "c.quvx", bytes.size()).Bytes());
    EXPECT_EQ(GetItemValue(record, 1), "\xD2\xF3-154");
    EXPECT_EQ(GetItemValue(record, 3), "P1\tP2\tP3\t");  // titled "Note" now
    EXPECT_EQ(record.DoubleAt(kFirstEaTimeOffset), 12.5);
  }
}

// The zero tail lies behind the stream and is never inflated, but the size text comes from the
// whole file size: 2 MiB shows as "2 MB".
TEST_F(DataFileReaderTest, ShowsTheCompressedFileSize) {
  CompressedFileDescription file;
  file.document = fixtures::XmlHeaderDocument(Header(fixtures::XmlEncoding::kUtf8));
  std::string bytes = fixtures::CompressedFileBytes(file);
  Write("big.hdrx", bytes, 2 * 1048576 - bytes.size());
  auto record = Read("big.hdrx");
  ASSERT_TRUE(record);
  EXPECT_EQ(GetItemValue(*record, 7), "2 MB");
}

// Any other spelling goes to the plain path, where compressed bytes lack the magic.
TEST_F(DataFileReaderTest, ReadsCompressedFilesOnlyWithTheExactExtension) {
  std::string bytes = Compressed(Header(fixtures::XmlEncoding::kWindows1251));
  for (const char* name : {"c.hdrx", "c.quvx"}) {
    Write(name, bytes);
    EXPECT_TRUE(Read(name)) << name;
  }
  for (const char* name : {"c.HDRX", "c.Quvx", "c.hdrx.bak", "c.hdr"}) {
    Write(name, bytes);
    EXPECT_FALSE(Read(name)) << name;  // read as plain files, which they are not
  }
}

// Byte 40 of the stream is corrupted, and the last byte, the check value, is flipped. A first
// block of 16384 - 5 puts the second count at 16383, so it spans the 16384-byte first read and
// must be read from the file.
TEST_F(DataFileReaderTest, LeavesOutStreamsThatDoNotInflateToAHeader) {
  const std::string document = fixtures::XmlHeaderDocument(Header(fixtures::XmlEncoding::kUtf8));
  auto compressed = [&](CompressedFileDescription file) {
    return fixtures::CompressedFileBytes(file);
  };
  CompressedFileDescription good;
  good.document = document;
  const std::string good_bytes = compressed(good);
  const std::size_t prefix = 18 + good.first_block.size() + good.second_block.size();

  CompressedFileDescription empty;
  CompressedFileDescription raw = good;
  raw.raw_deflate = true;
  CompressedFileDescription not_xml;
  not_xml.document = "plain text, not a document";
  std::string corrupt = good_bytes;
  corrupt[prefix + 40] = static_cast<char>(corrupt[prefix + 40] ^ 0x55);
  std::string bad_check = good_bytes;
  bad_check.back() = static_cast<char>(bad_check.back() ^ 1);
  // Prefixes that the first read of a file does not hold whole.
  CompressedFileDescription long_first_block = good;
  long_first_block.first_block = std::string(20000, 'q');
  CompressedFileDescription count_across_reads = good;
  count_across_reads.first_block = std::string(16384 - 5, 'q');
  CompressedFileDescription long_second_block = good;
  long_second_block.second_block = std::string(40000, 's');

  struct Case {
    const char* what;
    std::string bytes;
    bool listed;
  };
  const Case cases[] = {
      {"the whole file", good_bytes, true},
      {"bytes behind the stream", good_bytes + "flight data", true},
      {"a first block longer than a read", compressed(long_first_block), true},
      {"the second count across reads", compressed(count_across_reads), true},
      {"a second block longer than a read", compressed(long_second_block), true},
      {"a stream without its check value", good_bytes.substr(0, good_bytes.size() - 4), true},
      {"a stream cut inside the document", good_bytes.substr(0, prefix + 100), false},
      {"a file that ends in the prefix", good_bytes.substr(0, prefix - 5), false},
      {"a file that ends with the prefix", good_bytes.substr(0, prefix), false},
      {"an empty document", compressed(empty), false},
      {"raw deflate without the zlib header", compressed(raw), false},
      {"a document that is not XML", compressed(not_xml), false},
      {"a corrupt stream", corrupt, false},
      {"a wrong check value", bad_check, false},
  };
  // One reader, which keeps its inflater and parser from file to file,
  // answers each file as a fresh one does, whatever the file before it was.
  DataFileReader reader;
  // One reader, whose inflater is reset for every file, must give the same answer and the same
  // bytes as a fresh reader, whatever case came before.
  for (const Case& c : cases) {
    Write("x.hdrx", c.bytes);
    std::optional<HeaderRecord> fresh = Read("x.hdrx");
    EXPECT_EQ(fresh.has_value(), c.listed) << c.what;
    HeaderRecord record;
    EXPECT_EQ(reader.Read(folder_, "x.hdrx", record), c.listed) << c.what;
    if (fresh) {
      EXPECT_EQ(Bytes(record), Bytes(*fresh)) << c.what;
    }
  }
}

// A crafted file must not make the server inflate without end: 64 MiB of
// document are read, one byte more makes the file unreadable.
TEST_F(DataFileReaderTest, RefusesHeadersLargerThan64MiB) {
  // When `extra` is 0, the start, the fillers and the end padded to one filler's size add up to
  // exactly kMaxXmlHeaderSize bytes: (count + 1) × 65536.
  const std::string start = "<Header><Pass_List><Pass_Str><Pass_Fld Name=\"T\"/></Pass_Str>";
  const std::string end = "</Pass_List></Header>";
  const std::string filler(65536, ' ');
  for (std::size_t extra : {0, 1}) {
    CompressedFileDescription file;
    file.level = 1;
    file.filler = filler;
    file.filler_count = kMaxXmlHeaderSize / filler.size() - 1;
    file.document = start;
    file.document_end = std::string(filler.size() - start.size() - end.size() + extra, ' ') + end;
    Write("huge.quvx", fixtures::CompressedFileBytes(file));
    EXPECT_EQ(Read("huge.quvx").has_value(), extra == 0) << extra;
  }
}

}  // namespace
}  // namespace sqv64

namespace sqv64 {
namespace {

// A reader with a cache serves an unchanged file from it, and reads it again
// as soon as anything of its stamp differs; unsettled stamps never go
// through the cache. Through a folder that tells stamps without opening,
// a file served from the cache is not even opened.
class CachedReading : public DataFileReaderTest {
 public:
  // The files differ only in their Type item, which is read back as item 1, so the type shows
  // whether the record came from the cache or from the file.
  static std::string CompressedOfType(const std::string& type) {
    XmlHeaderDescription header;
    header.items = {{"Type", type, {}}};
    return Compressed(header);
  }
  static std::string PlainOfType(const std::string& type) {
    PlainFileDescription file = PlainFile();
    file.record.items[0].value = type;
    return fixtures::PlainFileBytes(file);
  }

 protected:
  // A folder whose files have the stamps a test gives them, by name and
  // once opened, and that counts the files it opens.
  class StampedFolder : public platform::Folder {
   public:
    // StampOf gives the test's stamp only while the file exists, so a removed file gets no stamp
    // by name and the reader falls back to opening it, which fails.
    explicit StampedFolder(CachedReading& test) : test_(test) {}
    std::unique_ptr<platform::File> OpenFile(const std::string& name, platform::FileAccess access,
                                             platform::FileShare share,
                                             platform::FileCreation creation) override {
      ++opened;
      return test_.platform_.OpenFile(test_.folder_.PathOf(name), access, share, creation);
    }
    std::optional<platform::FileStamp> StampOf(const std::string& name) override {
      if (!std::filesystem::exists(test_.folder_path_.path() / name))
        return std::nullopt;
      return test_.stamp_;
    }
    int opened = 0;

   private:
    CachedReading& test_;
  };

  // Reads `name` as a file whose stamp is `stamp`, through the folder when
  // `by_folder`, by its path otherwise.
  std::optional<HeaderRecord> ReadWithCache(const std::string& name,
                                            std::optional<platform::FileStamp> stamp,
                                            bool by_folder = false) {
    // Both the by-name stamp and the opened file's stamp are set, so both paths of the reader see
    // the same stamp.
    stamp_ = stamp;
    platform_.SetFileFaults(folder_.PathOf(name), {.stamp = stamp});
    HeaderRecord record;
    bool read = by_folder ? reader_.Read(stamped_folder_, name, record)
                          : reader_.Read(folder_, name, record);
    if (!read)
      return std::nullopt;
    return record;
  }
  static std::string TypeIn(const std::optional<HeaderRecord>& record) {
    return record ? GetItemValue(*record, 1) : "(not listed)";
  }
  // The reader keys its cache entries by this folder path with the name appended.
  void SetUp() override { reader_.UseCache(cache_, folder_.path()); }

  // cache_ is declared before reader_, so it is destroyed after it and outlives the reader, as
  // UseCache requires.
  ListRecordCache cache_;
  DataFileReader reader_;
  std::optional<platform::FileStamp> stamp_;
  StampedFolder stamped_folder_{*this};
};

// Every field has its own value, so each change below alters exactly one of them.
platform::FileStamp SettledStamp() {
  platform::FileStamp stamp;
  stamp.volume = 1;
  stamp.identity = 2;
  stamp.size = 3;
  stamp.modified = 4;
  stamp.changed = 5;
  stamp.settled = true;
  return stamp;
}

struct CachedFileCase {
  const char* name;
  std::string (*of_type)(const std::string& type);
  bool by_folder;
};

// Both kinds of file are read both by path and through the folder.
const CachedFileCase kCachedFileCases[] = {
    {"c.quvx", &CachedReading::CompressedOfType, false},
    {"p.hdr", &CachedReading::PlainOfType, false},
    {"c.hdrx", &CachedReading::CompressedOfType, true},
    {"p.quv", &CachedReading::PlainOfType, true},
};

// Writing new content under the same stamp and still getting "Tu-154M" shows the record came from
// the cache. The count of opened files matters only through the folder, because reads by path
// never use stamped_folder_.
TEST_F(CachedReading, AnUnchangedFileComesFromTheCacheAndAnyChangeReadsItAgain) {
  for (const CachedFileCase& file : kCachedFileCases) {
    SCOPED_TRACE(std::string(file.name) + (file.by_folder ? " through the folder" : " by path"));
    Write(file.name, file.of_type("Tu-154M"));
    EXPECT_EQ(TypeIn(ReadWithCache(file.name, SettledStamp(), file.by_folder)), "Tu-154M");
    // New content under the same stamp: the kept record is served.
    Write(file.name, file.of_type("Il-62M"));
    const int opened = stamped_folder_.opened;
    EXPECT_EQ(TypeIn(ReadWithCache(file.name, SettledStamp(), file.by_folder)), "Tu-154M");
    EXPECT_EQ(stamped_folder_.opened, opened) << "a file served from the cache is not opened";

    using Change = void (*)(platform::FileStamp&);
    // Each change bumps one stamp field. The first read under the new stamp must show the new
    // type, and the second read shows that record is what is kept from then on.
    const Change changes[] = {
        [](platform::FileStamp& s) { ++s.volume; },  [](platform::FileStamp& s) { ++s.identity; },
        [](platform::FileStamp& s) { ++s.size; },    [](platform::FileStamp& s) { ++s.modified; },
        [](platform::FileStamp& s) { ++s.changed; },
    };
    int type = 0;
    for (Change change : changes) {
      std::string now = "Type " + std::to_string(++type);
      Write(file.name, file.of_type(now));
      platform::FileStamp stamp = SettledStamp();
      change(stamp);
      EXPECT_EQ(TypeIn(ReadWithCache(file.name, stamp, file.by_folder)), now) << "change " << type;
      // The record read under the new stamp is the one kept from now on.
      EXPECT_EQ(TypeIn(ReadWithCache(file.name, stamp, file.by_folder)), now) << "change " << type;
    }
  }
}

// With unsettled stamps, every read sees the latest content, and HeldBytes staying 0 shows nothing
// was kept. A removed file fails by path when it is opened, and through the folder it gets no
// stamp and then fails to open.
TEST_F(CachedReading, UnsettledStampsAreAlwaysReadFromTheFileAndGoneFilesAreNotListed) {
  platform::FileStamp fresh = SettledStamp();
  fresh.settled = false;
  for (bool by_folder : {false, true}) {
    for (const CachedFileCase& file : kCachedFileCases) {
      Write(file.name, file.of_type("Tu-154M"));
      EXPECT_EQ(TypeIn(ReadWithCache(file.name, fresh, by_folder)), "Tu-154M") << file.name;
      Write(file.name, file.of_type("Il-62M"));
      EXPECT_EQ(TypeIn(ReadWithCache(file.name, fresh, by_folder)), "Il-62M") << file.name;
    }
  }
  EXPECT_EQ(cache_.HeldBytes(), 0u);

  // A file that is gone is not listed, whatever was kept for it.
  for (bool by_folder : {false, true}) {
    Write("g.quv", PlainOfType("Tu-154M"));
    EXPECT_EQ(TypeIn(ReadWithCache("g.quv", SettledStamp(), by_folder)), "Tu-154M");
    std::filesystem::remove(folder_path_.path() / "g.quv");
    EXPECT_EQ(TypeIn(ReadWithCache("g.quv", SettledStamp(), by_folder)), "(not listed)");
  }
}

}  // namespace
}  // namespace sqv64
