// Memory taken straight from the operating system and given back to it
// when freed, for the large buffers of transfers and scans. The C library
// keeps freed memory for reuse in the heap of the thread that took it, so
// buffers of a megabyte or more, taken and freed by whichever thread serves
// a command, would leave every thread's heap that large and make the
// server's memory creep up with the commands it serves.
//
// Thread safety: any thread may take and free pages, whoever took them.
#pragma once

#include <cstddef>
#include <new>

namespace sqv64::platform {

// `size` bytes of zeroed memory; throws std::bad_alloc when there are none.
void* TakeSystemPages(std::size_t size);
// Gives back what TakeSystemPages returned for `size`.
void FreeSystemPages(void* pages, std::size_t size);

// An allocator for containers of large buffers: std::vector<char,
// SystemPageAllocator<char>>.
template <typename T>
struct SystemPageAllocator {
  using value_type = T;
  SystemPageAllocator() = default;
  template <typename U>
  SystemPageAllocator(const SystemPageAllocator<U>& /*other*/) {}  // NOLINT: as allocators do

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T))
      throw std::bad_alloc();
    return static_cast<T*>(TakeSystemPages(count * sizeof(T)));
  }
  void deallocate(T* pages, std::size_t count) { FreeSystemPages(pages, count * sizeof(T)); }

  template <typename U>
  bool operator==(const SystemPageAllocator<U>& /*other*/) const {
    return true;
  }
};

}  // namespace sqv64::platform
