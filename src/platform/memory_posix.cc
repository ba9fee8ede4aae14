#include <malloc.h>

#include "platform/memory.h"

namespace platform {

void LimitHeapArenas() {
#ifdef M_ARENA_MAX
  // glibc makes up to eight arenas per core, one per thread that finds the
  // others busy; two keep the workers from waiting on one lock while the
  // memory held free stays that of two heaps.
  (void)mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace platform
