#pragma once

namespace korvanta::platform {

// The C heap's settings for a process that shows pictures, videos and pages for weeks: blocks
// of 1 MiB or more (decoded pictures, video frames, the software renderer's textures) live in
// mappings of their own, given back to the system when they are freed, and threads share at
// most kHeapArenas arenas, so that memory freed by one is reused by the others. Call it first in
// main, before any thread starts.
inline constexpr int kHeapMappedFromBytes = 1 << 20;
inline constexpr int kHeapArenas = 2;
void limitHeapRetention();

}  // namespace korvanta::platform
