#include "devserver/common/free_memory.h"

#include <malloc.h>

namespace pd::devserver::common {

size_t ReturnFreeMemory(size_t keep_bytes) {
  // Every arena's free chunks, those of the threads included.
  const struct mallinfo2 info = mallinfo2();
  if (info.fordblks > keep_bytes) malloc_trim(0);
  return info.fordblks;
}

}  // namespace pd::devserver::common
