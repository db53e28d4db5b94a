#include "tarsio/lists.h"

#include <gtest/gtest.h>

#include "test_support.hpp"

#include <algorithm>
#include <array>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tarsio/error.h"
#include "tarsio/platform.h"

namespace {

// In these tests a node's label (one character) lives in its type byte, which the list code never
// reads, so labels and names can differ.

Node* HeadMarker(List* list) {
  return reinterpret_cast<Node*>(list);
}
Node* TailMarker(List* list) {
  return reinterpret_cast<Node*>(&list->tail);
}

// The labels of the list's nodes from the first on, after checking every link both ways: the
// first node's prev is the head marker, each prev is the node before, the last node's next is the
// tail marker, tailPred is the last node, a walk backwards meets the same nodes and ends at the
// head marker, and the tail field stays null.
std::string Chain(List* list) {
  constexpr size_t kLongest = 1000;  // a corrupted list must not keep the test walking for ever
  EXPECT_EQ(list->tail, nullptr);
  std::vector<Node*> forward;
  Node* before = HeadMarker(list);
  Node* p = list->head;
  while (p->next != nullptr && forward.size() < kLongest) {
    EXPECT_EQ(p->prev, before) << "prev link of '" << static_cast<char>(p->type) << "'";
    forward.push_back(p);
    before = p;
    p = p->next;
  }
  EXPECT_EQ(p, TailMarker(list)) << "the forward walk must end at the tail marker";
  EXPECT_EQ(list->tailPred, before);

  std::vector<Node*> backward;
  Node* q = list->tailPred;
  while (q->prev != nullptr && backward.size() < kLongest) {
    backward.push_back(q);
    q = q->prev;
  }
  EXPECT_EQ(q, HeadMarker(list)) << "the backward walk must end at the head marker";
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, forward);

  std::string labels;
  for (Node* node : forward)
    labels += static_cast<char>(node->type);
  return labels;
}

void ExpectEmpty(List* list) {
  EXPECT_EQ(list->head, TailMarker(list));
  EXPECT_EQ(list->tail, nullptr);
  EXPECT_EQ(list->tailPred, HeadMarker(list));
}

// A list whose nodes come from NewNamedNode and are released with it.
class OwnedList {
 public:
  OwnedList() { NewList(&list_); }
  ~OwnedList() { FreeAllNodes(&list_); }
  OwnedList(const OwnedList&) = delete;
  OwnedList& operator=(const OwnedList&) = delete;
  List* get() { return &list_; }
  // A new unlinked node with a label and a name (may be null).
  static Node* Make(char label, const char* name, uint8_t priority = 0) {
    Node* node = NewNamedNode(sizeof(Node), name);
    EXPECT_NE(node, nullptr);
    node->type = static_cast<uint8_t>(label);
    node->priority = priority;
    return node;
  }
  // Appends one node per label, named by `names` (null: all without name).
  void Fill(const char* labels, const std::vector<const char*>& names = {}) {
    for (size_t i = 0; labels[i] != '\0'; ++i) {
      AddTail(&list_, Make(labels[i], i < names.size() ? names[i] : nullptr));
    }
  }
  Node* Find(char label) {
    for (Node* p = list_.head; p->next != nullptr; p = p->next) {
      if (p->type == static_cast<uint8_t>(label)) return p;
    }
    ADD_FAILURE() << "no node '" << label << "'";
    return nullptr;
  }

 private:
  List list_;
};

using tarsio::test::ScopedAllocationLimit;

TEST(ListTest, EmptyListIsItsOwnTwoMarkers) {
  List list;
  EXPECT_EQ(NewList(&list), &list);
  ExpectEmpty(&list);
  // The markers overlap: the head marker's next is head, its prev is the always-null tail field;
  // the tail marker's next is that same field and its prev is tailPred.
  EXPECT_EQ(HeadMarker(&list)->next, TailMarker(&list));
  EXPECT_EQ(HeadMarker(&list)->prev, nullptr);
  EXPECT_EQ(TailMarker(&list)->next, nullptr);
  EXPECT_EQ(TailMarker(&list)->prev, HeadMarker(&list));
  EXPECT_EQ(RemHead(&list), nullptr);
  EXPECT_EQ(RemTail(&list), nullptr);
  EXPECT_EQ(WalkList(&list, nullptr), 0);
  EXPECT_EQ(FindName(&list, "", 0), nullptr);
  ExpectEmpty(&list);
}

// Steps, separated by spaces: hX AddHead X, tX AddTail X, bXY InsertBefore(Y, X), aXY
// InsertAfter(Y, X), rX Remove X, H RemHead, T RemTail. The removed nodes of H and T are listed
// in `removed`, '-' for null.
struct LinkCase {
  const char* steps;
  const char* removed;
  const char* expected;
};

const LinkCase kLinkCases[] = {
    {"hA hB", "", "BA"},           {"tA tB", "", "AB"},         {"tA hB tC hD", "", "DBAC"},
    {"tA tB tC H", "A", "BC"},     {"tA tB tC T", "C", "AB"},   {"tA H H T", "A--", ""},
    {"tA tB T T T", "BA-", ""},    {"hA T tB H", "AB", ""},     {"tA tC bBC", "", "ABC"},
    {"tA bBA", "", "BA"},          {"tA tC aBA", "", "ABC"},    {"tA aBA", "", "AB"},
    {"tA tB tC rB", "", "AC"},     {"tA tB tC rA rC", "", "B"}, {"tA rA", "", ""},
    {"tA tB tC rB tB", "", "ACB"}, {"tA tB H hA", "A", "AB"},
};

TEST(ListTest, LinkingKeepsBothDirections) {
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(c.steps);
    std::array<Node, 26> pool{};
    for (size_t i = 0; i < pool.size(); ++i)
      pool[i].type = static_cast<uint8_t>('A' + i);
    auto node = [&pool](char label) { return &pool[static_cast<size_t>(label - 'A')]; };
    List list;
    NewList(&list);
    std::string removed;
    std::istringstream steps(c.steps);
    std::string step;
    while (steps >> step) {
      switch (step[0]) {
        case 'h':
          EXPECT_EQ(AddHead(&list, node(step[1])), node(step[1]));
          break;
        case 't':
          EXPECT_EQ(AddTail(&list, node(step[1])), node(step[1]));
          break;
        case 'b':
          EXPECT_EQ(InsertBefore(node(step[2]), node(step[1])), node(step[1]));
          break;
        case 'a':
          EXPECT_EQ(InsertAfter(node(step[2]), node(step[1])), node(step[1]));
          break;
        case 'r':
          Remove(node(step[1]));
          break;
        case 'H':
        case 'T': {
          Node* taken = step[0] == 'H' ? RemHead(&list) : RemTail(&list);
          removed += taken != nullptr ? static_cast<char>(taken->type) : '-';
          break;
        }
        default:
          FAIL() << "bad step " << step;
      }
    }
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(Chain(&list), c.expected);
  }
}

TEST(ListTest, RemovedNodeKeepsItsLinks) {
  std::array<Node, 4> n{};
  List list;
  NewList(&list);
  for (Node& node : n)
    AddTail(&list, &node);
  Remove(&n[1]);
  EXPECT_EQ(n[1].prev, &n[0]);
  EXPECT_EQ(n[1].next, &n[2]);
  ASSERT_EQ(RemHead(&list), &n[0]);
  EXPECT_EQ(n[0].prev, HeadMarker(&list));
  EXPECT_EQ(n[0].next, &n[2]);
  ASSERT_EQ(RemTail(&list), &n[3]);
  EXPECT_EQ(n[3].prev, &n[2]);
  EXPECT_EQ(n[3].next, TailMarker(&list));
  EXPECT_EQ(list.head, &n[2]);
  EXPECT_EQ(list.tailPred, &n[2]);
}

struct PriorityCase {
  const char* what;
  Node* (*insert)(List*, Node*);
  std::vector<std::pair<char, int>> entries;  // label and priority, in the order of insertion
  const char* expected;
};

const PriorityCase kPriorityCases[] = {
    {"equal priorities queue behind", Enqueue, {{'a', 5}, {'b', 3}, {'c', 5}}, "acb"},
    {"equal priorities go ahead", EnqueueFirst, {{'a', 5}, {'b', 3}, {'c', 5}}, "cab"},
    {"higher first", Enqueue, {{'a', 100}, {'b', 200}}, "ba"},
    {"higher first", EnqueueFirst, {{'a', 100}, {'b', 200}}, "ba"},
    {"compared unsigned", Enqueue, {{'a', 0}, {'b', 255}, {'c', 128}, {'d', 127}}, "bcda"},
    {"compared unsigned", EnqueueFirst, {{'a', 0}, {'b', 255}, {'c', 128}, {'d', 127}}, "bcda"},
    {"all equal", Enqueue, {{'a', 7}, {'b', 7}, {'c', 7}}, "abc"},
    {"all equal", EnqueueFirst, {{'a', 7}, {'b', 7}, {'c', 7}}, "cba"},
    {"rising", Enqueue, {{'a', 1}, {'b', 2}, {'c', 3}}, "cba"},
    {"falling goes to the tail", Enqueue, {{'a', 3}, {'b', 2}, {'c', 1}}, "abc"},
    {"into the middle", Enqueue, {{'a', 3}, {'b', 1}, {'c', 2}, {'d', 1}, {'e', 2}}, "acebd"},
    {"into the middle", EnqueueFirst, {{'a', 3}, {'b', 1}, {'c', 2}, {'d', 1}, {'e', 2}}, "aecdb"},
};

TEST(ListTest, PriorityInsertion) {
  for (const PriorityCase& c : kPriorityCases) {
    SCOPED_TRACE(std::string(c.what) + (c.insert == Enqueue ? " (Enqueue)" : " (EnqueueFirst)"));
    OwnedList list;
    for (const auto& [label, priority] : c.entries) {
      Node* node = OwnedList::Make(label, nullptr, static_cast<uint8_t>(priority));
      EXPECT_EQ(c.insert(list.get(), node), node);
    }
    EXPECT_EQ(Chain(list.get()), c.expected);
  }
}

struct SortCase {
  const char* what;
  int noCase;
  std::vector<std::pair<char, const char*>> entries;  // label and name, in the order of insertion
  const char* expected;
};

const SortCase kSortCases[] = {
    {"ascending", 0, {{'1', "b"}, {'2', "a"}, {'3', "c"}}, "213"},
    {"ascending", 1, {{'1', "b"}, {'2', "a"}, {'3', "c"}}, "213"},
    {"capitals before small letters", 0, {{'1', "a"}, {'2', "B"}}, "21"},
    {"letters without regard to case", 1, {{'1', "B"}, {'2', "a"}}, "21"},
    {"equal names keep their arrival order",
     0,
     {{'1', "x"}, {'2', "x"}, {'3', "w"}, {'4', "x"}},
     "3124"},
    {"names equal but for case keep their arrival order",
     1,
     {{'1', "X"}, {'2', "x"}, {'3', "X"}},
     "123"},
    {"a prefix first", 0, {{'1', "ab"}, {'2', "a"}}, "21"},
    {"a prefix first", 1, {{'1', "aB"}, {'2', "A"}}, "21"},
    {"bytes compare unsigned", 0, {{'1', "\xE9"}, {'2', "z"}, {'3', "\x7F"}}, "231"},
    {"bytes compare unsigned", 1, {{'1', "\xE9"}, {'2', "Z"}, {'3', "\x7F"}}, "231"},
    {"underscore after capitals", 0, {{'1', "b"}, {'2', "_"}, {'3', "A"}}, "321"},
    {"underscore before letters", 1, {{'1', "b"}, {'2', "_"}, {'3', "A"}}, "231"},
    {"no name sorts as the empty text", 0, {{'1', "b"}, {'2', nullptr}, {'3', "a"}}, "231"},
    {"no name sorts as the empty text", 1, {{'1', "B"}, {'2', nullptr}, {'3', "a"}}, "231"},
    {"no name equals the empty text", 0, {{'1', nullptr}, {'2', ""}, {'3', nullptr}}, "123"},
};

TEST(ListTest, SortedInsertion) {
  for (const SortCase& c : kSortCases) {
    SCOPED_TRACE(std::string(c.what) + (c.noCase != 0 ? " (no case)" : " (exact)"));
    OwnedList list;
    for (const auto& [label, name] : c.entries) {
      Node* node = OwnedList::Make(label, name);
      Node* result =
          c.noCase != 0 ? InsertSortedNoCase(list.get(), node) : InsertSorted(list.get(), node);
      EXPECT_EQ(result, node);
    }
    EXPECT_EQ(Chain(list.get()), c.expected);
  }
}

// The list of the search cases: 1 "one", 2 "two", 3 without name, 4 "One", 5 "two", 6 "".
struct FindCase {
  const char* name;
  int noCase;
  char start;     // '0' the list itself, '1'..'6' that node, 'T' the tail marker
  char expected;  // the label found, '-' for none
};

const FindCase kFindCases[] = {
    {"two", 0, '0', '2'}, {"two", 0, '2', '2'},  {"two", 0, '3', '5'},   {"two", 0, '6', '-'},
    {"two", 0, 'T', '-'}, {"One", 0, '0', '4'},  {"ONE", 0, '0', '-'},   {"ONE", 1, '0', '1'},
    {"ONE", 1, '2', '4'}, {"TwO", 1, '3', '5'},  {"", 0, '0', '6'},      {"", 1, '3', '6'},
    {"tw", 0, '0', '-'},  {"twos", 0, '0', '-'}, {nullptr, 0, '0', '-'},
};

TEST(ListTest, FindNameFromListOrNode) {
  OwnedList list;
  list.Fill("123456", {"one", "two", nullptr, "One", "two", ""});
  for (const FindCase& c : kFindCases) {
    SCOPED_TRACE(std::string(c.name != nullptr ? c.name : "(null)") + " from " + c.start +
                 (c.noCase != 0 ? " (no case)" : ""));
    void* start = c.start == '0'   ? static_cast<void*>(list.get())
                  : c.start == 'T' ? static_cast<void*>(TailMarker(list.get()))
                                   : static_cast<void*>(list.Find(c.start));
    Node* found = FindName(start, c.name, c.noCase);
    if (c.expected == '-') {
      EXPECT_EQ(found, nullptr);
    } else {
      EXPECT_EQ(found, list.Find(c.expected));
    }
  }
}

TEST(ListTest, FindNameContinuesAfterAFoundNode) {
  OwnedList list;
  list.Fill("abcd", {"x", "y", "x", "x"});
  std::string found;
  for (Node* p = FindName(list.get(), "x", 0); p != nullptr; p = FindName(p->next, "x", 0)) {
    found += static_cast<char>(p->type);
  }
  EXPECT_EQ(found, "acd");
}

std::vector<char>* g_visited = nullptr;

Node* VisitAndGoOn(Node* node) {
  g_visited->push_back(static_cast<char>(node->type));
  return node->next;
}

Node* VisitAndStopAtSecond(Node* node) {
  g_visited->push_back(static_cast<char>(node->type));
  return g_visited->size() == 2 ? nullptr : node->next;
}

Node* VisitAndRelease(Node* node) {
  g_visited->push_back(static_cast<char>(node->type));
  Node* next = node->next;
  Remove(node);
  FreeNamedNode(node);
  return next;
}

struct WalkCase {
  const char* what;
  char start;  // '0' the list, a label, or 'T' the tail marker
  TK_WalkFunc func;
  int expected;
  const char* visited;
  const char* left;  // the list afterwards
};

const WalkCase kWalkCases[] = {
    {"count from the list", '0', nullptr, 4, "", "abcd"},
    {"count from the first node", 'a', nullptr, 4, "", "abcd"},
    {"count from a node", 'c', nullptr, 2, "", "abcd"},
    {"count from the tail marker", 'T', nullptr, 0, "", "abcd"},
    {"visit all", '0', VisitAndGoOn, 4, "abcd", "abcd"},
    {"visit from a node", 'b', VisitAndGoOn, 3, "bcd", "abcd"},
    {"stopped at the second node", '0', VisitAndStopAtSecond, -1, "ab", "abcd"},
    {"release while walking", '0', VisitAndRelease, 4, "abcd", ""},
    {"release from a node", 'c', VisitAndRelease, 2, "cd", "ab"},
};

TEST(ListTest, WalkListCountsAndVisits) {
  for (const WalkCase& c : kWalkCases) {
    SCOPED_TRACE(c.what);
    OwnedList list;
    list.Fill("abcd");
    std::vector<char> visited;
    g_visited = &visited;
    void* start = c.start == '0'   ? static_cast<void*>(list.get())
                  : c.start == 'T' ? static_cast<void*>(TailMarker(list.get()))
                                   : static_cast<void*>(list.Find(c.start));
    EXPECT_EQ(WalkList(start, c.func), c.expected);
    g_visited = nullptr;
    EXPECT_EQ(std::string(visited.begin(), visited.end()), c.visited);
    EXPECT_EQ(Chain(list.get()), c.left);
  }
}

struct MoveCase {
  const char* what;
  bool after;  // MoveNodesAfter, else MoveNodesBefore
  const char* target;
  const char* source;
  char position;  // 'H' / 'T' the target's head / tail marker, or a label in the target
  const char* expected;
};

const MoveCase kMoveCases[] = {
    {"append", false, "abc", "xy", 'T', "abcxy"},
    {"prepend", true, "abc", "xy", 'H', "xyabc"},
    {"after a node", true, "abc", "xy", 'b', "abxyc"},
    {"before a node", false, "abc", "xy", 'b', "axybc"},
    {"after the last node", true, "abc", "xyz", 'c', "abcxyz"},
    {"before the first node", false, "abc", "xyz", 'a', "xyzabc"},
    {"a single node", true, "ab", "x", 'a', "axb"},
    {"empty source", true, "abc", "", 'b', "abc"},
    {"empty source", false, "abc", "", 'T', "abc"},
    {"into an empty list", false, "", "xy", 'T', "xy"},
    {"into an empty list", true, "", "xy", 'H', "xy"},
};

TEST(ListTest, MoveNodesKeepsOrderAndEmptiesSource) {
  for (const MoveCase& c : kMoveCases) {
    SCOPED_TRACE(std::string(c.what) + (c.after ? " (after)" : " (before)"));
    OwnedList target;
    OwnedList source;
    target.Fill(c.target);
    source.Fill(c.source);
    Node* position = c.position == 'H'   ? HeadMarker(target.get())
                     : c.position == 'T' ? TailMarker(target.get())
                                         : target.Find(c.position);
    if (c.after) {
      MoveNodesAfter(source.get(), position);
    } else {
      MoveNodesBefore(source.get(), position);
    }
    EXPECT_EQ(Chain(target.get()), c.expected);
    ExpectEmpty(source.get());
  }
}

// A move into the source itself could never empty it; such a move leaves the list unchanged.
TEST(ListTest, MoveIntoItselfLeavesTheListAlone) {
  const char kPositions[] = {'H', 'T', 'a', 'b', 'c'};
  for (bool after : {false, true}) {
    for (char at : kPositions) {
      SCOPED_TRACE(std::string(after ? "after " : "before ") + at);
      OwnedList list;
      list.Fill("abc");
      Node* position = at == 'H'   ? HeadMarker(list.get())
                       : at == 'T' ? TailMarker(list.get())
                                   : list.Find(at);
      if (after) {
        MoveNodesAfter(list.get(), position);
      } else {
        MoveNodesBefore(list.get(), position);
      }
      EXPECT_EQ(Chain(list.get()), "abc");
    }
  }
}

TEST(ListTest, NewNamedNodeIsZeroedAndOwnsItsName) {
  const size_t size = sizeof(Node) + 24;
  Node* plain = NewNamedNode(size, nullptr);
  ASSERT_NE(plain, nullptr);
  const auto* bytes = reinterpret_cast<const unsigned char*>(plain);
  EXPECT_TRUE(std::all_of(bytes, bytes + size, [](unsigned char b) { return b == 0; }));
  FreeNamedNode(plain);

  char name[] = "entry";
  Node* named = NewNamedNode(sizeof(Node), name);
  ASSERT_NE(named, nullptr);
  ASSERT_NE(named->name, nullptr);
  EXPECT_NE(named->name, name);
  name[0] = 'E';
  EXPECT_STREQ(named->name, "entry");
  EXPECT_EQ(named->next, nullptr);
  EXPECT_EQ(named->prev, nullptr);
  EXPECT_EQ(named->type, 0);
  EXPECT_EQ(named->priority, 0);
  FreeNamedNode(named);
}

// A size below a Node's is raised: the block must hold the links and the name that the list code
// and NewNamedNode itself write (the sanitizer build sees any write beyond the block).
TEST(ListTest, NewNamedNodeHoldsAtLeastANode) {
  OwnedList list;
  Node* node = NewNamedNode(1, "small");
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(node->name, "small");
  node->type = 's';
  node->priority = 9;
  AddTail(list.get(), node);
  EXPECT_EQ(Chain(list.get()), "s");
}

TEST(ListTest, NewNamedListIsEmptyAndOwnsItsName) {
  NamedList* named = NewNamedList("paths");
  ASSERT_NE(named, nullptr);
  ExpectEmpty(&named->list);
  EXPECT_EQ(named->type, 0);
  EXPECT_STREQ(named->name, "paths");
  AddTail(&named->list, OwnedList::Make('a', "first"));
  AddTail(&named->list, OwnedList::Make('b', nullptr));
  EXPECT_EQ(Chain(&named->list), "ab");
  EXPECT_EQ(FindName(named, "first", 0), named->list.head);
  EXPECT_EQ(FreeNamedList(named), 0);

  NamedList* anonymous = NewNamedList(nullptr);
  ASSERT_NE(anonymous, nullptr);
  EXPECT_EQ(anonymous->name, nullptr);
  ExpectEmpty(&anonymous->list);
  EXPECT_EQ(FreeNamedList(anonymous), 0);
}

TEST(ListTest, FreeAllNodesEmptiesTheList) {
  OwnedList list;
  list.Fill("abc", {"x", nullptr, "z"});
  FreeAllNodes(list.get());
  ExpectEmpty(list.get());
  EXPECT_EQ(RemHead(list.get()), nullptr);
}

TEST(ListTest, FreeFunctionsAcceptNull) {
  FreeNamedNode(nullptr);
  FreeAllNodes(nullptr);
  EXPECT_EQ(FreeNamedList(nullptr), 0);
  EXPECT_EQ(FindName(nullptr, "x", 0), nullptr);
  EXPECT_EQ(WalkList(nullptr, nullptr), 0);
}

// Out of memory gives null, sets no error state and leaks nothing (a node or list whose name
// cannot be copied is released again; the sanitizer build checks for leaks).
struct AllocationFailureCase {
  const char* what;
  size_t limit;
  size_t size;  // 0: NewNamedList
  size_t name_length;
};

const AllocationFailureCase kAllocationFailureCases[] = {
    {"node too large", 256, 257, 0},
    {"node name too long", 256, sizeof(Node), 300},
    {"list too large", sizeof(NamedList) - 1, 0, 0},
    {"list name too long", 256, 0, 300},
};

TEST(ListTest, AllocationFailureGivesNull) {
  for (const AllocationFailureCase& c : kAllocationFailureCases) {
    SCOPED_TRACE(c.what);
    ClearError();
    std::string name(c.name_length, 'n');
    const char* name_arg = c.name_length != 0 ? name.c_str() : nullptr;
    {
      ScopedAllocationLimit limit(c.limit);
      if (c.size != 0) {
        EXPECT_EQ(NewNamedNode(c.size, name_arg), nullptr);
      } else {
        EXPECT_EQ(NewNamedList(name_arg), nullptr);
      }
    }
    EXPECT_EQ(gErrorCode, TK_ERR_NONE);
    EXPECT_STREQ(gErrorText, "");
  }
}

}  // namespace
