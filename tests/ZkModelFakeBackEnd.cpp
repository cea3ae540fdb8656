// The recording stand-in for the back ends' model halves (see ZkModelFakeBackEnd.h).
#include "ZkModelFakeBackEnd.h"

#include "ZkASyncLoad.h"
#include "ZkMemory.h"

#if !defined(_WIN32)
#include "HostSupport.h"
#endif

namespace {

// The recording twins are plain functions without a context argument, so they find their recorder
// here. Only one ScopedModelBackEnd may live at a time, because its destructor sets this to null
// and does not bring back an outer one.
ScopedModelBackEnd* g_recorder = nullptr;

int64_t Arg(int value) { return value; }
// Pointers widen to the same integer type as handles, so one argument list can hold both.
int64_t Arg(const void* pointer) { return int64_t(reinterpret_cast<intptr_t>(pointer)); }

template <typename... A>
int Record(int backEnd, const char* step, A... args) {
  // The callback gets this local copy, so it may clear or grow the calls vector without
  // invalidating its argument. The result is read last, so a callback can still change what this
  // very call answers.
  ModelTwinCall call{backEnd, step, {Arg(args)...}};
  g_recorder->calls.push_back(call);
  if (g_recorder->onCall) g_recorder->onCall(call);
  return g_recorder->result;
}

// For a step DrawMesh with args (a, b), the first line yields Record11_DrawMesh, which returns
// Record(kBackEndD3D11, "DrawMesh", a, b).
#define ZK_RECORDING_TWINS(result, step, params, args, d3d11, d3d9)                        \
  result Record11_##step params { return Record(kBackEndD3D11, #step ZK_EXPAND_ARGS args); } \
  result Record9_##step params { return Record(kBackEndD3D9, #step ZK_EXPAND_ARGS args); }
// (a, b) becomes , a, b; () becomes nothing.
#define ZK_EXPAND_ARGS(...) __VA_OPT__(, ) __VA_ARGS__
ZK_MODEL_TWINS(ZK_RECORDING_TWINS)
#undef ZK_RECORDING_TWINS

#define ZK_RECORD11_ENTRY(result, step, params, args, d3d11, d3d9) Record11_##step,
#define ZK_RECORD9_ENTRY(result, step, params, args, d3d11, d3d9) Record9_##step,
const ModelBackEndTwins kRecordD3D11 = {ZK_MODEL_TWINS(ZK_RECORD11_ENTRY)};
// Entries are filled by position, so the list's order must match the field order of
// ModelBackEndTwins.
const ModelBackEndTwins kRecordD3D9 = {ZK_MODEL_TWINS(ZK_RECORD9_ENTRY)};
#undef ZK_RECORD11_ENTRY
#undef ZK_RECORD9_ENTRY

}  // namespace

ScopedModelBackEnd::ScopedModelBackEnd(int selector)
    : savedD3D11_(g_ModelD3D11Twins), savedD3D9_(g_ModelD3D9Twins), savedSelector_(g_GraphicsWinState.selector) {
  // The initialiser list has already saved the old tables and selector when these writes begin.
  g_recorder = this;
  g_ModelD3D11Twins = kRecordD3D11;
  g_ModelD3D9Twins = kRecordD3D9;
  g_GraphicsWinState.selector = selector;
}

ScopedModelBackEnd::~ScopedModelBackEnd() {
  g_ModelD3D11Twins = savedD3D11_;
  g_ModelD3D9Twins = savedD3D9_;
  g_GraphicsWinState.selector = savedSelector_;
  g_recorder = nullptr;
}

std::vector<std::string> ScopedModelBackEnd::Steps() const {
  std::vector<std::string> steps;
  for (const ModelTwinCall& c : calls) steps.push_back(c.step);
  return steps;
}

std::vector<const ModelMesh*> ScopedModelBackEnd::DrawnMeshes() const {
  std::vector<const ModelMesh*> meshes;
  for (const ModelTwinCall& c : calls) {
    // Undoes the widening in Arg: the first argument is the mesh's address.
    if (c.step == "DrawMesh") meshes.push_back(reinterpret_cast<const ModelMesh*>(intptr_t(c.args[0])));
  }
  return meshes;
}

int ScopedModelBackEnd::Count(const std::string& step) const {
  int n = 0;
  for (const ModelTwinCall& c : calls) n += c.step == step ? 1 : 0;
  return n;
}

#if defined(_WIN32)
int ZkTestLiveBlocks() { return GetMemAllocCount(); }
#else
int ZkTestLiveBlocks() { return HostLiveBlocks(); }

// The queue of asynchronous loads has no native build; the handle manager asks it to cancel
// the load of a handle being deleted. Nothing is ever queued here.
__attribute__((weak)) int32_t DeleteASyncLoadRecord(int32_t, int32_t) { return -1; }
#endif
