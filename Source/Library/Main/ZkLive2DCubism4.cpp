// ZkLive2DCubism4: the Live2D system's start and end, the Live2DModel handle type, the shader
// code's unpacking and the Core's entry-point check (see ZkLive2DCubism4.h).
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkLive2DCubism4.cpp"

#include "ZkLive2DCubism4.h"

#include "ZkArchive_Coder.h"
#include "ZkLog.h"
#include "ZkMemory.h"
#include "ZkUseCLibLive2DCubism4.h"

// Brings the Live2D system up and down around one shared state, g_Live2DState.
// InitializeLive2DSystem registers the model handle type, whose callbacks set up and destroy the
// model records, and TerminateLive2DSystem releases what the start and the shader unpacking left
// in the state. SetupLive2DShaderCode turns Base64 text into an unpacked archive that stays open
// over an image in memory. ResolveLive2DCoreEntries fills the table of Core functions through a
// lookup the caller supplies, trying plain export names first and decorated ones only if the first
// plain name is absent.
Live2DState g_Live2DState = {};

// A row's index is also its slot in coreApi and coreApiDecorated, so the order must not change on
// its own. Decorated names follow the 32-bit stdcall form, with the bytes of the arguments behind
// the @: csmReadCanvasInfo has @16 for four 4-byte arguments. The tab strings only pad the log
// line.
const Live2DCoreEntryName kLive2DCoreEntries[LIVE2D_CORE_API_COUNT] = {
    {"csmGetVersion", "", "_csmGetVersion@0", "\t\t\t\t\t"},
    {"csmGetLatestMocVersion", "\t\t\t", "_csmGetLatestMocVersion@0", "\t\t\t"},
    {"csmGetMocVersion", "\t\t\t\t", "_csmGetMocVersion@8", "\t\t\t\t"},
    {"csmGetLogFunction", "\t\t\t\t", "_csmGetLogFunction@0", "\t\t\t\t"},
    {"csmSetLogFunction", "\t\t\t\t", "_csmSetLogFunction@4", "\t\t\t\t"},
    {"csmReviveMocInPlace", "\t\t\t", "_csmReviveMocInPlace@8", "\t\t\t\t"},
    {"csmGetSizeofModel", "\t\t\t\t", "_csmGetSizeofModel@4", "\t\t\t\t"},
    {"csmInitializeModelInPlace", "\t\t", "_csmInitializeModelInPlace@12", "\t\t"},
    {"csmUpdateModel", "\t\t\t\t\t", "_csmUpdateModel@4", "\t\t\t\t\t"},
    {"csmReadCanvasInfo", "\t\t\t\t", "_csmReadCanvasInfo@16", "\t\t\t\t"},
    {"csmGetParameterCount", "\t\t\t", "_csmGetParameterCount@4", "\t\t\t"},
    {"csmGetParameterIds", " \t\t\t", "_csmGetParameterIds@4", "\t\t\t\t"},
    {"csmGetParameterMinimumValues", "\t", "_csmGetParameterMinimumValues@4", "\t"},
    {"csmGetParameterMaximumValues", "\t", "_csmGetParameterMaximumValues@4", "\t"},
    {"csmGetParameterDefaultValues", "\t", "_csmGetParameterDefaultValues@4", "\t"},
    {"csmGetParameterValues", "\t\t\t", "_csmGetParameterValues@4", "\t\t\t"},
    {"csmGetPartCount", "\t\t\t\t", "_csmGetPartCount@4", "\t\t\t\t\t"},
    {"csmGetPartIds", "\t\t\t\t\t", "_csmGetPartIds@4", "\t\t\t\t\t"},
    {"csmGetPartOpacities", "\t\t\t", "_csmGetPartOpacities@4", "\t\t\t\t"},
    {"csmGetPartParentPartIndices", " \t", "_csmGetPartParentPartIndices@4", "\t\t"},
    {"csmGetDrawableCount", "\t\t\t", "_csmGetDrawableCount@4", "\t\t\t\t"},
    {"csmGetDrawableIds", "\t\t\t\t", "_csmGetDrawableIds@4", "\t\t\t\t"},
    {"csmGetDrawableConstantFlags", " \t", "_csmGetDrawableConstantFlags@4", "\t\t"},
    {"csmGetDrawableDynamicFlags", "\t\t", "_csmGetDrawableDynamicFlags@4", "\t\t"},
    {"csmGetDrawableTextureIndices", "\t", "_csmGetDrawableTextureIndices@4", "\t"},
    {"csmGetDrawableDrawOrders", "\t\t", "_csmGetDrawableDrawOrders@4", "\t\t"},
    {"csmGetDrawableRenderOrders", "\t\t", "_csmGetDrawableRenderOrders@4", "\t\t"},
    {"csmGetDrawableOpacities", "\t\t", "_csmGetDrawableOpacities@4", "\t\t\t"},
    {"csmGetDrawableMaskCounts", " \t\t", "_csmGetDrawableMaskCounts@4", "\t\t"},
    {"csmGetDrawableMasks", "\t\t\t", "_csmGetDrawableMasks@4", "\t\t\t\t"},
    {"csmGetDrawableVertexCounts", "\t\t", "_csmGetDrawableVertexCounts@4", "\t\t"},
    {"csmGetDrawableVertexPositions", "\t", "_csmGetDrawableVertexPositions@4", "\t"},
    {"csmGetDrawableVertexUvs", "\t\t", "_csmGetDrawableVertexUvs@4", "\t\t\t"},
    {"csmGetDrawableIndexCounts", "\t\t", "_csmGetDrawableIndexCounts@4", "\t\t"},
    {"csmGetDrawableIndices", " \t\t\t", "_csmGetDrawableIndices@4", "\t\t\t"},
    {"csmResetDrawableDynamicFlags", "\t", "_csmResetDrawableDynamicFlags@4", "\t"},
};

namespace {

// "Error : Live2D API <name><gap>を取得できませんでした\n", written as UTF-16.
void LogMissingEntry(const char* name, const char* gap) {
  static const ZkWChar kHead[] = ZK_W("Error : Live2D API ");
  static const ZkWChar kTail[] = ZK_W("を取得できませんでした\n");
  // The copies below rely on the table's names staying short. The longest decorated name with its
  // gap makes 64 units plus the terminator; a longer entry has to be measured against this size.
  ZkWChar line[128];
  int at = 0;
  for (const ZkWChar* p = kHead; *p != 0; p++) line[at++] = *p;
  // Widening char by char is enough because the names and gaps are plain ASCII.
  for (const char* p = name; *p != 0; p++) line[at++] = ZkWChar(*p);
  for (const char* p = gap; *p != 0; p++) line[at++] = ZkWChar(*p);
  for (const ZkWChar* p = kTail; *p != 0; p++) line[at++] = *p;
  line[at] = 0;
  AppendLogTextUTF16LE(line);
}

// The index of the first missing entry from `first` on, or -1.
int FirstMissing(void* const* api, int first) {
  // Only the first gap is reported, so one log line appears however many entries are absent.
  for (int i = first; i < LIVE2D_CORE_API_COUNT; i++) {
    if (api[i] == nullptr) return i;
  }
  return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Start and end
// ---------------------------------------------------------------------------------------

int32_t OnLive2DModelInit(HandleHeader* record) {
  // The cast relies on the handle header lying at the start of the model record.
  Live2DModelRecord* r = reinterpret_cast<Live2DModelRecord*>(record);
  r->userData = nullptr;
  r->scaleX = 1.0f;
  r->scaleY = 1.0f;
  r->flags = 0;
  return 0;
}

int32_t OnLive2DModelDelete(HandleHeader* record) {
  Live2DModelRecord* r = reinterpret_cast<Live2DModelRecord*>(record);
  if (r->model != nullptr) {
    // Framework objects live in library memory: destroyed in place, then freed.
    r->model->~D_CubismUserModel();
    MemFree(r->model);
    // With the pointer cleared, a second call on the same record finds nothing to destroy.
    r->model = nullptr;
  }
  return 0;
}

// A repeated call after a successful start returns 0 and changes nothing. The flag is set as the
// last step, so a failed start can be tried again.
int InitializeLive2DSystem() {
  Live2DState& s = g_Live2DState;
  if (s.initialized == 1) return 0;
  RegisterHandleType(HANDLETYPE_LIVE2DMODEL, sizeof(Live2DModelRecord), LIVE2D_MODEL_HANDLE_MAX, OnLive2DModelInit,
                     OnLive2DModelDelete, ZK_W("Live2DModel"));
  D_JsonValue::StartStatics();
  // Out of memory for the registry leaves it none; the start goes on.
  s.idRegistry = CreateLive2DIdRegistry();
  if (Live2DPF_Initialize() != 0) {
    // Undoes the registration, the JSON statics and the registry made above.
    TerminateLive2DSystem();
    return -1;
  }
  s.initialized = 1;
  return 0;
}

// Also serves as the cleanup for a start that failed halfway, so it does not test `initialized`.
int TerminateLive2DSystem() {
  Live2DState& s = g_Live2DState;
  // The models go first, while their handle type and the registry and statics released below still
  // exist.
  DeleteHandlesOfType(HANDLETYPE_LIVE2DMODEL, nullptr);
  UnregisterHandleType(HANDLETYPE_LIVE2DMODEL);
  // On failure the remaining steps are skipped: the registry, the shader archive and the
  // `initialized` flag stay as they are.
  if (Live2DPF_Terminate() != 0) return -1;
  D_JsonValue::ReleaseStatics();
  DeleteLive2DIdRegistry(s.idRegistry);
  s.idRegistry = nullptr;
  ReleaseLive2DRendererStatics();
  // The archive record was opened over the image, so it is closed before that memory is freed.
  ZKA_FreeRecord(&s.shaderArchive);
  MemFree(s.shaderArchiveImage);
  s.shaderArchiveImage = nullptr;
  s.initialized = 0;
  return 0;
}

int DeleteAllLive2DModelHandles() { return DeleteHandlesOfType(HANDLETYPE_LIVE2DMODEL, nullptr); }

// ---------------------------------------------------------------------------------------
// Shader code
// ---------------------------------------------------------------------------------------

int SetupLive2DShaderCode(Live2DShaderText* text) {
  Live2DState& s = g_Live2DState;
  // Decoding writes over the text itself, which works because four Base64 characters give at most
  // three bytes. The flag is needed since a second decoding would take the binary result for text.
  if (!text->decoded) {
    text->decoded = 1;
    text->decodedSize = Base64TextToBinary(text->text, text->text);
  }
  // Too few bytes for the packed data's head, so the unpacker is not called at all.
  if (text->decodedSize < LZ_HEAD_SIZE) return -1;
  // With no destination the call only reports the unpacked size, which sets the allocation below.
  const int64_t size = LZ_Unpack(text->text, uint64_t(text->decodedSize), nullptr, 0);
  if (size <= 0) return -1;
  s.shaderArchiveImage = static_cast<uint8_t*>(ZK_ALLOC(size_t(size)));
  if (s.shaderArchiveImage == nullptr) return -1;
  // The unpacked size must match the announced one exactly; any other result falls through to the
  // cleanup. On success the image stays allocated, because the open archive reads from it until
  // TerminateLive2DSystem.
  if (LZ_Unpack(text->text, uint64_t(text->decodedSize), s.shaderArchiveImage, uint64_t(size)) == size) {
    ZKA_InitRecord(&s.shaderArchive);
    if (ZKA_OpenFromMemory(&s.shaderArchive, s.shaderArchiveImage, uint64_t(size), 0, 0, nullptr, nullptr) == 0) {
      return 0;
    }
    // A failed open still needs its record released before the image goes.
    ZKA_FreeRecord(&s.shaderArchive);
  }
  MemFree(s.shaderArchiveImage);
  s.shaderArchiveImage = nullptr;
  return -1;
}

// ---------------------------------------------------------------------------------------
// Core entry points
// ---------------------------------------------------------------------------------------

int ResolveLive2DCoreEntries(void* module, Live2DEntryLookup lookup) {
  Live2DState& s = g_Live2DState;
  // All slots are filled before any test, so an absent entry stays null in the table.
  for (int i = 0; i < LIVE2D_CORE_API_COUNT; i++) s.coreApi[i] = lookup(module, kLive2DCoreEntries[i].plain);
  // The first entry decides which naming the module uses. Once its plain name is found, every
  // other entry must be there under its plain name too, and the decorated names are not tried.
  if (s.coreApi[0] != nullptr) {
    const int missing = FirstMissing(s.coreApi, 1);
    if (missing < 0) return 0;
    LogMissingEntry(kLive2DCoreEntries[missing].plain, kLive2DCoreEntries[missing].plainGap);
    return -1;
  }
  for (int i = 0; i < LIVE2D_CORE_API_COUNT; i++) {
    s.coreApiDecorated[i] = lookup(module, kLive2DCoreEntries[i].decorated);
  }
  // Starts at 0, as no decorated entry has been tested yet; the plain branch starts at 1 because
  // slot 0 was its condition. Results stay in coreApiDecorated, and a null coreApi[0] shows that
  // this set applies.
  const int missing = FirstMissing(s.coreApiDecorated, 0);
  if (missing < 0) return 0;
  LogMissingEntry(kLive2DCoreEntries[missing].decorated, kLive2DCoreEntries[missing].decoratedGap);
  return -1;
}
