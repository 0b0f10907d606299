#include "host/platform/heap_retention.h"

#include <malloc.h>

namespace korvanta::platform {

void limitHeapRetention() {
  // Left to itself, glibc raises the size from which it maps a block each time a mapped block is
  // freed (up to 32 MiB). After the first picture or frame is freed, the next ones come from the
  // arenas, and a block freed below one still in use stays resident: a rotation of pictures,
  // videos and pages then grows by megabytes per switch. A fixed size ends that adjustment.
  mallopt(M_MMAP_THRESHOLD, kHeapMappedFromBytes);
  // Every new thread (each video's decoders, the web engine's workers, the picture loaders)
  // would otherwise get an arena of its own, up to eight per core, each keeping what its
  // threads freed for threads that never come back.
  mallopt(M_ARENA_MAX, kHeapArenas);
}

}  // namespace korvanta::platform
