// How the process's heap behaves. Implemented in heap_posix.cc and
// heap_win32.cc.
#pragma once

#include <cstddef>

namespace base {

// Keeps the heap from growing with the number of threads: the download and
// the rebuild run many short-lived workers, and an allocator that gives each
// of them a heap of its own keeps every one of those heaps' free space.
// Call once from the first thread, before any other thread starts.
void LimitHeapArenas();

// Hands whole pages the heap holds free back to the system. Worth it after a
// step that freed much memory in small pieces (a large manifest's records),
// which the heap would otherwise keep for good. Any thread may call it.
void ReleaseFreeHeap();

// A large buffer used over and over (for reading and writing files), mapped
// apart from the heap: a heap block that size leaves a hole once freed, which
// small records then fill and scatter over, so that the process keeps those
// pages for good. Page-aligned and zero when new; empty when the system has
// no memory left. Moves, never copies. Any thread.
class PageBuffer {
 public:
  PageBuffer() = default;
  explicit PageBuffer(size_t size);
  PageBuffer(PageBuffer&& o) noexcept : data_(o.data_), size_(o.size_) {
    o.data_ = nullptr;
    o.size_ = 0;
  }
  PageBuffer& operator=(PageBuffer&& o) noexcept {
    if (this != &o) {
      Unmap();
      data_ = o.data_;
      size_ = o.size_;
      o.data_ = nullptr;
      o.size_ = 0;
    }
    return *this;
  }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer() { Unmap(); }

  char* data() const { return data_; }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  void Unmap();

  char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace base
