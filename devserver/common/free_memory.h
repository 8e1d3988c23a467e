// Memory the allocator holds free, handed back to the system. After a burst of
// connections (a slowloris, a flood of guesses) every thread has freed its
// buffers into an allocator arena of its own, and glibc keeps those pages: the
// process would stay at its peak. Called about once a second; it costs a look
// at the allocator's figures until there is something worth handing back.
#pragma once

#include <cstddef>

namespace pd::devserver::common {

// When the allocator holds more than `keep_bytes` free, gives its free pages
// back to the system (malloc_trim). Returns the free bytes it held before.
size_t ReturnFreeMemory(size_t keep_bytes);

}  // namespace pd::devserver::common
