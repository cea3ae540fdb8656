// ZkMask: the mask screen. See ZkMask.h.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkMask.cpp"
#include "ZkMask.h"

#include <algorithm>
#include <cstring>

#include "ZkGraphics.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkLog.h"
#include "ZkMaskDevice.h"
#include "ZkMemImgDraw.h"
#include "ZkMemory.h"

// Limits 2D drawing with one mask byte per pixel: an outermost draw lands in a work image, and
// only the pixels the mask lets through are copied back to the real target. PrepareMaskBeforeDraw
// and ApplyMaskAfterDraw bracket the draw, share a nesting count and work on the rectangle
// ClampMaskRect returns. The buffer, the software image and the flags live in this global, while
// device work goes through the MaskDispatch_ calls. InitializeMaskSystem comes first, then
// CreateMaskScreen, then EnableMaskScreen, which refuses while no buffer exists. DropMaskSurface
// and RestoreMaskSurface pair up around a device re-creation.
MaskState g_MaskState = {};

namespace {

constexpr int32_t kMaskMaxHandles = 32768;

// Decides between the software path and the device path; which device half then runs is a separate
// choice, made by Selector.
bool Hardware() { return g_GraphicsState.devicePresent != 0; }

// The back end that the dispatchers reach: 2 Direct3D 11, 1 Direct3D 9, else none.
int Selector() { return g_GraphicsWinState.selector; }

int32_t InitMaskRecord(HandleHeader*) { return 0; }
// The cast relies on the handle header being the first member of MaskRecord.
int32_t DeleteMaskRecord(HandleHeader* record) { return OnMaskDelete(reinterpret_cast<MaskRecord*>(record)); }

// The software view of the real draw target: the draw screen Graph's view, else the screen.
MEMIMG* RealTarget() {
  GraphicsState& g = g_GraphicsState;
  // A null lookup means the draw target is not a Graph, so the screen image is used.
  GraphRecord* graph = LookupGraphRecord(g.renderTargets[0].handle, 0);
  return graph != nullptr ? &graph->view : &g.screenImage;
}

// Clears each pointer and flag after its release, so a second call finds nothing to free. Width,
// height and pitch keep their old values.
void FreeBufferAndImage() {
  MaskState& m = g_MaskState;
  if (m.buffer != nullptr) MemFree(m.buffer);
  m.buffer = nullptr;
  if (m.imageMade != 0) {
    ReleaseMemImg(&m.image);
    m.imageMade = 0;
  }
  m.screenImage = nullptr;
}

// Copies the s-byte pixels of `from` over `to` where the mask lets drawing through.
void CopyThroughMask(MEMIMG* to, const MEMIMG* from, const ZkIntRect& r) {
  const MaskState& m = g_MaskState;
  const int s = to->Base->Format->bytesPerPixel;
  // The copy moves whole pixels without converting them, so both images must have the same pixel
  // size, 2 or 4 bytes; otherwise the target is left alone.
  if (s != 2 && s != 4) return;
  if (from->Base == nullptr || from->Base->Format->bytesPerPixel != s) return;
  // Never outside either image or the mask buffer.
  const int right = std::min({r.right, to->Width, from->Width, m.width});
  const int bottom = std::min({r.bottom, to->Height, from->Height, m.height});
  for (int y = r.top; y < bottom; y++) {
    const uint8_t* mask = m.buffer + static_cast<ptrdiff_t>(y) * m.pitch;
    uint8_t* t = to->Pixels + static_cast<ptrdiff_t>(y) * to->Base->Pitch;
    const uint8_t* f = from->Pixels + static_cast<ptrdiff_t>(y) * from->Base->Pitch;
    for (int x = r.left; x < right; x++) {
      // With reverse 0, a mask byte of 0 copies the pixel and 255 keeps the target's own; with
      // reverse 1 the two swap.
      const bool through = m.reverse == 1 ? mask[x] != 0 : mask[x] == 0;
      if (through) std::memcpy(t + x * s, f + x * s, static_cast<size_t>(s));
    }
  }
}

// The held-back update of a model draw: applied over the draw area of this moment.
void Flush() { ApplyPendingMaskUpdate(); }

}  // namespace

int InitializeMaskSystem() {
  MaskState& m = g_MaskState;
  if (m.initialised != 0) return -1;
  RegisterHandleType(HANDLETYPE_MASK, static_cast<int32_t>(sizeof(MaskRecord)), kMaskMaxHandles, InitMaskRecord,
                     DeleteMaskRecord, ZK_W("Mask"));
  m.initialised = 1;
  return 0;
}

int TerminateMaskSystem() {
  MaskState& m = g_MaskState;
  if (m.initialised == 0) return -1;
  // The discard must run while the initialised flag is still set, because DiscardMaskScreen
  // refuses without it. The handles go before their type is unregistered, while their delete
  // callback is still in place.
  DiscardMaskScreen();
  DeleteHandlesOfType(HANDLETYPE_MASK, nullptr);
  m.initialised = 0;
  m.pendingUpdate = 0;
  m.nesting = 0;
  UnregisterHandleType(HANDLETYPE_MASK);
  return 0;
}

int DeleteAllMaskHandles() {
  if (g_MaskState.initialised == 0) return -1;
  return DeleteHandlesOfType(HANDLETYPE_MASK, nullptr);
}

int OnMaskDelete(MaskRecord* record) {
  if (record->data != nullptr) MemFree(record->data);
  record->data = nullptr;
  return 0;
}

int IsMaskScreenEnabled() { return g_MaskState.enabled; }

int EnableMaskScreen(int use) {
  MaskState& m = g_MaskState;
  if (m.initialised == 0 || m.buffer == nullptr) return -1;
  // A held-back update belongs to the old setting, so it is finished before the flags change.
  Flush();
  m.enabled = use;
  // Must be set before the target is chosen below, since the choice between mask image and real
  // target depends on it.
  m.active = use != 0 && m.screenExists != 0 ? 1 : 0;
  if (Hardware()) {
    MaskDispatch_RestoreTarget();
  } else {
    GraphicsState& g = g_GraphicsState;
    // Software drawing is redirected simply by swapping the image that draws go to.
    g.drawImage = m.active != 0 && m.screenImage != nullptr ? m.screenImage : RealTarget();
  }
  return 0;
}

// Also serves repeated calls: an existing buffer that is large enough keeps its bytes, and only
// missing parts are made. On growth the old buffer and image are held in locals until their
// content has been copied over.
int CreateMaskScreenBuffer(int make, int width, int height) {
  MaskState& m = g_MaskState;
  if (make == 0) return 0;
  bool grew = false;
  uint8_t* oldBuffer = nullptr;
  int oldPitch = 0, oldWidth = 0, oldHeight = 0;
  MEMIMG oldImage;
  std::memset(&oldImage, 0, sizeof oldImage);
  int oldImageMade = 0;
  if (m.buffer != nullptr) {
    // Neither side ever shrinks: with 640 x 480 in place, a request for 800 x 400 becomes 800 x
    // 480.
    width = std::max(width, m.width);
    height = std::max(height, m.height);
    if (width > m.width || height > m.height) {
      grew = true;
      oldBuffer = m.buffer;
      oldPitch = m.pitch;
      oldWidth = m.width;
      oldHeight = m.height;
      oldImage = m.image;
      oldImageMade = m.imageMade;
      // Emptying the fields sends the code below down the same path as a first creation.
      m.buffer = nullptr;
      std::memset(&m.image, 0, sizeof m.image);
      m.imageMade = 0;
      m.screenImage = nullptr;
      MaskDispatch_ScreenCreateStep0();
    }
  }
  if (width <= 0 || height <= 0) return -1;
  m.width = width;
  m.height = height;
  if (m.buffer == nullptr) {
    // Rounds up to a multiple of 4: a width of 641 gives a pitch of 644, and 640 stays 640.
    m.pitch = (width + 3) / 4 * 4;
    const size_t bytes = static_cast<size_t>(m.pitch) * static_cast<size_t>(height);
    m.buffer = static_cast<uint8_t*>(ZK_ALLOC(bytes));
    if (m.buffer == nullptr) {
      // Without memory the old mask screen stays as it was.
      if (grew) {
        m.buffer = oldBuffer;
        m.pitch = oldPitch;
        m.width = oldWidth;
        m.height = oldHeight;
        m.image = oldImage;
        m.imageMade = oldImageMade;
        m.screenImage = IsMemImgValid(&m.image) ? &m.image : nullptr;
      }
      return -1;
    }
    // Zero bytes let every pixel through while reverse is 0, so a new mask hides nothing until it
    // is written to.
    std::memset(m.buffer, 0, bytes);
  }
  if (Hardware()) {
    if (MaskDispatch_ScreenCreateStep1(width, height) < 0) {
      if (grew) {
        MemFree(oldBuffer);
        if (oldImageMade != 0) ReleaseMemImg(&oldImage);
        // The growth is given up: the device objects it set aside go now, with whatever
        // the failed step made (a later growth would set aside over them, and a device
        // reset needs them gone), and the draw target is bound again in their place. The
        // next CreateMaskScreenBuffer makes the mask screen again.
        MaskDispatch_ReleaseSurfaces();
        MaskDispatch_RestoreTarget();
      }
      return -1;
    }
  } else if (!IsMemImgValid(&m.image)) {
    if (InitScreenMemImg(&m.image, width, height, -1) < 0) {
      AppendLogTextUTF16LE(ZK_W("マスク用 MEMIMG の作成に失敗しました\n"));
      if (grew) {
        MemFree(oldBuffer);
        if (oldImageMade != 0) ReleaseMemImg(&oldImage);
      }
      return -1;
    }
    m.imageMade = 1;
    m.screenImage = &m.image;
  }
  // Rows are copied one at a time because the old and new pitch can differ. The old size never
  // exceeds the new one, and the added area keeps its zeros.
  if (grew) {
    for (int y = 0; y < oldHeight; y++) {
      std::memcpy(m.buffer + static_cast<ptrdiff_t>(y) * m.pitch, oldBuffer + static_cast<ptrdiff_t>(y) * oldPitch,
                  static_cast<size_t>(oldWidth));
    }
    MemFree(oldBuffer);
    if (Hardware()) {
      // The old work image lives on the device here, so the device half carries it over; it needs
      // the old size to know how much to copy.
      if (MaskDispatch_ScreenCreateStep2(oldWidth, oldHeight) < 0) return -1;
    } else if (IsMemImgValid(&oldImage)) {
      // A plain copy: the blit would clip the old content to the current draw area.
      const int32_t whole[4] = {0, 0, oldImage.Width, oldImage.Height};
      CopyMemImgRect(&m.image, &oldImage, whole, 0, 0);
      if (oldImageMade != 0) ReleaseMemImg(&oldImage);
    }
  }
  return 0;
}

int CreateMaskScreen() {
  MaskState& m = g_MaskState;
  if (m.initialised == 0) return -1;
  // Set before EnableMaskScreen is called, which derives the active flag from it.
  m.screenExists = 1;
  const GraphicsState& g = g_GraphicsState;
  if (CreateMaskScreenBuffer(1, g.drawTargetWidth, g.drawTargetHeight) < 0) return -1;
  // Passes the stored use flag back in, so the new screen takes effect only if the mask was
  // already switched on, and the draw target is chosen anew either way.
  return EnableMaskScreen(m.enabled);
}

int DiscardMaskScreen() {
  MaskState& m = g_MaskState;
  if (m.initialised == 0) return -1;
  // Has to come before the buffer is freed: EnableMaskScreen refuses without one, and software
  // drawing would go on pointing at the released image. It also clears the use flag, so a later
  // CreateMaskScreen needs a new EnableMaskScreen(1).
  if (m.enabled != 0) EnableMaskScreen(0);
  FreeBufferAndImage();
  MaskDispatch_ReleaseSurfaces();
  m.screenExists = 0;
  m.active = 0;
  return 0;
}

// Leaves screenExists and enabled untouched, because RestoreMaskSurface reads them to decide what
// to make again.
int DropMaskSurface() {
  FreeBufferAndImage();
  MaskDispatch_ReleaseSurfaces();
  return 0;
}

int RestoreMaskSurface() {
  MaskState& m = g_MaskState;
  if (m.initialised == 0) return -1;
  const GraphicsState& g = g_GraphicsState;
  // Passing screenExists as the make argument creates nothing if there was no mask screen. After a
  // drop there is no old buffer to compare with, so the size comes straight from the draw target.
  CreateMaskScreenBuffer(m.screenExists, g.drawTargetWidth, g.drawTargetHeight);
  if (m.enabled != 0) EnableMaskScreen(1);
  return 0;
}

int PrepareMaskBeforeDraw(const ZkIntRect* rect) {
  MaskState& m = g_MaskState;
  // A held-back update still counts as an open prepare. Without closing it first, this call would
  // look like an inner one and copy nothing.
  Flush();
  // Counts even while the mask is off, so pairs stay balanced. For prepare, prepare, apply, apply
  // the depth runs 1, 2, 1, 0: only the first copies in and only the last copies back.
  if (++m.nesting != 1) return 0;
  ZkIntRect r = ClampMaskRect(rect);
  if (Hardware()) {
    MaskDispatch_PrepareRect(&r);
    return 0;
  }
  if (m.active != 0 && m.screenImage != nullptr) {
    const int32_t area[4] = {r.left, r.top, r.right, r.bottom};
    // Fills the rectangle with the target's present pixels, so those the draw does not touch come
    // back unchanged and blending sees the right background.
    CopyMemImgRect(m.screenImage, RealTarget(), area, r.left, r.top);
  }
  return 0;
}

int ApplyMaskAfterDraw(const ZkIntRect* rect) {
  MaskState& m = g_MaskState;
  if (--m.nesting != 0) {
    // An apply without its prepare does not drive the count below 0.
    if (m.nesting < 0) m.nesting = 0;
    return 0;
  }
  // The rectangle of the outermost apply decides what is copied back; those of inner calls are
  // ignored.
  ZkIntRect r = ClampMaskRect(rect);
  if (r.left == r.right || r.top == r.bottom) return 0;
  if (Hardware()) {
    MaskDispatch_ApplyRect(&r);
    return 0;
  }
  if (m.active != 0 && m.screenImage != nullptr && m.buffer != nullptr) {
    CopyThroughMask(RealTarget(), m.screenImage, r);
  }
  return 0;
}

// For a draw area of 0, 0, 640, 480, left -10 and right 700 become 0 and 640. A rectangle wholly
// to the right, 700 to 800, becomes 640 to 640, which ApplyMaskAfterDraw treats as empty.
ZkIntRect ClampMaskRect(const ZkIntRect* in) {
  ZkIntRect r = *in;
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  const int32_t* a = g_GraphicsState.drawArea;
  const auto limit = [](int32_t& v, int32_t lo, int32_t hi) {
    if (v > hi) {
      v = hi;
    } else if (v < lo) {
      v = lo;
    }
  };
  limit(r.bottom, a[1], a[3]);
  limit(r.top, a[1], a[3]);
  limit(r.right, a[0], a[2]);
  limit(r.left, a[0], a[2]);
  return r;
}

// Doubles from 1 until the size fits: 640 gives 1024, 512 stays 512.
int MaskTextureSide(int size) {
  int side = 1;
  // Stops at 2^30: no texture is that large, and doubling further would overflow.
  while (side < size && side < (1 << 30)) side *= 2;
  return side;
}

void MaskQuadVertices(const ZkIntRect& r, int textureWidth, int textureHeight, int secondWidth, int secondHeight,
                      MaskQuadVertex out[4]) {
  const int xs[4] = {r.left, r.right, r.left, r.right};
  const int ys[4] = {r.top, r.top, r.bottom, r.bottom};
  for (int i = 0; i < 4; i++) {
    MaskQuadVertex& v = out[i];
    v.x = float(xs[i]) - 0.5f;
    v.y = float(ys[i]) - 0.5f;
    v.z = 0.0f;
    v.rhw = 1.0f;
    v.diffuse = 0xFFFFFFFFu;
    v.specular = 0;
    // A texture size of 0 gives coordinate 0 instead of a division by zero. For x from 0 to 640 on
    // a texture 1024 wide, u runs from 0 to 0.625 while the positions run from -0.5 to 639.5.
    v.u0 = textureWidth > 0 ? float(xs[i]) / float(textureWidth) : 0.0f;
    v.v0 = textureHeight > 0 ? float(ys[i]) / float(textureHeight) : 0.0f;
    v.u1 = secondWidth > 0 ? float(xs[i]) / float(secondWidth) : 0.0f;
    v.v1 = secondHeight > 0 ? float(ys[i]) / float(secondHeight) : 0.0f;
  }
}

int MaskBytesToAlphaTexels(const uint8_t* mask, int maskPitch, int width, int height, int format, uint8_t* texels,
                           int texelPitch) {
  // The size in bytes of one texel; 0 marks an unsupported format, refused before anything is
  // written.
  const int size = format == 21 ? 4 : format == 25 || format == 26 ? 2 : 0;
  if (size == 0) return -1;
  for (int y = 0; y < height; y++) {
    const uint8_t* from = mask + static_cast<ptrdiff_t>(y) * maskPitch;
    uint8_t* to = texels + static_cast<ptrdiff_t>(y) * texelPitch;
    for (int x = 0; x < width; x++) {
      if (size == 4) {
        // Only the alpha byte, the last of the four in memory, is written; the colour bytes keep
        // what the texture held. A mask byte of 1 stays 1 here but becomes 0xFF in the 16-bit
        // formats.
        to[x * 4 + 3] = from[x];
      } else {
        to[x * 2 + 1] = from[x] != 0 ? 0xFF : 0;
      }
    }
  }
  return 0;
}

// Selector 2 reaches the Direct3D 11 half, 1 the Direct3D 9 half; anything else does nothing.
#define ZK_MASK_DISPATCH(d3d9, d3d11) \
  switch (Selector()) {               \
    case 2:                           \
      return d3d11;                   \
    case 1:                           \
      return d3d9;                    \
    default:                          \
      return 0;                       \
  }

// The macro expands to a switch that returns in every branch, so the body needs no return of its
// own. Only the call of the selected branch is evaluated.
int MaskDispatch_ScreenCreateStep0() {
  ZK_MASK_DISPATCH(G_D3D_PF_MaskScreenCreateStep0(), G_D3D11_PF_MaskScreenCreateStep0())
}
int MaskDispatch_ScreenCreateStep1(int width, int height) {
  ZK_MASK_DISPATCH(G_D3D_PF_MaskScreenCreateStep1(width, height), G_D3D11_PF_MaskScreenCreateStep1(width, height))
}
int MaskDispatch_ScreenCreateStep2(int oldWidth, int oldHeight) {
  ZK_MASK_DISPATCH(G_D3D_PF_MaskScreenCreateStep2(oldWidth, oldHeight),
                   G_D3D11_PF_MaskScreenCreateStep2(oldWidth, oldHeight))
}
int MaskDispatch_PrepareRect(ZkIntRect* rect) {
  ZK_MASK_DISPATCH(G_D3D_PF_MaskPrepareRect(rect), G_D3D11_PF_MaskPrepareRect(rect))
}
int MaskDispatch_ApplyRect(ZkIntRect* rect) {
  ZK_MASK_DISPATCH(G_D3D_PF_MaskApplyRect(rect), G_D3D11_PF_MaskApplyRect(rect))
}
int MaskDispatch_ReleaseSurfaces() {
  ZK_MASK_DISPATCH(G_D3D_PF_MaskReleaseSurfaces(), G_D3D11_PF_MaskReleaseSurfaces())
}
int MaskDispatch_RestoreTarget() {
  ZK_MASK_DISPATCH(G_D3D_PF_MaskRestoreTarget(), G_D3D11_PF_MaskRestoreTarget())
}
