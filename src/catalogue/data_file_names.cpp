#include "catalogue/data_file_names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// matches its group's pattern ("*.hdr*", "*.quv*") as well. Folders are
// left out; `folder_with_data_name` tells whether one had a data file's
// name (a link to a folder, say, which may point to a file later).
NameList DataFiles(const WorkingFolder& folder, bool& folder_with_data_name) {
  Candidates candidates;
  folder_with_data_name = false;
  folder.platform().VisitDirectory(
      folder.path(), "*", [&](std::string_view name, bool is_directory) {
        std::size_t dot = name.rfind('.');
        // A name longer than any file system allows, or a list whose names
        // outgrow 32-bit places, cannot be a store's.
        if (dot == std::string_view::npos || name.size() > 0xFFFF ||
            candidates.names.size() + name.size() > 0xFFFFFFFF) {
          return;
        }
        std::string_view extension = name.substr(dot);
        for (std::size_t group = 0; group < kGroups.size(); ++group) {
          if (extension == kGroups[group].plain_extension ||
              extension == kGroups[group].compressed_extension) {
            if (is_directory) {
              folder_with_data_name = true;
              return;
            }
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

// The names of the folder listed last, with the stamp it had then.
struct KeptNames {
  std::mutex mutex;
  std::string folder_path;
  platform::FileStamp stamp;
  std::shared_ptr<const NameList> names;
};

KeptNames& SharedKeptNames() {
  static KeptNames kept;
  return kept;
}

}  // namespace

std::shared_ptr<const NameList> DataFileNames(const WorkingFolder& folder,
                                              platform::Folder* opened) {
  KeptNames& kept = SharedKeptNames();
  std::optional<platform::FileStamp> before = opened ? opened->Stamp() : std::nullopt;
  if (before && before->settled) {
    std::lock_guard lock(kept.mutex);
    if (kept.names && kept.folder_path == folder.path() && kept.stamp == *before) {
      return kept.names;
    }
  }
  bool folder_with_data_name = false;
  auto names = std::make_shared<const NameList>(DataFiles(folder, folder_with_data_name));
  // Kept only when nothing changed while the folder was read, and no name
  // depends on more than the folder's own entries.
  std::optional<platform::FileStamp> after = opened ? opened->Stamp() : std::nullopt;
  if (before && before->settled && after == before && !folder_with_data_name) {
    std::lock_guard lock(kept.mutex);
    kept.folder_path = folder.path();
    kept.stamp = *before;
    kept.names = names;
  }
  return names;
}

std::size_t CountDataFiles(const WorkingFolder& folder) {
  bool folder_with_data_name = false;
  return DataFiles(folder, folder_with_data_name).size();
}

}  // namespace sqv64
