// The library allocator and the checked wrappers: one call each, and on failure a fixed message
// and the end of the process.
#include "tarsio/checkglu.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarsio/detail/checked.hpp"
#include "tarsio/detail/diag.hpp"
#include "tarsio/detail/null_text.hpp"
#include "tarsio/ensure.h"
#include "tarsio/error.h"
#include "tarsio/platform.h"

namespace {

using tarsio::detail::or_null_mark;

// The messages of the wrappers. A text a caller hands in (path, description, string) is shown
// with a bounded width: TK_printf refuses messages beyond 1022 characters with an assertion
// report, which would hide the real failure.
constexpr char kOpenFailed[] = "Couldn't open %.*s\n";
constexpr char kReadFailed[] = "Error reading from file\n";
constexpr char kWriteFailed[] = "Error writing to file\n";
constexpr char kCloseFailed[] = "Error closing file\n";
constexpr char kSeekFailed[] = "Error seeking in file\n";
constexpr char kTellFailed[] = "Error getting current position in file\n";
constexpr char kLengthFailed[] = "Error getting file length\n";
constexpr char kFopenFailed[] = "Couldn't open file %.*s\n";
constexpr char kFprintfFailed[] = "Error fprintf to file\n";
constexpr char kFputcFailed[] = "Error in CHK_fputc writing to file\n";
constexpr char kFputsFailed[] = "Error in CHK_fputs writing to file\n";
constexpr char kFseekFailed[] = "Error in CHK_fseek seeking in file\n";
constexpr char kStrDupFailed[] = "Couldn't duplicate string '%.*s'\n";  // through SysOutOfMemory
constexpr char kListFailed[] = "Out of memory: couldn't allocate list %.*s\n";
constexpr char kNodeFailed[] = "Out of memory: couldn't allocate node %.*s\n";
constexpr char kAllocFailed[] = "Out of memory: Couldn't allocate %.*s\n";
constexpr char kCallocFailed[] = "Out of memory: Couldn't callocate %.*s\n";
constexpr char kNamedListFailed[] = "Out of Memory: Could allocate list %.*s\n";
// Writers that replace a file only when it is complete fail here when the rename does.
constexpr char kReplaceFailed[] = "Couldn't replace %.*s with the new file\n";

constexpr int kShownTextMax = 960;
constexpr int kWrapperExitCode = 1;

// Prints the message and ends the process with the wrappers' exit code.
[[noreturn]] void end_with(const char* format, ...) TARSIO_PRINTF(1, 2);
void end_with(const char* format, ...) {
  va_list args;
  va_start(args, format);
  tarsio::detail::vprint_message(format, args);
  va_end(args);
  tarsio::platform::exit_process(kWrapperExitCode);
}

// What a descriptor call returned, unless it is -1, the failure, which ends the process with
// `message`.
template <typename T>
T or_end_with(T result, const char* message) {
  if (result == -1) end_with("%s", message);
  return result;
}

// The node size the list code needs: a smaller block could not hold the links and the name.
size_t node_size(size_t size) {
  return size < sizeof(Node) ? sizeof(Node) : size;
}

}  // namespace

extern "C" {

int TK_Alloc(void** place, size_t size, uint32_t flags) {
  // Without a place the block could never be released.
  if (place == nullptr) return 0;
  void* block = tarsio::platform::allocate(size);
  *place = block;
  if (block == nullptr) return 0;
  if ((flags & TK_ALLOC_FILL) != 0) std::memset(block, static_cast<int>(flags & 0xFF), size);
  return 1;
}

int TK_AllocOrExit(void** place, size_t size, uint32_t flags) {
  if (TK_Alloc(place, size, flags) == 0) tarsio::platform::exit_process(kWrapperExitCode);
  return 1;
}

void TK_Free(void* block) {
  std::free(block);
}

int CHK_open(const char* path, int flags) {
  int fd = tarsio::platform::open(path, flags, tarsio::platform::kPermReadWrite);
  if (fd == -1) end_with(kOpenFailed, kShownTextMax, or_null_mark(path));
  return fd;
}

int CHK_read(int fd, void* buffer, unsigned count) {
  return or_end_with(tarsio::platform::read(fd, buffer, count), kReadFailed);
}

int CHK_write(int fd, const void* buffer, unsigned count) {
  // A short write is passed on: the caller sees how much the system took.
  return or_end_with(tarsio::platform::write(fd, buffer, count), kWriteFailed);
}

int CHK_close(int fd) {
  return or_end_with(tarsio::platform::close(fd), kCloseFailed);
}

int64_t CHK_lseek(int fd, int64_t offset, int origin) {
  return or_end_with(tarsio::platform::lseek(fd, offset, origin), kSeekFailed);
}

int64_t CHK_tell(int fd) {
  return or_end_with(tarsio::platform::tell(fd), kTellFailed);
}

int64_t CHK_filelength(int fd) {
  return or_end_with(tarsio::platform::filelength(fd), kLengthFailed);
}

FILE* CHK_fopen(const char* path, const char* mode) {
  FILE* stream = mode != nullptr ? tarsio::platform::fopen(path, mode) : nullptr;
  if (stream == nullptr) end_with(kFopenFailed, kShownTextMax, or_null_mark(path));
  return stream;
}

int CHK_fclose(FILE* stream) {
  if (stream == nullptr) return EOF;
  return std::fclose(stream);
}

// A null stream counts as a failed call rather than reaching the runtime, which would crash.
size_t CHK_fread(void* buffer, size_t size, size_t count, FILE* stream) {
  if (stream == nullptr) end_with("%s", kReadFailed);
  size_t got = std::fread(buffer, size, count, stream);
  // Nothing asked, nothing missing: only a request for data that brings none is a failure.
  if (got == 0 && size != 0 && count != 0) end_with("%s", kReadFailed);
  return got;
}

size_t CHK_fwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
  if (stream == nullptr) end_with("%s", kWriteFailed);
  size_t put = std::fwrite(buffer, size, count, stream);
  if (put == 0 && size != 0 && count != 0) end_with("%s", kWriteFailed);
  return put;
}

int CHK_fprintf(FILE* stream, const char* format, ...) {
  if (stream == nullptr || format == nullptr) end_with("%s", kFprintfFailed);
  va_list args;
  va_start(args, format);
  int count = tarsio::platform::vfprintf(stream, format, args);
  va_end(args);
  if (count < 0) end_with("%s", kFprintfFailed);
  return count;
}

int CHK_fputc(int ch, FILE* stream) {
  if (stream == nullptr) end_with("%s", kFputcFailed);
  int result = std::fputc(ch, stream);
  if (result == EOF) end_with("%s", kFputcFailed);
  return result;
}

int CHK_fputs(FILE* stream, const char* text) {
  if (stream == nullptr || text == nullptr) end_with("%s", kFputsFailed);
  int result = tarsio::platform::fputs(text, stream);
  if (result != 0) end_with("%s", kFputsFailed);
  return result;
}

int CHK_fseek(FILE* stream, long offset, int origin) {
  if (stream == nullptr) end_with("%s", kFseekFailed);
  int result = std::fseek(stream, offset, origin);
  if (result != 0) end_with("%s", kFseekFailed);
  return result;
}

char* CHK_StrDup(const char* text, const char* /*file*/, int /*line*/) {
  if (text == nullptr) return nullptr;
  size_t size = std::strlen(text) + 1;
  void* block = nullptr;
  if (TK_Alloc(&block, size, 0) == 0) SysOutOfMemory(kStrDupFailed, kShownTextMax, text);
  std::memcpy(block, text, size);
  return static_cast<char*>(block);
}

void CHK_FreeString(char* text) {
  if (text != nullptr) TK_Free(text);
}

NamedList* CHK_NewList(const char* name, const char* description) {
  void* block = nullptr;
  if (TK_Alloc(&block, sizeof(NamedList), 0) == 0) {
    end_with(kListFailed, kShownTextMax, or_null_mark(description));
  }
  std::memset(block, 0, sizeof(NamedList));
  NamedList* list = static_cast<NamedList*>(block);
  NewList(&list->list);
  // The name is copied only now, into the cleared record; running out here ends with code 20.
  list->name = CHK_StrDup(name, __FILE__, __LINE__);
  return list;
}

void CHK_FreeList(NamedList* list) {
  if (list == nullptr) return;
  CHK_FreeString(list->name);
  TK_Free(list);
}

Node* CHK_NewNode(size_t size, const char* name, const char* description, const char* /*file*/,
                  int /*line*/) {
  size = node_size(size);
  void* block = nullptr;
  if (TK_Alloc(&block, size, 0) == 0)
    end_with(kNodeFailed, kShownTextMax, or_null_mark(description));
  std::memset(block, 0, size);
  Node* node = static_cast<Node*>(block);
  node->name = CHK_StrDup(name, __FILE__, __LINE__);
  return node;
}

void CHK_FreeNode(Node* node, const char* /*description*/) {
  if (node == nullptr) return;
  CHK_FreeString(node->name);
  TK_Free(node);
}

void* CHK_Alloc(size_t size, const char* description) {
  void* block = nullptr;
  if (TK_Alloc(&block, size, 0) == 0)
    end_with(kAllocFailed, kShownTextMax, or_null_mark(description));
  return block;
}

void* CHK_Calloc(size_t size, const char* description) {
  void* block = nullptr;
  if (TK_Alloc(&block, size, 0) == 0)
    end_with(kCallocFailed, kShownTextMax, or_null_mark(description));
  std::memset(block, 0, size);
  return block;
}

void CHK_Free(void* block) {
  TK_Free(block);
}

NamedList* CHK_NewNamedList(const char* name, const char* description) {
  NamedList* list = NewNamedList(name);
  if (list == nullptr) end_with(kNamedListFailed, kShownTextMax, or_null_mark(description));
  return list;
}

Node* CHK_NewNamedNode(size_t size, const char* name, const char* description) {
  Node* node = NewNamedNode(size, name);
  if (node == nullptr) end_with(kNodeFailed, kShownTextMax, or_null_mark(description));
  return node;
}

void* CHK_malloc(size_t size, const char* description) {
  void* block = tarsio::platform::allocate(size);
  if (block == nullptr) end_with(kAllocFailed, kShownTextMax, or_null_mark(description));
  return block;
}

void* CHK_calloc(size_t size, const char* description) {
  void* block = CHK_malloc(size, description);
  std::memset(block, 0, size);
  return block;
}

void CHK_free(void* block, const char* /*description*/) {
  std::free(block);
}

}  // extern "C"

namespace tarsio::detail {
namespace {

// The message of a failed file step, with its line break.
void format_file_failure(FileStep step, const char* path, char* out, size_t size) {
  switch (step) {
    case FileStep::kOpen:
      std::snprintf(out, size, kOpenFailed, kShownTextMax, or_null_mark(path));
      break;
    case FileStep::kWrite:
      std::snprintf(out, size, "%s", kWriteFailed);
      break;
    case FileStep::kClose:
      std::snprintf(out, size, "%s", kCloseFailed);
      break;
    case FileStep::kReplace:
      std::snprintf(out, size, kReplaceFailed, kShownTextMax, or_null_mark(path));
      break;
  }
}

}  // namespace

void end_file_failure(FileStep step, const char* path) {
  char message[TK_ERROR_BUFFER_SIZE];
  format_file_failure(step, path, message, sizeof message);
  end_with("%s", message);
}

Failed report_file_failure(FileStep step, const char* path) {
  char message[TK_ERROR_BUFFER_SIZE];
  format_file_failure(step, path, message, sizeof message);
  size_t length = std::strlen(message);
  if (length > 0 && message[length - 1] == '\n') message[length - 1] = '\0';
  return tarsio::detail::fail(TK_ERR_FAIL, "%s", message);
}

}  // namespace tarsio::detail
