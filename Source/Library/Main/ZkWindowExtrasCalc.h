// ZkWindowExtrasCalc: the parts of the window extras (menu, tool bar, window shape, layered
// window, dropped files) that compute without the operating system: the shape of a menu
// item list, the list of chosen menu items, the runs of a region image's rows, the pixels a
// layered window shows, and the dropped-file queue.
// Pure: no Windows header, fixed-width types. The Windows half is Windows/ZkWindowExtras.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

// --- Menu item lists --------------------------------------------------------------------

// The shape of a menu given as a list of items, each with its depth (0 an entry of the menu
// bar, n + 1 an item in the drop-down of the closest item of depth n before it) and whether
// it is a separator. 0 when the list can be built: it starts at depth 0, never goes more
// than one level deeper from one item to the next, puts no separator on the bar and gives
// none a drop-down of its own; else -1.
int CheckMenuItemTree(const int32_t* depths, const uint8_t* separators, int32_t count, int32_t maxDepth);
// 1 when item `index` opens a drop-down (the next item is one level deeper).
int MenuItemHasChildren(const int32_t* depths, int32_t count, int32_t index);

// The ids of the menu items chosen since the program last asked, at most `capacity`, each
// once. Adds `id` unless it is there or the list is full; 1 when it was added.
int AddMenuSelection(int32_t* ids, int32_t* count, int32_t capacity, int32_t id);
// Takes `id` out of the list; 1 when it was there.
int TakeMenuSelection(int32_t* ids, int32_t* count, int32_t id);

// --- Region images ------------------------------------------------------------------------

// Calls run(start, end) for each run of pixels of one row whose value is not 0 (1 to 4
// bytes per pixel, little-endian); `end` is exclusive. Returns the number of runs.
template <typename RunFunction>
int32_t ForEachOpaqueRun(const uint8_t* row, int32_t width, int32_t bytesPerPixel, RunFunction run) {
  int32_t runs = 0;
  int32_t start = -1;
  for (int32_t x = 0; x < width; x++) {
    const uint8_t* p = row + size_t(x) * size_t(bytesPerPixel);
    uint32_t value = 0;
    for (int32_t b = 0; b < bytesPerPixel; b++) value |= uint32_t(p[b]) << (8 * b);
    if (value != 0) {
      if (start < 0) start = x;
    } else if (start >= 0) {
      run(start, x);
      runs++;
      start = -1;
    }
  }
  if (start >= 0) {
    run(start, width);
    runs++;
  }
  return runs;
}

// --- Layered windows ------------------------------------------------------------------------

// One row of a layered window's picture from a 32-bit XRGB row (0x00RRGGBB per pixel): the
// pixels of the transparent colour become 0 (fully transparent, nothing added to what lies
// behind), every other pixel gets alpha 255.
void LayeredRowFromXrgb(uint32_t* out, const uint32_t* in, int32_t width, uint32_t transColor);
// The same from a 16-bit 565 row against the transparent colour in 565 form; the colour is
// widened to 8 bits a channel.
void LayeredRowFrom565(uint32_t* out, const uint16_t* in, int32_t width, uint16_t transColor565);
// The same on a row already converted to ARGB: its alpha is replaced.
void LayeredRowFromArgb(uint32_t* row, int32_t width, uint32_t transColor);
// 0x00RRGGBB in 565 form.
uint16_t Rgb565Of(uint32_t rgb);

// --- Dropped files -------------------------------------------------------------------------

// Takes the oldest of `count` entries off the front of a queue kept in an array (the others
// move up one place); null when the queue is empty.
void* PopQueueFront(void** entries, int32_t* count);
