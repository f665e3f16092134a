/*
 * Uses anonymous private mappings as zero-filled buffers that go straight back to the kernel when
 * freed. A zero size maps one byte, and both calls apply that same rule.
 */
#include <sys/mman.h>

#include "platform/system_pages.h"

namespace sqv64::platform {

void* TakeSystemPages(std::size_t size) {
  void* pages = ::mmap(nullptr, size == 0 ? 1 : size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED)
    throw std::bad_alloc();
  return pages;
}

void FreeSystemPages(void* pages, std::size_t size) {
  if (pages != nullptr)
    ::munmap(pages, size == 0 ? 1 : size);
}

}  // namespace sqv64::platform
