#pragma once

namespace velmora {

// Keeps the C library's allocator from holding on to memory the program has given back. Call it
// first thing in main, before any thread starts.
//
// Every capture pass makes a few buffers of several megabytes (the display's pixels, the PNG
// text, the upload) on worker threads. With glibc's defaults each thread gets an arena of its
// own, and the first large buffer given back raises the size from which buffers are mapped
// separately (and given back to the system at once) to that buffer's size: from then on they are
// cut out of the arenas, whose freed pages mostly stay with the process. The tracker runs all
// day beside the user's work, so the memory a pass needed should leave with the pass.
void tuneAllocator();

} // namespace velmora
