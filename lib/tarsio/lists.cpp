// Doubly linked lists whose header doubles as the two end markers.
//
// A List {head, tail, tailPred} read as a Node at its own address is the head marker (next =
// head, prev = tail = null); read as a Node at &tail it is the tail marker (next = tail = null,
// prev = tailPred). Only the first two fields of a Node are ever touched through a marker, which
// is why the library is compiled with -fno-strict-aliasing.
#include "tarsio/lists.h"

#include <cstring>

#include "tarsio/checkglu.h"
#include "tarsio/detail/classic_chars.hpp"
#include "tarsio/detail/null_text.hpp"

namespace {

using tarsio::detail::or_empty;

Node* head_marker(List* list) {
  return reinterpret_cast<Node*>(list);
}
Node* tail_marker(List* list) {
  return reinterpret_cast<Node*>(&list->tail);
}

// Letters compared in lower case, as the original runtime's case-insensitive comparison does, so
// '_' and the other characters between 'Z' and 'a' sort before the letters.
int compare_no_case(const char* a, const char* b) {
  return tarsio::detail::compare_no_case(a, b);
}

int compare_exact(const char* a, const char* b) {
  return std::strcmp(a, b);
}

Node* insert_sorted(List* list, Node* node, int (*compare)(const char*, const char*)) {
  Node* p = list->head;
  // Stopping only at a greater name puts the new node behind the nodes with an equal name.
  // Sorting treats a node without a name as the empty text.
  while (p->next != nullptr && compare(or_empty(node->name), or_empty(p->name)) >= 0)
    p = p->next;
  return InsertBefore(p, node);
}

// Moving a list into itself (to one of its own markers or nodes) would never empty it: the
// repeated take-and-insert would go round for ever. Such a move leaves the list as it is.
bool is_own_position(List* source, const Node* position) {
  if (position == head_marker(source) || position == tail_marker(source)) return true;
  for (Node* p = source->head; p->next != nullptr; p = p->next) {
    if (p == position) return true;
  }
  return false;
}

char* copy_name(const char* name) {
  size_t size = std::strlen(name) + 1;
  void* block = nullptr;
  if (TK_Alloc(&block, size, 0) == 0) return nullptr;
  std::memcpy(block, name, size);
  return static_cast<char*>(block);
}

// A cleared block of `size` bytes from TK_Alloc, or null.
void* new_cleared(size_t size) {
  void* block = nullptr;
  if (TK_Alloc(&block, size, 0) == 0) return nullptr;
  std::memset(block, 0, size);
  return block;
}

// Gives a new node or list a copy of `name`, when there is a name. False when the copy cannot be
// made.
bool give_name(char** slot, const char* name) {
  if (name == nullptr) return true;
  *slot = copy_name(name);
  return *slot != nullptr;
}

}  // namespace

extern "C" {

List* NewList(List* list) {
  list->head = tail_marker(list);
  list->tail = nullptr;
  list->tailPred = head_marker(list);
  return list;
}

Node* InsertBefore(Node* position, Node* node) {
  node->prev = position->prev;
  node->next = position;
  position->prev->next = node;
  position->prev = node;
  return node;
}

Node* InsertAfter(Node* position, Node* node) {
  node->prev = position;
  node->next = position->next;
  position->next->prev = node;
  position->next = node;
  return node;
}

void Remove(Node* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
}

Node* AddHead(List* list, Node* node) {
  return InsertAfter(head_marker(list), node);
}

Node* AddTail(List* list, Node* node) {
  return InsertBefore(tail_marker(list), node);
}

Node* RemHead(List* list) {
  Node* first = list->head;
  if (first->next == nullptr) return nullptr;
  Remove(first);
  return first;
}

Node* RemTail(List* list) {
  Node* last = list->tailPred;
  if (last->prev == nullptr) return nullptr;
  Remove(last);
  return last;
}

Node* Enqueue(List* list, Node* node) {
  for (Node* p = list->head; p->next != nullptr; p = p->next) {
    if (p->priority < node->priority) return InsertBefore(p, node);
  }
  return AddTail(list, node);
}

Node* EnqueueFirst(List* list, Node* node) {
  for (Node* p = list->head; p->next != nullptr; p = p->next) {
    if (p->priority <= node->priority) return InsertBefore(p, node);
  }
  return AddTail(list, node);
}

Node* InsertSorted(List* list, Node* node) {
  return insert_sorted(list, node, compare_exact);
}

Node* InsertSortedNoCase(List* list, Node* node) {
  return insert_sorted(list, node, compare_no_case);
}

void MoveNodesAfter(List* source, Node* position) {
  if (is_own_position(source, position)) return;
  // Taking from the tail and inserting each right after the position keeps the old order.
  while (Node* node = RemTail(source))
    InsertAfter(position, node);
}

void MoveNodesBefore(List* source, Node* position) {
  if (is_own_position(source, position)) return;
  while (Node* node = RemHead(source))
    InsertBefore(position, node);
}

Node* FindName(void* start, const char* name, int noCase) {
  if (start == nullptr || name == nullptr) return nullptr;
  // A List read as a Node is its head marker (prev null), which is stepped over, so the search
  // starts with the first node; a Node start is itself the first one compared.
  for (Node* p = static_cast<Node*>(start); p->next != nullptr; p = p->next) {
    if (p->prev == nullptr || p->name == nullptr) continue;
    int differs = noCase != 0 ? compare_no_case(name, p->name) : std::strcmp(name, p->name);
    if (differs == 0) return p;
  }
  return nullptr;
}

int WalkList(void* start, TK_WalkFunc func) {
  if (start == nullptr) return 0;
  int count = 0;
  Node* p = static_cast<Node*>(start);
  while (p->next != nullptr) {
    if (p->prev == nullptr) {
      p = p->next;
      continue;
    }
    ++count;
    if (func != nullptr) {
      // The function may unlink or release its node, so it hands back where to go on.
      p = func(p);
      if (p == nullptr) return -1;
    } else {
      p = p->next;
    }
  }
  return count;
}

Node* NewNamedNode(size_t size, const char* name) {
  // A smaller block could not hold the links and the name the list operations write.
  if (size < sizeof(Node)) size = sizeof(Node);
  auto* node = static_cast<Node*>(new_cleared(size));
  if (node == nullptr) return nullptr;
  if (!give_name(&node->name, name)) {
    TK_Free(node);
    return nullptr;
  }
  return node;
}

void FreeNamedNode(Node* node) {
  if (node == nullptr) return;
  TK_Free(node->name);
  TK_Free(node);
}

NamedList* NewNamedList(const char* name) {
  auto* list = static_cast<NamedList*>(new_cleared(sizeof(NamedList)));
  if (list == nullptr) return nullptr;
  NewList(&list->list);
  if (!give_name(&list->name, name)) {
    TK_Free(list);
    return nullptr;
  }
  return list;
}

void FreeAllNodes(List* list) {
  if (list == nullptr) return;
  while (Node* node = RemTail(list))
    FreeNamedNode(node);
}

int FreeNamedList(NamedList* list) {
  if (list == nullptr) return 0;
  FreeAllNodes(&list->list);
  TK_Free(list->name);
  TK_Free(list);
  return 0;
}

}  // extern "C"
