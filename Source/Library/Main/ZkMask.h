// ZkMask: the mask screen that limits where 2D drawing reaches the draw target. While the
// mask is in effect every 2D draw lands in the mask screen (a work surface of screen size);
// before each outermost draw the rectangle it touches is copied from the real target into
// the mask screen, and after the draw it is copied back through the mask bytes, one per
// pixel: with the reverse flag 0 a pixel reaches the target where its byte is 0, with 1
// where it is not 0. The device halves of the mask screen are reached through the
// MaskDispatch_ calls (ZkMaskDevice.h), one for Direct3D 11 and one for Direct3D 9.
#pragma once

#include "ZkCommon.h"
#include "ZkHandle.h"
#include "ZkMemImg.h"
#include "ZkWindowCalc.h"

struct MaskState {
  int32_t initialised;
  int32_t width, height;   // only grow while a mask buffer exists
  uint8_t* buffer;         // height rows of pitch bytes; null without a mask screen
  int32_t pitch;           // width rounded up to a multiple of 4
  int32_t sourceGraph;     // device halves: a Graph whose channel serves as mask (0 none)
  int32_t sourceChannel;   // 0 alpha, 1 red, 2 green, 3 blue
  int32_t reverse;
  int32_t pendingUpdate;   // an outermost prepare over the draw area is open, its apply held back
  int32_t screenExists;    // made flag: a mask screen exists
  int32_t enabled;         // use flag: drawing is to go through the mask screen once one exists
  int32_t active;          // effective flag: use and made flags both set; every draw tests it
  int32_t nesting;         // depth of open prepare calls
  int32_t imageMade;       // `image` was made here and is released here
  MEMIMG image;            // the software mask screen
  MEMIMG* screenImage;     // &image while it is made, else null
};
extern MaskState g_MaskState;

// The Mask handle's record: the handle header and the data block the record owns.
struct MaskRecord {
  HandleHeader header;
  void* data;
};

// 0, or -1 when started already. Registers the Mask handle type.
int InitializeMaskSystem();
// Discards the mask screen and deletes every Mask handle; 0, or -1 when not started.
int TerminateMaskSystem();
// The result of deleting every Mask handle, or -1 when not started.
int DeleteAllMaskHandles();
// The use flag.
int IsMaskScreenEnabled();
// Sets the use flag and rebinds the draw target; 0, or -1 when not started or without a
// mask buffer (nothing stored then).
int EnableMaskScreen(int use);
// Creates the mask buffer and screen, or grows them to at least width x height keeping the
// old content at the top left; nothing when `make` is 0. 0 or -1. A growth whose device
// step fails releases the device's mask objects (the mask buffer stays, at the new size)
// and binds the draw target; a later call makes them again.
int CreateMaskScreenBuffer(int make, int width, int height);
// Makes the mask screen at the draw screen's size and puts it in effect when the use flag
// is set; the mask bytes start at 0. 0 or -1.
int CreateMaskScreen();
// Turns mask drawing off and frees the mask screen; 0, or -1 when not started.
int DiscardMaskScreen();
// Frees the buffer, the image and the device surfaces before a device re-creation (flags and
// size stay); 0.
int DropMaskSurface();
// Re-creates the mask screen (empty, at the draw screen's size) after a device re-creation;
// 0, or -1 when not started.
int RestoreMaskSurface();
// The mask's steps around a draw over `rect` (clamped into the draw area); 0.
int PrepareMaskBeforeDraw(const ZkIntRect* rect);
int ApplyMaskAfterDraw(const ZkIntRect* rect);
// Delete callback of the Mask handle type: frees the data block; 0.
int OnMaskDelete(MaskRecord* record);

// Writes the mask bytes of a width x height rectangle (rows `maskPitch` apart) into texels of
// an alpha texture format (rows `texelPitch` apart): A8R8G8B8 (21) takes the byte as its
// alpha; A1R5G5B5 (25) and A4R4G4B4 (26) take 0xFF in their high byte for every byte that is
// not 0 (their alpha bits are the top bits of the high byte, so a plain copy would lose the
// bytes below 128 or 16), else 0. Other formats get nothing; -1 for them, else 0.
int MaskBytesToAlphaTexels(const uint8_t* mask, int maskPitch, int width, int height, int format, uint8_t* texels,
                           int texelPitch);

// The clamp of prepare and apply: an inverted rectangle becomes empty, then bottom, top,
// right and left are limited to the draw area in that order.
ZkIntRect ClampMaskRect(const ZkIntRect* rect);

// The smallest power of two not below `size` (1 for sizes below 1): the side of a mask
// texture on a device that wants power-of-two textures.
int MaskTextureSide(int size);

// One corner of the quad that draws the mask screen back through the mask (pre-transformed
// position, diffuse and specular colours, two coordinate sets): 40 bytes.
struct MaskQuadVertex {
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float u0, v0, u1, v1;
};
// The corners (left, top), (right, top), (left, bottom), (right, bottom) of `rect`: positions
// half a pixel up and left so that pixel centres meet texel centres, opaque white, the first
// coordinates over a textureWidth x textureHeight texture, the second over a
// secondWidth x secondHeight one.
void MaskQuadVertices(const ZkIntRect& rect, int textureWidth, int textureHeight, int secondWidth, int secondHeight,
                      MaskQuadVertex out[4]);

// Dispatchers to the device halves (selector 2 Direct3D 11, 1 Direct3D 9, else 0 doing
// nothing).
int MaskDispatch_ScreenCreateStep0();
int MaskDispatch_ScreenCreateStep1(int width, int height);
int MaskDispatch_ScreenCreateStep2(int oldWidth, int oldHeight);
int MaskDispatch_PrepareRect(ZkIntRect* rect);
int MaskDispatch_ApplyRect(ZkIntRect* rect);
int MaskDispatch_ReleaseSurfaces();
int MaskDispatch_RestoreTarget();
