#include "platform/storage_flush.h"

namespace pd::platform {

// The desktop's file system keeps what was flushed and renamed: nothing to add.
void PersistFolder(const std::filesystem::path&) {}

}  // namespace pd::platform
