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
    // share two arenas; they allocate little apart from the large buffers above.
    mallopt(M_ARENA_MAX, 2);
#endif
}

} // namespace velmora
