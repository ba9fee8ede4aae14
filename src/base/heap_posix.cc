#include <malloc.h>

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

}  // namespace base
