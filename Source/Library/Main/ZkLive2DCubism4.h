// ZkLive2DCubism4: the library's Live2D layer: the Live2DModel handle type (type 20), the start
// and end of the Live2D system with the framework's statics and the id registry, the
// unpacking of the Live2D shader code of the selected back end into an in-memory archive, and
// the loader of the Live2D Cubism Core DLL with its 36 entry points.
// The Core is an outside DLL. It is loaded only from the program's own folder, by its full
// path and with the loader's search limited to that folder and the system folder, so that a
// copy planted in the current folder is never run; after a failed entry-point check it is
// freed at once. Without it Live2D is only unavailable: the library's start goes on.
// The platform half (Live2DPF_*, the Core loader) is Windows/ZkLive2DCubism4Win.cpp.
// Depends on: ZkHandle, ZkMemory, ZkLog, the archive layer (base64 text, LZ, in-memory
// archives), the graphics core's selector, ZkUseCLibLive2DCubism4 (framework classes).
// Leaves out: Live2D models (loading, updating, drawing, parameters), id registration and
// the renderer: no call of the library makes a Live2DModel handle.
#pragma once

#include "ZkArchive.h"
#include "ZkCommon.h"
#include "ZkHandle.h"

class D_CubismUserModel;
struct Live2DIdRegistry;

constexpr int LIVE2D_CORE_API_COUNT = 36;
constexpr int LIVE2D_CORE_PATH_UNITS = 1024;
constexpr int32_t LIVE2D_MODEL_HANDLE_MAX = 0x8000;

struct Live2DState {
  int32_t initialized;
  int32_t useD3D11;  // the Direct3D 11 back end was selected at start
  Live2DIdRegistry* idRegistry;
  ZKAArchive shaderArchive;  // open over shaderArchiveImage
  uint8_t* shaderArchiveImage;
  void* coreModule;
  // The Core's full path; empty: "Live2DCubismCore.dll" beside the program. No call sets it.
  ZkWChar corePath[LIVE2D_CORE_PATH_UNITS];
  void* coreApi[LIVE2D_CORE_API_COUNT];           // by plain name
  void* coreApiDecorated[LIVE2D_CORE_API_COUNT];  // by the names of a 32-bit Core
};
extern Live2DState g_Live2DState;

// The record of a Live2DModel handle.
struct Live2DModelRecord {
  HandleHeader header;
  void* userData;
  float scaleX;
  float scaleY;
  int32_t flags;
  D_CubismUserModel* model;  // owned, in library memory
};

// A back end's packed Live2D shader text: base64 text of an LZ-packed archive, turned into
// bytes in place once per process.
struct Live2DShaderText {
  char* text;
  int32_t decoded;
  int64_t decodedSize;  // -1 when the text did not decode
};

// An entry point of the Core: its plain and decorated names, each with the run of blanks and
// tabs its log message puts before "を取得できませんでした".
struct Live2DCoreEntryName {
  const char* plain;
  const char* plainGap;
  const char* decorated;
  const char* decoratedGap;
};
extern const Live2DCoreEntryName kLive2DCoreEntries[LIVE2D_CORE_API_COUNT];

// 0, or -1 when the start failed (it has then been ended again).
int InitializeLive2DSystem();
// 0; safe in any state.
int TerminateLive2DSystem();
int DeleteAllLive2DModelHandles();
int32_t OnLive2DModelInit(HandleHeader* record);
int32_t OnLive2DModelDelete(HandleHeader* record);
// Unpacks a back end's shader text into shaderArchiveImage and opens shaderArchive over it;
// 0 or -1.
int SetupLive2DShaderCode(Live2DShaderText* text);

// Looks one entry point up in the Core (GetProcAddress on Windows).
typedef void* (*Live2DEntryLookup)(void* module, const char* name);
// Fills both entry-point tables from the Core and checks them: by plain name when
// csmGetVersion is there, else by decorated name. Logs the first missing entry point and
// returns -1; 0 when all are there.
int ResolveLive2DCoreEntries(void* module, Live2DEntryLookup lookup);

// The Windows half.
int Live2DPF_Initialize();
int Live2DPF_Terminate();
// 0 when the Core is loaded (or was), -1 when it is missing or lacks an entry point.
int LoadLive2DCubismCore();
int UnloadLive2DCubismCore();
