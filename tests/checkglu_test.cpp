/*
 * Runs the allocation, list and file wrappers of tarsio/checkglu.h, both where they succeed and
 * where they end the process. Successful calls run in the test process itself, on small blocks or
 * on files in a temporary directory, and their return values and the resulting bytes are compared.
 * Fatal calls are listed as DeathCase rows, and ExpectDeaths runs them one by one, matching exit
 * code and printed text. Lack of memory is provoked by lowering the process-wide allocation limit.
 * A test that goes on afterwards has to restore that limit, while a death case lowers it inside
 * the child that is about to exit.
 */
#include "tarsio/checkglu.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarsio/platform.h"
#include "test_support.hpp"

namespace {

using tarsio::test::literal;
using tarsio::test::read_file;
using tarsio::test::TempDir;
using tarsio::test::write_file;

// An empty block passes, because all_of over no bytes is true; a size of 0 would therefore show
// nothing about a fill.
bool AllBytesAre(const void* block, size_t size, unsigned char value) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  return std::all_of(bytes, bytes + size, [value](unsigned char b) { return b == value; });
}

// Drops the previous limit that set_allocation_limit returns, so the new one stays in force until
// the process ends. That suits the death cases; a test that keeps running takes
// ScopedAllocationLimit instead.
void LimitAllocations(size_t limit) {
  tarsio::platform::set_allocation_limit(limit);
}

using tarsio::test::ScopedAllocationLimit;

// Closes a stream a test opened, whatever happens to the test.
struct StreamCloser {
  // unique_ptr calls its deleter just for a non-null pointer, so a stream that failed to open
  // needs no check here.
  void operator()(FILE* stream) const { std::fclose(stream); }
};
using Stream = std::unique_ptr<FILE, StreamCloser>;

// The flags go to TK_Alloc as they stand, and byte is what the whole block must then hold: the low
// eight bits of the flags.
struct FillCase {
  size_t size;
  uint32_t flags;
  unsigned char byte;
};

// The sizes 1 and 33 are no multiple of a machine word, so a fill done in whole words would leave
// bytes that fail the check. In the third row the fill flag comes with a low byte of 0 and asks
// for a zeroed block.
const FillCase kFillCases[] = {
    {16, TK_ALLOC_FILL | 0xAA, 0xAA},
    {1, TK_ALLOC_FILL | 0x01, 0x01},
    {33, TK_ALLOC_FILL, 0x00},
    {8, TK_ALLOC_FILL | 0x0200 | 0x7F, 0x7F},  // bits above the low byte do not change the fill
    {4096, TK_ALLOC_FILL | 0xFF, 0xFF},
};

TEST(AllocatorTest, FillFlagFillsWithTheLowByte) {
  for (const FillCase& c : kFillCases) {
    // std::hex comes after the size, so a failure shows the size in decimal and the flags in
    // hexadecimal.
    SCOPED_TRACE(testing::Message() << "size " << c.size << " flags 0x" << std::hex << c.flags);
    void* block = nullptr;
    ASSERT_EQ(TK_Alloc(&block, c.size, c.flags), 1);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllBytesAre(block, c.size, c.byte));
    TK_Free(block);
  }
}

TEST(AllocatorTest, WithoutFillTheBlockIsUsable) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{100}}) {
    SCOPED_TRACE(size);
    void* block = nullptr;
    // The low byte 0xAA comes without TK_ALLOC_FILL, so the contents are left unchecked. What
    // counts is a non-null block, even for size 0, that can be written over its full size.
    ASSERT_EQ(TK_Alloc(&block, size, 0xAA), 1);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x55, size);
    TK_Free(block);
    ASSERT_EQ(TK_AllocOrExit(&block, size, 0), 1);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x55, size);
    TK_Free(block);
  }
}

TEST(AllocatorTest, FailureStoresNullAndReturnsZero) {
  ScopedAllocationLimit limit(64);
  int marker = 0;
  // The pointer starts out non-null, so the null found after the call must have been stored by
  // TK_Alloc. The 65 bytes asked for are one more than the limit of 64.
  void* block = &marker;
  EXPECT_EQ(TK_Alloc(&block, 65, TK_ALLOC_FILL | 0xAA), 0);
  EXPECT_EQ(block, nullptr);
  // 8 bytes are well under the limit, so this refusal is due to the missing place to store the
  // block.
  EXPECT_EQ(TK_Alloc(nullptr, 8, 0), 0);
}

TEST(CheckedFileTest, DescriptorRoundTrip) {
  TempDir dir;
  const std::string path = dir.file("out.bin");
  int fd = CHK_open(path.c_str(), TK_O_BINARY | TK_O_WRONLY | TK_O_CREAT | TK_O_TRUNC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(CHK_write(fd, "hello", 5), 5);
  EXPECT_EQ(CHK_tell(fd), 5);
  EXPECT_EQ(CHK_filelength(fd), 5);
  EXPECT_EQ(CHK_lseek(fd, 1, SEEK_SET), 1);
  EXPECT_EQ(CHK_tell(fd), 1);
  // Asking for the length must leave the position at 1. The next write depends on it: "A" replaces
  // the second letter, and "hello" becomes "hAllo", as the read further down confirms.
  EXPECT_EQ(CHK_filelength(fd), 5);
  EXPECT_EQ(CHK_write(fd, "A", 1), 1);
  // The end is still at 5, so the one-byte write replaced a byte and did not lengthen the file.
  EXPECT_EQ(CHK_lseek(fd, 0, SEEK_END), 5);
  EXPECT_EQ(CHK_close(fd), 0);

  const auto st = tarsio::test::native_status(path);
  ASSERT_TRUE(st);
  // CHK_open is given no mode, so the permissions of a new file are its own choice: read and write
  // for the owner and nothing for others.
  EXPECT_EQ(st->mode & 0777, tarsio::test::shown_permissions(0600));

  fd = CHK_open(path.c_str(), TK_O_BINARY | TK_O_RDONLY);
  char buffer[16] = {};
  // 16 bytes are asked for and 5 exist; the short count is returned and does not end the process.
  EXPECT_EQ(CHK_read(fd, buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "hAllo");
  EXPECT_EQ(CHK_read(fd, buffer, sizeof buffer), 0);  // the end of the file is no failure
  EXPECT_EQ(CHK_close(fd), 0);

  // The truncate flag reaches the system: a second writer starts from an empty file.
  fd = CHK_open(path.c_str(), TK_O_BINARY | TK_O_WRONLY | TK_O_CREAT | TK_O_TRUNC);
  EXPECT_EQ(CHK_write(fd, "xy", 2), 2);
  EXPECT_EQ(CHK_close(fd), 0);
  // Without truncation the old tail would survive, and the file would hold "xyllo".
  EXPECT_EQ(read_file(path), (std::vector<unsigned char>{'x', 'y'}));
}

// A pipe that takes no more than it has room for: a short write is passed on, not a failure.
TEST(CheckedFileDeathTest, ShortWriteIsReturnedAndAFullPipeFails) {
  int fds[2];
  if (!tarsio::test::open_nonblocking_pipe(fds)) GTEST_SKIP() << "every pipe write blocks here";
  // 4 MiB are meant to be more than the pipe can hold, so the write takes a part and returns that
  // count. On a blocking pipe the call would wait for a reader, and there is none.
  std::vector<char> data(1 << 22, 'p');
  int put = CHK_write(fds[1], data.data(), static_cast<unsigned>(data.size()));
  EXPECT_GT(put, 0);
  EXPECT_LT(put, static_cast<int>(data.size()));
  // The pipe is full now: the next write fails outright.
  EXPECT_PRINTS_AND_EXITS(CHK_write(fds[1], "x", 1), 1,
                          "^" + literal("Error writing to file\n") + "$");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(CheckedFileTest, StreamRoundTrip) {
  TempDir dir;
  const std::string path = dir.file("text.txt");
  FILE* out = CHK_fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  // The stream comes first here, the reverse of the C library's fputs, whereas CHK_fputc below
  // keeps the library's order with the character first.
  EXPECT_EQ(CHK_fputs(out, "ab"), 0);
  EXPECT_EQ(CHK_fprintf(out, "[%d|%s]", 42, "x"), 6);
  EXPECT_EQ(CHK_fputc('c', out), 'c');
  // The byte 0xFF has to come back as 255. Passed through a signed char it would turn into -1,
  // which is usually EOF and would look like a failure.
  EXPECT_EQ(CHK_fputc(0xFF, out), 0xFF);
  const unsigned char words[4] = {1, 2, 3, 4};
  // The result counts items, not bytes: four bytes written as items of two give 2.
  EXPECT_EQ(CHK_fwrite(words, 2, 2, out), 2u);
  EXPECT_EQ(CHK_fwrite(words, 1, 0, out), 0u);  // nothing asked, nothing missing
  EXPECT_EQ(CHK_fclose(out), 0);
  EXPECT_EQ(read_file(path), (std::vector<unsigned char>{'a', 'b', '[', '4', '2', '|', 'x', ']',
                                                         'c', 0xFF, 1, 2, 3, 4}));

  Stream in(CHK_fopen(path.c_str(), "rb"));
  ASSERT_NE(in, nullptr);
  // Offset 8 is just past "ab" (2 bytes) and "[42|x]" (6 bytes), so the next byte is the 'c'.
  // After the two bytes read here four remain, which make one complete item of three in the read
  // after it.
  EXPECT_EQ(CHK_fseek(in.get(), 8, SEEK_SET), 0);
  unsigned char buffer[16] = {};
  EXPECT_EQ(CHK_fread(buffer, 1, 2, in.get()), 2u);
  EXPECT_EQ(buffer[0], 'c');
  EXPECT_EQ(buffer[1], 0xFF);
  // Fewer items than asked is no failure as long as one complete item comes.
  EXPECT_EQ(CHK_fread(buffer, 3, 5, in.get()), 1u);
  // The file is used up by now, yet a request for no items returns 0 and is not taken for a read
  // error.
  EXPECT_EQ(CHK_fread(buffer, 1, 0, in.get()), 0u);
  // Closing a null stream is reported through the return value, and the process goes on.
  EXPECT_EQ(CHK_fclose(nullptr), EOF);
}

// The call is stored and not run when the table is built, so its effects, such as a lowered limit
// or an opened stream, belong to the child that dies. The message is plain text, not a pattern.
struct DeathCase {
  const char* what;
  std::function<void()> call;
  int code;
  std::string message;
};

// The anchors around the message make it the entire expected output, so an empty message demands
// that nothing is printed.
void ExpectDeaths(const std::vector<DeathCase>& cases) {
  for (const DeathCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_PRINTS_AND_EXITS(c.call(), c.code, "^" + literal(c.message) + "$");
  }
}

TEST(CheckedFileDeathTest, DescriptorFailuresEndWithCode1) {
  TempDir dir;
  // The directory "missing" is not created, so the open fails even with the create flag.
  const std::string missing = dir.file("missing/out.tga");
  const std::string long_missing = dir.file("missing/" + std::string(1500, 'p'));
  // The path is longer than the 960 characters the message shows. The cut counts from the start of
  // the full path, temporary directory included.
  const std::string long_shown = long_missing.substr(0, 960);
  char buffer[4];
  ExpectDeaths({
      {"open in a missing directory",
       [&] { CHK_open(missing.c_str(), TK_O_BINARY | TK_O_WRONLY | TK_O_CREAT | TK_O_TRUNC); }, 1,
       "Couldn't open " + missing + "\n"},
      {"open for reading", [&] { CHK_open(missing.c_str(), TK_O_BINARY); }, 1,
       "Couldn't open " + missing + "\n"},
      {"open of a very long path shows its start",
       [&] { CHK_open(long_missing.c_str(), TK_O_BINARY); }, 1,
       "Couldn't open " + long_shown + "\n"},
      {"read", [&] { CHK_read(-1, buffer, sizeof buffer); }, 1, "Error reading from file\n"},
      {"write", [] { CHK_write(-1, "x", 1); }, 1, "Error writing to file\n"},
      {"close", [] { CHK_close(-1); }, 1, "Error closing file\n"},
      {"lseek", [] { CHK_lseek(-1, 0, SEEK_SET); }, 1, "Error seeking in file\n"},
      {"tell", [] { CHK_tell(-1); }, 1, "Error getting current position in file\n"},
      {"filelength", [] { CHK_filelength(-1); }, 1, "Error getting file length\n"},
  });
}

TEST(CheckedFileDeathTest, StreamFailuresEndWithCode1) {
  TempDir dir;
  const std::string data = dir.file("data.bin");
  // Three bytes serve two cases: they can be read to the end, and they are too few for a single
  // item of four.
  write_file(data, std::string("abc"));
  const std::string missing = dir.file("missing.txt");
  // Each case opens its own stream inside the dying child.
  auto reading = [data] { return CHK_fopen(data.c_str(), "rb"); };
  char buffer[8];
  ExpectDeaths({
      {"fopen of a missing file", [&] { CHK_fopen(missing.c_str(), "rb"); }, 1,
       "Couldn't open file " + missing + "\n"},
      {"fread at the end",
       [&] {
         FILE* in = reading();
         // This read takes the three bytes there are, so the next one finds no complete item and
         // ends the process.
         CHK_fread(buffer, 1, 3, in);
         CHK_fread(buffer, 1, 1, in);
       },
       1, "Error reading from file\n"},
      {"fread of an incomplete item", [&] { CHK_fread(buffer, 4, 1, reading()); }, 1,
       "Error reading from file\n"},
      {"fread from no stream", [&] { CHK_fread(buffer, 1, 1, nullptr); }, 1,
       "Error reading from file\n"},
      {"fwrite to a read-only stream", [&] { CHK_fwrite("x", 1, 1, reading()); }, 1,
       "Error writing to file\n"},
      {"fprintf to a read-only stream", [&] { CHK_fprintf(reading(), "%d", 1); }, 1,
       "Error fprintf to file\n"},
      {"fputc to a read-only stream", [&] { CHK_fputc('x', reading()); }, 1,
       "Error in CHK_fputc writing to file\n"},
      {"fputs to a read-only stream", [&] { CHK_fputs(reading(), "x"); }, 1,
       "Error in CHK_fputs writing to file\n"},
      {"fseek before the start", [&] { CHK_fseek(reading(), -1, SEEK_SET); }, 1,
       "Error in CHK_fseek seeking in file\n"},
  });
}

TEST(CheckedAllocationTest, StrDupCopies) {
  // Null is passed through as null and does not count as a failed copy, which would end the
  // process.
  EXPECT_EQ(CHK_StrDup(nullptr, __FILE__, __LINE__), nullptr);
  for (const char* text : {"", "a", "Win32NameSubst"}) {
    SCOPED_TRACE(text);
    char* copy = CHK_StrDup(text, __FILE__, __LINE__);
    ASSERT_NE(copy, nullptr);
    // The copy must have storage of its own, since CHK_FreeString releases it below.
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, text);
    CHK_FreeString(copy);
  }
  CHK_FreeString(nullptr);
}

// Both cleared allocators, each released with its own group's function.
struct ClearedCase {
  const char* what;
  void* (*allocate)(size_t, const char*);
  // CHK_Free fits this type as it is. CHK_free also wants a label, so the table wraps it in a
  // lambda without captures, which converts to a plain function pointer.
  void (*release)(void*);
};

const ClearedCase kClearedCases[] = {
    {"CHK_calloc", CHK_calloc, [](void* block) { CHK_free(block, "test"); }},
    {"CHK_Calloc", CHK_Calloc, CHK_Free},
};

TEST(CheckedAllocationTest, ClearedBlocksAreZero) {
  for (const ClearedCase& c : kClearedCases) {
    for (size_t size : {size_t{12}, size_t{1}, size_t{5000}}) {
      SCOPED_TRACE(testing::Message() << c.what << " " << size);
      // Leave garbage in freed memory the allocator may hand out again.
      for (int i = 0; i < 4; ++i) {
        void* dirty = CHK_malloc(size, "dirty");
        std::memset(dirty, 0xA5, size);
        CHK_free(dirty, "dirty");
      }
      void* block = c.allocate(size, "cleared");
      ASSERT_NE(block, nullptr);
      // If the allocator hands back one of the blocks just freed, a missing clear shows up here as
      // 0xA5.
      EXPECT_TRUE(AllBytesAre(block, size, 0));
      c.release(block);
    }
  }
}

TEST(CheckedAllocationTest, UnclearedBlocksAreUsable) {
  void* first = CHK_Alloc(64, "first");
  void* second = CHK_malloc(64, "second");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::memset(first, 1, 64);
  std::memset(second, 2, 64);
  // Both blocks are checked after both were filled, so an overlap would show as 2s in the first
  // one.
  EXPECT_TRUE(AllBytesAre(first, 64, 1));
  EXPECT_TRUE(AllBytesAre(second, 64, 2));
  CHK_Free(first);
  CHK_free(second, "second");
}

TEST(CheckedAllocationTest, NewNodeIsZeroedAndNamed) {
  // The 8 extra bytes stand for a record that begins with a Node: the clearing must cover the
  // requested size, not just the Node.
  const size_t size = sizeof(Node) + 8;
  Node* chunk = CHK_NewNode(size, nullptr, "chunk", __FILE__, __LINE__);
  ASSERT_NE(chunk, nullptr);
  EXPECT_TRUE(AllBytesAre(chunk, size, 0));
  EXPECT_EQ(chunk->name, nullptr);
  CHK_FreeNode(chunk, "chunk");

  Node* named = CHK_NewNode(sizeof(Node), "IHDR", "chunk", __FILE__, __LINE__);
  ASSERT_NE(named, nullptr);
  EXPECT_STREQ(named->name, "IHDR");
  EXPECT_EQ(named->next, nullptr);
  EXPECT_EQ(named->prev, nullptr);
  CHK_FreeNode(named, "chunk");
  CHK_FreeNode(nullptr, "nothing");

  Node* other = CHK_NewNamedNode(sizeof(Node), "entry", "entry");
  ASSERT_NE(other, nullptr);
  EXPECT_STREQ(other->name, "entry");
  FreeNamedNode(other);
}

// CHK_FreeList releases the header and its name only: a node still in the list stays the
// caller's (the sanitizer build would report the second release otherwise).
TEST(CheckedAllocationTest, NewListIsEmptyAndFreeListLeavesNodes) {
  NamedList* list = CHK_NewList("sections", "sections");
  ASSERT_NE(list, nullptr);
  // In an empty list the head points at the list's own tail field, whose null reads as the next
  // pointer of a closing node. A walk that stops at a node without a next thus visits nothing. In
  // the same way tailPred points back at the list itself, so the first AddTail needs no special
  // case.
  EXPECT_EQ(list->list.head, reinterpret_cast<Node*>(&list->list.tail));
  EXPECT_EQ(list->list.tail, nullptr);
  EXPECT_EQ(list->list.tailPred, reinterpret_cast<Node*>(&list->list));
  EXPECT_EQ(list->type, 0);
  EXPECT_STREQ(list->name, "sections");
  Node* node = CHK_NewNode(sizeof(Node), "kept", "node", __FILE__, __LINE__);
  AddTail(&list->list, node);
  CHK_FreeList(list);
  EXPECT_STREQ(node->name, "kept");
  // The node's links still point into the released header, so it is freed without being taken out
  // of the list first.
  CHK_FreeNode(node, "node");

  NamedList* anonymous = CHK_NewList(nullptr, "anonymous");
  ASSERT_NE(anonymous, nullptr);
  EXPECT_EQ(anonymous->name, nullptr);
  CHK_FreeList(anonymous);
  CHK_FreeList(nullptr);

  NamedList* named = CHK_NewNamedList("paths", "paths");
  ASSERT_NE(named, nullptr);
  EXPECT_STREQ(named->name, "paths");
  EXPECT_EQ(named->list.tailPred, reinterpret_cast<Node*>(&named->list));
  // The test keeps no pointer to this node and leaves its release to FreeNamedList, whereas
  // CHK_FreeList above left the node to the caller.
  AddTail(&named->list, CHK_NewNamedNode(sizeof(Node), "a", "node"));
  EXPECT_EQ(FreeNamedList(named), 0);
}

TEST(CheckedAllocationDeathTest, OutOfMemoryEndsTheProcess) {
  // 100 letters exceed the limit of 64 used below while the list header or node still fits, so it
  // is the copy of the name that fails.
  const std::string long_name(100, 'n');
  const std::string huge_text(2000, 't');
  ExpectDeaths({
      {"TK_AllocOrExit",
       [] {
         LimitAllocations(64);
         void* block = nullptr;
         TK_AllocOrExit(&block, 65, 0);
       },
       1, ""},
      {"CHK_Alloc",
       [] {
         LimitAllocations(64);
         CHK_Alloc(65, "pixels");
       },
       1, "Out of memory: Couldn't allocate pixels\n"},
      {"CHK_Calloc",
       [] {
         LimitAllocations(64);
         CHK_Calloc(65, "rows");
       },
       1, "Out of memory: Couldn't callocate rows\n"},
      {"CHK_malloc",
       [] {
         LimitAllocations(64);
         CHK_malloc(65, "buffer");
       },
       1, "Out of memory: Couldn't allocate buffer\n"},
      {"CHK_calloc says allocate",
       [] {
         LimitAllocations(64);
         CHK_calloc(65, "line buffer");
       },
       1, "Out of memory: Couldn't allocate line buffer\n"},
      {"CHK_NewList",
       [] {
         // One byte less than the header needs makes the header itself fail; the null name leaves
         // nothing to copy.
         LimitAllocations(sizeof(NamedList) - 1);
         CHK_NewList(nullptr, "sections");
       },
       1, "Out of memory: couldn't allocate list sections\n"},
      {"CHK_NewNode",
       [] {
         LimitAllocations(64);
         CHK_NewNode(65, nullptr, "chunk", __FILE__, __LINE__);
       },
       1, "Out of memory: couldn't allocate node chunk\n"},
      {"CHK_NewNamedList",
       [] {
         LimitAllocations(sizeof(NamedList) - 1);
         CHK_NewNamedList(nullptr, "paths");
       },
       1, "Out of Memory: Could allocate list paths\n"},
      {"CHK_NewNamedList whose name cannot be copied",
       [&] {
         LimitAllocations(64);
         // A name that cannot be copied is reported here like a failed list, with the label
         // "paths" and code 1. CHK_NewList further down instead ends with CHK_StrDup's message and
         // code 20.
         CHK_NewNamedList(long_name.c_str(), "paths");
       },
       1, "Out of Memory: Could allocate list paths\n"},
      {"CHK_NewNamedNode",
       [] {
         LimitAllocations(64);
         CHK_NewNamedNode(65, nullptr, "entry");
       },
       1, "Out of memory: couldn't allocate node entry\n"},
      {"CHK_NewNamedNode whose name cannot be copied",
       [&] {
         LimitAllocations(64);
         CHK_NewNamedNode(sizeof(Node), long_name.c_str(), "entry");
       },
       1, "Out of memory: couldn't allocate node entry\n"},
      {"CHK_StrDup",
       [] {
         // "abcdef" needs 7 bytes with its closing null, more than the 4 allowed.
         LimitAllocations(4);
         CHK_StrDup("abcdef", __FILE__, __LINE__);
       },
       20, "OUT OF MEMORY: Couldn't duplicate string 'abcdef'\n"},
      {"CHK_StrDup of a very long text shows its start",
       [&] {
         LimitAllocations(64);
         // The message shows the first 960 of the 2000 letters, and the closing quote and line end
         // must still follow the cut.
         CHK_StrDup(huge_text.c_str(), __FILE__, __LINE__);
       },
       20, "OUT OF MEMORY: Couldn't duplicate string '" + huge_text.substr(0, 960) + "'\n"},
      {"CHK_NewList whose name cannot be copied",
       [&] {
         LimitAllocations(64);
         CHK_NewList(long_name.c_str(), "sections");
       },
       20, "OUT OF MEMORY: Couldn't duplicate string '" + long_name + "'\n"},
      {"CHK_NewNode whose name cannot be copied",
       [&] {
         LimitAllocations(64);
         // The bare node fits the limit, so the process ends in the copying of the name: the
         // message quotes the name and not the label "chunk".
         CHK_NewNode(sizeof(Node), long_name.c_str(), "chunk", __FILE__, __LINE__);
       },
       20, "OUT OF MEMORY: Couldn't duplicate string '" + long_name + "'\n"},
  });
}

}  // namespace
