// ZkFontGraphicsInterim: the graphics entry points the font layer calls: those the graphics
// core and the software renderer declare (their headers are included here), and the one
// no header declares yet. TODO: interim. ZkFontGraphicsInterim.cpp gives least forms of the
// entry points that no listed source defines yet; each goes once its owner defines it.
#pragma once

#include "ZkGraphicsDraw.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsLoad.h"
#include "ZkMemImgDraw.h"

// 1 when the device needs no half-pixel offset (the integer-pixel-centre flag of
// GraphicsState).
int UsesIntegerPixelCenters();
