// How the process's heap behaves. Implemented in heap_posix.cc and
// heap_win32.cc.
#pragma once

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

}  // namespace base
