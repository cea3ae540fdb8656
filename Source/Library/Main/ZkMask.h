// ZkMask: the mask screen that limits drawing, as far as the graphics core reaches it (the
// draw state, the draw screens, the start and end). TODO: least form of the masks
// subsystem: the Mask handle type is not registered and no mask screen is ever made, so
// drawing never goes through a mask; the masks subsystem replaces this header and
// ZkMask.cpp.
#pragma once

#include "ZkCommon.h"
#include "ZkWindowCalc.h"

struct MEMIMG;

struct MaskState {
  int32_t active;        // drawing goes through the mask screen
  int32_t enabled;       // the enabled setting
  int32_t screenExists;  // a mask screen exists
  int32_t pendingUpdate;
  MEMIMG* screenImage;   // the draw image of the software path while a mask is active
};
extern MaskState g_MaskState;

// 1 when drawing goes through the mask screen, else 0.
int IsMaskScreenEnabled();
// 0, or -1 when no mask screen exists; stores the enabled setting either way.
int EnableMaskScreen(int flag);
// 0, or -1 when started already.
int InitializeMaskSystem();
// 0, or -1 when not started.
int TerminateMaskSystem();
// Grows the mask screen to at least the given size; 0 or -1.
int CreateMaskScreenBuffer(int flag, int width, int height);
// The mask's steps around a draw over `rect`; 0.
int PrepareMaskBeforeDraw(const ZkIntRect* rect);
int ApplyMaskAfterDraw(const ZkIntRect* rect);
