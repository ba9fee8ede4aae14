#include <malloc.h>
#include <sys/mman.h>

#include "base/heap.h"

namespace base {

void LimitHeapArenas() {
#ifdef M_ARENA_MAX
  // glibc makes up to eight arenas per core, one per thread that finds the
  // others busy; two keep the workers from waiting on one lock while the
  // memory held free stays that of two heaps.
  (void)mallopt(M_ARENA_MAX, 2);
#endif
}

void ReleaseFreeHeap() {
#ifdef __GLIBC__
  (void)malloc_trim(0);
#endif
}

PageBuffer::PageBuffer(size_t size) {
  if (size == 0) return;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  data_ = static_cast<char*>(p);
  size_ = size;
}

void PageBuffer::Unmap() {
  if (data_ != nullptr) (void)::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace base
