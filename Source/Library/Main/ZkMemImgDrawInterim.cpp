// ZkMemImgDrawInterim: TODO least form of the software renderer's stretched, rotated and
// triangle draws and its shapes (see ZkMemImgDraw.h): each refuses with -1 and leaves the
// image as it is. Replaced as a whole by the software renderer; delete this file then.
#include "ZkMemImgDraw.h"

int MemImgDraw_Circle(MEMIMG*, int, int, int, uint32_t, int, int, int) { return -1; }
int MemImgDraw_FilledBox(MEMIMG*, const int32_t*, uint32_t) { return -1; }
int MemImgDraw_Line(MEMIMG*, int, int, int, int, uint32_t) { return -1; }
int MemImgDraw_LineSet(MEMIMG*, const MemImgLine*, int) { return -1; }
int MemImgDraw_Stretched(MEMIMG*, const MEMIMG*, const int32_t*, int, const MEMIMG*) { return -1; }
int MemImgDraw_Rotated(MEMIMG*, const MEMIMG*, int, int, float, float, float, int, int, int, const MEMIMG*) {
  return -1;
}
int MemImgDraw_Triangle(MEMIMG*, const MEMIMG*, const MemImgTriVertex*, int, const MEMIMG*, uint32_t) { return -1; }
