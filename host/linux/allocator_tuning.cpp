#include "linux/allocator_tuning.h"

#include <malloc.h>

namespace velmora {

void tuneAllocator() {
#ifdef __GLIBC__
    // Fixed values also turn the allocator's own adjustment of the first two off.
    constexpr int mapFrom = 256 * 1024;
    mallopt(M_MMAP_THRESHOLD, mapFrom);
    mallopt(M_TRIM_THRESHOLD, 2 * mapFrom);
    // The UI thread and the worker threads (capture, encoding, network, preferences writer)
    // share one arena: they allocate little apart from the large buffers above, and a second
    // arena kept about 1 MB for a third of that in use.
    mallopt(M_ARENA_MAX, 1);
#endif
}

} // namespace velmora
