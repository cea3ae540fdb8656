// ZkHandle: the handle manager. Every object the library hands out (image, font, sound,
// movie, model, shader, buffer, file, connection) is a record owned by one of 32 handle
// types and named by a 32-bit handle: bit 31 clear, type in bits 26-30, check value in
// bits 18-25, index into the type's object array in bits 0-17. Each record starts with a
// HandleHeader; the type's own fields follow it.
// Depends on: ZkMemory (records and object arrays), ZkThread (one lock per type), ZkLog,
// ZkChar (type names kept as UTF-16LE), ZkASyncLoad (cancelling and waiting for loads).
// Also holds the two small intrusive list kinds other subsystems keep their records in.
#pragma once

#include "ZkCommon.h"
#include "ZkThread.h"

// Handle value layout: (type << 26) | (check << 18) | index.
constexpr int32_t HANDLE_TYPE_MASK = 0x7C000000;
constexpr int32_t HANDLE_CHECK_MASK = 0x03FC0000;
constexpr int32_t HANDLE_INDEX_MASK = 0x0003FFFF;
constexpr int HANDLE_TYPE_SHIFT = 26;
constexpr int HANDLE_CHECK_SHIFT = 18;
constexpr int HANDLE_TYPE_COUNT = 32;
// Largest maximum count a type can have (the index field's range).
constexpr int32_t HANDLE_INDEX_LIMIT = 0x40000;
// Check values run 1, 2, ..., 254, 0, 1, ...
constexpr int32_t HANDLE_CHECK_LIMIT = 255;

// The library's handle types (type number = index into HandleTypeTable).
enum HandleTypeNumber : int32_t {
  HANDLETYPE_GRAPH = 1,
  HANDLETYPE_SOFTIMAGE = 2,
  HANDLETYPE_SOUND = 3,
  HANDLETYPE_SOFTSOUND = 4,
  HANDLETYPE_MUSIC = 5,
  HANDLETYPE_MOVIE = 6,
  HANDLETYPE_MASK = 7,
  HANDLETYPE_FONT = 8,
  HANDLETYPE_NETWORK = 10,  // created by the network layer, registered by no start-up step
  HANDLETYPE_SHADER = 12,
  HANDLETYPE_MODELBASE = 13,
  HANDLETYPE_MODEL = 14,
  HANDLETYPE_VERTEXBUFFER = 15,
  HANDLETYPE_INDEXBUFFER = 16,
  HANDLETYPE_FILE = 17,
  HANDLETYPE_SHADOWMAP = 18,
  HANDLETYPE_SHADERCONSTANTBUFFER = 19,
  HANDLETYPE_LIVE2DMODEL = 20,
};

struct HandleListNode {
  int32_t handle;  // -1 in the sentinels
  void* object;    // the record; null in the sentinels
  HandleListNode* prev;
  HandleListNode* next;
};

// A list node without a handle, for subsystems' own lists of records.
struct PlainListNode {
  void* data;
  PlainListNode* prev;
  PlainListNode* next;
};

// The first member of every handle record.
struct HandleHeader {
  int32_t checkValue;  // the handle's bits 18-25, shifted down
  int32_t handle;      // the full handle value
  int32_t size;        // the record's allocated size in bytes
  // An int32 of the owner's, set to -1 when the handle is deleted; or null.
  int32_t* lostFlag;
  // Asynchronous loads still running or queued for this handle; 0 means ready.
  int32_t loadCount;
  // Slot of the handle's load record in the asynchronous-load queue, -1 when none.
  int32_t loadQueueIndex;
  // Delete the handle as soon as its load count falls to 0.
  int32_t deleteRequested;
  HandleListNode listNode;  // the record's node in its type's list
};

// Called at the end of CreateHandle with the new record; the result is ignored.
typedef int32_t (*HandleInitCallback)(HandleHeader* record);
// Called by DeleteHandle before the record is freed; 1 keeps the record.
typedef int32_t (*HandleDeleteCallback)(HandleHeader* record);
// Picks records for DeleteHandlesOfType: 0 means the record is to go.
typedef int32_t (*HandleSelectCallback)(HandleHeader* record);

struct HandleTypeSlot {
  int32_t registered;
  HandleHeader** objects;   // maxCount record pointers; null marks a free index
  HandleListNode listHead;  // sentinels; the list runs from the newest record to the oldest
  HandleListNode listTail;
  int32_t typeBits;  // type number << 26
  int32_t recordSize;
  int32_t maxCount;
  int32_t count;
  int32_t lowestIndex;  // both 0 while the type has no live record
  int32_t highestIndex;
  int32_t lastCheckValue;      // survives unregistration and re-registration
  TracedCriticalSection lock;  // guards the slot and its records' headers
  HandleInitCallback initCallback;
  HandleDeleteCallback deleteCallback;
  const ZkWChar* namePointer;  // the type name as registered (wchar_t format)
  ZkWChar name[64];            // the type name in UTF-16LE, for messages
};

extern HandleTypeSlot g_HandleTypeTable[HANDLE_TYPE_COUNT];

// 0, or -1 when the slot is registered already, the arguments are out of range or the
// object array cannot be allocated.
int32_t RegisterHandleType(int32_t type, int32_t recordSize, int32_t maxCount, HandleInitCallback initCallback,
                           HandleDeleteCallback deleteCallback, const ZkWChar* name);
// Deletes every record of the type and frees the slot (records that their delete callback
// still keeps are freed with it, their lost flags set); -1 when not registered.
int32_t UnregisterHandleType(int32_t type);
// A new record (zero-filled, recordSize bytes) and its handle, or -1. `loading` creates it
// as being loaded (load count 1). `requestedHandle` -1 gives a fresh handle; a handle of
// this type re-uses its index (when free) and its check value.
int32_t CreateHandle(int32_t type, int32_t loading, int32_t requestedHandle);
// 0 when the handle was valid (also when the delete callback kept the record), else -1.
int32_t DeleteHandle(int32_t handle);
// Deletes the records `select` gives 0 for (every record without a selector), sweeping up
// from the lowest index. A record the delete callback keeps is offered again in a further
// sweep only while the last sweep deleted something, so the call always ends. -1 when the
// type is not registered.
int32_t DeleteHandlesOfType(int32_t type, HandleSelectCallback select);
// The handle check: the record, or null. Takes no lock.
HandleHeader* GetHandleObject(int32_t handle);
// 1 while loads are pending, 0 when ready, -1 for an invalid handle.
int32_t IsHandleLoading(int32_t handle);
int32_t IncreaseHandleLoadCount(int32_t handle, int32_t queueIndex);
// At 0 with the delete-requested flag set, deletes the handle.
int32_t DecreaseHandleLoadCount(int32_t handle);
// Waits until the handle's loads are done. 0, or -1 for an invalid handle (also when the
// handle vanished during the wait, deleted by its failed load).
int32_t WaitHandleLoading(int32_t handle);
// Grows or shrinks a record, in place or by moving it; -1 keeps the old record.
int32_t ResizeHandleObject(int32_t handle, int32_t newSize);
// Stores the address of an int32 that DeleteHandle sets to -1. Takes no lock.
int32_t SetHandleLostFlagPointer(int32_t handle, int32_t* lostFlag);

// Intrusive lists. Removal relinks the neighbours only; the removed node keeps its links.
int32_t SetupHandleList(HandleListNode* head, HandleListNode* tail);
int32_t InsertHandleListNode(HandleListNode* after, HandleListNode* node, int32_t handle, void* object);
int32_t RemoveHandleListNode(HandleListNode* node);
int32_t SetupPlainList(PlainListNode* head, PlainListNode* tail);
int32_t InsertPlainListNode(PlainListNode* after, PlainListNode* node, void* data);
int32_t RemovePlainListNode(PlainListNode* node);

// The handle check inlined for public functions, with the type they expect: the record, or
// null when the handle is not a valid handle of that type. No lock, no call.
inline HandleHeader* GetHandleObjectOfType(int32_t handle, int32_t type) {
  if (handle < 0 || (handle & HANDLE_TYPE_MASK) != (type << HANDLE_TYPE_SHIFT)) return nullptr;
  const HandleTypeSlot& slot = g_HandleTypeTable[type & (HANDLE_TYPE_COUNT - 1)];
  if (!slot.registered) return nullptr;
  const int32_t index = handle & HANDLE_INDEX_MASK;
  if (index >= slot.maxCount) return nullptr;
  HandleHeader* record = slot.objects[index];
  if (record == nullptr || (record->checkValue << HANDLE_CHECK_SHIFT) != (handle & HANDLE_CHECK_MASK)) return nullptr;
  return record;
}

// As GetHandleObjectOfType, and also null while the handle's object is still loading.
inline HandleHeader* GetLoadedHandleObject(int32_t handle, int32_t type) {
  HandleHeader* record = GetHandleObjectOfType(handle, type);
  return record != nullptr && record->loadCount == 0 ? record : nullptr;
}
