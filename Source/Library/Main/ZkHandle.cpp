// ZkHandle: the handle manager (see ZkHandle.h).
// Depends on: ZkMemory, ZkThread, ZkLog, ZkChar, ZkASyncLoad.
//
// Lock order: a type's lock may be held while the memory layer, the log or the loading
// layer's lock is taken, never the other way round. The lock is never held while a load is
// waited for: the loading worker needs it to lower the load count.
#define ZK_THIS_FILE "..\\..\\..\\..\\..\\Source\\Library\\Main\\ZkHandle.cpp"

#include "ZkHandle.h"

#include <cstring>

#include "ZkASyncLoad.h"
#include "ZkChar.h"
#include "ZkLog.h"
#include "ZkMainThreadCall.h"
#include "ZkMemory.h"

HandleTypeSlot g_HandleTypeTable[HANDLE_TYPE_COUNT];

namespace {

// The slot a handle names by its type bits (whatever its other bits).
HandleTypeSlot& SlotOf(int32_t handle) {
  return g_HandleTypeTable[(uint32_t(handle) & uint32_t(HANDLE_TYPE_MASK)) >> HANDLE_TYPE_SHIFT];
}

// Clears every field of the slot but the last check value, which carries on across a
// type's registrations so that a handle of the earlier one is not taken for a new one.
void ClearSlot(HandleTypeSlot& slot) {
  const int32_t lastCheckValue = slot.lastCheckValue;
  std::memset(static_cast<void*>(&slot), 0, sizeof slot);
  slot.lastCheckValue = lastCheckValue;
}

// The six conditions of the handle check, in their order.
HandleHeader* CheckHandle(const HandleTypeSlot& slot, int32_t handle) {
  if (!slot.registered) return nullptr;
  if (handle < 0) return nullptr;
  if ((handle & HANDLE_TYPE_MASK) != slot.typeBits) return nullptr;
  const int32_t index = handle & HANDLE_INDEX_MASK;
  if (index >= slot.maxCount) return nullptr;
  HandleHeader* record = slot.objects[index];
  if (record == nullptr) return nullptr;
  if ((record->checkValue << HANDLE_CHECK_SHIFT) != (handle & HANDLE_CHECK_MASK)) return nullptr;
  return record;
}

// Waits, without the slot's lock, until the handle's loads are done. On the main thread the
// wait serves the workers' main-thread calls, so that a load that needs the main thread can
// finish. Returns the record again under the lock, or null (lock held too) when the handle
// vanished meanwhile: a load that fails deletes its own handle.
HandleHeader* WaitForLoadsUnlocked(HandleTypeSlot& slot, int32_t handle) {
  for (;;) {
    LeaveTracedLock(&slot.lock);
    ServeMainThreadRequests();
    SleepMs(0);
    ZK_ENTER_LOCK(&slot.lock);
    HandleHeader* record = CheckHandle(slot, handle);
    if (record == nullptr || record->loadCount <= 0) return record;
  }
}

// The next used index from `index` in steps of `step` (the count says one exists).
int32_t NextUsedIndex(const HandleTypeSlot& slot, int32_t index, int32_t step) {
  do {
    index += step;
  } while (slot.objects[index] == nullptr);
  return index;
}

// DeleteHandle's work; `kept` tells whether the delete callback kept the record.
int32_t DeleteHandleKeeping(int32_t handle, bool* kept) {
  *kept = false;
  if (handle < 0) return -1;
  HandleTypeSlot& slot = SlotOf(handle);
  if (!slot.registered) return -1;
  ZK_ENTER_LOCK(&slot.lock);
  HandleHeader* record = CheckHandle(slot, handle);
  if (record == nullptr) {
    LeaveTracedLock(&slot.lock);
    return -1;
  }
  if (record->loadCount > 0) {
    // A queued load that has not started is cancelled; a running one is waited for.
    bool wait = true;
    if (record->loadQueueIndex >= 0) wait = DeleteASyncLoadRecord(record->loadQueueIndex, 1) == -2;
    if (wait) {
      record = WaitForLoadsUnlocked(slot, handle);
      if (record == nullptr) {
        // Its failed load deleted it already.
        LeaveTracedLock(&slot.lock);
        return 0;
      }
    }
  }
  if (slot.deleteCallback != nullptr && slot.deleteCallback(record) == 1) {
    *kept = true;
    LeaveTracedLock(&slot.lock);
    return 0;
  }
  if (record->lostFlag != nullptr) *record->lostFlag = -1;
  RemoveHandleListNode(&record->listNode);
  const int32_t index = handle & HANDLE_INDEX_MASK;
  MemFree(record);
  slot.objects[index] = nullptr;
  slot.count--;
  if (slot.count == 0) {
    slot.lowestIndex = 0;
    slot.highestIndex = 0;
  } else if (index == slot.highestIndex) {
    slot.highestIndex = NextUsedIndex(slot, index, -1);
  } else if (index == slot.lowestIndex) {
    slot.lowestIndex = NextUsedIndex(slot, index, 1);
  }
  LeaveTracedLock(&slot.lock);
  return 0;
}

}  // namespace

int32_t RegisterHandleType(int32_t type, int32_t recordSize, int32_t maxCount, HandleInitCallback initCallback,
                           HandleDeleteCallback deleteCallback, const ZkWChar* name) {
  if (type < 0 || type >= HANDLE_TYPE_COUNT) return -1;
  // A larger count would reach into the check value's bits of the handle.
  if (maxCount <= 0 || maxCount > HANDLE_INDEX_LIMIT || recordSize < int32_t(sizeof(HandleHeader))) return -1;
  HandleTypeSlot& slot = g_HandleTypeTable[type];
  if (slot.registered) return -1;
  ClearSlot(slot);
  slot.typeBits = type << HANDLE_TYPE_SHIFT;
  slot.recordSize = recordSize;
  slot.maxCount = maxCount;
  slot.initCallback = initCallback;
  slot.deleteCallback = deleteCallback;
  slot.namePointer = name;
  if (name != nullptr) ConvertCodeString(name, -1, CharCode_WideFormat(), slot.name, sizeof slot.name, TCF_UTF16LE);
  slot.objects = static_cast<HandleHeader**>(ZK_CALLOC(size_t(maxCount) * sizeof(HandleHeader*)));
  if (slot.objects == nullptr) {
    ClearSlot(slot);
    return -1;
  }
  SetupHandleList(&slot.listHead, &slot.listTail);
  CreateTracedLock(&slot.lock);
  slot.registered = 1;
  return 0;
}

int32_t UnregisterHandleType(int32_t type) {
  if (type < 0 || type >= HANDLE_TYPE_COUNT) return -1;
  HandleTypeSlot& slot = g_HandleTypeTable[type];
  if (!slot.registered) return -1;
  DeleteHandlesOfType(type, nullptr);
  // Records that their delete callback still keeps go with the type: once it is
  // unregistered no handle can reach them.
  ZK_ENTER_LOCK(&slot.lock);
  for (int32_t i = 0; slot.count > 0 && i < slot.maxCount; i++) {
    HandleHeader* record = slot.objects[i];
    if (record == nullptr) continue;
    if (record->lostFlag != nullptr) *record->lostFlag = -1;
    MemFree(record);
    slot.objects[i] = nullptr;
    slot.count--;
  }
  slot.registered = 0;
  LeaveTracedLock(&slot.lock);
  MemFree(slot.objects);
  DeleteTracedLock(&slot.lock);
  ClearSlot(slot);
  return 0;
}

int32_t CreateHandle(int32_t type, int32_t loading, int32_t requestedHandle) {
  if (type < 0 || type >= HANDLE_TYPE_COUNT) return -1;
  HandleTypeSlot& slot = g_HandleTypeTable[type];
  if (!slot.registered) return -1;
  const bool requested = requestedHandle >= 0;
  // A requested handle must be one this type can have issued: its index inside the object
  // array (anything else would be written past its end) and its own type bits.
  if (requested && ((requestedHandle & HANDLE_TYPE_MASK) != slot.typeBits ||
                    (requestedHandle & HANDLE_INDEX_MASK) >= slot.maxCount)) {
    return -1;
  }
  ZK_ENTER_LOCK(&slot.lock);
  if (slot.count >= slot.maxCount) {
    LeaveTracedLock(&slot.lock);
    AppendLogFormatUTF16LE(ZK_W("%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません"), slot.name,
                           slot.maxCount);
    return -1;
  }
  int32_t index;
  if (requested && slot.objects[requestedHandle & HANDLE_INDEX_MASK] == nullptr) {
    index = requestedHandle & HANDLE_INDEX_MASK;
  } else if (slot.count == 0) {
    index = 0;
  } else if (slot.highestIndex + 1 < slot.maxCount) {
    index = slot.highestIndex + 1;
  } else if (slot.lowestIndex - 1 > 0) {
    index = slot.lowestIndex - 1;
  } else {
    // Both ends are used up: there is a hole between them, since count < maximum.
    index = 0;
    while (slot.objects[index] != nullptr) index++;
  }
  HandleHeader* record = static_cast<HandleHeader*>(ZK_CALLOC(size_t(slot.recordSize)));
  if (record == nullptr) {
    LeaveTracedLock(&slot.lock);
    AppendLogFormatUTF16LE(ZK_W("%sハンドルのデータを格納するメモリ領域の確保に失敗しました"), slot.name);
    return -1;
  }
  int32_t checkValue;
  if (requested) {
    checkValue = (requestedHandle & HANDLE_CHECK_MASK) >> HANDLE_CHECK_SHIFT;
  } else {
    checkValue = slot.lastCheckValue + 1;
    if (checkValue >= HANDLE_CHECK_LIMIT) checkValue = 0;
    slot.lastCheckValue = checkValue;
  }
  const int32_t handle = slot.typeBits | (checkValue << HANDLE_CHECK_SHIFT) | index;
  record->checkValue = checkValue;
  record->handle = handle;
  record->size = slot.recordSize;
  record->deleteRequested = 0;
  record->loadCount = loading ? 1 : 0;
  record->loadQueueIndex = -1;
  slot.objects[index] = record;
  if (slot.count == 0) {
    slot.lowestIndex = index;
    slot.highestIndex = index;
  } else {
    if (index < slot.lowestIndex) slot.lowestIndex = index;
    if (index > slot.highestIndex) slot.highestIndex = index;
  }
  slot.count++;
  // Right after the head: the list runs from the newest record to the oldest.
  InsertHandleListNode(&slot.listHead, &record->listNode, handle, record);
  if (slot.initCallback != nullptr) slot.initCallback(record);
  LeaveTracedLock(&slot.lock);
  return handle;
}

int32_t DeleteHandle(int32_t handle) {
  bool kept;
  return DeleteHandleKeeping(handle, &kept);
}

int32_t DeleteHandlesOfType(int32_t type, HandleSelectCallback select) {
  if (type < 0 || type >= HANDLE_TYPE_COUNT) return -1;
  HandleTypeSlot& slot = g_HandleTypeTable[type];
  if (!slot.registered) return -1;
  // Sweeps from the lowest used index up. A record that the delete callback keeps is
  // passed over for the rest of the sweep; another sweep follows as long as the last one
  // both kept and deleted records (a delete may have released what a callback kept, as a
  // stream sound is kept while its duplicates live). So the call ends even when a record
  // is kept for good.
  for (;;) {
    bool keptAny = false;
    bool deletedAny = false;
    int32_t from = -1;
    for (;;) {
      ZK_ENTER_LOCK(&slot.lock);
      if (!slot.registered) {
        LeaveTracedLock(&slot.lock);
        return 0;
      }
      int32_t handle = -1;
      if (slot.count > 0) {
        for (int32_t i = from < slot.lowestIndex ? slot.lowestIndex : from; i <= slot.highestIndex; i++) {
          HandleHeader* record = slot.objects[i];
          if (record == nullptr || (select != nullptr && select(record) != 0)) continue;
          handle = record->handle;
          from = i + 1;
          break;
        }
      }
      LeaveTracedLock(&slot.lock);
      if (handle == -1) break;
      bool kept = false;
      DeleteHandleKeeping(handle, &kept);
      if (kept) {
        keptAny = true;
      } else {
        deletedAny = true;
      }
    }
    if (!keptAny || !deletedAny) return 0;
  }
}

HandleHeader* GetHandleObject(int32_t handle) { return CheckHandle(SlotOf(handle), handle); }

int32_t IsHandleLoading(int32_t handle) {
  HandleTypeSlot& slot = SlotOf(handle);
  if (!slot.registered) return -1;
  ZK_ENTER_LOCK(&slot.lock);
  HandleHeader* record = CheckHandle(slot, handle);
  const int32_t result = record == nullptr ? -1 : (record->loadCount > 0 ? 1 : 0);
  LeaveTracedLock(&slot.lock);
  return result;
}

int32_t IncreaseHandleLoadCount(int32_t handle, int32_t queueIndex) {
  HandleTypeSlot& slot = SlotOf(handle);
  if (!slot.registered) return -1;
  ZK_ENTER_LOCK(&slot.lock);
  HandleHeader* record = CheckHandle(slot, handle);
  if (record != nullptr) {
    record->loadCount++;
    record->loadQueueIndex = queueIndex;
  }
  LeaveTracedLock(&slot.lock);
  return record != nullptr ? 0 : -1;
}

int32_t DecreaseHandleLoadCount(int32_t handle) {
  HandleTypeSlot& slot = SlotOf(handle);
  if (!slot.registered) return -1;
  ZK_ENTER_LOCK(&slot.lock);
  HandleHeader* record = CheckHandle(slot, handle);
  if (record != nullptr) {
    if (record->loadCount > 0) record->loadCount--;
    // The lock is recursive: the delete re-enters it.
    if (record->loadCount == 0 && record->deleteRequested) DeleteHandle(handle);
  }
  LeaveTracedLock(&slot.lock);
  return record != nullptr ? 0 : -1;
}

int32_t WaitHandleLoading(int32_t handle) {
  HandleTypeSlot& slot = SlotOf(handle);
  if (!slot.registered) return -1;
  ZK_ENTER_LOCK(&slot.lock);
  HandleHeader* record = CheckHandle(slot, handle);
  if (record != nullptr && record->loadCount > 0) record = WaitForLoadsUnlocked(slot, handle);
  LeaveTracedLock(&slot.lock);
  return record != nullptr ? 0 : -1;
}

int32_t ResizeHandleObject(int32_t handle, int32_t newSize) {
  HandleTypeSlot& slot = SlotOf(handle);
  HandleHeader* record = CheckHandle(slot, handle);
  if (record == nullptr) return -1;
  if (newSize == record->size) return 0;
  if (newSize < int32_t(sizeof(HandleHeader))) return -1;
  ZK_ENTER_LOCK(&slot.lock);
  record = CheckHandle(slot, handle);
  if (record == nullptr) {
    LeaveTracedLock(&slot.lock);
    return -1;
  }
  HandleHeader* moved = static_cast<HandleHeader*>(ZK_RESIZE(record, size_t(newSize)));
  if (moved == nullptr) {
    LeaveTracedLock(&slot.lock);
    return -1;
  }
  moved->size = newSize;
  if (moved != record) {
    slot.objects[handle & HANDLE_INDEX_MASK] = moved;
    moved->listNode.object = moved;
    moved->listNode.prev->next = &moved->listNode;
    moved->listNode.next->prev = &moved->listNode;
  }
  LeaveTracedLock(&slot.lock);
  return 0;
}

int32_t SetHandleLostFlagPointer(int32_t handle, int32_t* lostFlag) {
  HandleHeader* record = GetHandleObject(handle);
  if (record == nullptr) return -1;
  record->lostFlag = lostFlag;
  return 0;
}
