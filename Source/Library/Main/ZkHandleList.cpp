// ZkHandleList: the two small intrusive list kinds of ZkHandle.h (handle lists and plain
// lists). Pure code: it builds natively too, where the sound mixer's tests use the plain list.
#include "ZkHandle.h"

// --- Lists --------------------------------------------------------------------------------
// Both node kinds link the same way; only their payload differs.

namespace {
template <typename Node>
void SetupSentinels(Node* head, Node* tail) {
  head->prev = nullptr;
  head->next = tail;
  tail->prev = head;
  tail->next = nullptr;
}

template <typename Node>
void LinkAfter(Node* after, Node* node) {
  node->prev = after;
  node->next = after->next;
  after->next->prev = node;
  after->next = node;
}

template <typename Node>
void Unlink(Node* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
}
}  // namespace

int32_t SetupHandleList(HandleListNode* head, HandleListNode* tail) {
  head->handle = -1;
  head->object = nullptr;
  tail->handle = -1;
  tail->object = nullptr;
  SetupSentinels(head, tail);
  return 0;
}

int32_t InsertHandleListNode(HandleListNode* after, HandleListNode* node, int32_t handle, void* object) {
  node->handle = handle;
  node->object = object;
  LinkAfter(after, node);
  return 0;
}

int32_t RemoveHandleListNode(HandleListNode* node) {
  Unlink(node);
  return 0;
}

int32_t SetupPlainList(PlainListNode* head, PlainListNode* tail) {
  head->data = nullptr;
  tail->data = nullptr;
  SetupSentinels(head, tail);
  return 0;
}

int32_t InsertPlainListNode(PlainListNode* after, PlainListNode* node, void* data) {
  node->data = data;
  LinkAfter(after, node);
  return 0;
}

int32_t RemovePlainListNode(PlainListNode* node) {
  Unlink(node);
  return 0;
}
