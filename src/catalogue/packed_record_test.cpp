/*
 * Checks that UnpackRecord restores each byte PackRecord packed, across shapes that take every
 * branch of the packing, that a listed record packs small, and that input PackRecord cannot have
 * made is refused.
 */
#include "catalogue/packed_record.h"

#include <gtest/gtest.h>

#include <string>

namespace sqv64 {
namespace {

// A record as the list holds it: titles, values, free text and name.
HeaderRecord ListedRecord() {
  HeaderRecord record;
  InitHeader(record);
  SetItemValue(record, 1, "Tu-154M");
  SetItemValue(record, 2, "RA-85259");
  SetItemValue(record, 7, "1.5 MB");
  WriteFreeText(record, "P1\tP2\tP3");
  WriteListName(record, "flight_00001_02.01.2015.quv");
  return record;
}

struct Shape {
  const char* name;
  HeaderRecord (*make)();
};

const Shape kShapes[] = {
    {"all zero", [] { return HeaderRecord{}; }},
    {"as listed", ListedRecord},
    {"no two neighbours alike",
     [] {
       HeaderRecord record;
       // Neighbours differ by 7 modulo 251 and so are never equal; the record packs as verbatim
       // pieces only, its largest form.
       for (std::size_t i = 0; i < record.bytes.size(); ++i)
         record.bytes[i] = static_cast<unsigned char>(i * 7 % 251);
       return record;
     }},
    {"runs of every length around the limits",
     [] {
       HeaderRecord record;
       std::size_t at = 0;
       // Runs of 1 to 140 bytes, each filled with its own length, cross both the three-byte
       // shortest run and the 130-byte longest, which forces a split.
       for (std::size_t run = 1; at < record.bytes.size(); run = run % 140 + 1) {
         for (std::size_t i = 0; i < run && at < record.bytes.size(); ++i)
           record.bytes[at++] = static_cast<unsigned char>(run);
       }
       return record;
     }},
    {"pairs of equal bytes",
     [] {
       HeaderRecord record;
       // Each pair of equal bytes stays one short of a run, so it must go verbatim.
       for (std::size_t i = 0; i < record.bytes.size(); ++i)
         record.bytes[i] = static_cast<unsigned char>(i / 2);
       return record;
     }},
};

TEST(PackedRecord, EveryShapeUnpacksToItsBytes) {
  for (const Shape& shape : kShapes) {
    const HeaderRecord original = shape.make();
    HeaderRecord unpacked;
    // A fill that no packed shape writes in full, so any byte UnpackRecord skips shows as a
    // mismatch.
    unpacked.bytes.fill(0xEE);
    std::string packed = PackRecord(original);
    ASSERT_TRUE(UnpackRecord(packed, unpacked)) << shape.name;
    EXPECT_EQ(unpacked.bytes, original.bytes) << shape.name;
  }
}

TEST(PackedRecord, AListedRecordPacksSmall) {
  EXPECT_LT(PackRecord(ListedRecord()).size(), 600u);
}

TEST(PackedRecord, RefusesWhatPackRecordDidNotMake) {
  const std::string packed = PackRecord(ListedRecord());
  // The cases fail in different ways: empty input, a piece cut short, a run without its byte, or
  // too many bytes for the record.
  const std::string cases[] = {
      "",
      packed.substr(0, packed.size() - 1),            // cut short
      packed + packed.substr(0, 2),                   // too long
      std::string(1, '\x05') + "abc",                 // a verbatim piece cut short
      std::string(1, '\x85'),                         // a run without its byte
      std::string(30, '\xFF') + std::string(1, 'x'),  // leads without bytes
  };
  for (const std::string& bad : cases) {
    HeaderRecord record;
    EXPECT_FALSE(UnpackRecord(bad, record)) << bad.size() << " bytes";
  }
}

}  // namespace
}  // namespace sqv64
