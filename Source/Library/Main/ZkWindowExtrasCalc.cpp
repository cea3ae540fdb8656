// ZkWindowExtrasCalc: see ZkWindowExtrasCalc.h.
#include "ZkWindowExtrasCalc.h"

#include <cstring>

// Works on arrays and counts that the caller owns, with no state kept between calls. The menu
// check uses MenuItemHasChildren to refuse a separator followed by a deeper item. The id list and
// the pointer queue stay packed from index 0, so a removal shifts later entries down.
int CheckMenuItemTree(const int32_t* depths, const uint8_t* separators, int32_t count, int32_t maxDepth) {
  if (depths == nullptr || separators == nullptr || count <= 0) return -1;
  for (int32_t i = 0; i < count; i++) {
    const int32_t depth = depths[i];
    if (depth < 0 || depth > maxDepth) return -1;
    // Depths 0, 1, 3 fail at the last item, since 3 > 1 + 1, while 0, 1, 2, 0 pass.
    if (i == 0 ? depth != 0 : depth > depths[i - 1] + 1) return -1;
    if (separators[i] != 0 && (depth == 0 || MenuItemHasChildren(depths, count, i))) return -1;
  }
  return 0;
}

int MenuItemHasChildren(const int32_t* depths, int32_t count, int32_t index) {
  return index + 1 < count && depths[index + 1] == depths[index] + 1 ? 1 : 0;
}

int AddMenuSelection(int32_t* ids, int32_t* count, int32_t capacity, int32_t id) {
  for (int32_t i = 0; i < *count; i++) {
    if (ids[i] == id) return 0;
  }
  if (*count >= capacity) return 0;
  ids[(*count)++] = id;
  return 1;
}

int TakeMenuSelection(int32_t* ids, int32_t* count, int32_t id) {
  for (int32_t i = 0; i < *count; i++) {
    if (ids[i] != id) continue;
    std::memmove(ids + i, ids + i + 1, sizeof(int32_t) * size_t(*count - i - 1));
    (*count)--;
    return 1;
  }
  return 0;
}

void LayeredRowFromXrgb(uint32_t* out, const uint32_t* in, int32_t width, uint32_t transColor) {
  // The top byte is masked off here and in each pixel, so it cannot spoil a match.
  const uint32_t key = transColor & 0xFFFFFFu;
  for (int32_t x = 0; x < width; x++) {
    const uint32_t rgb = in[x] & 0xFFFFFFu;
    out[x] = rgb == key ? 0u : (0xFF000000u | rgb);
  }
}

uint16_t Rgb565Of(uint32_t rgb) {
  // 0xFF8040 gives 0xF800 | 0x0400 | 0x0008 = 0xFC08.
  return uint16_t(((rgb >> 8) & 0xF800u) | ((rgb >> 5) & 0x07E0u) | ((rgb >> 3) & 0x001Fu));
}

void LayeredRowFrom565(uint32_t* out, const uint16_t* in, int32_t width, uint16_t transColor565) {
  for (int32_t x = 0; x < width; x++) {
    const uint32_t p = in[x];
    if (p == transColor565) {
      out[x] = 0;
      continue;
    }
    const uint32_t r = (p >> 11) & 31u, g = (p >> 5) & 63u, b = p & 31u;
    // The top bits refill the low ones, so red 31 widens to 255 instead of 248.
    out[x] = 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
  }
}

// Sharing one row works because each pixel is read before its own slot is written.
void LayeredRowFromArgb(uint32_t* row, int32_t width, uint32_t transColor) { LayeredRowFromXrgb(row, row, width, transColor); }

void* PopQueueFront(void** entries, int32_t* count) {
  if (*count <= 0) return nullptr;
  void* front = entries[0];
  std::memmove(entries, entries + 1, sizeof(void*) * size_t(*count - 1));
  // Clears the vacated last slot, which the shift leaves holding a stale pointer.
  entries[--(*count)] = nullptr;
  return front;
}
