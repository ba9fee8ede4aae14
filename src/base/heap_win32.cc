#include <windows.h>

#include "base/heap.h"

namespace base {

// The Windows heap serves every thread from one heap already.
void LimitHeapArenas() {}

// Left to the Windows heap, which decommits large free blocks by itself.
void ReleaseFreeHeap() {}

PageBuffer::PageBuffer(size_t size) {
  if (size == 0) return;
  void* p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) return;
  data_ = static_cast<char*>(p);
  size_ = size;
}

void PageBuffer::Unmap() {
  if (data_ != nullptr) (void)VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace base
