#include "catalogue/packed_record.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace sqv64 {
namespace {

// A packed record is a row of pieces, each led by one byte: below 0x80 it
// is followed by that many plus one bytes as they are; from 0x80 on it is
// followed by one byte that repeats (lead - 0x80 + kShortestRun) times.
constexpr std::size_t kLongestVerbatim = 0x80;
constexpr std::size_t kShortestRun = 3;
constexpr std::size_t kLongestRun = 0x7F + kShortestRun;

// The number of bytes from `at` on that equal the byte at `at`, at most
// kLongestRun, compared eight at a time.
std::size_t RunLength(const unsigned char* bytes, std::size_t at, std::size_t end) {
  const std::size_t limit = std::min(end - at, kLongestRun);
  const std::uint64_t repeated = 0x0101010101010101ull * bytes[at];
  std::size_t length = 1;
  while (length + 8 <= limit) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at + length, 8);
    const std::uint64_t differing = word ^ repeated;
    if (differing != 0) {
      // The first differing byte in memory order is the lowest on a
      // little-endian machine, the highest on a big-endian one.
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(differing)
                                                                 : std::countl_zero(differing);
      return length + static_cast<std::size_t>(bit / 8);
    }
    length += 8;
  }
  while (length < limit && bytes[at + length] == bytes[at]) {
    ++length;
  }
  return length;
}

}  // namespace

std::string PackRecord(const HeaderRecord& record) {
  const unsigned char* bytes = record.bytes.data();
  const std::size_t end = record.bytes.size();
  // Room to spare: every byte verbatim, with one lead per piece, is the
  // most it can take.
  char packed[2 * kHeaderRecordSize];
  std::size_t size = 0;
  std::size_t verbatim_start = 0;
  auto flush_verbatim = [&](std::size_t until) {
    while (verbatim_start < until) {
      std::size_t count = std::min(until - verbatim_start, kLongestVerbatim);
      packed[size++] = static_cast<char>(count - 1);
      std::memcpy(packed + size, bytes + verbatim_start, count);
      size += count;
      verbatim_start += count;
    }
  };
  std::size_t at = 0;
  while (at < end) {
    // A run starts where the shortest run's bytes agree.
    static_assert(kShortestRun == 3);
    if (end - at < kShortestRun || bytes[at] != bytes[at + 1] || bytes[at] != bytes[at + 2]) {
      ++at;
      continue;
    }
    std::size_t run = RunLength(bytes, at, end);
    flush_verbatim(at);
    packed[size++] = static_cast<char>(0x80 + run - kShortestRun);
    packed[size++] = static_cast<char>(bytes[at]);
    at += run;
    verbatim_start = at;
  }
  flush_verbatim(end);
  return std::string(packed, size);
}

bool UnpackRecord(std::string_view packed, HeaderRecord& record) {
  unsigned char* bytes = record.bytes.data();
  const std::size_t end = record.bytes.size();
  std::size_t at = 0;
  std::size_t read = 0;
  while (read < packed.size()) {
    const auto lead = static_cast<unsigned char>(packed[read++]);
    if (lead < 0x80) {
      const std::size_t count = std::size_t{lead} + 1;
      if (count > packed.size() - read || count > end - at) {
        return false;
      }
      // A copy of fixed size, which the next piece partly overwrites, is
      // cheaper than one of the exact size wherever there is room for it.
      if (packed.size() - read >= kLongestVerbatim && end - at >= kLongestVerbatim) {
        std::memcpy(bytes + at, packed.data() + read, kLongestVerbatim);
      } else {
        std::memcpy(bytes + at, packed.data() + read, count);
      }
      read += count;
      at += count;
    } else {
      const std::size_t count = std::size_t{lead} - 0x80 + kShortestRun;
      if (read >= packed.size() || count > end - at) {
        return false;
      }
      const auto value = static_cast<unsigned char>(packed[read++]);
      if (end - at >= kLongestRun) {
        std::memset(bytes + at, value, kLongestRun);
      } else {
        std::memset(bytes + at, value, count);
      }
      at += count;
    }
  }
  return at == end;
}

}  // namespace sqv64
