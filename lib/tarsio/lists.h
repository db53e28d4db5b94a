/* Doubly linked lists with named nodes.
 *
 * The List header doubles as the two end markers of the list: read as a Node at the list's
 * address, (head, tail) is the head marker (next = head, prev = null); read as a Node at the
 * address of its tail field, (tail, tailPred) is the tail marker (next = null, prev = tailPred).
 * So insertion and removal never test for an empty list or an end. A List must not be copied or
 * moved once NewList has run: its markers point at its own fields.
 *
 * Records kept in a list begin with a Node. Allocation goes through TK_Alloc / TK_Free. */
#ifndef TARSIO_LISTS_H
#define TARSIO_LISTS_H

#include <stddef.h>
#include <stdint.h>

#include "tarsio/export.h"

TARSIO_BEGIN_C

typedef struct Node {
  struct Node* next; /* null only in a tail marker */
  struct Node* prev; /* null only in a head marker */
  uint8_t type;      /* free for the user; never read by the list operations */
  uint8_t priority;  /* order key of Enqueue / EnqueueFirst, higher first */
  char* name;        /* optional; owned by the node when made by NewNamedNode */
} Node;

typedef struct List {
  Node* head;     /* first node; &tail when empty */
  Node* tail;     /* always null */
  Node* tailPred; /* last node; the list itself when empty */
} List;

typedef struct NamedList {
  List list;
  uint8_t type; /* zero; not read by the list operations */
  char* name;   /* owned by the list */
} NamedList;

/* Makes `list` empty; returns it. */
TARSIO_API List* NewList(List* list);
/* Links `node` in before / after `position`; returns `node`. */
TARSIO_API Node* InsertBefore(Node* position, Node* node);
TARSIO_API Node* InsertAfter(Node* position, Node* node);
/* Unlinks `node`; its own links are left as they were, so its successor can still be read. */
TARSIO_API void Remove(Node* node);
TARSIO_API Node* AddHead(List* list, Node* node);
TARSIO_API Node* AddTail(List* list, Node* node);
/* Unlinks and returns the first / last node, or null when the list is empty. */
TARSIO_API Node* RemHead(List* list);
TARSIO_API Node* RemTail(List* list);
/* Inserts by falling priority, behind (Enqueue) or ahead of (EnqueueFirst) equal priorities. */
TARSIO_API Node* Enqueue(List* list, Node* node);
TARSIO_API Node* EnqueueFirst(List* list, Node* node);
/* Inserts in ascending name order (byte-wise / without regard to case), behind equal names. A
 * node without a name sorts as the empty text. */
TARSIO_API Node* InsertSorted(List* list, Node* node);
TARSIO_API Node* InsertSortedNoCase(List* list, Node* node);
/* Moves every node of `source`, in order, directly after / before `position`; `source` is left
 * empty. Appending B to A: MoveNodesBefore(B, (Node*)&A->tail). A `position` that is one of
 * `source`'s own markers or nodes leaves `source` unchanged (such a move could never end). */
TARSIO_API void MoveNodesAfter(List* source, Node* position);
TARSIO_API void MoveNodesBefore(List* source, Node* position);

/* First node from `start` (a List, whose first node is tried first, or a Node, which is itself
 * tried first) whose name equals `name` (without regard to case when `noCase` is not 0); null if
 * none, or if `start` or `name` is null. A node without a name never matches. To go on after a
 * found node, pass its next. */
TARSIO_API Node* FindName(void* start, const char* name, int noCase);

/* Called on each node by WalkList; returns the node to continue with, or null to stop. */
typedef Node* (*TK_WalkFunc)(Node* node);
/* Counts the nodes from `start` (a List or a Node), calling `func` on each when given and going
 * on with the node it returns (it may remove or release its argument). Returns the count, or -1
 * when `func` stopped the walk; 0 for a null `start`. */
TARSIO_API int WalkList(void* start, TK_WalkFunc func);

/* A zeroed node of `size` bytes (a size below sizeof(Node) is raised to it) with a copy of `name`
 * (may be null); null when memory runs out. Sets no error state. The caller owns the node and
 * releases it with FreeNamedNode (or a list with FreeAllNodes / FreeNamedList). */
TARSIO_API Node* NewNamedNode(size_t size, const char* name);
/* Releases the node's name and the node; null is ignored. */
TARSIO_API void FreeNamedNode(Node* node);
/* A new empty NamedList with a copy of `name` (may be null) and type 0; null when memory runs
 * out. Sets no error state. The caller owns it and releases it with FreeNamedList. */
TARSIO_API NamedList* NewNamedList(const char* name);
/* Removes and releases every node (all must come from NewNamedNode); null is ignored. */
TARSIO_API void FreeAllNodes(List* list);
/* FreeAllNodes, then releases the name and the list; null is ignored. Returns 0. */
TARSIO_API int FreeNamedList(NamedList* list);

TARSIO_END_C

#endif /* TARSIO_LISTS_H */
