/*
 * Hands out and returns committed read-write page regions straight from VirtualAlloc, throwing
 * std::bad_alloc when none can be had.
 */
#include "platform/system_pages.h"
#include "platform/windows/windows_api.h"

namespace sqv64::platform {

void* TakeSystemPages(std::size_t size) {
  void* pages =
      ::VirtualAlloc(nullptr, size == 0 ? 1 : size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (pages == nullptr)
    throw std::bad_alloc();
  return pages;
}

// MEM_RELEASE frees the whole region and requires a size of 0, so the size argument is unused.
void FreeSystemPages(void* pages, std::size_t /*size*/) {
  if (pages != nullptr)
    ::VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace sqv64::platform
