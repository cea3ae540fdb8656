// ZkGraphicsD3D9Rebuild: the Direct3D 9 back end never resets its device in place. For a
// new screen mode, or when a lost device is rebuilt, it releases every device object that
// it and the library's handles own and the device with them, starts the device again, makes
// the objects of every Graph, shadow map, vertex and index buffer, shader and pooled
// system-memory object again from what they keep in memory, refills the Graphs, and puts
// the draw targets, the device state and (for a rebuild at the same mode) the program's
// draw area and transforms back.
#include <cstring>

#include "Windows/ZkGraphicsD3D11Call.h"
#include "Windows/ZkGraphicsD3D9.h"
#include "Windows/ZkGraphicsD3D9Call.h"
#include "ZkGraphics.h"
#include "ZkGraphicsGraph.h"
#include "ZkGraphicsHw.h"
#include "ZkGraphicsRestore.h"
#include "ZkHandle.h"
#include "ZkInput.h"
#include "ZkLog.h"
#include "ZkMask.h"
#include "ZkMemImg.h"
#include "ZkModel.h"
#include "ZkMovie.h"
#include "Morvane.h"

#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\Windows\\ZkGraphicsD3D9Rebuild.cpp"

namespace {

const D3D9DeviceInfo& Info = g_D3D9DeviceInfo;

// Calls f(record) for every record of a handle type, lowest index first; with `waitLoads`
// after the record's asynchronous loads have finished.
template <typename F>
void ForEachRecord(int32_t type, bool waitLoads, F f) {
  HandleTypeSlot& slot = g_HandleTypeTable[type];
  if (!slot.registered || slot.objects == nullptr) return;
  for (int32_t i = slot.lowestIndex; i <= slot.highestIndex && i < slot.maxCount; i++) {
    HandleHeader* record = slot.objects[i];
    if (record == nullptr) continue;
    if (waitLoads) WaitHandleLoading(record->handle);
    f(record);
  }
}

void ReleaseObject(void** object) {
  if (*object != nullptr) Call_IUnknown_Release(static_cast<IUnknown*>(*object));
  *object = nullptr;
}

// The vertex type of a user vertex buffer from its vertex size: 0 VERTEX3D, 1 VERTEX3DSHADER,
// -1 any other.
int32_t VertexType(const VertexBufferRecord* buffer) {
  if (buffer->elementSize == int32_t(sizeof(VERTEX3D))) return 0;
  if (buffer->elementSize == int32_t(sizeof(VERTEX3DSHADER))) return 1;
  return -1;
}

}  // namespace

int G_D3D_ReleaseGraphObjects() {
  ForEachRecord(HANDLETYPE_GRAPH, true, [](HandleHeader* record) {
    GraphRecord* graph = reinterpret_cast<GraphRecord*>(record);
    if (graph->body != nullptr) GHw_ReleaseGraphTextures(graph->body);
    if (graph->body != nullptr && graph->body->movie >= 0) ReleaseMovieSurface(graph->body->movie);
  });
  ForEachRecord(HANDLETYPE_SHADOWMAP, true, [](HandleHeader* record) {
    D3D9ShadowMapArea* area = D3D9_ShadowMapArea(reinterpret_cast<ShadowMapRecord*>(record));
    ReleaseObject(reinterpret_cast<void**>(&area->surface));
    ReleaseObject(reinterpret_cast<void**>(&area->texture));
    ReleaseObject(reinterpret_cast<void**>(&area->depth));
  });
  for (int32_t type : {int32_t(HANDLETYPE_VERTEXBUFFER), int32_t(HANDLETYPE_INDEXBUFFER)}) {
    ForEachRecord(type, true, [](HandleHeader* record) {
      ReleaseObject(D3D9_BufferSlot(reinterpret_cast<VertexBufferRecord*>(record)));
    });
  }
  ForEachRecord(HANDLETYPE_SHADER, true, [](HandleHeader* record) {
    ReleaseObject(&D3D9_ShaderArea(reinterpret_cast<ShaderRecord*>(record))->shader);
  });
  D3D9Pool_ReleaseObjects();
  return 0;
}

int G_D3D_PF_ReleaseAllObjects() {
  // The mask screen lives in the default pool and goes with the device; RestoreMaskSurface
  // makes it again.
  DropMaskSurface();
  G_D3D_ReleaseGraphObjects();
  G_D3D_ReleaseDeviceResources();
  return 0;
}

int G_D3D_RecreateDeviceObjects() {
  // After a failed device start there is nothing to make the objects on.
  if (!HasD3D9Device()) return 0;
  D3D9Pool_RecreateObjects();
  ForEachRecord(HANDLETYPE_GRAPH, false, [](HandleHeader* record) {
    GraphRecord* graph = reinterpret_cast<GraphRecord*>(record);
    if (graph->body != nullptr) GHw_CreateGraphTextures(graph->body, 0);
  });
  ForEachRecord(HANDLETYPE_SHADOWMAP, false, [](HandleHeader* record) {
    G_D3D_CreateShadowMapTextures(reinterpret_cast<ShadowMapRecord*>(record), 0);
  });
  if (Info.hardwareVertexProcessing || Info.shaderFlags[0]) {
    // NOTE: the buffer records keep no vertex or index type: the vertex size tells VERTEX3D
    // (48 bytes) from VERTEX3DSHADER (88), and a 4-byte index is a 32-bit one.
    ForEachRecord(HANDLETYPE_VERTEXBUFFER, false, [](HandleHeader* record) {
      VertexBufferRecord* buffer = reinterpret_cast<VertexBufferRecord*>(record);
      const int32_t type = VertexType(buffer);
      if (type < 0) return;
      IDirect3DVertexBuffer9* made = nullptr;
      if (Call_IDirect3DDevice9_CreateVertexBuffer_AnyThread(UINT(buffer->elementSize) * UINT(buffer->elementCount),
                                                             D3DUSAGE_WRITEONLY, type == 0 ? 0x2d2 : 0,
                                                             D3DPOOL_DEFAULT, &made, 0) != 0) {
        AppendLogTextUTF16LE(ZK_W("頂点バッファの作成に失敗しました\n"));
        return;
      }
      *D3D9_BufferSlot(buffer) = made;
      if (buffer->data != nullptr) G_D3D_PF_WriteVertexBufferRange(buffer, 0, buffer->data, buffer->elementCount);
    });
    ForEachRecord(HANDLETYPE_INDEXBUFFER, false, [](HandleHeader* record) {
      VertexBufferRecord* buffer = reinterpret_cast<VertexBufferRecord*>(record);
      IDirect3DIndexBuffer9* made = nullptr;
      if (Call_IDirect3DDevice9_CreateIndexBuffer_AnyThread(UINT(buffer->elementSize) * UINT(buffer->elementCount),
                                                            D3DUSAGE_WRITEONLY,
                                                            buffer->elementSize == 4 ? D3DFMT_INDEX32 : D3DFMT_INDEX16,
                                                            D3DPOOL_DEFAULT, &made, 0) != 0) {
        AppendLogTextUTF16LE(ZK_W("インデックスバッファの作成に失敗しました\n"));
        return;
      }
      *D3D9_BufferSlot(buffer) = made;
      if (buffer->data != nullptr) G_D3D_PF_WriteBufferRange(buffer, 0, buffer->data, buffer->elementCount);
    });
  }
  ForEachRecord(HANDLETYPE_SHADER, false, [](HandleHeader* record) {
    ShaderRecord* shader = reinterpret_cast<ShaderRecord*>(record);
    D3D9ShaderArea* area = D3D9_ShaderArea(shader);
    if (shader->code == nullptr || area->shader != nullptr) return;
    const DWORD* code = static_cast<const DWORD*>(shader->code);
    if (shader->kind == 0) {
      IDirect3DVertexShader9* vs = nullptr;
      if (SUCCEEDED(Call_IDirect3DDevice9_CreateVertexShader(code, &vs))) area->shader = vs;
    } else if (shader->kind == 1) {
      IDirect3DPixelShader9* ps = nullptr;
      if (SUCCEEDED(Call_IDirect3DDevice9_CreatePixelShader(code, &ps))) area->shader = ps;
    }
  });
  return 0;
}

int G_D3D_PF_ChangeScreenMode(int mode, int width, int height, int colorBits, int refreshRate) {
  GraphicsState& g = g_GraphicsState;
  GHw_ReleaseDeviceObjects();
  if (mode == 1) {
    StoreMainScreenSize(width, height);
    g.colorBits = colorBits;
    g.refreshRate = refreshRate;
    AssignMemImgDefaultColorType(colorBits == 32 ? 1 : 0);
  } else {
    StopInputSystem();
    StartInputSystem();
  }
  g.fullscreenDisplayKind = g.fullscreenScalingRequest;
  // NOTE: when the device cannot be started again, the rebuild stops here: nothing below may
  // reach the missing device, and the hardware-drawing flag stays 0.
  if (G_D3D_InitDevice() != 0) return -1;
  G_D3D_RecreateDeviceObjects();
  RestoreMaskSurface();
  Mat4D view = {}, projection = {}, viewport = {};
  if (mode == 0) {
    view = g.view.d;
    projection = g.projection.d;
    viewport = g.viewport.d;
  }
  const RenderTargetSlot target = g.renderTargets[0];
  BindRenderTargetSlot(0, target.handle, target.surface, 0);
  G_D3D_RestoreDeviceStates();
  DeleteGraphsMarkedForReset();
  RunGraphRestore();
  G_D3D_ReapplyAllStates();
  VQ7_SetupAllVertexBuffers(0);
  g.lightsChanged = 1;
  if (mode == 0) {
    const int32_t* a = g.requestedDrawArea;
    SetDrawClipRect(a[0], a[1], a[2], a[3]);
    const Mat4D world = g.world.d;
    SetWorldTransformD(&world);
    SetViewTransformD(&view);
    SetProjectionTransformD(&projection);
    SetViewportTransformD(&viewport);
  }
  for (int slot = 1; slot < g.renderTargetCount && slot < RENDER_TARGET_SLOTS; slot++) {
    const RenderTargetSlot extra = g.renderTargets[slot];
    BindRenderTargetSlot(slot, extra.handle, extra.surface, 0);
  }
  return 0;
}
