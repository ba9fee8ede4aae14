// How the process's heap behaves. Implemented in memory_posix.cc and
// memory_win32.cc; call once from the first thread, before any other thread
// starts.
#pragma once

namespace platform {

// Keeps the heap from growing with the number of threads: the download and
// the rebuild run many short-lived workers, and an allocator that gives each
// of them a heap of its own keeps every one of those heaps' free space.
void LimitHeapArenas();

}  // namespace platform
