// Names side by side in one buffer, in the order they were added: what a
// list of a hundred thousand files holds of each, without a string object
// and an allocation per name.
//
// Thread safety: const members may be called from any number of threads
// at once; adding needs the only reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sqv64 {

class NameList {
 public:
  void Reserve(std::size_t names, std::size_t bytes) {
    bytes_.reserve(bytes);
    ends_.reserve(names);
  }
  // Adds a name; the names together hold at most 4 GiB.
  void Add(std::string_view name) {
    bytes_.append(name);
    ends_.push_back(static_cast<std::uint32_t>(bytes_.size()));
  }

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](std::size_t i) const {
    std::size_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(start, ends_[i] - start);
  }

 private:
  std::string bytes_;
  std::vector<std::uint32_t> ends_;
};

}  // namespace sqv64
