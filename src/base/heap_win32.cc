#include "base/heap.h"

namespace base {

// The Windows heap serves every thread from one heap already.
void LimitHeapArenas() {}

// Left to the Windows heap, which decommits large free blocks by itself.
void ReleaseFreeHeap() {}

}  // namespace base
